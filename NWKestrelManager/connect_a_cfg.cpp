/*
 * Builds a complete pen configuration from constant tables, with one measurement profile per
 * device class. Each table row names a parameter, the characteristic it goes to and one value per
 * class; column i belongs to kNWDeviceClasses[i]. The connection parameters come from the shared
 * table, while tip and general settings are given inline and passed through the cfg helpers.
 */
#include "NWKestrelManager/connect_a_cfg.h"

#include "NWKestrelManager/NWPenConfigurationParts.h"
#include "NWKestrelManager/connection_parameters_cfg.h"

namespace kestrel {

namespace {

struct CharacteristicRow {
    const char* name;
    const char* characteristic;
    std::array<int, kNWDeviceClassCount> perClass;
};

// pulseCheckMin and pulseCheckMax share AC88 and are written in that order.
const std::vector<CharacteristicRow>& rows() {
    // Built on the first call and shared afterwards. Row order becomes the order of parameters in
    // every profile, so moving a row changes the order of the writes.
    static const std::vector<CharacteristicRow> table = {
        {"amplifierGain", "AC75", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
        {"integrationTime", "AC76", {24, 56, 24, 24, 56, 56, 56, 24, 24, 24}},
        {"ADCOffset", "AC85", {56, 15, 56, 56, 18, 18, 26, 56, 56, 56}},
        {"ADCScale", "AC86", {40, 24, 21, 21, 85, 85, 90, 21, 21, 21}},
        {"strokeEndTime", "AC89", {80, 80, 80, 80, 140, 140, 140, 80, 80, 180}},
        {"pulseCheckMin", "AC88", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"pulseCheckMax", "AC88", {255, 255, 255, 255, 255, 255, 255, 255, 255, 255}},
        {"bitfield1", "AC74", {16, 16, 16, 16, 16, 16, 16, 16, 16, 16}},
    };
    return table;
}

} // namespace

NWPenConfiguration connect_a_cfg::configuration() {
    NWPenConfiguration configuration;
    auto& profiles = configuration.rpcMeasurementProfiles;
    // The base key gets an empty profile, so a lookup of it finds an entry without parameters.
    profiles[NWPenConfiguration::kBaseProfileKey] = {};
    for (std::size_t i = 0; i < kNWDeviceClassCount; ++i) {
        auto& profile = profiles[kNWDeviceClasses[i]];
        for (const auto& row : rows()) {
            // The value is narrowed to one byte, so table entries must stay within 0 to 255; 256
            // would become 0. For i = 1 the ADCOffset row yields 15 for AC85.
            profile.push_back(NWPenMeasurementParameter::parameterWithNameUUIDString(
                row.name, row.characteristic, static_cast<std::uint8_t>(row.perClass[i])));
        }
    }
    configuration.connectionParameters = connection_parameters_cfg::parameters();
    configuration.tipConfiguration = cfg::tipConfigurations({
        {"R1", {-4, 8, 0, 4.0f, 0.0f, {}}},   {"R2", {-4, 5, 0, 5.0f, 0.0f, {}}},
        {"R3", {0, 0, 0, 6.0f, 0.0f, {}}},    {"B1", {0, -10, 0, 11.0f, 2.0f, {}}},
        {"B2", {0, -10, 0, 10.5f, 1.5f, {}}}, {"B3", {0, 0, 10, 8.0f, 0.0f, {}}},
    });
    configuration.generalConfiguration = cfg::generalConfigurations({{
        {10, 80, true, true}, {10, 80, true, true}, {10, 80, true, true}, {10, 80, false, false},
        {16, 80, true, false}, {16, 80, true, false}, {16, 80, true, false}, {10, 80, false, false},
        {10, 80, false, false}, {16, 80, false, false},
    }});
    return configuration;
}

} // namespace kestrel
