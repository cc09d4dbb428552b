/*
 * Works out how many bytes the next stream read of a packet may take, and where a terminator ends
 * in what has arrived. The sizing methods derive their answers from `bytesDone`, which the reader
 * has to advance as bytes are stored; they move no bytes and grow no buffer. One terminator search
 * looks into a pre-buffer before its bytes are taken, the other looks back over bytes already in
 * the packet's buffer.
 */
#include "Classes/connection/socket/LoopReadPacket.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/values/Exception.h"

namespace trevlin {
namespace {

void require(bool condition, const char* reason) {
    if (!condition) throw pf::Exception(pf::kInternalInconsistencyException, reason);
}

constexpr const char* kNotForTerm = "This method does not apply to term reads";
constexpr const char* kOnlyForTerm = "This method does not apply to non-term reads";

} // namespace

LoopReadPacket::LoopReadPacket(std::shared_ptr<pf::Data> callerBuffer, std::uint32_t offset, std::uint32_t maximum,
                               pf::TimeInterval timeout_, std::uint32_t length, std::optional<pf::Data> terminator,
                               std::int32_t tag_)
    : startOffset(offset),
      maxLength(maximum),
      timeout(timeout_),
      readLength(length),
      term(std::move(terminator)),
      tag(tag_) {
    bufferOwner = callerBuffer == nullptr;
    buffer = bufferOwner ? std::make_shared<pf::Data>() : std::move(callerBuffer);
    if (!bufferOwner) originalBufferLength = static_cast<std::uint32_t>(buffer->size());
}

// The inner min keeps the unsigned subtraction from wrapping if `bytesDone` passes the maximum.
// With a maximum of 300 and 256 bytes done, a chunk of 256 shrinks to 44.
std::uint32_t LoopReadPacket::capToMaximum(std::uint32_t length) const {
    if (maxLength > 0) length = std::min(length, maxLength - std::min(maxLength, bytesDone));
    return length;
}

// Cuts the read to the room left while the caller's buffer keeps its first size: 100 bytes, offset
// 10 and 60 done leave 30. With no room left the length comes back uncut, so the buffer must grow
// before the read.
std::uint32_t LoopReadPacket::capToCallerSpace(std::uint32_t length) const {
    if (bufferOwner || buffer->size() != originalBufferLength) return length;
    const std::size_t used = std::size_t(startOffset) + bytesDone;
    if (buffer->size() > used) length = static_cast<std::uint32_t>(std::min<std::size_t>(length, buffer->size() - used));
    return length;
}

std::uint32_t LoopReadPacket::readLengthForNonTerm() const {
    require(!term, kNotForTerm);
    if (readLength > 0) return capToCallerSpace(readLength - bytesDone);
    return capToCallerSpace(capToMaximum(kReadChunkSize));
}

std::uint32_t LoopReadPacket::prebufferReadLengthForTerm() const {
    require(term.has_value(), kOnlyForTerm);
    return capToCallerSpace(capToMaximum(kReadChunkSize));
}

std::uint32_t LoopReadPacket::readLengthForTermWithPreBuffer(const pf::Data& preBuffer, bool& found) const {
    require(term.has_value(), kOnlyForTerm);
    require(!preBuffer.empty(), "Invoked with empty pre buffer!");
    const std::size_t termLength = term->size();
    if (bytesDone + preBuffer.size() < termLength) return static_cast<std::uint32_t>(preBuffer.size());

    // Search the last bytes read (all but one terminator's worth) joined with the pre-buffer.
    const std::size_t carried = std::min<std::size_t>(bytesDone, termLength - 1);
    std::size_t usable = preBuffer.size();
    if (maxLength > 0) usable = std::min<std::size_t>(usable, maxLength - std::min(maxLength, bytesDone));
    // With terminator CR LF, a stored CR and a pre-buffer starting with LF, `carried` is 1, the
    // match starts at 0 and 0 + 2 - 1 = 1 byte is to be taken.
    pf::Data window(bytes() + bytesDone - carried, bytes() + bytesDone);
    window.insert(window.end(), preBuffer.begin(), preBuffer.begin() + static_cast<std::ptrdiff_t>(usable));
    for (std::size_t start = 0; start + termLength <= window.size(); ++start) {
        if (std::memcmp(window.data() + start, term->data(), termLength) == 0) {
            found = true;
            return static_cast<std::uint32_t>(start + termLength - carried);
        }
    }
    found = false;
    return static_cast<std::uint32_t>(preBuffer.size());
}

ssize_t LoopReadPacket::searchForTermAfterPreBuffering(ssize_t numBytes) const {
    require(term.has_value(), kOnlyForTerm);
    require(numBytes >= 0 && static_cast<std::size_t>(numBytes) <= bytesDone, "Invoked with invalid numBytes!");
    const ssize_t termLength = static_cast<ssize_t>(term->size());
    const ssize_t done = bytesDone;
    // Starts at the first position whose match would end inside the new bytes. With 10 done, 4 new
    // and a two-byte terminator that is 5; a match there ends at 7 and leaves 3.
    for (ssize_t i = std::max<ssize_t>(0, done - numBytes - termLength + 1); i + termLength <= done; ++i) {
        if (std::memcmp(bytes() + i, term->data(), static_cast<std::size_t>(termLength)) == 0) {
            return done - (i + termLength);
        }
    }
    return -1;
}

} // namespace trevlin
