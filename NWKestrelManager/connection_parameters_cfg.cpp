/*
 * Supplies the connection rows for two host generations, which differ only in the active row;
 * background and minimum share one slow setting.
 */
#include "NWKestrelManager/connection_parameters_cfg.h"

namespace kestrel {

std::map<std::string, NWConnectionParameterRows> connection_parameters_cfg::parameters() {
    const NWConnectionParameters inactive{16, 32, 4, 30};
    const NWConnectionParameters slow{1552, 1600, 0, 60};
    return {
        {"5.0",
         {{kPowerStateActive, {16, 32, 0, 30}},
          {kPowerStateInactive, inactive},
          {kPowerStateBackground, slow},
          {kPowerStateMinimum, slow}}},
        {"6.0",
         {{kPowerStateActive, {8, 24, 0, 30}},
          {kPowerStateInactive, inactive},
          {kPowerStateBackground, slow},
          {kPowerStateMinimum, slow}}},
    };
}

// Returns one of the keys used in the rows above, so a numeric state can select its row; 0 and 1
// both give the active one.
const char* connection_parameters_cfg::powerStateName(int powerState) {
    switch (powerState) {
    case 2: return kPowerStateInactive;
    case 3: return kPowerStateBackground;
    case 4: return kPowerStateMinimum;
    default: return kPowerStateActive;
    }
}

} // namespace kestrel
