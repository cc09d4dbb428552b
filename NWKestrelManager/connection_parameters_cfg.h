#pragma once
// The connection parameters every hardware family shares: per host system generation
// ("5.0", "6.0") one row per power state, sent to the pen unchanged.

#include "NWKestrelManager/NWPenConfiguration.h"

namespace kestrel {

class connection_parameters_cfg final {
public:
    static constexpr const char* kPowerStateActive = "NWKestrelPowerStateActive";
    static constexpr const char* kPowerStateInactive = "NWKestrelPowerStateInactive";
    static constexpr const char* kPowerStateBackground = "NWKestrelPowerStateBackground";
    static constexpr const char* kPowerStateMinimum = "NWKestrelPowerStateMinimum";

    static std::map<std::string, NWConnectionParameterRows> parameters();
    // 2 inactive, 3 background, 4 minimum; every other number the active row.
    static const char* powerStateName(int powerState);
};

} // namespace kestrel
