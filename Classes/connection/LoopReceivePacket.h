#pragma once
// One queued receive of a LoopUdpSocket: how long it may wait (negative: for ever), the
// caller's tag, and, once a datagram has come, its bytes and its sender (numeric host, port
// in host order). The bytes are shared, not copied, with whoever the delegate hands them to.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch/Clock.h"
#include "platform/values/Data.h"

namespace trevlin {

struct LoopReceivePacket final {
    pf::TimeInterval timeout = -1.0;
    std::int32_t tag = 0;
    std::shared_ptr<const pf::Data> buffer;
    std::optional<std::string> host;
    std::uint16_t port = 0;
};

} // namespace trevlin
