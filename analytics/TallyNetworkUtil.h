#pragma once
// The analytics' view of the network and where its reports go: whether the network is
// reachable, the status number each session block carries (0 none or unknown, 2 Wi-Fi or
// local, 3 cellular), the last network error, and the report server's address.
//
// initNetworkReachability() watches the report host (the internet while none is set) on
// the calling thread's run loop and posts kNetworkStatusChangedNotification (object: null)
// after every change, on that thread.
//
// No report server is built in: the address comes from setServerURL() or, until that is
// called, from the bundle's Info key kServerURLInfoKey (a home's BundleInfo.plist may set it).
// Without either, reports wait on disk, so that no build reaches a server it was not pointed
// at. An address given without a scheme is taken as https, since a report carries the key
// and identifiers. Class-level and thread-safe.

#include <optional>
#include <string>

#include "platform/values/Error.h"

namespace tally {

class TallyNetworkUtil final {
public:
    TallyNetworkUtil() = delete;

    static constexpr const char* kNetworkStatusChangedNotification = "TallyNetworkStatusChangedNotification";
    static constexpr const char* kServerURLInfoKey = "TallyServerURL";

    static void initNetworkReachability();
    static bool isNetworkReachable();
    static int networkStatus();

    // Empty while no server is set or named by the bundle.
    static std::string serverURL();
    static void setServerURL(const std::string& url);

    static void setLastNetworkOperationError(const std::optional<pf::Error>& error);
    static std::optional<pf::Error> lastNetworkOperationError();

    // Forgets the watch and every setting (the facade's shutdown).
    static void cleanup();
};

} // namespace tally
