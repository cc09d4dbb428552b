#pragma once
// A queued request about one pen characteristic (QuillReadCharacteristicOperation,
// QuillWriteCharacteristicOperation). Refused before any request when the pen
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

}  // namespace quill
