/*
 * Builds a pen configuration whose measurement profiles come from one parameter table. The table
 * is read twice: once down its base values for the base profile, then once per device class down
 * that class's column. Class profiles are not merged with the base here, so they repeat a value
 * even where it equals the base. Connection, tip and general settings are added afterwards and do
 * not depend on the profiles.
 */
#include "NWKestrelManager/connect_d_cfg.h"

#include "NWKestrelManager/NWPenConfigurationParts.h"
#include "NWKestrelManager/connection_parameters_cfg.h"

namespace kestrel {

namespace {

using cfg::kBlank;
// Keeps the table columns narrow. A blank differs from 0, which is a real value and is put in the
// profile.
constexpr int _ = kBlank;

// Blank in every class: a parameter of the base only.
const std::vector<cfg::ParameterRow>& rows() {
    static const std::vector<cfg::ParameterRow> table = {
        {"tipContactInterruptReset", 4, false, 6, {6, 6, 6, 6, 6, 6, 6, 6, 6, 6}},
        {"validatingPulseMin", 5, false, 0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"ADCReadChannel", 6, false, 3, {3, 3, 3, 3, 3, 3, 3, 3, 3, 3}},
        {"ADCOffset", 8, false, 36, {33, 60, 36, 32, 67, 51, 51, 39, 39, 35}},
        {"ADCScale", 9, false, 38, {52, 23, 40, 9, 41, 50, 50, 20, 20, 25}},
        {"ADCResolution", 10, false, 2, {2, 2, 2, 2, 2, 2, 2, 2, 2, 2}},
        {"ADCReference", 29, false, 0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"strokeEndTime", 13, false, 30, {30, 180, 30, 180, 180, 180, 180, 180, 180, 180}},
        {"strokeEndMaxADCValue", 30, false, 10, {10, 10, 10, 10, 10, 10, 10, 10, 10, 10}},
        {"peakReadDelay", 14, false, 15, {15, 15, 15, 15, 15, 15, 15, 15, 15, 15}},
        {"peakReadDuration", 15, false, 5, {5, 52, 5, 4, 5, 5, 5, 4, 4, 4}},
        {"peakReadCount", 16, false, 0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"tipDownMinValue", 17, false, 0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"groundBounceCorrectionFactor", 18, false, 75, {55, 100, 55, 75, 60, 94, 100, 75, 75, 75}},
        {"stageOneCalibrationFactor", 19, false, 130, {130, 130, 130, 130, 130, 130, 130, 130, 130, 130}},
        {"stageTwoCalibrationFactor", 26, false, 0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"comparatorThreshold", 20, false, 1, {1, 1, 1, 0, 2, 2, 2, 0, 0, 2}},
        {"userADCOffset", 27, false, 0, {_, _, _, _, _, _, _, _, _, _}},
        {"userADCScale", 28, false, 0, {_, _, _, _, _, _, _, _, _, _}},
        {"enableStageOneHighGain", 21, true, 0, {0, 0, 0, 0, 1, 1, 1, 0, 0, 0}},
        {"enableStageTwoHighGain", 22, true, 0, {0, 0, 0, 1, 1, 1, 1, 0, 0, 0}},
    };
    return table;
}

// Matched to the device classes by position: index 0 gets preset 11, index 1 gets 10. Reordering
// the classes means reordering this list and each row's columns as well.
constexpr std::array<std::uint8_t, kNWDeviceClassCount> kPresets = {11, 10, 7, 9, 8, 12, 13, 14, 15, 16};

} // namespace

NWPenConfiguration connect_d_cfg::configuration() {
    NWPenConfiguration configuration;
    auto& profiles = configuration.rpcMeasurementProfiles;
    // The base takes every row, including those that are blank for all classes; this is the one
    // place where userADCOffset and userADCScale enter the configuration.
    for (const auto& row : rows()) profiles[NWPenConfiguration::kBaseProfileKey].push_back(cfg::parameterFromRow(row, row.base));
    for (std::size_t i = 0; i < kNWDeviceClassCount; ++i) {
        // The profile starts with the preset as its single element, and the explicit values follow
        // it. For i = 1 that is preset 10, then tipContactInterruptReset 6, validatingPulseMin 0
        // and so on in row order.
        NWPenMeasurementProfile profile{cfg::presetParameter(kPresets[i])};
        for (const auto& row : rows()) {
            // Skipping blanks leaves out 2 of the 21 rows, so a class profile has 19 values behind
            // its preset.
            if (row.perClass[i] != kBlank) profile.push_back(cfg::parameterFromRow(row, row.perClass[i]));
        }
        profiles[kNWDeviceClasses[i]] = profile;
    }
    configuration.connectionParameters = connection_parameters_cfg::parameters();
    configuration.tipConfiguration = cfg::tipConfigurations({
        {"R1", {-4, 8, 0, 4.0f, 0.0f, {}}},    {"R2", {-4, 5, 0, 5.0f, 0.0f, {}}},
        {"R3", {0, 0, 0, 6.0f, 0.0f, {}}},     {"B1", {2, -30, 0, 11.0f, 2.0f, {}}},
        {"B2", {10, -24, 0, 10.5f, 1.5f, {}}}, {"B3", {0, 0, 10, 8.0f, 0.0f, {}}},
    });
    configuration.generalConfiguration = cfg::generalConfigurations({{
        {10, 45, true, true}, {10, 45, true, true}, {10, 45, true, true}, {10, 45, false, false},
        {16, 45, true, false}, {16, 70, true, false}, {16, 70, true, false}, {10, 45, false, false},
        {10, 45, false, false}, {16, 45, true, false},
    }});
    return configuration;
}

} // namespace kestrel
