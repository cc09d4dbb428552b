#pragma once
// One-off UDP sends (a wake-up packet, a ping) without keeping a socket: a fresh socket per
// call, closed before returning. Hosts may be numeric, "localhost"/"loopback" or names; a
// name is looked up on the caller's thread (see SocketSupport.h), the first IPv4 address
// preferred. Returns the error (POSIX or kNetDBErrorDomain), or null once the kernel took
// the whole datagram.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/values/Data.h"
#include "platform/values/Error.h"
#include "platform/net/SocketAddress.h"

namespace pf {

std::optional<Error> sendUdpDatagram(const Data& bytes, const SocketAddress& to, bool broadcast = false);
std::optional<Error> sendUdpDatagram(const Data& bytes, const std::string& host, std::uint16_t port);

} // namespace pf
