#pragma once
// A queued read of one characteristic: its value as the confirmation delivered it.

#include <mutex>

#include "quill/QuillCharacteristicOperation.h"

namespace quill {

class QuillReadCharacteristicOperation final : public QuillCharacteristicOperation {
public:
    using QuillCharacteristicOperation::QuillCharacteristicOperation;

    bool isReading() const override { return true; }
    // The value read; empty until the read succeeded.
    std::optional<pf::Data> data() const;
    void characteristicHasBeenUpdated(const std::optional<pf::Data>& value, const std::optional<pf::Error>& error) override;

protected:
    void performAsynchronousTask() override;

private:
    mutable std::mutex dataMutex_;
    std::optional<pf::Data> data_;
};

}  // namespace quill
