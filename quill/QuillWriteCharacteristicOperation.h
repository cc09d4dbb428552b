/*
 * Pairs one payload with the radio and characteristic held by the base class, and reports itself
 * through isReading as the writing kind.
 */
#pragma once
// A queued write (with response) of one characteristic.

#include "quill/QuillCharacteristicOperation.h"

namespace quill {

class QuillWriteCharacteristicOperation final : public QuillCharacteristicOperation {
public:
    QuillWriteCharacteristicOperation(std::shared_ptr<QuillStylusRadio> radio,
                                      std::shared_ptr<pf::GattCharacteristic> characteristic, std::string errorDescription,
                                      pf::Data data);

    bool isReading() const override { return false; }
    const pf::Data& data() const { return data_; }

protected:
    void performAsynchronousTask() override;

private:
    // Const, so the bytes sent are the ones given at construction.
    const pf::Data data_;
};

}  // namespace quill
