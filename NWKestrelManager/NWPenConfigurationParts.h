#pragma once
// What the three family builders share: the table rows they are written as, and the tip,
// general and connection settings put into each configuration.

#include <array>
#include <optional>
#include <vector>

#include "NWKestrelManager/NWPenConfiguration.h"

namespace kestrel::cfg {

// A blank cell: the base value applies.
inline constexpr int kBlank = -1;

struct ParameterRow {
    const char* name;
    std::uint32_t command;
    bool boolean;
    int base;
    std::array<int, kNWDeviceClassCount> perClass;  // kNWDeviceClasses order
};

struct TipRow {
    const char* name;
    NWTipRecord record;
};

NWPenMeasurementParameter parameterFromRow(const ParameterRow& row, int value);
// Every class gets `tips`; `exceptions` replaces the set of one class.
std::map<std::string, NWTipConfiguration> tipConfigurations(
    const std::vector<TipRow>& tips, const std::map<std::string, std::vector<TipRow>>& exceptions = {});
std::map<std::string, NWGeneralConfiguration> generalConfigurations(
    const std::array<NWGeneralConfiguration, kNWDeviceClassCount>& perClass);
// The preset parameter that leads every class's profile.
NWPenMeasurementParameter presetParameter(std::uint8_t presetID);

} // namespace kestrel::cfg
