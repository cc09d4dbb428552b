#pragma once
// The real pieces both widget clients reach the desktop through: DNS-SD to find it, the
// local Wi-Fi status, the device's name. `Environment` is a client's own environment with
// `connection`, `wifiStatus` and `deviceName`; the rest keeps its defaults.

#include "platform/device/Device.h"
#include "widget/DnsSdWidgetServiceFinder.h"
#include "widget/Reachability.h"

namespace trevlin::widget {

template <class Environment>
Environment defaultWidgetClientEnvironment() {
    Environment environment;
    environment.connection.makeFinder = DnsSdWidgetServiceFinder::factory();
    environment.wifiStatus = [] {
        const auto reachability = Reachability::reachabilityForLocalWiFi();
        return reachability ? static_cast<int>(reachability->currentReachabilityStatus()) : 0;
    };
    environment.deviceName = pf::Device::current().name();
    return environment;
}

} // namespace trevlin::widget
