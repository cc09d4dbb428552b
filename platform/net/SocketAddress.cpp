/*
 * Turns sockaddr structures, raw bytes and numeric text into one checked value and back. The value
 * is a zeroed sockaddr_storage holding a sockaddr_in or a sockaddr_in6; the factories refuse other
 * families, so the accessors ask only whether it is IPv4 and treat the rest as IPv6. Equality and
 * data() work on the raw bytes, so padding has to stay zero.
 */
#include "platform/net/SocketAddress.h"

#include <cstring>

#include <arpa/inet.h>
#include <net/if.h>

namespace pf {

std::optional<SocketAddress> SocketAddress::fromSockaddr(const sockaddr* address, socklen_t length) {
    // sa_family may be read only once the length is known to cover it; each family then has its
    // own minimum below.
    if (!address || length < static_cast<socklen_t>(sizeof(sa_family_t))) return std::nullopt;
    SocketAddress result;
    // A longer buffer is accepted, for instance a whole sockaddr_storage, but only the first 16
    // bytes are copied.
    if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(kIPv4DataLength)) {
        std::memcpy(&result.storage_, address, kIPv4DataLength);
        // Padding callers leave uninitialised must not make equal addresses differ.
        std::memset(reinterpret_cast<sockaddr_in*>(&result.storage_)->sin_zero, 0,
                    sizeof(sockaddr_in::sin_zero));
        return result;
    }
    if (address->sa_family == AF_INET6 && length >= static_cast<socklen_t>(kIPv6DataLength)) {
        std::memcpy(&result.storage_, address, kIPv6DataLength);
        return result;
    }
    return std::nullopt;
}

std::optional<SocketAddress> SocketAddress::fromData(const Data& data) {
    if (data.size() != kIPv4DataLength && data.size() != kIPv6DataLength) return std::nullopt;
    // Copied into aligned storage first, because the bytes of a Data need not be aligned for a
    // sockaddr.
    sockaddr_storage storage{};
    std::memcpy(&storage, data.data(), data.size());
    // fromSockaddr would take 28 bytes marked AF_INET as an IPv4 address with a tail; the exact
    // match here refuses them.
    const bool lengthFits = storage.ss_family == AF_INET ? data.size() == kIPv4DataLength
                            : storage.ss_family == AF_INET6 ? data.size() == kIPv6DataLength
                                                            : false;
    if (!lengthFits) return std::nullopt;
    return fromSockaddr(reinterpret_cast<const sockaddr*>(&storage), static_cast<socklen_t>(data.size()));
}

std::optional<SocketAddress> SocketAddress::fromNumericHost(std::string_view host, std::uint16_t port) {
    const std::string text(host);
    SocketAddress result;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&result.storage_);
    if (inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        return result;
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&result.storage_);
    std::string bare = text;
    std::uint32_t scope = 0;
    if (const auto percent = text.find('%'); percent != std::string::npos) {
        bare = text.substr(0, percent);
        const std::string zone = text.substr(percent + 1);
        // An interface name is tried first, then a decimal index: "fe80::1%lo" gets the index of
        // lo, "fe80::1%7" gets 7 when no interface has that name, and an empty zone or one like
        // "7x" is refused.
        scope = if_nametoindex(zone.c_str());
        if (scope == 0) {
            char* end = nullptr;
            const unsigned long n = std::strtoul(zone.c_str(), &end, 10);
            if (zone.empty() || *end != '\0' || n > UINT32_MAX) return std::nullopt;
            scope = static_cast<std::uint32_t>(n);
        }
    }
    // The zone was cut off above because inet_pton does not accept a '%'.
    if (inet_pton(AF_INET6, bare.c_str(), &v6->sin6_addr) != 1) return std::nullopt;
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    v6->sin6_scope_id = scope;
    return result;
}

// These four literals are valid numeric text, so the optional can be dereferenced without a check.
SocketAddress SocketAddress::anyIPv4(std::uint16_t port) { return *fromNumericHost("0.0.0.0", port); }
SocketAddress SocketAddress::anyIPv6(std::uint16_t port) { return *fromNumericHost("::", port); }
SocketAddress SocketAddress::loopbackIPv4(std::uint16_t port) { return *fromNumericHost("127.0.0.1", port); }
SocketAddress SocketAddress::loopbackIPv6(std::uint16_t port) { return *fromNumericHost("::1", port); }

std::uint16_t SocketAddress::port() const {
    if (isIPv4()) return ntohs(reinterpret_cast<const sockaddr_in*>(&storage_)->sin_port);
    return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage_)->sin6_port);
}

SocketAddress SocketAddress::withPort(std::uint16_t port) const {
    SocketAddress copy = *this;
    if (isIPv4()) {
        reinterpret_cast<sockaddr_in*>(&copy.storage_)->sin_port = htons(port);
    } else {
        reinterpret_cast<sockaddr_in6*>(&copy.storage_)->sin6_port = htons(port);
    }
    return copy;
}

std::string SocketAddress::host() const {
    char text[INET6_ADDRSTRLEN + IF_NAMESIZE + 1] = {};
    if (isIPv4()) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&storage_)->sin_addr, text, sizeof text);
        return text;
    }
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&storage_);
    inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    std::string result = text;
    // An index whose interface has gone is written as a number, a form fromNumericHost reads back.
    if (v6->sin6_scope_id != 0) {
        char name[IF_NAMESIZE] = {};
        result += '%';
        result += if_indextoname(v6->sin6_scope_id, name) ? std::string(name)
                                                          : std::to_string(v6->sin6_scope_id);
    }
    return result;
}

bool SocketAddress::isLoopback() const {
    if (isIPv4()) {
        const std::uint32_t a = ntohl(reinterpret_cast<const sockaddr_in*>(&storage_)->sin_addr.s_addr);
        return (a >> 24) == 127;
    }
    return IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6*>(&storage_)->sin6_addr);
}

socklen_t SocketAddress::length() const {
    return static_cast<socklen_t>(isIPv4() ? kIPv4DataLength : kIPv6DataLength);
}

Data SocketAddress::data() const {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&storage_);
    return Data(bytes, bytes + length());
}

bool SocketAddress::operator==(const SocketAddress& other) const {
    // The port counts too, and for IPv6 also flow info and scope id, so fe80::1 on two interfaces
    // makes two different addresses.
    return family() == other.family() &&
           std::memcmp(&storage_, &other.storage_, length()) == 0;
}

} // namespace pf
