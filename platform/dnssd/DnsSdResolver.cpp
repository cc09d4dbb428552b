/*
 * Resolves one service to host, port, address and TXT record, and ends with the first answer.
 * start() sets the timer and launches; event() or timedOut() then decides the outcome, and
 * answered_ makes later Avahi events count for nothing. The result is delivered on a later pass of
 * the loop, where the resolver stops itself before calling the handler.
 */
#include "platform/dnssd/DnsSdResolver.h"

#include <cstring>

#include <avahi-common/strlst.h>

#include "platform/dnssd/AvahiLibrary.h"
#include "platform/dnssd/DnsSdError.h"
#include "platform/dnssd/DnsSdNames.h"
#include "platform/values/Text.h"

namespace pf {

namespace {

std::optional<SocketAddress> socketAddressOf(const AvahiAddress& address, AvahiIfIndex interface,
                                             std::uint16_t port) {
    if (address.proto == AVAHI_PROTO_INET) {
        sockaddr_in v4{};
        v4.sin_family = AF_INET;
        // Only the port needs converting; Avahi already gives the address in network order.
        v4.sin_port = htons(port);
        v4.sin_addr.s_addr = address.data.ipv4.address;
        return SocketAddress::fromSockaddr(reinterpret_cast<sockaddr*>(&v4), sizeof v4);
    }
    if (address.proto == AVAHI_PROTO_INET6) {
        sockaddr_in6 v6{};
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port);
        std::memcpy(&v6.sin6_addr, address.data.ipv6.address, sizeof v6.sin6_addr);
        // A link-local address such as fe80::1 is ambiguous without its interface, so the scope is
        // set for these. The check keeps Avahi's unspecified index, -1, out of the field.
        if (IN6_IS_ADDR_LINKLOCAL(&v6.sin6_addr) && interface >= 0) v6.sin6_scope_id = interface;
        return SocketAddress::fromSockaddr(reinterpret_cast<sockaddr*>(&v6), sizeof v6);
    }
    return std::nullopt;
}

// Each string takes one length byte plus its text: "a=1" and "bc=2" need 4 + 5 = 9 bytes. The
// buffer is sized first, then cut to what was written.
Data wireFormOf(AvahiStringList* txt) {
    const AvahiLibrary& avahi = AvahiLibrary::loaded();
    std::size_t size = 0;
    for (AvahiStringList* i = txt; i; i = avahi.string_list_get_next(i)) size += 1 + avahi.string_list_get_size(i);
    Data out(size);
    out.resize(avahi.string_list_serialize(txt, out.data(), out.size()));
    return out;
}

} // namespace

std::shared_ptr<DnsSdResolver> DnsSdResolver::start(const DnsSdService& service, TimeInterval timeout,
                                                    Handlers handlers, RunLoop& loop) {
    auto resolver = std::make_shared<DnsSdResolver>(Key{}, service, std::move(handlers), loop);
    // Set before launch(), so the time spent connecting counts towards the timeout. The weak
    // pointer lets the caller drop the resolver while the timer is pending.
    resolver->timeoutTimer_ = Timer::scheduled(timeout, std::weak_ptr<DnsSdResolver>(resolver),
                                               &DnsSdResolver::timedOut, {}, false, loop);
    resolver->launch();
    return resolver;
}

DnsSdResolver::DnsSdResolver(Key, DnsSdService service, Handlers handlers, RunLoop& loop)
    : DnsSdOperation(loop, handlers.failed), service_(std::move(service)), handlers_(std::move(handlers)) {}

DnsSdResolver::~DnsSdResolver() {
    stop();
    // stop() doesn't reach release() when there was no connection or the operation had already
    // stopped, so the timer is cancelled here too.
    if (timeoutTimer_) timeoutTimer_->invalidate();
}

std::optional<Error> DnsSdResolver::begin(AvahiClient* client) {
    const AvahiIfIndex interface = service_.interfaceIndex > 0 ? service_.interfaceIndex : AVAHI_IF_UNSPEC;
    resolver_ = AvahiLibrary::loaded().service_resolver_new(
        client, interface, AVAHI_PROTO_UNSPEC, service_.name.c_str(), avahiName(service_.type).c_str(),
        avahiDomain(service_.domain), AVAHI_PROTO_UNSPEC, AvahiLookupFlags(0), event, this);
    if (!resolver_) return lastClientError();
    return std::nullopt;
}

void DnsSdResolver::release() {
    if (resolver_) AvahiLibrary::loaded().service_resolver_free(resolver_);
    resolver_ = nullptr;
    if (timeoutTimer_) timeoutTimer_->invalidate();
}

void DnsSdResolver::timedOut(Timer&) {
    // After a failed connection the timer can still be running, as release() was skipped.
    if (isStopped()) return;
    fail(dnsSdError(DnsSdErrorCode::Timeout,
                    formatC("Resolving \"%s\" timed out", service_.name.c_str())));
}

void DnsSdResolver::event(AvahiServiceResolver*, AvahiIfIndex interface, AvahiProtocol, AvahiResolverEvent event,
                          const char*, const char*, const char*, const char* hostName,
                          const AvahiAddress* address, std::uint16_t port, AvahiStringList* txt,
                          AvahiLookupResultFlags, void* userdata) {
    auto* self = static_cast<DnsSdResolver*>(userdata);
    // Avahi may call again before the delivered call stops the resolver; those events, failures
    // included, are dropped.
    if (self->answered_) return;
    if (event == AVAHI_RESOLVER_FAILURE) {
        self->fail(self->lastClientError());
        return;
    }
    self->answered_ = true;
    // Otherwise the timeout could still fire between this answer and its delivery.
    if (self->timeoutTimer_) self->timeoutTimer_->invalidate();
    DnsSdResolvedService result;
    result.service = self->service_;
    result.hostName = hostName ? hostName : "";
    result.port = port;
    if (address) {
        // One answer brings at most one address; a protocol other than IPv4 or IPv6 leaves the
        // list empty.
        if (auto a = socketAddressOf(*address, interface, port)) result.addresses.push_back(*a);
    }
    // Converted now, because the list is Avahi's and lasts only for this callback.
    result.txtRecord = wireFormOf(txt);
    // Once: the Avahi resolver keeps answering changes, which nobody asked for.
    self->deliver([self, result] {
        // deliver() has already checked for a stop, so the handler still runs, and it sees the
        // operation as stopped.
        self->stop();
        if (self->handlers_.resolved) self->handlers_.resolved(result);
    });
}

} // namespace pf
