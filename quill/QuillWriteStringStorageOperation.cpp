/*
 * Turns a text into a storage write whose range follows the length of its bytes. The constructor
 * gives the base class a payload and a matching range; checkPreconditions then adds the
 * terminating zero and widens the range where there is room. For a text over the limit, the base
 * class's check calls the error override here, which offers a shortened text.
 */
#include "quill/QuillWriteStringStorageOperation.h"

#include "platform/values/Text.h"
#include "quill/QuillError.h"

namespace quill {
namespace {

// Up to `maxBytes` bytes of `text`, cut at a character boundary.
std::string longestPrefixFitting(const std::string& text, std::size_t maxBytes) {
    // Steps back while the first byte left out is a UTF-8 continuation byte. For "aé" (61 C3 A9)
    // and a limit of 2, end goes from 2 to 1 and the result is "a"; a text that fits whole skips
    // the loop.
    std::size_t end = std::min(maxBytes, text.size());
    while (end > 0 && end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

}  // namespace

// Length, payload and string_ come from the same decoding, so the base class's length check holds.
QuillWriteStringStorageOperation::QuillWriteStringStorageOperation(QuillStorageChannels channels,
                                                                   std::uint8_t sequenceNumber, std::uint8_t index,
                                                                   std::uint32_t offset, std::string errorDescription,
                                                                   std::string string, std::size_t maxDataLength,
                                                                   std::int64_t maxDataLengthExceededErrorCode)
    : QuillWriteStorageOperation(std::move(channels), sequenceNumber, index,
                                 {offset, static_cast<std::uint32_t>(pf::decodeUtf8Lossy(string).size())},
                                 std::move(errorDescription), pf::dataFromString(pf::decodeUtf8Lossy(string)),
                                 maxDataLength, maxDataLengthExceededErrorCode),
      string_(pf::decodeUtf8Lossy(string)) {}

std::optional<pf::Error> QuillWriteStringStorageOperation::checkPreconditions() {
    if (auto error = QuillWriteStorageOperation::checkPreconditions()) return error;
    // Must follow the base checks, which compare the payload with the range as constructed. With a
    // limit of 16, a text of 3 bytes becomes 4 and so does the range, while one of 16 bytes goes
    // out unterminated.
    if (dataToWrite()->size() < maxDataLength()) {
        appendToDataToWrite(0x00);
        setRangeLength(static_cast<std::uint32_t>(dataToWrite()->size()));
    }
    return std::nullopt;
}

pf::Error QuillWriteStringStorageOperation::maxDataLengthExceededError() const {
    return quillErrorWithCode(maxDataLengthExceededErrorCode(),
                              {{pf::Error::kLocalizedDescriptionKey, errorDescription()},
                               {kLocalizedFailureReasonKey, "String exceeded maximum length"},
                               {kLocalizedRecoverySuggestionKey, longestPrefixFitting(string_, maxDataLength())}});
}

}  // namespace quill
