#pragma once
// Whether the pen SDK's configuration service (or the help page's host) can be reached, and a
// notice when that may have changed. The flags come from the provider given (the shared one by
// default). `startNotifier` must be called on the run loop that is to receive
// kNetworkReachabilityChangedNotification (posted synchronously there, with this object as the
// sender); the notifier stops on `stopNotifier` or when the object goes.

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "platform/dispatch/NotificationCenter.h"
#include "platform/net/ReachabilityFlagsProvider.h"
#include "platform/net/SocketAddress.h"

namespace quill {

inline constexpr const char* kNetworkReachabilityChangedNotification = "kNetworkReachabilityChangedNotification";

enum QuillNetworkStatus : int { QuillNotReachable = 0, QuillReachableViaWiFi = 1, QuillReachableViaWWAN = 2 };

class QuillReachability final {
    struct Key {};

public:
    using Target = std::variant<pf::SocketAddress, std::string>;

    // Null for an empty host name.
    static std::shared_ptr<QuillReachability> reachabilityWithHostName(
        const std::string& hostName,
        std::shared_ptr<pf::ReachabilityFlagsProvider> provider = pf::ReachabilityFlagsProvider::shared());
    static std::shared_ptr<QuillReachability> reachabilityWithAddress(
        const pf::SocketAddress& address,
        std::shared_ptr<pf::ReachabilityFlagsProvider> provider = pf::ReachabilityFlagsProvider::shared());
    // 0.0.0.0, the default route.
    static std::shared_ptr<QuillReachability> reachabilityForInternetConnection(
        std::shared_ptr<pf::ReachabilityFlagsProvider> provider = pf::ReachabilityFlagsProvider::shared());
    // 169.254.0.0, answering the local Wi-Fi status.
    static std::shared_ptr<QuillReachability> reachabilityForLocalWiFi(
        std::shared_ptr<pf::ReachabilityFlagsProvider> provider = pf::ReachabilityFlagsProvider::shared());

    QuillReachability(Key, Target target, std::shared_ptr<pf::ReachabilityFlagsProvider> provider,
                      bool alwaysReturnLocalWiFiStatus);
    ~QuillReachability();
    QuillReachability(const QuillReachability&) = delete;
    QuillReachability& operator=(const QuillReachability&) = delete;

    // False when the network's changes cannot be watched.
    bool startNotifier();
    void stopNotifier();

    // Not reachable when the flags cannot be read.
    QuillNetworkStatus currentReachabilityStatus() const;
    bool connectionRequired() const;

    static QuillNetworkStatus networkStatusForFlags(pf::ReachabilityFlags flags);
    static QuillNetworkStatus localWiFiStatusForFlags(pf::ReachabilityFlags flags);

private:
    static std::shared_ptr<QuillReachability> forIPv4(const char* address,
                                                      std::shared_ptr<pf::ReachabilityFlagsProvider> provider,
                                                      bool localWiFi);
    std::optional<pf::ReachabilityFlags> flags() const;

    const Target target_;
    const std::shared_ptr<pf::ReachabilityFlagsProvider> provider_;
    const bool alwaysReturnLocalWiFiStatus_;
    std::unique_ptr<pf::ReachabilityObservation> observation_;
};

}  // namespace quill
