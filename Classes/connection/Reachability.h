#pragma once
// Whether a network target can be reached now, as a status the app acts on: not reachable,
// over Wi-Fi (any directly attached network on Linux), or over the cellular network. Callers
// make one, ask currentReachabilityStatus(), and drop it; startNotifer() optionally posts
// kNetworkReachabilityChangedNotification (object: this Reachability) on the default
// notification center whenever the network changes.
//
// The flags come from pf::ReachabilityFlagsProvider::shared(), taken when the object is made
// and held by it. Calls belong to one thread; the notifications come on the run loop that
// was current when startNotifer() was called.

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "platform/net/ReachabilityFlagsProvider.h"
#include "platform/net/SocketAddress.h"

namespace trevlin {

inline constexpr const char* kNetworkReachabilityChangedNotification = "kNetworkReachabilityChangedNotification";

enum NetworkStatus : int {
    NotReachable = 0,
    ReachableViaWiFi = 1,
    ReachableViaWWAN = 2,
};

class Reachability final {
    struct Key {};

public:
    // The local link (169.254.0.0), answered as local Wi-Fi.
    static std::shared_ptr<Reachability> reachabilityForLocalWiFi();
    // Any address (0.0.0.0): the internet.
    static std::shared_ptr<Reachability> reachabilityForInternetConnection();
    static std::shared_ptr<Reachability> reachabilityWithAddress(const pf::SocketAddress& address);
    // Null for an empty name. The name is never looked up.
    static std::shared_ptr<Reachability> reachabilityWithHostName(const std::string& hostName);

    using Target = std::variant<pf::SocketAddress, std::string>;
    Reachability(Key, Target target, bool localWiFi);
    ~Reachability();
    Reachability(const Reachability&) = delete;
    Reachability& operator=(const Reachability&) = delete;

    // NotReachable when the flags cannot be read.
    NetworkStatus currentReachabilityStatus() const;
    // ReachableViaWiFi when reachable and direct, else NotReachable.
    static NetworkStatus localWiFiStatusForFlags(pf::ReachabilityFlags flags);
    // WWAN when the target lies behind the cellular network; Wi-Fi when no connection has to
    // be set up first, or one comes up by itself (on traffic or on demand, without the user).
    static NetworkStatus networkStatusForFlags(pf::ReachabilityFlags flags);
    // False when the flags cannot be read.
    bool connectionRequired() const;

    // True when change notices are now being watched; calling it again restarts the watch.
    bool startNotifer();
    void stopNotifer();

private:
    std::optional<pf::ReachabilityFlags> flags() const;

    const std::shared_ptr<pf::ReachabilityFlagsProvider> provider_;
    const Target target_;
    const bool localWiFiRef_;
    std::unique_ptr<pf::ReachabilityObservation> observation_;
};

} // namespace trevlin
