/*
 * Expands the shared table rows into settings keyed by device class, and turns single cells into
 * one-byte pen parameters.
 */
#include "NWKestrelManager/NWPenConfigurationParts.h"

#include "NWKestrelManager/connection_parameters_cfg.h"

namespace kestrel::cfg {

NWPenMeasurementParameter parameterFromRow(const ParameterRow& row, int value) {
    // Only the low byte survives: 300 would become 44 and kBlank (-1) would become 255, so a blank
    // cell has to be swapped for the row's base before the call.
    const auto byte = static_cast<std::uint8_t>(value);
    return row.boolean ? NWPenMeasurementParameter::boolParameterWithName(row.name, row.command, byte)
                       : NWPenMeasurementParameter::parameterWithName(row.name, row.command, byte);
}

std::map<std::string, NWTipConfiguration> tipConfigurations(
    const std::vector<TipRow>& tips, const std::map<std::string, std::vector<TipRow>>& exceptions) {
    std::map<std::string, NWTipConfiguration> out;
    for (const char* deviceClass : kNWDeviceClasses) {
        const auto special = exceptions.find(deviceClass);
        // The two sets are not merged, so a tip that an excepted class shares with the others must
        // be listed again in its own rows.
        const auto& rows = special == exceptions.end() ? tips : special->second;
        NWTipConfiguration configuration;
        for (const auto& row : rows) {
            NWTipRecord record = row.record;
            record.identifier = row.name;
            // Keyed by name: of two rows with the same name, the later one stays.
            configuration.tipDictionary[row.name] = record;
        }
        out[deviceClass] = configuration;
    }
    return out;
}

std::map<std::string, NWGeneralConfiguration> generalConfigurations(
    const std::array<NWGeneralConfiguration, kNWDeviceClassCount>& perClass) {
    std::map<std::string, NWGeneralConfiguration> out;
    for (std::size_t i = 0; i < kNWDeviceClassCount; ++i) out[kNWDeviceClasses[i]] = perClass[i];
    return out;
}

NWPenMeasurementParameter presetParameter(std::uint8_t presetID) {
    return NWPenMeasurementParameter::parameterWithName("preset", 0, presetID);
}

} // namespace kestrel::cfg
