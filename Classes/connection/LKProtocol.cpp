/*
 * Encodes and decodes frame headers and makes the protocol objects that tie channels to a queue.
 * createDispatchDataWithFrame() writes the four numbers in the order in which parseHeader() reads
 * them at offsets 0, 4, 8 and 12, so the two must change together.
 */
#include "Classes/connection/LKProtocol.h"

#include <map>
#include <mutex>

namespace trevlin {

namespace {

void putBigEndian(pf::Data& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 24));
    out.push_back(static_cast<std::uint8_t>(value >> 16));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

// The caller makes sure that four bytes follow the offset. Bytes 00 00 01 02 give 258; each is
// widened before the shift because a high byte would not fit a signed int.
std::uint32_t bigEndianAt(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return static_cast<std::uint32_t>(bytes[offset]) << 24 | static_cast<std::uint32_t>(bytes[offset + 1]) << 16 |
           static_cast<std::uint32_t>(bytes[offset + 2]) << 8 | static_cast<std::uint32_t>(bytes[offset + 3]);
}

} // namespace

std::shared_ptr<LKProtocol> LKProtocol::sharedProtocolForQueue(const std::shared_ptr<pf::DispatchQueue>& queue) {
    // Held weakly: a protocol goes with the last channel using it, and its queue with it.
    static std::mutex mutex;
    // The key is only compared. A live protocol holds its queue, so the address cannot pass to
    // another queue until the entry has expired and is replaced below.
    static std::map<const pf::DispatchQueue*, std::weak_ptr<LKProtocol>> shared;
    // Covers both lookup and creation, so two threads asking for one queue get the same object.
    std::lock_guard lock(mutex);
    auto& slot = shared[queue.get()];
    if (auto existing = slot.lock()) return existing;
    auto made = std::make_shared<LKProtocol>(Key{}, queue);
    slot = made;
    return made;
}

std::shared_ptr<LKProtocol> LKProtocol::create(std::shared_ptr<pf::DispatchQueue> queue) {
    return std::make_shared<LKProtocol>(Key{}, queue ? std::move(queue) : pf::DispatchQueue::main());
}

LKProtocol::LKProtocol(Key, std::shared_ptr<pf::DispatchQueue> queue) : queue_(std::move(queue)) {}

pf::Data LKProtocol::createDispatchDataWithFrame(std::uint32_t type, std::uint32_t tag,
                                                 std::span<const std::uint8_t> payload) {
    pf::Data frame;
    frame.reserve(kHeaderSize + payload.size());
    putBigEndian(frame, kVersion);
    putBigEndian(frame, type);
    putBigEndian(frame, tag);
    putBigEndian(frame, static_cast<std::uint32_t>(payload.size()));
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

std::variant<LKFrameHeader, pf::Error> LKProtocol::parseHeader(std::span<const std::uint8_t> bytes) {
    // Must come first, as the reads below do not check bounds; bytes past the header are ignored.
    if (bytes.size() < kHeaderSize) return protocolError("short frame header");
    LKFrameHeader header{bigEndianAt(bytes, 0), bigEndianAt(bytes, 4), bigEndianAt(bytes, 8), bigEndianAt(bytes, 12)};
    // Only the version is judged here; type and payload size are left to the caller.
    if (header.version != kVersion) return protocolError("unknown frame version");
    return header;
}

pf::Error LKProtocol::protocolError(const char* why) {
    return pf::Error(kProtocolErrorDomain, 0, {{pf::Error::kLocalizedDescriptionKey, why}});
}

} // namespace trevlin
