/*
 * Answers for a socket address that may be absent, giving each accessor a fixed result for that
 * case, and also formats LKData's description.
 */
#include "Classes/connection/LKAddress.h"

#include <cstdio>

#include "Classes/connection/LKData.h"

namespace trevlin {

LKAddress LKAddress::fromSockaddr(const sockaddr* address, socklen_t length) {
    if (!address) return {};
    return LKAddress(pf::SocketAddress::fromSockaddr(address, length));
}

std::optional<std::string> LKAddress::name() const {
    if (!address_) return std::nullopt;
    return address_->host();
}

std::uint16_t LKAddress::port() const { return address_ ? address_->port() : 0; }

std::string LKAddress::description() const {
    if (!address_) return "(?)";
    return address_->host() + ":" + std::to_string(address_->port());
}

std::string LKData::description() const {
    char text[64];
    // Pointer and size fit in 64 bytes on 64-bit platforms; snprintf would cut a longer text, not
    // overrun.
    std::snprintf(text, sizeof text, "<LKData: %p (%zu bytes)>", static_cast<const void*>(this), length());
    return text;
}

} // namespace trevlin
