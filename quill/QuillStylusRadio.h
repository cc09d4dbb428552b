#pragma once
// What a queued pen operation needs of the pen's radio link: whether the pen is connected,
// and requests to read or write (with response) one characteristic. The pen implements it
// over its peripheral and hands each request to the queue that owns the peripheral; the
// answers come back through the pen's routing (QuillOperationQueue). Thread-safe.

#include <memory>

#include "platform/bluetooth/BluetoothTypes.h"

namespace quill {

class QuillStylusRadio {
public:
    virtual ~QuillStylusRadio() = default;
    virtual bool isConnected() const = 0;
    virtual void readValue(const std::shared_ptr<pf::GattCharacteristic>& characteristic) = 0;
    virtual void writeValue(const pf::Data& value, const std::shared_ptr<pf::GattCharacteristic>& characteristic) = 0;
};

}  // namespace quill
