#pragma once
// Text cut to a fixed room must not end inside a UTF-8 character: a reader of the log would
// find a broken one. Async-signal-safe.

#include <cstddef>
#include <cstdint>

namespace tally {

// The length of a cut at `length` bytes moved back to the start of the character it would
// split; byteAt(i) gives byte i, and byte `length` is the first one left out. Text that is
// not UTF-8 loses at most three bytes more.
template <class ByteAt>
std::size_t characterCut(std::size_t length, ByteAt byteAt) {
    for (int back = 0; back < 3 && length > 0 && (static_cast<std::uint8_t>(byteAt(length)) & 0xC0) == 0x80; ++back)
        --length;
    return length;
}

} // namespace tally
