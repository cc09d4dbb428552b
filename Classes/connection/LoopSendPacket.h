#pragma once
// One queued datagram of a LoopUdpSocket: the bytes, where they go (nothing for a send on a
// connected socket), how long the send may wait (negative: for ever) and the caller's tag.

#include <cstdint>
#include <optional>

#include "platform/dispatch/Clock.h"
#include "platform/values/Data.h"
#include "platform/net/SocketAddress.h"

namespace trevlin {

struct LoopSendPacket final {
    pf::Data buffer;
    std::optional<pf::SocketAddress> address;
    pf::TimeInterval timeout = -1.0;
    std::int32_t tag = 0;
};

} // namespace trevlin
