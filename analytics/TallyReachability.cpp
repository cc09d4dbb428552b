/*
 * Asks the platform for the reachability flags of a host name or an address and reduces them to
 * one status. The factories set the target and a key, and the key later decides which rule the
 * flags are judged by. A started notifier posts the object without a status, so a receiver has to
 * ask it for the current one.
 */
#include "analytics/TallyReachability.h"

#include "platform/dispatch/NotificationCenter.h"

namespace tally {

TallyReachability::TallyReachability(Key, std::string key, std::optional<std::string> hostName,
                                     std::optional<pf::SocketAddress> address)
    : key_(std::move(key)), hostName_(std::move(hostName)), address_(std::move(address)) {}

std::shared_ptr<TallyReachability> TallyReachability::tallyReachabilityWithHostName(const std::string& hostName) {
    return std::make_shared<TallyReachability>(Key{}, hostName, hostName, std::nullopt);
}

std::shared_ptr<TallyReachability> TallyReachability::forAddress(const char* ip, const char* key) {
    return std::make_shared<TallyReachability>(Key{}, key, std::nullopt, pf::SocketAddress::fromNumericHost(ip, 0));
}

std::shared_ptr<TallyReachability> TallyReachability::tallyReachabilityForInternetConnection() {
    return forAddress("0.0.0.0", kInternetKey);
}

std::shared_ptr<TallyReachability> TallyReachability::tallyReachabilityForLocalWiFi() {
    return forAddress("169.254.0.0", kLocalWiFiKey);
}

bool TallyReachability::tallyStartNotifier() {
    observation_ = pf::ReachabilityFlagsProvider::shared()->observe(
        [weak = weak_from_this()] {
            if (auto self = weak.lock()) {
                pf::NotificationCenter::defaultCenter().post(kReachabilityChangedNotification, self.get());
            }
        },
        pf::RunLoop::current());
    return observation_ != nullptr;
}

void TallyReachability::tallyStopNotifier() { observation_.reset(); }

std::optional<pf::ReachabilityFlags> TallyReachability::tallyReachabilityFlags() const {
    const auto provider = pf::ReachabilityFlagsProvider::shared();
    // The factories give either a host name or an address, and the dereference of address_ relies
    // on that.
    return hostName_ ? provider->flagsForHostName(*hostName_) : provider->flagsForAddress(*address_);
}

TallyReachability::Status TallyReachability::tallyCurrentReachabilityStatus() const {
    const auto flags = tallyReachabilityFlags();
    // Flags that could not be obtained count as not reachable.
    return flags ? tallyNetworkStatusForFlags(*flags) : kNotReachable;
}

TallyReachability::Status TallyReachability::tallyNetworkStatusForFlags(pf::ReachabilityFlags flags) const {
    if (!(flags & pf::kReachabilityFlagReachable)) return kNotReachable;
    // The local link counts only when it is direct, and this test comes before the cellular one,
    // so this key does not yield kReachableViaWWAN.
    if (key_ == kLocalWiFiKey) return (flags & pf::kReachabilityFlagIsDirect) ? kReachableViaWiFi : kNotReachable;
    if (flags & pf::kReachabilityFlagIsWWAN) return kReachableViaWWAN;
    // The masked bits do not affect the choice below: reachable and direct leaves rest at 0, which
    // is Wi-Fi.
    const auto rest = flags & ~(pf::kReachabilityFlagReachable | pf::kReachabilityFlagIsLocalAddress |
                                pf::kReachabilityFlagIsDirect);
    if (rest == (pf::kReachabilityFlagTransientConnection | pf::kReachabilityFlagConnectionRequired)) {
        return kNotReachable;
    }
    if ((flags & pf::kReachabilityFlagTransientConnection) || rest == 0) return kReachableViaWiFi;
    // Reached with other bits set and no transient connection: a required connection still counts
    // as Wi-Fi, the remaining combinations as not reachable.
    return (flags & pf::kReachabilityFlagConnectionRequired) ? kReachableViaWiFi : kNotReachable;
}

} // namespace tally
