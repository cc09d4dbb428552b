// Address queries of a QueueSocket and the class's address helpers.

#include <charconv>

#include "platform/net/SocketSupport.h"
#include "widget/socket/QueueSocket.h"
#include "widget/socket/QueueSocketInternal.h"

namespace trevlin {

using namespace queue_socket;

// Uses connectedFd(), so the IPv4 descriptor wins when both are open, while connectedAddress() and
// localAddress() try IPv6 first. The caller waits for the block, so the block may fill a local by
// reference; with no open descriptor the result stays empty.
std::string QueueSocket::localHost() const {
    std::string result;
    runSync([&] {
        if (auto local = pf::localAddress(connectedFd()); local && connectedFd() >= 0) result = local->host();
    });
    return result;
}

pf::Data QueueSocket::connectedAddress() const {
    pf::Data result;
    runSync([&] {
        // The IPv6 descriptor first, when both are open.
        const int fd = socket6FD_ >= 0 ? socket6FD_ : socket4FD_;
        // An open descriptor is not enough: until kConnected is set the answer stays empty, even
        // if a peer address can be had.
        if (auto peer = pf::peerAddress(fd); peer && (flags_ & kConnected)) result = peer->data();
    });
    return result;
}

pf::Data QueueSocket::localAddress() const {
    pf::Data result;
    runSync([&] {
        const int fd = socket6FD_ >= 0 ? socket6FD_ : socket4FD_;
        if (auto local = pf::localAddress(fd); local && fd >= 0) result = local->data();
    });
    return result;
}

bool QueueSocket::isIPv4() const {
    return socketQueue_.read([&] { return socket4FD_ >= 0; });
}

bool QueueSocket::isIPv6() const {
    return socketQueue_.read([&] { return socket6FD_ >= 0; });
}

bool QueueSocket::isSecure() const {
    return socketQueue_.read([&] { return (flags_ & kSecure) != 0; });
}

namespace {

// The family of socket address data, read as the kernel lays it out.
int familyOf(const pf::Data& address) {
    sa_family_t family = 0;
    // Copied rather than read through a cast pointer, because the bytes need not be aligned for a
    // socket address. Data too short to hold a family gives 0, which matches neither AF_INET nor
    // AF_INET6.
    if (address.size() >= sizeof family) std::memcpy(&family, address.data(), sizeof family);
    return family;
}

} // namespace

bool QueueSocket::isIPv4Address(const pf::Data& address) {
    return address.size() >= pf::SocketAddress::kIPv4DataLength && familyOf(address) == AF_INET;
}

bool QueueSocket::isIPv6Address(const pf::Data& address) {
    return address.size() >= pf::SocketAddress::kIPv4DataLength && familyOf(address) == AF_INET6;
}

// The length is checked twice, since the family must be read before the full size is known: 20
// bytes marked AF_INET6 pass the first test but fail the second, which wants 28. The three outputs
// are written only after every check has passed, so on false the caller's values are untouched.
bool QueueSocket::getHost(std::string& host, std::uint16_t& port, int& family, const pf::Data& address) {
    if (address.size() < pf::SocketAddress::kIPv4DataLength) return false;
    const int kind = familyOf(address);
    std::size_t length = 0;
    if (kind == AF_INET) length = pf::SocketAddress::kIPv4DataLength;
    else if (kind == AF_INET6) length = pf::SocketAddress::kIPv6DataLength;
    else return false;
    if (address.size() < length) return false;
    const auto parsed = pf::SocketAddress::fromSockaddr(reinterpret_cast<const sockaddr*>(address.data()),
                                                        static_cast<socklen_t>(length));
    if (!parsed) return false;
    host = parsed->host();
    port = parsed->port();
    family = kind;
    return true;
}

std::string QueueSocket::hostFromAddress(const pf::Data& address) {
    std::string host;
    std::uint16_t port = 0;
    int family = 0;
    return getHost(host, port, family, address) ? host : std::string();
}

std::uint16_t QueueSocket::portFromAddress(const pf::Data& address) {
    std::string host;
    std::uint16_t port = 0;
    int family = 0;
    return getHost(host, port, family, address) ? port : 0;
}

std::vector<pf::Data> QueueSocket::lookupHost(const std::string& host, std::uint16_t port, pf::Error* error) {
    const auto lookup = pf::lookupAddresses(host, port, pf::AddressPurpose::Connect, SOCK_STREAM);
    std::vector<pf::Data> result;
    for (const auto& address : lookup.addresses) {
        if (address.isIPv4() || address.isIPv6()) result.push_back(address.data());
    }
    // The error is written only when no usable address is left, so a caller must judge by the
    // empty result and not by *error. The fallback covers a lookup that reported no error but gave
    // nothing of either family.
    if (result.empty() && error) *error = lookup.error.value_or(pf::netDBError(4));
    return result;
}

void QueueSocket::getInterfaceAddress(pf::Data& address4, pf::Data& address6, const std::string& description,
                                      std::uint16_t port) {
    address4.clear();
    address6.clear();
    // A numeric IPv6 address is all colons: it names an interface address and carries no port.
    std::string interface = description;
    if (!pf::SocketAddress::fromNumericHost(description, 0)) {
        const auto colon = description.find(':');
        interface = description.substr(0, colon);
        if (port == 0 && colon != std::string::npos) {
            const std::string text = description.substr(colon + 1);
            unsigned long value = 0;
            const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
            // The text must be a number to its last character: "80x", "70000" and an empty text
            // all leave the port at 0. A nonzero port argument wins, and the text is then not
            // parsed.
            port = failure == std::errc() && end == text.data() + text.size() && value >= 1 && value <= 65535
                       ? static_cast<std::uint16_t>(value)
                       : 0;
        }
    }
    const auto found = pf::lookupInterface(interface, port);
    if (auto a4 = found.firstIPv4()) address4 = a4->data();
    if (auto a6 = found.firstIPv6()) address6 = a6->data();
}

} // namespace trevlin
