#include "Classes/connection/ClientSettings.h"

#include <algorithm>
#include <limits>

#include "platform/storage/UserDefaults.h"

namespace trevlin {

ClientSettings ClientSettings::load() {
    const auto defaults = pf::UserDefaults::standardUserDefaults();
    ClientSettings s;
    s.computerName = defaults.stringForKey(kComputerName).value_or("");
    s.autoWakeServer = defaults.objectForKey(kAutoWakeServerOn).isNil() || defaults.boolForKey(kAutoWakeServerOn);
    s.useUDP = defaults.boolForKey(kUseUDP);
    s.includesPeerToPeer = defaults.boolForKey(kIncludesPeerToPeer);
    s.connectWithBluetooth = defaults.boolForKey(kBluetoothIsPrimaryConnection);
    s.includesUSB = defaults.boolForKey(kIncludesUSB);
    s.useIP = defaults.stringForKey(kUseIP).value_or("");
    s.usePort = defaults.stringForKey(kUsePort).value_or("");
    // Held at the ends of the type, so a number past them is not cut to a port in range.
    s.usePortNumber = static_cast<std::int32_t>(std::clamp<std::int64_t>(
        defaults.integerForKey(kUsePort), std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
    return s;
}

} // namespace trevlin
