#pragma once
// The packets of on-pen storage: commands the host writes on the storage command channel
// and the replies the pen notifies there. Reply fields are read by position and answer
// nothing when the reply is too short to hold them.

#include <cstdint>
#include <optional>

#include "platform/values/Data.h"

namespace quill {

struct QuillStorageRange {
    std::uint32_t location = 0;
    std::uint32_t length = 0;
    friend bool operator==(const QuillStorageRange&, const QuillStorageRange&) = default;
};

namespace QuillStorage {
constexpr std::uint8_t TypeEphemeral = 0;
constexpr std::uint8_t TypePermanent = 1;
constexpr std::uint8_t MaxIndex = 9;
constexpr std::uint32_t LocationSize = 128;
constexpr std::uint32_t ChunkSize = 20;

constexpr std::uint8_t WriteCommand = 0x81;
constexpr std::uint8_t WriteReply = 0x83;
constexpr std::uint8_t ReadCommand = 0x84;
constexpr std::uint8_t ReadReply = 0x85;
constexpr std::uint8_t ResetCommand = 0x88;
}  // namespace QuillStorage

// The low 8 bits of the byte sum; 0 for no bytes.
std::uint8_t CRCWithData(const pf::Data& data);

pf::Data readCommandWithType(std::uint8_t type, std::uint8_t sequenceNumber, std::uint8_t index, QuillStorageRange range);
pf::Data writeCommandWithType(std::uint8_t type, std::uint8_t sequenceNumber, std::uint8_t index, QuillStorageRange range,
                              const pf::Data& data);
pf::Data resetCommandWithSequenceNumber(std::uint8_t sequenceNumber);

pf::Data readResponseWithType(std::uint8_t type, std::uint8_t sequence, std::uint8_t crc, std::uint8_t errorFlag);
pf::Data writeResponseWithType(std::uint8_t type, std::uint8_t sequence, std::uint8_t errorFlag);

// The reply type is byte 0 of both replies.
std::optional<std::uint8_t> responseType(const pf::Data& reply);
std::optional<std::uint8_t> readResponseSequence(const pf::Data& reply);
std::optional<std::uint8_t> readResponseCRC(const pf::Data& reply);
std::optional<std::uint8_t> readResponseErrorFlag(const pf::Data& reply);
std::optional<std::uint8_t> writeResponseSequence(const pf::Data& reply);
std::optional<std::uint8_t> writeResponseErrorFlag(const pf::Data& reply);

}  // namespace quill
