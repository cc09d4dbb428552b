#pragma once
// The widget's reachability: whether the network can be reached now, as a status the widget
// acts on (0 not reachable, 1 over the cellular network, 2 by Wi-Fi). The widget asks the
// local Wi-Fi object for its status and connects only at 2. The flags come from
// pf::ReachabilityFlagsProvider::shared(), taken when the object is made. The widget's own
// class: the app has another. Calls may come from any thread; the widget uses the main one.

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "platform/net/ReachabilityFlagsProvider.h"
#include "platform/net/SocketAddress.h"

namespace trevlin::widget {

class Reachability final {
    struct Key {};

public:
    enum Status : int { NotReachable = 0, ReachableViaWWAN = 1, ReachableViaWiFi = 2 };

    // Null when the target cannot be named (an empty host name).
    static std::shared_ptr<Reachability> reachabilityWithHostname(const std::string& hostName);
    static std::shared_ptr<Reachability> reachabilityWithAddress(const pf::SocketAddress& address);
    // 0.0.0.0: the internet.
    static std::shared_ptr<Reachability> reachabilityForInternetConnection();
    // 169.254.0.0: the local link.
    static std::shared_ptr<Reachability> reachabilityForLocalWiFi();

    using Target = std::variant<pf::SocketAddress, std::string>;
    Reachability(Key, Target target, std::shared_ptr<pf::ReachabilityFlagsProvider> provider);

    bool reachableOnWWAN() const { return reachableOnWWAN_; }
    void setReachableOnWWAN(bool value) { reachableOnWWAN_ = value; }

    // Reachable, not a connection still to be set up for a transient one, and over the
    // cellular network only while that counts.
    bool isReachableWithFlags(pf::ReachabilityFlags flags) const;
    bool isReachable() const;
    bool isReachableViaWWAN() const;
    bool isReachableViaWiFi() const;
    bool isConnectionRequired() const;
    bool isConnectionOnDemand() const;
    bool isInterventionRequired() const;
    Status currentReachabilityStatus() const;
    Status statusForFlags(pf::ReachabilityFlags flags) const;
    // Empty (0) when the flags cannot be read.
    pf::ReachabilityFlags reachabilityFlags() const;
    // "WR ctiCDld" with '-' for each clear flag.
    static std::string flagsText(pf::ReachabilityFlags flags);
    std::string currentReachabilityFlags() const { return flagsText(reachabilityFlags()); }
    // "Cellular", "WiFi" or "No Connection".
    std::string currentReachabilityString() const;

private:
    std::optional<pf::ReachabilityFlags> flags() const;

    const Target target_;
    const std::shared_ptr<pf::ReachabilityFlagsProvider> provider_;
    bool reachableOnWWAN_ = true;
};

} // namespace trevlin::widget
