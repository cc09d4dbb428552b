/*
 * Computes a 16-bit CRC by turning the bytes into a text of bits, shifting it through a
 * sixteen-cell register and reading the cells back as text. With no data the result is 0.
 */
#include "NWKestrelManager/checksum.h"

#include <array>

namespace kestrel {

std::string checksum::bitStringWithData(const pf::Data& data) {
    std::string bits;
    bits.reserve(data.size() * 8);
    for (const std::uint8_t byte : data) {
        std::string ofByte(8, '0');
        for (int bit = 0; bit < 8; ++bit) {
            if (byte & (1u << bit)) ofByte[7 - bit] = '1';
        }
        // Inserting at the front puts later bytes ahead: 0x01 then 0x80 gives "1000000000000001".
        bits.insert(0, ofByte);
    }
    return bits;
}

std::uint16_t checksum::sixteenBitsWithBitString(const char* bits, std::size_t size) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const std::size_t bit = size - 1 - i;
        if (bits[i] == '1' && bit < 32) value |= 1u << bit;
    }
    return static_cast<std::uint16_t>(value);
}

std::uint16_t checksum::crc16ChecksumWithData(const pf::Data& data) {
    std::array<bool, 16> r{};
    for (const char c : bitStringWithData(data)) {
        // Taken before the shift overwrites r[15]. A lone byte 0x01 feeds seven zeros, then a 1
        // that sets cells 0, 2 and 15: 0x8005.
        const bool inv = (c == '1') != r[15];
        for (int i = 15; i > 0; --i) r[i] = r[i - 1];
        r[0] = inv;
        r[2] = r[2] != inv;
        r[15] = r[15] != inv;
    }
    // A buffer of this call's own: concurrent checksums of two pens never share one.
    std::array<char, 17> text{};
    for (int i = 0; i < 16; ++i) text[i] = r[15 - i] ? '1' : '0';
    return sixteenBitsWithBitString(text.data(), 16);
}

} // namespace kestrel
