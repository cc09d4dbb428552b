#pragma once
// The configuration of hardware family H (revisions "H" and later): a base profile of 35
// parameters and, per device class, a preset with the base values it overrides.

#include "NWKestrelManager/NWPenConfiguration.h"

namespace kestrel {

class connect_h_cfg final {
public:
    static NWPenConfiguration configuration();

    static std::size_t countOfParameterCommand(std::uint32_t command, const NWPenMeasurementProfile& array);
    // The last occurrence of every command survives, in order.
    static NWPenMeasurementProfile trimEarliestDuplicateCommandsFromMeasurementParameterArray(
        const NWPenMeasurementProfile& array);
    // Stores preset, the base, then the overrides, trimmed.
    static void addToMeasurementProfile(std::map<std::string, NWPenMeasurementProfile>& profiles,
                                        const std::string& key, std::uint8_t presetID,
                                        const NWPenMeasurementProfile& baseOverrideParameters);
};

} // namespace kestrel
