// QueueUdpSocket: addresses, name resolution, the choice of family, binding, multicast,
// broadcast and the end-point caches.

#include <cerrno>
#include <cstring>
#include <optional>

#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "NWKestrelManager/QueueUdpSocket.h"
#include "NWKestrelManager/QueueUdpSocketInternal.h"
#include "platform/net/SocketSupport.h"

namespace kestrel {

using namespace udp;

// ---- address data ----------------------------------------------------------------------------

std::string QueueUdpSocket::hostFromSockaddr4(const sockaddr_in& address) {
    char text[INET_ADDRSTRLEN] = {};
    return inet_ntop(AF_INET, &address.sin_addr, text, sizeof text) ? text : "";
}

// Only sin6_addr goes into the text. The scope id is left out, so link-local addresses reached
// through two interfaces give the same string.
std::string QueueUdpSocket::hostFromSockaddr6(const sockaddr_in6& address) {
    char text[INET6_ADDRSTRLEN] = {};
    return inet_ntop(AF_INET6, &address.sin6_addr, text, sizeof text) ? text : "";
}

// The port is stored in network byte order. The bytes 0x1F 0x90 come out as 8080 on big-endian and
// little-endian hosts alike.
std::uint16_t QueueUdpSocket::portFromSockaddr4(const sockaddr_in& address) { return ntohs(address.sin_port); }
std::uint16_t QueueUdpSocket::portFromSockaddr6(const sockaddr_in6& address) { return ntohs(address.sin6_port); }

// Clears all three results before any check, so a false return leaves an empty host, port 0 and
// family 0. The single-value helpers below ignore the return value and count on this.
bool QueueUdpSocket::getHost(std::string& host, std::uint16_t& port, int& family, const pf::Data& address) {
    host.clear();
    port = 0;
    family = 0;
    // Nothing is read until the data can hold the smaller structure. Data marked AF_INET6 but too
    // short for sockaddr_in6 passes here, fails the next size check, is not AF_INET either, and so
    // ends in false.
    if (address.size() < sizeof(sockaddr_in)) return false;
    sa_family_t given = 0;
    // The bytes are copied out, here and below, because a byte buffer need not have the alignment
    // a sockaddr pointer requires.
    std::memcpy(&given, address.data(), sizeof given);
    if (given == AF_INET6 && address.size() >= sizeof(sockaddr_in6)) {
        sockaddr_in6 a6{};
        std::memcpy(&a6, address.data(), sizeof a6);
        host = hostFromSockaddr6(a6);
        port = portFromSockaddr6(a6);
        family = AF_INET6;
        return true;
    }
    if (given == AF_INET) {
        sockaddr_in a4{};
        std::memcpy(&a4, address.data(), sizeof a4);
        host = hostFromSockaddr4(a4);
        port = portFromSockaddr4(a4);
        family = AF_INET;
        return true;
    }
    return false;
}

std::string QueueUdpSocket::hostFromAddress(const pf::Data& address) {
    std::string host;
    std::uint16_t port = 0;
    int family = 0;
    getHost(host, port, family, address);
    return host;
}

std::uint16_t QueueUdpSocket::portFromAddress(const pf::Data& address) {
    std::string host;
    std::uint16_t port = 0;
    int family = 0;
    getHost(host, port, family, address);
    return port;
}

// Gives 0 for data that is neither family. getAddress uses that 0 to detect an invalid entry, so
// it must stay distinct from AF_INET and AF_INET6.
int QueueUdpSocket::familyFromAddress(const pf::Data& address) {
    std::string host;
    std::uint16_t port = 0;
    int family = 0;
    getHost(host, port, family, address);
    return family;
}

bool QueueUdpSocket::isIPv4Address(const pf::Data& address) { return familyFromAddress(address) == AF_INET; }
bool QueueUdpSocket::isIPv6Address(const pf::Data& address) { return familyFromAddress(address) == AF_INET6; }

// ---- resolution and the choice of family ---------------------------------------------------

void QueueUdpSocket::asyncResolveHost(const std::string& host, std::uint16_t port,
                                      std::function<void(ResolveResult)> completion) {
    // Holds the queue, not the socket: the lookup's thread never ends up destroying it.
    auto finish = [weak = weak_from_this(), queue = socketQueue_.queue(), completion](ResolveResult result) {
        // The lock is taken on the socket queue and held while the completion runs, so the socket
        // cannot disappear halfway through. If the socket is already gone, the completion is
        // dropped without being called.
        queue->async([weak, completion, result = std::move(result)] {
            if (auto alive = weak.lock()) completion(result);
        });
    };
    // The empty host is reported through the same queued path as a real lookup, so the completion
    // does not run inside this call and callers need only one way of handling errors.
    if (host.empty()) {
        finish({{}, badParamError(kNilHost)});
        return;
    }
    // A name lookup can block for a long time, so it runs on a global queue and keeps the socket
    // queue free. Host and port are captured by value because the caller's references may be gone
    // by then.
    pf::DispatchQueue::getGlobalQueue()->async([host, port, finish] {
        pf::AddressLookup lookup = pf::lookupAddresses(host, port, pf::AddressPurpose::Connect, SOCK_DGRAM);
        ResolveResult result;
        for (const auto& address : lookup.addresses) result.addresses.push_back(address.data());
        // A lookup that finds nothing yet reports no error is given EAI_FAIL. The completion
        // therefore never gets an empty list without an error, which matters because getAddress
        // treats an empty list as a programming error.
        if (lookup.error) result.error = lookup.error;
        else if (result.addresses.empty()) result.error = pf::netDBError(EAI_FAIL);
        finish(std::move(result));
    });
}

// Picks one destination from a resolved list and returns its family, or returns 0 with the error
// set. It keeps the first address of each family, drops families that cannot be used, then decides
// by preference and finally by list order. An empty list, an unreadable entry or a call off the
// socket queue counts as a programming error.
int QueueUdpSocket::getAddress(pf::Data& address, pf::Error& error, const std::vector<pf::Data>& addresses) const {
    if (!onSocketQueue()) invalidLogic("Must be dispatched on socketQueue");
    if (addresses.empty()) invalidLogic("Expected at least one address");
    const pf::Data* first4 = nullptr;
    const pf::Data* first6 = nullptr;
    bool ipv4First = false;
    for (const auto& candidate : addresses) {
        const int family = familyFromAddress(candidate);
        if (family == 0) invalidLogic("Addresses array contains invalid address");
        if (family == AF_INET && !first4) {
            first4 = &candidate;
            // Set only when an IPv4 address comes before any IPv6 one. For a list of IPv6, IPv4,
            // IPv4 it stays false, since first6 is already filled when the first IPv4 entry
            // arrives.
            if (!first6) ipv4First = true;
        } else if (family == AF_INET6 && !first6) {
            first6 = &candidate;
        }
    }
    struct Refusal {
        bool applies;
        const char* text;
    };
    // These tests run before first4 and first6 are cleared below, because they need to know what
    // the lookup really found. The first match wins, so a disabled family is reported ahead of a
    // deactivated one.
    const Refusal refusals[] = {
        {(config_ & kIPv4Disabled) && !first6, "IPv4 has been disabled and DNS lookup found no IPv6 address(es)."},
        {(config_ & kIPv6Disabled) && !first4, "IPv6 has been disabled and DNS lookup found no IPv4 address(es)."},
        {(flags_ & kIPv4Deactivated) && !first6,
         "IPv4 has been deactivated due to bind/connect, and DNS lookup found no IPv6 address(es)."},
        {(flags_ & kIPv6Deactivated) && !first4,
         "IPv6 has been deactivated due to bind/connect, and DNS lookup found no IPv4 address(es)."},
    };
    for (const auto& refusal : refusals) {
        if (refusal.applies) {
            error = otherError(refusal.text);
            return 0;
        }
    }
    // A family that is off, or whose socket a bind or connect left idle, has no socket to send
    // from: its addresses are not candidates.
    if ((config_ & kIPv4Disabled) || (flags_ & kIPv4Deactivated)) first4 = nullptr;
    if ((config_ & kIPv6Disabled) || (flags_ & kIPv6Deactivated)) first6 = nullptr;
    // Still reachable after the refusals above. With IPv4 disabled, IPv6 deactivated and addresses
    // of both families in the list, no refusal applies, yet both candidates have just been
    // cleared.
    if (!first4 && !first6) {
        error = otherError("Both IPv4 and IPv6 have been disabled. Must enable at least one protocol first.");
        return 0;
    }
    if ((config_ & kPreferIPv4) && (config_ & kPreferIPv6)) invalidLogic("Invalid config state");
    // use4 and use6 mean the choice is forced, by a preference that can be met or because the
    // other family has no candidate. With IPv6 then IPv4 in the list and no preference, both are
    // false and ipv4First is false, so IPv6 is taken. With kPreferIPv4 set, the same list gives
    // IPv4.
    const bool use4 = ((config_ & kPreferIPv4) && first4) || !first6;
    const bool use6 = ((config_ & kPreferIPv6) && first6) || !first4;
    if (use4 && use6) invalidLogic("Invalid logic");
    if (use4 || (!use6 && ipv4First)) {
        address = *first4;
        return AF_INET;
    }
    // first6 cannot be null here: without an IPv6 candidate use4 would have been true and the
    // function would have returned above.
    address = *first6;
    return AF_INET6;
}

// ---- binding ---------------------------------------------------------------------------------

bool QueueUdpSocket::preBind(pf::Error& error) const {
    if (!preOp(error)) return false;
    // The first failed test supplies the message, so a socket that was bound and then connected is
    // told that it is already bound, not that it is connected.
    if (flags_ & kBound) error = badConfigError("Cannot bind a socket more than once.");
    else if (flags_ & (kConnecting | kConnected))
        error = badConfigError("Cannot bind after connecting. If needed, bind first, then connect.");
    else if ((config_ & kIPv4Disabled) && (config_ & kIPv6Disabled)) error = badConfigError(kBothDisabled);
    else return true;
    return false;
}

// Binds each family that has an address and marks the other as deactivated. Callers must have
// passed preBind and must give at least one address. Sockets may exist already, for instance after
// enableBroadcast, and are then reused.
bool QueueUdpSocket::doBind(std::optional<pf::SocketAddress> address4, std::optional<pf::SocketAddress> address6,
                            pf::Error& error) {
    if (!(flags_ & kSocketsCreated) && !createSockets(address4.has_value(), address6.has_value(), error)) return false;
    // The list copies the descriptors, so it has to be built after createSockets has run, or it
    // would hold the old values.
    for (const auto& [address, fd] : {std::pair{address4, socket4FD_}, std::pair{address6, socket6FD_}}) {
        if (!address || fd < 0) continue;
        if (::bind(fd, address->sockaddrPointer(), address->length()) != 0) {
            error = errnoError(errno, "Error in bind() function");
            // One family may already be bound when the other fails, for example IPv4 succeeding
            // before IPv6 is refused. The whole socket is closed so that it is not left half
            // bound, and the error is recorded first.
            closeWithError(std::nullopt);
            return false;
        }
    }
    flags_ |= kBound;
    // getAddress reads these bits later: it skips the addresses of a deactivated family, and fails
    // if the lookup found no others.
    if (!address4) flags_ |= kIPv4Deactivated;
    if (!address6) flags_ |= kIPv6Deactivated;
    return true;
}

bool QueueUdpSocket::bindToPort(std::uint16_t port, pf::Error* error) { return bindToPort(port, "", error); }

// The work runs through runSync, which finishes before the captured locals go out of scope. The
// caller's error is written only on failure, and may be null.
bool QueueUdpSocket::bindToPort(std::uint16_t port, const std::string& interface, pf::Error* error) {
    bool ok = false;
    pf::Error failure;
    runSync([&] {
        if (!preBind(failure)) return;
        const pf::AddressLookup found = pf::lookupInterface(interface, port);
        auto address4 = found.firstIPv4();
        auto address6 = found.firstIPv6();
        if (!address4 && !address6) {
            failure = interfaceLookupError(found);
            return;
        }
        // Checked before the disabled family's address is dropped, so the message can name the
        // cause. preBind has ruled out both families being disabled, so at least one address is
        // left for doBind.
        if ((config_ & kIPv4Disabled) && !address6) {
            failure = badParamError("IPv4 has been disabled and specified interface doesn't support IPv6.");
            return;
        }
        if ((config_ & kIPv6Disabled) && !address4) {
            failure = badParamError("IPv6 has been disabled and specified interface doesn't support IPv4.");
            return;
        }
        if (config_ & kIPv4Disabled) address4.reset();
        if (config_ & kIPv6Disabled) address6.reset();
        ok = doBind(address4, address6, failure);
    });
    if (!ok && error) *error = failure;
    return ok;
}

bool QueueUdpSocket::bindToAddress(const pf::Data& address, pf::Error* error) {
    bool ok = false;
    pf::Error failure;
    runSync([&] {
        if (!preBind(failure)) return;
        const auto parsed = pf::SocketAddress::fromData(address);
        if (!parsed) {
            failure = badParamError("A valid IPv4 or IPv6 address was not given");
            return;
        }
        if (parsed->isIPv4() && (config_ & kIPv4Disabled)) {
            failure = badParamError("IPv4 has been disabled and an IPv4 address was passed.");
            return;
        }
        if (parsed->isIPv6() && (config_ & kIPv6Disabled)) {
            failure = badParamError("IPv6 has been disabled and an IPv6 address was passed.");
            return;
        }
        // An address belongs to one family, so a successful call leaves the other deactivated.
        // After binding to an IPv4 address, a destination that resolves only to IPv6 is refused by
        // getAddress.
        ok = parsed->isIPv4() ? doBind(parsed, std::nullopt, failure) : doBind(std::nullopt, parsed, failure);
    });
    if (!ok && error) *error = failure;
    return ok;
}

// ---- multicast and broadcast -----------------------------------------------------------------

bool QueueUdpSocket::preJoin(pf::Error& error) const {
    if (!preOp(error)) return false;
    if (!(flags_ & kBound)) error = badConfigError("Must bind a socket before joining a multicast group.");
    else if (flags_ & (kConnecting | kConnected)) error = badConfigError("Cannot join a multicast group if connected.");
    else return true;
    return false;
}

namespace {
// 0 when no interface has the address (the any-address among them). Nothing, with the
// system's error, when the interfaces or the index could not be had: index 0 would let the
// kernel pick the interface.
std::optional<unsigned> indexOfInterfaceAddr6(const pf::SocketAddress& address, pf::Error& error) {
    // Ports are set to 0 on both sides of this comparison and the one in the loop, so that only
    // the host part decides.
    if (address.withPort(0) == pf::SocketAddress::anyIPv6(0)) return 0u;  // no interface has it
    pf::Error listError;
    const auto interfaces = pf::interfaceAddresses(&listError);
    // A failed listing is recognised by its non-empty error domain. Without this test an empty
    // list would fall through to index 0, as if the address simply had no interface.
    if (!listError.domain().empty()) {
        error = listError;
        return std::nullopt;
    }
    for (const auto& entry : interfaces) {
        if (!entry.address.isIPv6() || entry.address.withPort(0) != address.withPort(0)) continue;
        // The interface can vanish between the listing and this call, in which case if_nametoindex
        // returns 0 and sets errno.
        const unsigned index = if_nametoindex(entry.name.c_str());
        if (index == 0) {
            error = pf::Error::posix(errno);
            return std::nullopt;
        }
        return index;
    }
    return 0u;
}
} // namespace

// Joins or leaves a group on one socket. The group's family decides which: socket, group and
// interface must all have it. Needs a bound socket that is neither connected nor connecting.
bool QueueUdpSocket::performMulticastRequest(bool join, const std::string& group, const std::string& interface,
                                             pf::Error& error) {
    if (!preJoin(error)) return false;
    pf::AddressLookup groups;
    // Only a numeric address is accepted and no name is resolved, so the socket queue never waits
    // on a lookup here. One address has one family, so at most one of group4 and group6 is set.
    if (auto numeric = pf::SocketAddress::fromNumericHost(group, 0)) groups.addresses.push_back(*numeric);
    const auto group4 = groups.firstIPv4();
    const auto group6 = groups.firstIPv6();
    if (!group4 && !group6) {
        error = badParamError("Unknown group. Specify valid group IP address.");
        return false;
    }
    const pf::AddressLookup interfaces = pf::lookupInterface(interface, 0);
    const auto interface4 = interfaces.firstIPv4();
    const auto interface6 = interfaces.firstIPv6();
    if (!interface4 && !interface6) {
        error = interfaceLookupError(interfaces);
        return false;
    }
    if (socket4FD_ >= 0 && group4 && interface4) {
        ip_mreq request{};
        request.imr_multiaddr = reinterpret_cast<const sockaddr_in*>(group4->sockaddrPointer())->sin_addr;
        // IPv4 membership identifies the interface by its address, while IPv6 uses an interface
        // index, hence the extra search in the other branch.
        request.imr_interface = reinterpret_cast<const sockaddr_in*>(interface4->sockaddrPointer())->sin_addr;
        if (setsockopt(socket4FD_, IPPROTO_IP, join ? IP_ADD_MEMBERSHIP : IP_DROP_MEMBERSHIP, &request,
                       sizeof request) != 0) {
            error = errnoError(errno, "Error in setsockopt() function");
            return false;
        }
        closeSocket(false);
        return true;
    }
    if (socket6FD_ >= 0 && group6 && interface6) {
        ipv6_mreq request{};
        request.ipv6mr_multiaddr = reinterpret_cast<const sockaddr_in6*>(group6->sockaddrPointer())->sin6_addr;
        const auto index = indexOfInterfaceAddr6(*interface6, error);
        // This tests the optional, not the number. An index of 0 is a valid result and goes on to
        // the kernel; only an empty optional, with error already set, stops the request.
        if (!index) return false;
        request.ipv6mr_interface = *index;
        if (setsockopt(socket6FD_, IPPROTO_IPV6, join ? IPV6_JOIN_GROUP : IPV6_LEAVE_GROUP, &request,
                       sizeof request) != 0) {
            error = errnoError(errno, "Error in setsockopt() function");
            return false;
        }
        closeSocket(true);
        return true;
    }
    error = badParamError("Socket, group, and interface do not have matching IP versions");
    return false;
}

bool QueueUdpSocket::joinMulticastGroup(const std::string& group, const std::string& interface, pf::Error* error) {
    bool ok = false;
    pf::Error failure;
    runSync([&] { ok = performMulticastRequest(true, group, interface, failure); });
    if (!ok && error) *error = failure;
    return ok;
}

// Leaving goes through preJoin too, so an unbound or connected socket is refused here just as it
// is for joining.
bool QueueUdpSocket::leaveMulticastGroup(const std::string& group, const std::string& interface, pf::Error* error) {
    bool ok = false;
    pf::Error failure;
    runSync([&] { ok = performMulticastRequest(false, group, interface, failure); });
    if (!ok && error) *error = failure;
    return ok;
}

// Applies to the IPv4 socket alone, as IPv6 has no broadcast. It can be called before binding, in
// which case it creates the sockets itself.
bool QueueUdpSocket::enableBroadcast(bool flag, pf::Error* error) {
    bool ok = false;
    std::optional<pf::Error> failure;
    runSync([&] {
        pf::Error problem;
        if (!preOp(problem) || (!(flags_ & kSocketsCreated) && !createSockets(problem))) {
            failure = problem;
            return;
        }
        // Without an IPv4 socket the call returns false but leaves failure empty, so the caller's
        // error is not touched. That is why failure is optional here, unlike in the methods above.
        if (socket4FD_ < 0) return;
        if (!pf::setSocketOption(socket4FD_, SOL_SOCKET, SO_BROADCAST, flag ? 1 : 0, nullptr)) {
            failure = errnoError(errno, "Error in setsockopt() function");
            return;
        }
        ok = true;
    });
    if (failure && error) *error = *failure;
    return ok;
}

// ---- end points ------------------------------------------------------------------------------

void QueueUdpSocket::maybeUpdateCachedLocalAddressInfo(bool ipv4) const {
    auto& cache = ipv4 ? cachedLocal4_ : cachedLocal6_;
    const int fd = ipv4 ? socket4FD_ : socket6FD_;
    // Filled once and then kept. Before the bind there is nothing worth caching: a socket bound to
    // port 0 gets its real port only when the kernel assigns one, so the address is read back from
    // the descriptor.
    if (cache || !(flags_ & kBound) || fd < 0) return;
    cache = pf::localAddress(fd);
}

void QueueUdpSocket::maybeUpdateCachedConnectedAddressInfo() const {
    if (cachedConnected_ || !(flags_ & kConnected)) return;
    cachedConnected_ = pf::peerAddress(socket4FD_ >= 0 ? socket4FD_ : socket6FD_);
}

// Looks only at the cache and does not fill it, so the answer is false until
// maybeUpdateCachedConnectedAddressInfo has stored the peer.
bool QueueUdpSocket::isConnectedToAddress(const pf::SocketAddress& address) const {
    return cachedConnected_ && *cachedConnected_ == address;
}

QueueUdpSocket::EndPoint QueueUdpSocket::endPoint(EndPointKind kind) const {
    std::optional<pf::SocketAddress> address;
    runSync([&] {
        if (kind == EndPointKind::Connected) {
            maybeUpdateCachedConnectedAddressInfo();
            address = cachedConnected_;
            return;
        }
        // Local means the IPv4 end point whenever an IPv4 socket is open, and the IPv6 one
        // otherwise. The explicit kinds never fall back to the other family.
        const bool ipv4 = kind == EndPointKind::IPv4 || (kind == EndPointKind::Local && socket4FD_ >= 0);
        maybeUpdateCachedLocalAddressInfo(ipv4);
        address = ipv4 ? cachedLocal4_ : cachedLocal6_;
    });
    if (!address) return {};
    return {address->data(), address->host(), address->port()};
}

// Each accessor below makes its own trip through endPoint. Host and port fetched by two calls can
// therefore come from different moments if the socket's state changes between them.
pf::Data QueueUdpSocket::localAddress() const { return endPoint(EndPointKind::Local).address; }
std::string QueueUdpSocket::localHost() const { return endPoint(EndPointKind::Local).host; }
std::uint16_t QueueUdpSocket::localPort() const { return endPoint(EndPointKind::Local).port; }
pf::Data QueueUdpSocket::localAddress_IPv4() const { return endPoint(EndPointKind::IPv4).address; }
std::string QueueUdpSocket::localHost_IPv4() const { return endPoint(EndPointKind::IPv4).host; }
std::uint16_t QueueUdpSocket::localPort_IPv4() const { return endPoint(EndPointKind::IPv4).port; }
pf::Data QueueUdpSocket::localAddress_IPv6() const { return endPoint(EndPointKind::IPv6).address; }
std::string QueueUdpSocket::localHost_IPv6() const { return endPoint(EndPointKind::IPv6).host; }
std::uint16_t QueueUdpSocket::localPort_IPv6() const { return endPoint(EndPointKind::IPv6).port; }
pf::Data QueueUdpSocket::connectedAddress() const { return endPoint(EndPointKind::Connected).address; }
std::string QueueUdpSocket::connectedHost() const { return endPoint(EndPointKind::Connected).host; }
std::uint16_t QueueUdpSocket::connectedPort() const { return endPoint(EndPointKind::Connected).port; }

} // namespace kestrel
