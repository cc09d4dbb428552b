#pragma once
// One queued read of a LoopSocket and the sizing rules of its reads. Three kinds: a read of
// exactly `readLength` bytes, a read up to and including the terminator `term`, or (neither)
// a read of whatever is available. The bytes go to `buffer` from `startOffset`: the caller's
// buffer (shared with the caller, grown only when the read needs more room) or one the
// packet owns. Plain value; the socket owns its packets.

#include <cstdint>
#include <memory>
#include <optional>
#include <sys/types.h>

#include "platform/dispatch/Clock.h"
#include "platform/values/Data.h"

namespace trevlin {

struct LoopReadPacket final {
    // Bytes taken by one stream read unless the read says otherwise.
    static constexpr std::uint32_t kReadChunkSize = 256;

    std::shared_ptr<pf::Data> buffer;
    std::uint32_t startOffset = 0;
    std::uint32_t bytesDone = 0;
    std::uint32_t maxLength = 0;  // 0: none
    pf::TimeInterval timeout = -1.0;
    std::uint32_t readLength = 0;  // > 0: a length read
    std::optional<pf::Data> term;  // set: a terminator read
    bool bufferOwner = true;
    std::uint32_t originalBufferLength = 0;
    std::int32_t tag = 0;

    // A buffer of the caller's (null: one of the packet's own).
    LoopReadPacket(std::shared_ptr<pf::Data> callerBuffer, std::uint32_t offset, std::uint32_t maximum,
                   pf::TimeInterval timeout, std::uint32_t length, std::optional<pf::Data> terminator, std::int32_t tag);

    // How many bytes the next stream read may take: length and read-all reads.
    std::uint32_t readLengthForNonTerm() const;
    // Terminator read with pre-buffering: a chunk.
    std::uint32_t prebufferReadLengthForTerm() const;
    // How many bytes of a non-empty pre-buffer to take; `found` is set when they end with
    // the terminator (and left alone when too few bytes exist to hold it).
    std::uint32_t readLengthForTermWithPreBuffer(const pf::Data& preBuffer, bool& found) const;
    // After `numBytes` new bytes: how many bytes follow the terminator's end, or -1.
    ssize_t searchForTermAfterPreBuffering(ssize_t numBytes) const;

    const std::uint8_t* bytes() const { return buffer->data() + startOffset; }
    std::uint8_t* bytes() { return buffer->data() + startOffset; }

private:
    std::uint32_t capToMaximum(std::uint32_t length) const;
    std::uint32_t capToCallerSpace(std::uint32_t length) const;
};

} // namespace trevlin
