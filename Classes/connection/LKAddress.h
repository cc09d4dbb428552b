#pragma once
// A copy of one socket address (IPv4 or IPv6), possibly empty. A value.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/net/SocketAddress.h"

namespace trevlin {

class LKAddress final {
public:
    LKAddress() = default;
    explicit LKAddress(std::optional<pf::SocketAddress> address) : address_(std::move(address)) {}
    // Null or an unknown family gives an empty address.
    static LKAddress fromSockaddr(const sockaddr* address, socklen_t length);

    // Numeric text; nothing when empty.
    std::optional<std::string> name() const;
    // Host order; 0 when empty.
    std::uint16_t port() const;
    // "%@:%u", or "(?)" when empty.
    std::string description() const;
    const std::optional<pf::SocketAddress>& address() const { return address_; }

private:
    std::optional<pf::SocketAddress> address_;
};

} // namespace trevlin
