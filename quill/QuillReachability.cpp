/*
 * Asks a flags provider about one target, an address or a host name, and reduces the flags to not
 * reachable, Wi-Fi or WWAN. The factories choose the target and which of two reductions applies;
 * status queries read the flags afresh and keep no result. Watching is separate: the notifier
 * holds an observation that posts a notification carrying no status, so a receiver has to ask for
 * the current one.
 */
#include "quill/QuillReachability.h"

namespace quill {

std::shared_ptr<QuillReachability> QuillReachability::forIPv4(const char* address, std::shared_ptr<pf::ReachabilityFlagsProvider> provider,
                                           bool localWiFi) {
    const auto parsed = pf::SocketAddress::fromNumericHost(address, 0);
    // Text that is not a numeric address yields null, as an empty host name does in the other
    // factory.
    if (!parsed) return nullptr;
    return std::make_shared<QuillReachability>(Key{}, *parsed, std::move(provider), localWiFi);
}

std::shared_ptr<QuillReachability> QuillReachability::reachabilityWithHostName(
    const std::string& hostName, std::shared_ptr<pf::ReachabilityFlagsProvider> provider) {
    if (hostName.empty()) return nullptr;
    return std::make_shared<QuillReachability>(Key{}, hostName, std::move(provider), false);
}

std::shared_ptr<QuillReachability> QuillReachability::reachabilityWithAddress(
    const pf::SocketAddress& address, std::shared_ptr<pf::ReachabilityFlagsProvider> provider) {
    return std::make_shared<QuillReachability>(Key{}, address, std::move(provider), false);
}

std::shared_ptr<QuillReachability> QuillReachability::reachabilityForInternetConnection(
    std::shared_ptr<pf::ReachabilityFlagsProvider> provider) {
    return forIPv4("0.0.0.0", std::move(provider), false);
}

std::shared_ptr<QuillReachability> QuillReachability::reachabilityForLocalWiFi(
    std::shared_ptr<pf::ReachabilityFlagsProvider> provider) {
    return forIPv4("169.254.0.0", std::move(provider), true);
}

QuillReachability::QuillReachability(Key, Target target, std::shared_ptr<pf::ReachabilityFlagsProvider> provider,
                                     bool alwaysReturnLocalWiFiStatus)
    : target_(std::move(target)), provider_(std::move(provider)), alwaysReturnLocalWiFiStatus_(alwaysReturnLocalWiFiStatus) {}

QuillReachability::~QuillReachability() { stopNotifier(); }

bool QuillReachability::startNotifier() {
    // The observation calls back on this loop only while it lives, and it dies with this object.
    observation_ = provider_->observe(
        [this] { pf::NotificationCenter::defaultCenter().post(kNetworkReachabilityChangedNotification, this); },
        pf::RunLoop::current());
    return observation_ != nullptr;
}

void QuillReachability::stopNotifier() { observation_.reset(); }

std::optional<pf::ReachabilityFlags> QuillReachability::flags() const {
    if (const auto* address = std::get_if<pf::SocketAddress>(&target_)) return provider_->flagsForAddress(*address);
    return provider_->flagsForHostName(std::get<std::string>(target_));
}

QuillNetworkStatus QuillReachability::currentReachabilityStatus() const {
    const auto current = flags();
    if (!current) return QuillNotReachable;
    return alwaysReturnLocalWiFiStatus_ ? localWiFiStatusForFlags(*current) : networkStatusForFlags(*current);
}

bool QuillReachability::connectionRequired() const {
    const auto current = flags();
    // Flags that cannot be read count as no connection required, so false alone does not mean the
    // network is up.
    return current && (*current & pf::kReachabilityFlagConnectionRequired) != 0;
}

QuillNetworkStatus QuillReachability::networkStatusForFlags(pf::ReachabilityFlags flags) {
    if ((flags & pf::kReachabilityFlagReachable) == 0) return QuillNotReachable;
    QuillNetworkStatus status = QuillNotReachable;
    if ((flags & pf::kReachabilityFlagConnectionRequired) == 0) status = QuillReachableViaWiFi;
    // A connection that is still required counts as Wi-Fi if it comes up on demand or on traffic
    // without the user stepping in. Reachable, required and on demand gives Wi-Fi; adding
    // intervention required gives not reachable.
    if ((flags & (pf::kReachabilityFlagConnectionOnDemand | pf::kReachabilityFlagConnectionOnTraffic)) != 0 &&
        (flags & pf::kReachabilityFlagInterventionRequired) == 0) {
        status = QuillReachableViaWiFi;
    }
    // Tested last because it overrides the result so far, even not reachable when a connection is
    // still required.
    if ((flags & pf::kReachabilityFlagIsWWAN) != 0) status = QuillReachableViaWWAN;
    return status;
}

QuillNetworkStatus QuillReachability::localWiFiStatusForFlags(pf::ReachabilityFlags flags) {
    const pf::ReachabilityFlags both = pf::kReachabilityFlagReachable | pf::kReachabilityFlagIsDirect;
    // Reachable alone is not enough here: the target must also be directly on the local network,
    // not behind a gateway.
    return (flags & both) == both ? QuillReachableViaWiFi : QuillNotReachable;
}

}  // namespace quill
