/*
 * Turns host and interface names into socket addresses and wraps the descriptor calls that sockets
 * need. Lookups settle the empty host, the loopback names and numeric text locally, and only what
 * remains goes to getaddrinfo. Failures leave as an Error built from errno or an EAI code, so that
 * Error has to be made before another call can overwrite errno. Nothing here keeps state between
 * calls.
 */
#include "platform/net/SocketSupport.h"

#include <cerrno>
#include <memory>

#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace pf {

Error netDBError(int eaiCode) {
    std::shared_ptr<const Error> underlying;
    // With EAI_SYSTEM the real cause is in errno, so this has to run straight after the failed
    // getaddrinfo call.
    if (eaiCode == EAI_SYSTEM) underlying = std::make_shared<const Error>(Error::posix(errno));
    return Error(kNetDBErrorDomain, eaiCode,
                 {{Error::kLocalizedDescriptionKey, gai_strerror(eaiCode)}}, std::move(underlying));
}

std::optional<SocketAddress> AddressLookup::firstIPv4() const {
    for (const auto& a : addresses)
        if (a.isIPv4()) return a;
    return std::nullopt;
}

std::optional<SocketAddress> AddressLookup::firstIPv6() const {
    for (const auto& a : addresses)
        if (a.isIPv6()) return a;
    return std::nullopt;
}

namespace {

bool isLoopbackShortcut(std::string_view host) { return host == "localhost" || host == "loopback"; }

AddressLookup loopbackAddresses(std::uint16_t port) {
    return {{SocketAddress::loopbackIPv4(port), SocketAddress::loopbackIPv6(port)}, std::nullopt};
}

} // namespace

AddressLookup lookupAddresses(std::string_view host, std::uint16_t port, AddressPurpose purpose,
                              int socketType) {
    if (host.empty()) {
        if (purpose == AddressPurpose::Connect) return {{}, netDBError(EAI_NONAME)};
        return {{SocketAddress::anyIPv4(port), SocketAddress::anyIPv6(port)}, std::nullopt};
    }
    if (isLoopbackShortcut(host)) return loopbackAddresses(port);
    if (auto numeric = SocketAddress::fromNumericHost(host, port)) return {{*numeric}, std::nullopt};

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type getaddrinfo repeats each address once per type (stream, datagram,
    // raw); fixing type and protocol avoids those repeats.
    hints.ai_socktype = socketType;
    hints.ai_protocol = socketType == SOCK_DGRAM ? IPPROTO_UDP : IPPROTO_TCP;
    hints.ai_flags = purpose == AddressPurpose::Bind ? AI_PASSIVE : AI_ADDRCONFIG;
    // A string_view need not end in a null byte, while getaddrinfo takes C strings.
    const std::string name(host);
    const std::string service = std::to_string(port);
    addrinfo* results = nullptr;
    if (const int rc = getaddrinfo(name.c_str(), service.c_str(), &hints, &results); rc != 0) {
        return {{}, netDBError(rc)};
    }
    AddressLookup lookup;
    for (const addrinfo* ai = results; ai; ai = ai->ai_next) {
        if (auto address = SocketAddress::fromSockaddr(ai->ai_addr, ai->ai_addrlen)) {
            lookup.addresses.push_back(*address);
        }
    }
    freeaddrinfo(results);
    // The resolver can succeed and still leave nothing, when fromSockaddr turns every entry down;
    // callers rely on an error whenever the list is empty.
    if (lookup.addresses.empty()) lookup.error = netDBError(EAI_NODATA);
    return lookup;
}

std::vector<InterfaceAddress> interfaceAddresses(Error* error) {
    std::vector<InterfaceAddress> result;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        if (error) *error = Error::posix(errno);
        return result;
    }
    for (const ifaddrs* i = list; i; i = i->ifa_next) {
        // getifaddrs lists an interface without an address as an entry with a null ifa_addr.
        if (!i->ifa_addr) continue;
        // The list carries no address lengths, so the length is derived from the family.
        const socklen_t length = i->ifa_addr->sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        if (auto address = SocketAddress::fromSockaddr(i->ifa_addr, length)) {
            result.push_back({i->ifa_name, i->ifa_flags, address->withPort(0)});
        }
    }
    freeifaddrs(list);
    return result;
}

