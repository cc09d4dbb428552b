/*
 * Turns the platform's reachability flags for one target, an address or a host name, into
 * yes-or-no answers, a status and a text. Each query fetches the flags through the provider and
 * then tests single bits, so two calls in a row can differ when the network changes between them.
 * When the flags cannot be read, the queries answer as if no flag were set, which means not
 * reachable.
 */
#include "widget/Reachability.h"

namespace trevlin::widget {

namespace {

// Port 0 because only the address matters here. Gives null if the text does not parse as a numeric
// host.
std::shared_ptr<Reachability> forIPv4(const char* address) {
    const auto parsed = pf::SocketAddress::fromNumericHost(address, 0);
    return parsed ? Reachability::reachabilityWithAddress(*parsed) : nullptr;
}

bool has(pf::ReachabilityFlags flags, pf::ReachabilityFlags flag) { return (flags & flag) != 0; }

} // namespace

std::shared_ptr<Reachability> Reachability::reachabilityWithHostname(const std::string& hostName) {
    if (hostName.empty()) return nullptr;
    return std::make_shared<Reachability>(Key{}, hostName, pf::ReachabilityFlagsProvider::shared());
}

std::shared_ptr<Reachability> Reachability::reachabilityWithAddress(const pf::SocketAddress& address) {
    return std::make_shared<Reachability>(Key{}, address, pf::ReachabilityFlagsProvider::shared());
}

std::shared_ptr<Reachability> Reachability::reachabilityForInternetConnection() { return forIPv4("0.0.0.0"); }

std::shared_ptr<Reachability> Reachability::reachabilityForLocalWiFi() { return forIPv4("169.254.0.0"); }

Reachability::Reachability(Key, Target target, std::shared_ptr<pf::ReachabilityFlagsProvider> provider)
    : target_(std::move(target)), provider_(std::move(provider)) {}

std::optional<pf::ReachabilityFlags> Reachability::flags() const {
    if (!provider_) return std::nullopt;
    // The target is one of two types, so when it is not an address, the std::get below cannot
    // throw.
    if (const auto* address = std::get_if<pf::SocketAddress>(&target_)) return provider_->flagsForAddress(*address);
    return provider_->flagsForHostName(std::get<std::string>(target_));
}

bool Reachability::isReachableWithFlags(pf::ReachabilityFlags f) const {
    if (!has(f, pf::kReachabilityFlagReachable)) return false;
    // Either flag alone does not rule the target out. Reachable with connection required still
    // passes; adding transient makes it fail.
    if (has(f, pf::kReachabilityFlagConnectionRequired) && has(f, pf::kReachabilityFlagTransientConnection)) return false;
    // reachableOnWWAN_ starts true, so cellular counts until setReachableOnWWAN(false) is called.
    if (has(f, pf::kReachabilityFlagIsWWAN) && !reachableOnWWAN_) return false;
    return true;
}

bool Reachability::isReachable() const {
    const auto f = flags();
    return f && isReachableWithFlags(*f);
}

// Reads the raw flags and ignores reachableOnWWAN_. With that set to false, a cellular link gives
// true here while isReachable() gives false.
bool Reachability::isReachableViaWWAN() const {
    const auto f = flags().value_or(0);
    return has(f, pf::kReachabilityFlagReachable) && has(f, pf::kReachabilityFlagIsWWAN);
}

bool Reachability::isReachableViaWiFi() const {
    const auto f = flags().value_or(0);
    // Wi-Fi here means reachable and not cellular; no flag names Wi-Fi itself.
    return has(f, pf::kReachabilityFlagReachable) && !has(f, pf::kReachabilityFlagIsWWAN);
}

bool Reachability::isConnectionRequired() const {
    return has(flags().value_or(0), pf::kReachabilityFlagConnectionRequired);
}

bool Reachability::isConnectionOnDemand() const {
    const auto f = flags().value_or(0);
    // Either on-traffic or on-demand is enough, but neither counts unless a connection is
    // required.
    return has(f, pf::kReachabilityFlagConnectionRequired) &&
           (has(f, pf::kReachabilityFlagConnectionOnTraffic) || has(f, pf::kReachabilityFlagConnectionOnDemand));
}

bool Reachability::isInterventionRequired() const {
    const auto f = flags().value_or(0);
    return has(f, pf::kReachabilityFlagConnectionRequired) && has(f, pf::kReachabilityFlagInterventionRequired);
}

Reachability::Status Reachability::statusForFlags(pf::ReachabilityFlags f) const {
    // The reachability rules come first, so cellular that is switched off by reachableOnWWAN_
    // yields NotReachable and never ReachableViaWWAN.
    if (!isReachableWithFlags(f)) return NotReachable;
    return has(f, pf::kReachabilityFlagIsWWAN) ? ReachableViaWWAN : ReachableViaWiFi;
}

Reachability::Status Reachability::currentReachabilityStatus() const {
    // Fetched once, so the whole status rests on a single reading of the flags.
    const auto f = flags();
    return f ? statusForFlags(*f) : NotReachable;
}

pf::ReachabilityFlags Reachability::reachabilityFlags() const { return flags().value_or(0); }

// The text is always ten characters with each flag at a fixed place. Reachable and direct alone
// give "-R ------d".
std::string Reachability::flagsText(pf::ReachabilityFlags f) {
    const auto letter = [f](pf::ReachabilityFlags flag, char c) { return has(f, flag) ? c : '-'; };
    std::string text;
    text += letter(pf::kReachabilityFlagIsWWAN, 'W');
    text += letter(pf::kReachabilityFlagReachable, 'R');
    text += ' ';
    text += letter(pf::kReachabilityFlagConnectionRequired, 'c');
    text += letter(pf::kReachabilityFlagTransientConnection, 't');
    text += letter(pf::kReachabilityFlagInterventionRequired, 'i');
    text += letter(pf::kReachabilityFlagConnectionOnTraffic, 'C');
    text += letter(pf::kReachabilityFlagConnectionOnDemand, 'D');
    text += letter(pf::kReachabilityFlagIsLocalAddress, 'l');
    text += letter(pf::kReachabilityFlagIsDirect, 'd');
    return text;
}

std::string Reachability::currentReachabilityString() const {
    switch (currentReachabilityStatus()) {
    case ReachableViaWWAN: return "Cellular";
    case ReachableViaWiFi: return "WiFi";
    // Leaves the switch for the shared return below, which also covers a value outside the enum.
    case NotReachable: break;
    }
    return "No Connection";
}

} // namespace trevlin::widget
