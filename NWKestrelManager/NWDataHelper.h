#pragma once
// Builds the byte blocks of the pen's commands: values as little-endian bytes, bytes put in
// front of a growing block (the pen reads its argument stack from the top), random bytes, and
// padding to the 16-byte blocks of the command envelope's cipher. Stateless; any thread.

#include <cstddef>
#include <cstdint>

#include "platform/values/Data.h"

namespace kestrel {

class NWDataHelper final {
public:
    static pf::Data dataWith8(std::uint8_t value);
    static pf::Data dataWith16(std::uint16_t value);
    static pf::Data dataWith32(std::uint32_t value);

    // Each push puts its bytes in front of the old contents, so a block built by pushes
    // reads from the last push to the first.
    static void push8(std::uint8_t value, pf::Data& data);
    static void push16(std::uint16_t value, pf::Data& data);
    static void push32(std::uint32_t value, pf::Data& data);
    static void pushBytes(const std::uint8_t* bytes, std::size_t length, pf::Data& data);

    // Throws pf::Exception when the random source fails (nothing can be sent without it).
    static pf::Data randomDataOfLength(std::size_t length);

    // Zero bytes up to the next multiple of 16; nothing when already one.
    static void padDataTo16(pf::Data& data);
    // ANSI X.923: n = 16 - (length mod 16) bytes, n - 1 zeros and a last byte n.
    static void padDataTo16ANSI(pf::Data& data);
};

} // namespace kestrel