AddressLookup lookupInterface(std::string_view interface, std::uint16_t port) {
    // An empty name ends in the Bind branch for empty hosts, before the socket type matters or the
    // resolver is asked.
    if (interface.empty()) return lookupAddresses(interface, port, AddressPurpose::Bind, SOCK_DGRAM);
    if (isLoopbackShortcut(interface)) return loopbackAddresses(port);
    // Parsed with port 0 because the entries from interfaceAddresses carry port 0; the wanted port
    // is put on after the match.
    const auto numeric = SocketAddress::fromNumericHost(interface, 0);
    AddressLookup lookup;
    Error listError;
    const auto interfaces = interfaceAddresses(&listError);
    for (const auto& i : interfaces) {
        // One name can match several entries: an eth0 with an IPv4 and an IPv6 address gives two
        // results.
        if (i.name == interface || (numeric && i.address == *numeric)) {
            lookup.addresses.push_back(i.address.withPort(port));
        }
    }
    // An empty domain is taken to mean that listError was never set: the listing worked and
    // nothing matched.
    if (lookup.addresses.empty()) lookup.error = listError.domain().empty() ? netDBError(EAI_NONAME) : listError;
    return lookup;
}

namespace {

// Reads errno, so call it directly after the failing system call. The constant false lets callers
// fail in one return statement.
bool fail(Error* error) {
    if (error) *error = Error::posix(errno);
    return false;
}

} // namespace

SocketFd openSocket(int family, int type, Error* error) {
    // Both flags are set by socket() itself, which leaves no gap in which another thread could
    // fork and exec with the descriptor still inheritable.
    SocketFd fd(::socket(family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.valid()) fail(error);
    return fd;
}

bool setNonBlocking(int fd, Error* error) {
    // F_SETFL replaces the whole set of status flags, so the current ones are read first and kept.
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return fail(error);
    return true;
}

bool setCloseOnExec(int fd, Error* error) {
    const int flags = fcntl(fd, F_GETFD);
    if (flags < 0 || fcntl(fd, F_SETFD, flags | FD_CLOEXEC) < 0) return fail(error);
    return true;
}

bool setSocketOption(int fd, int level, int option, int value, Error* error) {
    if (setsockopt(fd, level, option, &value, sizeof value) != 0) return fail(error);
    return true;
}

bool setNoDelay(int fd, bool on, Error* error) {
    return setSocketOption(fd, IPPROTO_TCP, TCP_NODELAY, on ? 1 : 0, error);
}

std::optional<Error> takePendingError(int fd) {
    int err = 0;
    socklen_t length = sizeof err;
    // A failure of getsockopt itself arrives in errno, the socket's pending error in err; either
    // one is returned as an error.
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &length) != 0) return Error::posix(errno);
    if (err == 0) return std::nullopt;
    return Error::posix(err);
}

std::optional<SocketAddress> localAddress(int fd) {
    sockaddr_storage storage{};
    // Goes in as the room available and comes back as the size of the address written.
    socklen_t length = sizeof storage;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) return std::nullopt;
    return SocketAddress::fromSockaddr(reinterpret_cast<sockaddr*>(&storage), length);
}

std::optional<SocketAddress> peerAddress(int fd) {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) return std::nullopt;
    return SocketAddress::fromSockaddr(reinterpret_cast<sockaddr*>(&storage), length);
}

// MSG_DONTWAIT holds for this call even if the descriptor is blocking. A full send buffer gives -1
// with EAGAIN, which is not retried, and a stream socket may take only part of the bytes, so the
// caller has to send the rest.
[[gnu::hot]] ssize_t sendBytes(int fd, const void* bytes, std::size_t length) {
    ssize_t n;
    do {
        n = ::send(fd, bytes, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    return n;
}

[[gnu::hot]] ssize_t sendDatagram(int fd, const void* bytes, std::size_t length, const SocketAddress& to) {
    ssize_t n;
    do {
        n = ::sendto(fd, bytes, length, MSG_NOSIGNAL | MSG_DONTWAIT, to.sockaddrPointer(), to.length());
    } while (n < 0 && errno == EINTR);
    return n;
}

} // namespace pf
