#pragma once
// Resets the pen's storage: the reset command alone; its acknowledgement ends the operation.

#include "quill/QuillStorageOperation.h"

namespace quill {

class QuillResetStorageOperation final : public QuillStorageOperation {
public:
    QuillResetStorageOperation(QuillStorageChannels channels, std::uint8_t sequenceNumber)
        : QuillStorageOperation(std::move(channels), sequenceNumber, 0, {0, 0}, "Could not reset storage") {}

    void commandChannelWrite(const std::optional<pf::Error>& error) override { finishWithError(error); }
    pf::Data serializedForm() const override { return resetCommandWithSequenceNumber(sequenceNumber()); }
};

}  // namespace quill
