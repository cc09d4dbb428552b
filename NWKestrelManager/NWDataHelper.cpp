/*
 * Turns integers into bytes through one width-driven helper; each sized push makes its bytes with
 * the matching dataWith call and hands them to pushBytes. Pushes grow a block at its front and
 * padding grows it at its end, so padding belongs after the last push.
 */
#include "NWKestrelManager/NWDataHelper.h"

#include "platform/values/Crypto.h"
#include "platform/values/Exception.h"

namespace kestrel {

namespace {

pf::Data littleEndian(std::uint32_t value, std::size_t width) {
    pf::Data bytes(width);
    // The lowest byte goes first whatever the host's byte order: 0x1234 with a width of 2 gives 34
    // 12.
    for (std::size_t i = 0; i < width; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    return bytes;
}

} // namespace

pf::Data NWDataHelper::dataWith8(std::uint8_t value) { return littleEndian(value, 1); }
pf::Data NWDataHelper::dataWith16(std::uint16_t value) { return littleEndian(value, 2); }
pf::Data NWDataHelper::dataWith32(std::uint32_t value) { return littleEndian(value, 4); }

void NWDataHelper::push8(std::uint8_t value, pf::Data& data) {
    const auto bytes = dataWith8(value);
    pushBytes(bytes.data(), bytes.size(), data);
}

void NWDataHelper::push16(std::uint16_t value, pf::Data& data) {
    const auto bytes = dataWith16(value);
    pushBytes(bytes.data(), bytes.size(), data);
}

void NWDataHelper::push32(std::uint32_t value, pf::Data& data) {
    const auto bytes = dataWith32(value);
    pushBytes(bytes.data(), bytes.size(), data);
}

void NWDataHelper::pushBytes(const std::uint8_t* bytes, std::size_t length, pf::Data& data) {
    // The bytes must not point into the block itself, since the insert moves its old contents.
    data.insert(data.begin(), bytes, bytes + length);
}

pf::Data NWDataHelper::randomDataOfLength(std::size_t length) {
    pf::Error error;
    auto bytes = pf::randomBytes(length, &error);
    if (!bytes) throw pf::Exception(pf::kInternalInconsistencyException, "NWDataHelper: " + error.localizedDescription());
    return *bytes;
}

void NWDataHelper::padDataTo16(pf::Data& data) {
    const std::size_t rest = data.size() % 16;
    if (rest != 0) data.resize(data.size() + 16 - rest, 0);
}

void NWDataHelper::padDataTo16ANSI(pf::Data& data) {
    // A length already on a multiple of 16 gains a whole block, so the last byte is always a
    // count: 13 bytes gain two zeros and a 3, 16 bytes gain 15 zeros and a 16.
    const std::size_t n = 16 - data.size() % 16;
    data.resize(data.size() + n - 1, 0);
    data.push_back(static_cast<std::uint8_t>(n));
}

} // namespace kestrel
