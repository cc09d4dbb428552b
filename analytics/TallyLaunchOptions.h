#pragma once
// Turns the launch options the application hands to start-up into the settings' map from
// key to value texts, which every report carries. The well-known keys are taken one by one
// (URL, source application, annotation; remote-notification and location payloads under
// their "Flag" names); when none of them adds anything, the whole argument is read as a
// property list: each key with a text, number or date (or an array of them) keeps those as
// texts, anything else is skipped. Stateless.

#include <map>
#include <string>
#include <vector>

#include "platform/values/Value.h"

namespace tally {

class TallyLaunchOptions final {
public:
    using Map = std::map<std::string, std::vector<std::string>>;

    static constexpr const char* kURLKey = "UIApplicationLaunchOptionsURLKey";
    static constexpr const char* kSourceApplicationKey = "UIApplicationLaunchOptionsSourceApplicationKey";
    static constexpr const char* kRemoteNotificationKey = "UIApplicationLaunchOptionsRemoteNotificationKey";
    static constexpr const char* kRemoteNotificationFlagKey = "UIApplicationLaunchOptionsRemoteNotificationKeyFlag";
    static constexpr const char* kLocationKey = "UIApplicationLaunchOptionsLocationKey";
    static constexpr const char* kLocationFlagKey = "UIApplicationLaunchOptionsLocationKeyFlag";
    static constexpr const char* kNewsstandDownloadsKey = "UIApplicationLaunchOptionsNewsstandDownloadsKey";
    static constexpr const char* kAnnotationKey = "UIApplicationLaunchOptionsAnnotationKey";

    TallyLaunchOptions() = delete;

    // Adds what `launchOptions` (a dictionary, an array of them, or nil for nothing) holds.
    static void merge(const pf::Value& launchOptions, Map& map);
};

} // namespace tally
