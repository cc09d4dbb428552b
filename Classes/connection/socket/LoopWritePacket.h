#pragma once
// Queued work of a LoopSocket besides reads: one write, and the marker where TLS starts,
// which stands in both queues at once.

#include <cstdint>

#include "platform/dispatch/Clock.h"
#include "platform/values/Data.h"
#include "platform/net/TlsSettings.h"

namespace trevlin {

struct LoopWritePacket final {
    pf::Data buffer;
    std::uint32_t bytesDone = 0;
    std::int32_t tag = 0;
    pf::TimeInterval timeout = -1.0;  // negative: none
};

struct LoopSpecialPacket final {
    pf::TlsSettings tlsSettings;
};

} // namespace trevlin
