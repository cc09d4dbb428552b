#pragma once
// The analytics' view of the network and where its reports go: whether the network is
// reachable, the status number each session block carries (0 none or unknown, 2 Wi-Fi or
// local, 3 cellular), the last network error, and the report server's address.
//
// initNetworkReachability() watches the report host on the calling thread's run loop and
// posts kNetworkStatusChangedNotification (object: null) after every change, on that
// thread. The report address is https unless someone sets another. Class-level and
// thread-safe.

#include <optional>
#include <string>

#include "platform/values/Error.h"

namespace tally {

class TallyNetworkUtil final {
public:
    TallyNetworkUtil() = delete;

    static constexpr const char* kNetworkStatusChangedNotification = "TallyNetworkStatusChangedNotification";
    // The reports' default home; secure, since a report carries the key and identifiers.
    static constexpr const char* kDefaultServerURL = "https://data.tally.example/aar.svc";

    static void initNetworkReachability();
    static bool isNetworkReachable();
    static int networkStatus();

    static std::string serverURL();
    static void setServerURL(const std::string& url);

    static void setLastNetworkOperationError(const std::optional<pf::Error>& error);
    static std::optional<pf::Error> lastNetworkOperationError();

    // Forgets the watch and every setting (the facade's shutdown).
    static void cleanup();
};

} // namespace tally
