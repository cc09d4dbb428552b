/*
 * Turns a provider's raw flags for one target, an address or a host name, into a single network
 * status. The factories fix the target and whether it is judged as local Wi-Fi; each status
 * question then reads the flags afresh, so no result is cached. Watching is separate:
 * startNotifer() holds an observation whose callback posts a notification that carries no status,
 * so a listener has to ask for it.
 */
#include "Classes/connection/Reachability.h"

#include "platform/dispatch/NotificationCenter.h"
#include "platform/dispatch/RunLoop.h"

namespace trevlin {

std::shared_ptr<Reachability> Reachability::reachabilityForLocalWiFi() {
    // The literal is a valid numeric address, so the optional can be dereferenced unchecked.
    return std::make_shared<Reachability>(Key{}, *pf::SocketAddress::fromNumericHost("169.254.0.0", 0), true);
}

std::shared_ptr<Reachability> Reachability::reachabilityForInternetConnection() {
    return reachabilityWithAddress(pf::SocketAddress::anyIPv4(0));
}

std::shared_ptr<Reachability> Reachability::reachabilityWithAddress(const pf::SocketAddress& address) {
    return std::make_shared<Reachability>(Key{}, address, false);
}

std::shared_ptr<Reachability> Reachability::reachabilityWithHostName(const std::string& hostName) {
    if (hostName.empty()) return nullptr;
    return std::make_shared<Reachability>(Key{}, hostName, false);
}

Reachability::Reachability(Key, Target target, bool localWiFi)
    : provider_(pf::ReachabilityFlagsProvider::shared()), target_(std::move(target)), localWiFiRef_(localWiFi) {}

Reachability::~Reachability() { stopNotifer(); }

std::optional<pf::ReachabilityFlags> Reachability::flags() const {
    if (const auto* address = std::get_if<pf::SocketAddress>(&target_)) return provider_->flagsForAddress(*address);
    return provider_->flagsForHostName(std::get<std::string>(target_));
}

NetworkStatus Reachability::currentReachabilityStatus() const {
    const auto current = flags();
    if (!current) return NotReachable;
    return localWiFiRef_ ? localWiFiStatusForFlags(*current) : networkStatusForFlags(*current);
}

NetworkStatus Reachability::localWiFiStatusForFlags(pf::ReachabilityFlags flags) {
    const bool reachable = flags & pf::kReachabilityFlagReachable;
    const bool direct = flags & pf::kReachabilityFlagIsDirect;
    return reachable && direct ? ReachableViaWiFi : NotReachable;
}

NetworkStatus Reachability::networkStatusForFlags(pf::ReachabilityFlags flags) {
    if (!(flags & pf::kReachabilityFlagReachable)) return NotReachable;
    // Tested before the connection flag, so a cellular target counts as reachable even when a
    // connection must first be set up.
    if (flags & pf::kReachabilityFlagIsWWAN) return ReachableViaWWAN;
    if (!(flags & pf::kReachabilityFlagConnectionRequired)) return ReachableViaWiFi;
    const bool comesUpByItself =
        flags & (pf::kReachabilityFlagConnectionOnTraffic | pf::kReachabilityFlagConnectionOnDemand);
    // Example: Reachable, ConnectionRequired and ConnectionOnDemand give ReachableViaWiFi; with
    // InterventionRequired added, the result is NotReachable.
    if (comesUpByItself && !(flags & pf::kReachabilityFlagInterventionRequired)) return ReachableViaWiFi;
    return NotReachable;
}

bool Reachability::connectionRequired() const {
    const auto current = flags();
    // Looks at this one flag only: a target that networkStatusForFlags() calls reachable can still
    // answer true here, as one with an on-demand connection does.
    return current && (*current & pf::kReachabilityFlagConnectionRequired);
}

bool Reachability::startNotifer() {
    // The watch dies with us, so the raw pointer never outlives this object.
    observation_ = provider_->observe(
        [this] { pf::NotificationCenter::defaultCenter().post(kNetworkReachabilityChangedNotification, this); },
        pf::RunLoop::current());
    return observation_ != nullptr;
}

void Reachability::stopNotifer() { observation_.reset(); }

} // namespace trevlin
