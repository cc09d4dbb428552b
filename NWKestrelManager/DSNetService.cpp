/*
 * Resolves a service in two stages, first to a host and port, then to an IPv4 address through an A
 * record query on the same interface. One timer, armed with the first stage, covers both. Success,
 * failure and timeout all end in stopWithError(), which drops the resolvers and the timer and
 * releases the self-reference that startResolve() took.
 */
#include "NWKestrelManager/DSNetService.h"

#include <cstdio>
#include <functional>

#include <net/if.h>

#include "platform/dispatch/RunLoop.h"
#include "platform/dnssd/DnsSdError.h"
#include "platform/dnssd/DnsSdResolver.h"

namespace kestrel {

namespace {
// The resolve's own deadline stays out of the way of the service's 30-second timer.
constexpr double kPlatformResolveTimeout = 3600.0;
} // namespace

std::shared_ptr<DSNetService> DSNetService::create(std::string domain, std::string type, std::string name,
                                                   int interface) {
    return std::make_shared<DSNetService>(Key{}, std::move(domain), std::move(type), std::move(name), interface);
}

DSNetService::DSNetService(Key, std::string domain, std::string type, std::string name, int interface)
    : domain_(std::move(domain)), type_(std::move(type)), name_(std::move(name)), interface_(interface) {}

void DSNetService::startResolve() {
    // The handlers and the timer hold the service only weakly, so this self-reference is what
    // keeps it alive if the caller lets go. It forms a cycle that lasts until stopWithError()
    // runs.
    resolveHold_ = shared_from_this();
    std::weak_ptr<DSNetService> weak = weak_from_this();
    pf::DnsSdResolver::Handlers handlers{
        [weak](const pf::DnsSdResolvedService& resolved) {
            if (auto self = weak.lock())
                self->resolveReplyWithHost(resolved.hostName, resolved.port);
        },
        [weak](const pf::Error& error) {
            if (auto self = weak.lock()) self->stopWithError(error, true);
        },
    };
    const pf::DnsSdService service{name_, type_, domain_, interface_};
    serviceResolver_ = std::make_unique<DSNetServiceController>(
        pf::DnsSdResolver::start(service, kPlatformResolveTimeout, std::move(handlers), pf::RunLoop::main()));
    // A repeated start replaces the timer, so the 30 seconds count from the latest call.
    if (resolveTimeoutTimer_) resolveTimeoutTimer_->invalidate();
    resolveTimeoutTimer_ = pf::Timer::scheduled(kResolveTimeout, weak, &DSNetService::didFireResolveTimeoutTimer, {},
                                                false, pf::RunLoop::main());
}

// Host and port are stored before the address is known, so they stay set even if the second stage
// fails.
void DSNetService::resolveReplyWithHost(const std::string& host, unsigned port) {
    resolvedHost_ = host;
    resolvedPort_ = port;
    serviceResolver_.reset();
    std::weak_ptr<DSNetService> weak = weak_from_this();
    pf::DnsSdRecordQuery::Handlers handlers{
        [weak](const pf::DnsSdRecordQuery::Record& record, bool added, bool) {
            // Withdrawn records are ignored; only an added one can complete the resolve.
            if (auto self = weak.lock(); self && added) self->updateAddress(record);
        },
        [weak](const pf::Error& error) {
            if (auto self = weak.lock()) self->stopWithError(error, true);
        },
    };
    ipv4AddressResolver_ = std::make_unique<DSNetServiceController>(
        pf::DnsSdRecordQuery::start(host, pf::kDnsSdTypeA, std::move(handlers), pf::RunLoop::main(), pf::kDnsSdClassIN,
                                    interface_));
}

void DSNetService::updateAddress(const pf::DnsSdRecordQuery::Record& record) {
    // An A record carries exactly four bytes, and the size check keeps the indexing below in
    // bounds.
    if (record.recordType != pf::kDnsSdTypeA || record.data.size() != 4) return;
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", record.data[0], record.data[1], record.data[2], record.data[3]);
    resolvedAddr_ = text;
    ipv4AddressResolver_.reset();
    if (auto d = delegate()) d->joypadNetServiceDidResolve(*this);
    stopWithError(std::nullopt, true);
}

void DSNetService::didFireResolveTimeoutTimer(pf::Timer& timer) {
    // A firing from a timer already replaced or dropped must not end a newer resolve.
    if (&timer != resolveTimeoutTimer_.get()) return;
    stopWithError(pf::dnsSdError(pf::DnsSdErrorCode::Timeout, "The resolve timed out."), true);
}

void DSNetService::stopWithError(const std::optional<pf::Error>& error, bool notify) {
    auto keep = resolveHold_;  // this call may drop the last other reference
    // One strong reference serves both messages, so the delegate cannot vanish between them.
    // Without an error only the stop message is sent, which is how a successful resolve ends.
    auto d = notify ? delegate() : nullptr;
    if (d && error) d->joypadNetServiceDidNotResolve(*this, *error);
    serviceResolver_.reset();
    ipv4AddressResolver_.reset();
    if (resolveTimeoutTimer_) {
        resolveTimeoutTimer_->invalidate();
        resolveTimeoutTimer_.reset();
    }
    if (d) d->joypadNetServiceDidStopResolving(*this);
    resolveHold_.reset();
}

bool DSNetService::operator==(const DSNetService& other) const {
    return domain_ == other.domain_ && type_ == other.type_ && name_ == other.name_;
}

// Leaves the interface out to agree with operator==: the same service seen on interfaces 4 and 5
// is equal and must hash alike.
std::size_t DSNetService::hash() const {
    const std::hash<std::string> h;
    return h(domain_) ^ h(type_) ^ h(name_);
}

std::string DSNetService::interfaceName(int interface) {
    // The negative indexes have to be caught here, since the cast below would turn -1 into
    // 4294967295.
    switch (interface) {
    case kInterfaceP2P: return "p2p";
    case kInterfaceLocalOnly: return "local";
    case kInterfaceAny: return "all";
    default: break;
    }
    char name[IF_NAMESIZE] = {};
    // An index the system does not know gives an empty string.
    return if_indextoname(static_cast<unsigned>(interface), name) ? name : "";
}

std::string DSNetService::description() const {
    char base[64];
    std::snprintf(base, sizeof base, "<DSNetService: %p>", static_cast<const void*>(this));
    return std::string(base) + " {Name: " + name_ + ", Domain: " + domain_ + ", type: " + type_ +
           ", interface: " + interfaceName(interface_) + "}";
}

} // namespace kestrel
