/*
 * Builds the byte packets of the storage commands and replies and picks single fields out of
 * replies. Commands start with the sequence number and the command byte and end with a sum over
 * the bytes before it; replies start with their type.
 */
#include "quill/QuillStorageProtocol.h"

namespace quill {
namespace {

std::optional<std::uint8_t> byteAt(const pf::Data& reply, std::size_t offset) {
    if (offset >= reply.size()) return std::nullopt;
    return reply[offset];
}

// Type in the high four bits, index in the low four: type 1, index 9 gives 0x19.
std::uint8_t address(std::uint8_t type, std::uint8_t index) {
    return static_cast<std::uint8_t>((type << 4) | (index & 0x0F));
}

}  // namespace

std::uint8_t CRCWithData(const pf::Data& data) {
    std::uint8_t sum = 0;
    for (const std::uint8_t b : data) sum = static_cast<std::uint8_t>(sum + b);
    return sum;
}

// Location and length are cut to one byte each, so the range must be checked beforehand. Sequence
// 5, type 1, index 2, location 0, length 20 gives 05 84 12 00 14 and the sum AF.
pf::Data readCommandWithType(std::uint8_t type, std::uint8_t sequenceNumber, std::uint8_t index, QuillStorageRange range) {
    pf::Data packet{sequenceNumber, QuillStorage::ReadCommand, address(type, index),
                    static_cast<std::uint8_t>(range.location), static_cast<std::uint8_t>(range.length)};
    packet.push_back(CRCWithData(packet));
    return packet;
}

pf::Data writeCommandWithType(std::uint8_t type, std::uint8_t sequenceNumber, std::uint8_t index, QuillStorageRange range,
                              const pf::Data& data) {
    pf::Data packet{sequenceNumber, QuillStorage::WriteCommand, address(type, index),
                    static_cast<std::uint8_t>(range.location), static_cast<std::uint8_t>(range.length), CRCWithData(data)};
    // Comes last, so it also covers the payload's own sum; the payload itself is not in this
    // packet.
    packet.push_back(CRCWithData(packet));
    return packet;
}

pf::Data resetCommandWithSequenceNumber(std::uint8_t sequenceNumber) {
    // The same sum as `CRCWithData` over the two bytes: 0x80 + 0x88 is cut to 0x08.
    return {sequenceNumber, QuillStorage::ResetCommand, static_cast<std::uint8_t>(sequenceNumber + QuillStorage::ResetCommand)};
}

pf::Data readResponseWithType(std::uint8_t type, std::uint8_t sequence, std::uint8_t crc, std::uint8_t errorFlag) {
    return {type, sequence, crc, errorFlag};
}

pf::Data writeResponseWithType(std::uint8_t type, std::uint8_t sequence, std::uint8_t errorFlag) {
    return {type, sequence, errorFlag};
}

std::optional<std::uint8_t> responseType(const pf::Data& reply) { return byteAt(reply, 0); }
std::optional<std::uint8_t> readResponseSequence(const pf::Data& reply) { return byteAt(reply, 1); }
// Byte 2 is the sum in a read reply but the error flag in a write reply, so check `responseType`
// before choosing a reader.
std::optional<std::uint8_t> readResponseCRC(const pf::Data& reply) { return byteAt(reply, 2); }
std::optional<std::uint8_t> readResponseErrorFlag(const pf::Data& reply) { return byteAt(reply, 3); }
std::optional<std::uint8_t> writeResponseSequence(const pf::Data& reply) { return byteAt(reply, 1); }
std::optional<std::uint8_t> writeResponseErrorFlag(const pf::Data& reply) { return byteAt(reply, 2); }

}  // namespace quill
