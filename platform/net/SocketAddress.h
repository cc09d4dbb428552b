#pragma once
// An IPv4 or IPv6 socket address as a value: numeric host and port, convertible to and from
// the kernel's sockaddr forms and the "socket address data" form that socket classes pass
// around as bytes.
//
// The data form is the Linux sockaddr itself: 16 bytes (sockaddr_in) for IPv4, 28 bytes
// (sockaddr_in6) for IPv6. Bytes 0-1 hold the family in host order (Linux has no sa_len
// byte, unlike BSD, where byte 0 is the length and byte 1 the family); the port sits in
// network order at bytes 2-3 as on BSD; the address follows (IPv4 at 4-7; IPv6 flow info at
// 4-7, address at 8-23, scope id at 24-27). This is the only conversion between bytes and
// addresses in the platform; never build the bytes by hand.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/values/Data.h"

namespace pf {

class SocketAddress final {
public:
    static constexpr std::size_t kIPv4DataLength = sizeof(sockaddr_in);   // 16
    static constexpr std::size_t kIPv6DataLength = sizeof(sockaddr_in6);  // 28

    // Null for a family other than AF_INET/AF_INET6 or a length too short for the family.
    static std::optional<SocketAddress> fromSockaddr(const sockaddr* address, socklen_t length);
    // Null unless `data` is exactly 16 bytes of AF_INET or 28 bytes of AF_INET6.
    static std::optional<SocketAddress> fromData(const Data& data);
    // Numeric text only ("192.0.2.1", "::1", "fe80::1%lo"); names are never looked up here.
    static std::optional<SocketAddress> fromNumericHost(std::string_view host, std::uint16_t port);

    static SocketAddress anyIPv4(std::uint16_t port);
    static SocketAddress anyIPv6(std::uint16_t port);
    static SocketAddress loopbackIPv4(std::uint16_t port);
    static SocketAddress loopbackIPv6(std::uint16_t port);

    int family() const { return storage_.ss_family; }
    bool isIPv4() const { return family() == AF_INET; }
    bool isIPv6() const { return family() == AF_INET6; }

    // Host order.
    std::uint16_t port() const;
    SocketAddress withPort(std::uint16_t port) const;
    // inet_ntop's text, IPv6 with "%scope" when a scope id is set.
    std::string host() const;
    bool isLoopback() const;

    const sockaddr* sockaddrPointer() const { return reinterpret_cast<const sockaddr*>(&storage_); }
    socklen_t length() const;
    // The data form described above.
    Data data() const;

    bool operator==(const SocketAddress& other) const;

private:
    SocketAddress() = default;
    sockaddr_storage storage_{};
};

} // namespace pf
