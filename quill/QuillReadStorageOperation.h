#pragma once
// Reads a range of one storage location: the payload arrives on the data channel, then the
// pen's read reply ends the operation. A reply of another type, or too short to hold its
// fields, is an error like any refusal; so is a payload of another length than the range.

#include <mutex>

#include "quill/QuillStorageOperation.h"

namespace quill {

class QuillReadStorageOperation final : public QuillStorageOperation {
public:
    using QuillStorageOperation::QuillStorageOperation;

    // The bytes read; empty unless the read succeeded.
    std::optional<pf::Data> data() const;
    // Forgets the bytes collected so far: they were a timed-out read's, answered late.
    void discardCollectedData();

    void commandChannelWrite(const std::optional<pf::Error>& error) override;
    void commandChannelRead(const pf::Data& value, const std::optional<pf::Error>& error) override;
    void dataChannelRead(const pf::Data& value, const std::optional<pf::Error>& error) override;
    pf::Data serializedForm() const override;

private:
    mutable std::mutex mutex_;
    pf::Data dataFromDevice_;
    std::optional<pf::Data> data_;
};

}  // namespace quill
