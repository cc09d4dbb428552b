/*
 * Builds a pen configuration in which a device class states only what differs from a common base.
 * The base profile is filled first from the parameter table; then, for each class, the non-blank
 * cells of its column are gathered as overrides and joined behind its preset and a copy of the
 * base. Trimming earlier duplicates of a command lets the overrides win. Connection, tip and
 * general settings complete the result, with one device class given its own tips.
 */
#include "NWKestrelManager/connect_h_cfg.h"

#include <algorithm>

#include "NWKestrelManager/NWPenConfigurationParts.h"
#include "NWKestrelManager/connection_parameters_cfg.h"

namespace kestrel {

namespace {

using cfg::kBlank;
// Marks a cell with no override, so the base value stands. It is not the same as 0: peakReadDelay
// is overridden with 0 in the last column but left to the base in column 3.
constexpr int _ = kBlank;

// Columns: iPad 1, iPhone 4S, iPad 3, iPhone 5, iPad mini, iPad mini retina, iPad Air,
// iPhone 6, iPhone 6 Plus, iPad Air 2.
const std::vector<cfg::ParameterRow>& rows() {
    // Columns 4 to 6 are blank in every row, so those three classes differ from one another only
    // by preset as far as their profiles go.
    static const std::vector<cfg::ParameterRow> table = {
        {"tipContactInterruptReset", 4, false, 1, {29, 29, 9, 9, _, _, _, 9, 9, 6}},
        {"ADCReadChannel", 6, false, 3, {_, _, _, _, _, _, _, _, _, _}},
        {"ADCOffset", 8, false, 70, {84, 84, 72, 72, _, _, _, 80, 55, 73}},
        {"ADCScale", 9, false, 90, {69, 69, 86, 86, _, _, _, 86, 86, 70}},
        {"ADCResolution", 10, false, 2, {_, _, _, _, _, _, _, _, _, _}},
        {"ADCReference", 29, false, 0, {_, _, _, _, _, _, _, _, _, _}},
        {"strokeEndTime", 13, false, 45, {_, _, _, _, _, _, _, _, _, 79}},
        {"peakReadDelay", 14, false, 0, {22, 22, 7, _, _, _, _, _, _, 0}},
        {"comparatorThreshold", 20, false, 1, {0, 0, 0, _, _, _, _, _, _, 0}},
        {"proximityThreshold", 31, false, 0, {_, _, _, _, _, _, _, _, _, _}},
        {"proximityFarCount", 32, false, 5, {_, _, _, _, _, _, _, _, _, _}},
        {"tipThreshold", 33, false, 55, {_, _, _, _, _, _, _, _, 55, 45}},
        {"tipUpCount", 34, false, 100, {_, _, _, _, _, _, _, _, _, _}},
        {"intervalOneLow", 35, false, 0, {_, _, _, _, _, _, _, _, _, _}},
        {"intervalOneHigh", 36, false, 8, {0, 0, 0, 0, _, _, _, 0, 0, 0}},
        {"intervalTwoLow", 37, false, 16, {1, 1, 14, 14, _, _, _, 14, 14, 7}},
        {"intervalTwoHigh", 38, false, 17, {42, 42, 19, 19, _, _, _, 19, 19, 9}},
        {"allowMultipleReads", 39, true, 1, {_, _, _, _, _, _, _, _, _, _}},
        {"firehoseTest", 40, true, 0, {_, _, _, _, _, _, _, _, _, _}},
        {"dubiousDelta", 41, false, 35, {_, _, _, 35, _, _, _, 35, 35, 35}},
        {"stageTwoGain", 42, false, 3, {_, _, 2, _, _, _, _, 2, 2, 1}},
        {"enableLPF", 43, true, 0, {1, 1, 1, _, _, _, _, _, _, 0}},
        {"averageTwo", 44, true, 1, {0, 0, 0, 0, _, _, _, 0, 0, 1}},
        {"queueADCRead", 45, true, 1, {0, 0, 0, 0, _, _, _, 0, 0, 0}},
        {"forceMultipleReads", 46, true, 0, {_, _, _, _, _, _, _, _, _, _}},
        {"bottomEdgeAttenuation", 47, false, 85, {0, 0, 0, 0, _, _, _, 0, 0, 0}},
        {"peakResetDelay", 48, false, 7, {_, _, _, _, _, _, _, _, _, 4}},
        {"proximityFarThreshold", 49, false, 0, {_, _, _, _, _, _, _, _, _, _}},
        {"tipUpThreshold", 50, false, 35, {_, _, _, _, _, _, _, _, _, 2}},
        {"topEdgeAttenuation", 51, false, 90, {_, _, _, _, _, _, _, _, _, _}},
        {"topEdgeCompareAmplitude", 52, true, 1, {_, _, _, _, _, _, _, _, _, _}},
        {"adjustForShortPulses", 54, true, 0, {_, _, _, _, _, _, _, _, _, 1}},
        {"ShortPulseAdjustThreshold", 55, false, 10, {_, _, _, _, _, _, _, _, _, _}},
        {"ShortPulseAdjustRatioBias", 56, false, 145, {_, _, _, _, _, _, _, _, _, _}},
        {"ShortPulseAdjustAmount", 57, false, 55, {_, _, _, _, _, _, _, _, _, _}},
    };
    return table;
}

// Indexed like the table's columns: column 0 uses preset 11, column 9 preset 16.
constexpr std::array<std::uint8_t, kNWDeviceClassCount> kPresets = {11, 10, 7, 9, 8, 12, 13, 14, 15, 16};
// Index of the last table column; it has to move with that column if the device classes are
// reordered.
constexpr std::size_t kPadAir2 = 9;

// iPad Air 2 lists its overrides in an order of its own.
const char* const kPadAir2OverrideOrder[] = {
    "tipContactInterruptReset", "ADCOffset",       "ADCScale",       "strokeEndTime",  "comparatorThreshold",
    "tipThreshold",             "tipUpThreshold",  "intervalOneHigh", "intervalTwoLow", "intervalTwoHigh",
    "enableLPF",                "averageTwo",      "queueADCRead",   "bottomEdgeAttenuation", "dubiousDelta",
    "stageTwoGain",             "peakResetDelay",  "peakReadDelay",  "adjustForShortPulses"};

// Collects one column's overrides, in table order except for the column with its own list. That
// order matters because trimming keeps the overrides where they stand, at the end of the profile.
// A column of blanks gives an empty result.
NWPenMeasurementProfile overridesFor(std::size_t column) {
    NWPenMeasurementProfile overrides;
    auto add = [&](const cfg::ParameterRow& row) {
        if (row.perClass[column] != kBlank) overrides.push_back(cfg::parameterFromRow(row, row.perClass[column]));
    };
    if (column == kPadAir2) {
        // Only listed names are looked up, so a new value in the last column takes effect only if
        // its name is added to the list as well.
        for (const char* name : kPadAir2OverrideOrder) {
            // Compares the text, not the pointers. Each listed name must exist in the table,
            // because the found row is dereferenced directly.
            add(*std::find_if(rows().begin(), rows().end(), [&](const auto& row) { return std::string(row.name) == name; }));
        }
    } else {
        for (const auto& row : rows()) add(row);
    }
    return overrides;
}

} // namespace

std::size_t connect_h_cfg::countOfParameterCommand(std::uint32_t command, const NWPenMeasurementProfile& array) {
    return static_cast<std::size_t>(
        std::count_if(array.begin(), array.end(), [&](const auto& p) { return p.command() == command; }));
}

// Walks the untouched input while erasing from a copy, so the erasures cannot disturb the loop.
// Each visit to a command drops its earliest remaining copy as long as more than one is left:
// commands 4, 8, 4 lose the first 4 on the first visit, and the later visits find single entries,
// leaving 8, 4.
NWPenMeasurementProfile connect_h_cfg::trimEarliestDuplicateCommandsFromMeasurementParameterArray(
    const NWPenMeasurementProfile& array) {
    NWPenMeasurementProfile trimmed = array;
    for (const auto& parameter : array) {
        if (countOfParameterCommand(parameter.command(), trimmed) > 1) {
            const auto first = std::find_if(trimmed.begin(), trimmed.end(),
                                            [&](const auto& p) { return p.command() == parameter.command(); });
            trimmed.erase(first);
        }
    }
    return trimmed;
}

// The base profile must already be in the map; otherwise the lookup creates an empty one and the
// result lacks the base values. An entry already stored under key is replaced.
void connect_h_cfg::addToMeasurementProfile(std::map<std::string, NWPenMeasurementProfile>& profiles,
                                            const std::string& key, std::uint8_t presetID,
                                            const NWPenMeasurementProfile& baseOverrideParameters) {
    NWPenMeasurementProfile profile{cfg::presetParameter(presetID)};
    const auto& base = profiles[NWPenConfiguration::kBaseProfileKey];
    profile.insert(profile.end(), base.begin(), base.end());
    // Overrides go last so that they survive the trim. In column 0 the base ADCOffset of 70 is
    // dropped and 84 stays, now behind the untouched base values.
    profile.insert(profile.end(), baseOverrideParameters.begin(), baseOverrideParameters.end());
    profiles[key] = trimEarliestDuplicateCommandsFromMeasurementParameterArray(profile);
}

NWPenConfiguration connect_h_cfg::configuration() {
    NWPenConfiguration configuration;
    auto& profiles = configuration.rpcMeasurementProfiles;
    // Has to run before the class loop, which copies the finished base into every profile.
    for (const auto& row : rows()) profiles[NWPenConfiguration::kBaseProfileKey].push_back(cfg::parameterFromRow(row, row.base));
    for (std::size_t i = 0; i < kNWDeviceClassCount; ++i) {
        addToMeasurementProfile(profiles, kNWDeviceClasses[i], kPresets[i], overridesFor(i));
    }
    configuration.connectionParameters = connection_parameters_cfg::parameters();
    const std::vector<cfg::TipRow> tips = {
        {"R1", {-4, 8, 0, 4.0f, 0.0f, {}}},  {"R2", {-4, 5, 0, 5.0f, 0.0f, {}}},
        {"R3", {0, 0, 0, 6.0f, 0.0f, {}}},   {"B1", {2, -30, 5, 7.0f, 2.0f, {}}},
        {"B2", {10, -24, 5, 8.0f, 2.0f, {}}}, {"B3", {-4, 5, 15, 8.0f, 0.0f, {}}},
    };
    auto padAir2Tips = tips;
    // Changes the copy only, so the other classes keep the threshold given above. The row is
    // reached by position, so B3 must remain the last tip.
    padAir2Tips.back().record.tipThreshold = 0;
    configuration.tipConfiguration = cfg::tipConfigurations(tips, {{"iPad Air 2", padAir2Tips}});
    configuration.generalConfiguration = cfg::generalConfigurations({{
        {10, 45, true, true}, {10, 45, true, true}, {7, 45, true, true}, {10, 45, true, true}, {8, 45, true, true},
        {8, 45, true, true}, {8, 45, true, true}, {10, 45, true, true}, {10, 45, true, true}, {12, 45, true, true},
    }});
    return configuration;
}

} // namespace kestrel
