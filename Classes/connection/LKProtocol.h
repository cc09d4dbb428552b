#pragma once
// The frame codec of the USB link: every frame is a 16-byte header of four big-endian
// unsigned 32-bit numbers (version 1, type, tag, payload size) and then the payload. A
// protocol object is bound to one dispatch queue, on which the channels that use it read,
// write and call their delegates; it also hands out frame tags.
//
// sharedProtocolForQueue() gives one protocol per queue (the main queue's for the app's
// channels). Tags are for the queue's own thread; the codec functions are stateless.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <variant>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/values/Data.h"
#include "platform/values/Error.h"

namespace trevlin {

struct LKFrameHeader {
    std::uint32_t version = 1;
    std::uint32_t type = 0;
    std::uint32_t tag = 0;
    std::uint32_t payloadSize = 0;
    bool operator==(const LKFrameHeader&) const = default;
};

class LKProtocol final {
    struct Key {};

public:
    static constexpr std::size_t kHeaderSize = 16;
    static constexpr std::uint32_t kVersion = 1;
    // Type 0 stands for the end of the stream; it is never sent.
    static constexpr std::uint32_t kEndOfStreamType = 0;
    // Larger payloads are a protocol error: the size comes from the peer.
    static constexpr std::uint32_t kMaxPayloadSize = 16u << 20;

    static constexpr const char* kProtocolErrorDomain = "LKProtocolError";
    static constexpr const char* kErrorDomain = "LKError";

    static std::shared_ptr<LKProtocol> sharedProtocolForQueue(const std::shared_ptr<pf::DispatchQueue>& queue);
    // A protocol of its own on `queue` (the main queue when null).
    static std::shared_ptr<LKProtocol> create(std::shared_ptr<pf::DispatchQueue> queue = nullptr);
    LKProtocol(Key, std::shared_ptr<pf::DispatchQueue> queue);

    const std::shared_ptr<pf::DispatchQueue>& queue() const { return queue_; }
    // 1, 2, 3...
    std::uint32_t newTag() { return ++nextFrameTag_; }

    // The header, then the payload when it has bytes.
    static pf::Data createDispatchDataWithFrame(std::uint32_t type, std::uint32_t tag,
                                                std::span<const std::uint8_t> payload);
    // The header's four numbers; a "LKProtocolError" code 0 for fewer than 16 bytes or
    // another version than 1.
    static std::variant<LKFrameHeader, pf::Error> parseHeader(std::span<const std::uint8_t> bytes);
    static pf::Error protocolError(const char* why);

private:
    const std::shared_ptr<pf::DispatchQueue> queue_;
    std::uint32_t nextFrameTag_ = 0;
};

} // namespace trevlin
