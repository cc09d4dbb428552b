#pragma once
// The host's side of the pen's CRC-16 over a data-store slot. It must equal the pen's value
// bit for bit, so it keeps the pen's own method: the bytes as a text of '0'/'1' (last byte
// first, each most significant bit first) fed through a bit-serial shift register
// (polynomial 0x8005, initial 0, no reflection, no final XOR). Stateless; any thread.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/values/Data.h"

namespace kestrel {

class checksum final {
public:
    static std::uint16_t crc16ChecksumWithData(const pf::Data& data);
    static std::string bitStringWithData(const pf::Data& data);
    // Character i sets bit size-1-i when it is '1'; bits beyond 31 are ignored.
    static std::uint16_t sixteenBitsWithBitString(const char* bits, std::size_t size);
};

} // namespace kestrel
