#pragma once
// A queued read or write of one pen characteristic. Refused before any request when the pen
// lacks the characteristic (101) or is not connected (104). The pen routes the confirmation
// of the characteristic to the running operation through characteristicHasBeenUpdated().

#include <memory>
#include <optional>

#include "platform/bluetooth/BluetoothTypes.h"
#include "quill/QuillStylusOperation.h"
#include "quill/QuillStylusRadio.h"

namespace quill {

class QuillCharacteristicOperation : public QuillStylusOperation {
public:
    QuillCharacteristicOperation(std::shared_ptr<QuillStylusRadio> radio,
                                 std::shared_ptr<pf::GattCharacteristic> characteristic, std::string errorDescription);

    const std::shared_ptr<pf::GattCharacteristic>& characteristic() const { return characteristic_; }
    virtual bool isReading() const = 0;

    // `value` is the characteristic's value as the confirmation delivered it.
    virtual void characteristicHasBeenUpdated(const std::optional<pf::Data>& value, const std::optional<pf::Error>& error);

protected:
    std::optional<pf::Error> checkPreconditions() override;
    QuillStylusRadio& radio() const { return *radio_; }

private:
    const std::shared_ptr<QuillStylusRadio> radio_;
    const std::shared_ptr<pf::GattCharacteristic> characteristic_;
};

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
    const pf::Data data_;
};

}  // namespace quill
