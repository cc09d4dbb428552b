#include "Classes/connection/ClientSettings.h"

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
    s.usePortNumber = static_cast<std::int32_t>(defaults.integerForKey(kUsePort));
    return s;
}

} // namespace trevlin
