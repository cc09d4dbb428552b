#pragma once
// Writes a text's UTF-8 bytes, with a terminating zero byte when the text is shorter than
// the field. A text over the limit fails with the caller's code and, as the recovery
// suggestion, the longest prefix that fits.

#include <string>

#include "quill/QuillWriteStorageOperation.h"

namespace quill {

class QuillWriteStringStorageOperation final : public QuillWriteStorageOperation {
public:
    // The range is {offset, UTF-8 length of the string}.
    QuillWriteStringStorageOperation(QuillStorageChannels channels, std::uint8_t sequenceNumber, std::uint8_t index,
                                     std::uint32_t offset, std::string errorDescription, std::string string,
                                     std::size_t maxDataLength, std::int64_t maxDataLengthExceededErrorCode);

    const std::string& string() const { return string_; }

protected:
    std::optional<pf::Error> checkPreconditions() override;
    pf::Error maxDataLengthExceededError() const override;

private:
    const std::string string_;
};

}  // namespace quill
