/*
 * Keeps the bytes to write beside what the characteristic base class holds, and hands bytes and
 * characteristic to the radio when the task is started.
 */
#include "quill/QuillWriteCharacteristicOperation.h"

namespace quill {

QuillWriteCharacteristicOperation::QuillWriteCharacteristicOperation(std::shared_ptr<QuillStylusRadio> radio,
                                                                     std::shared_ptr<pf::GattCharacteristic> characteristic,
                                                                     std::string errorDescription, pf::Data data)
    : QuillCharacteristicOperation(std::move(radio), std::move(characteristic), std::move(errorDescription)),
      data_(std::move(data)) {}

// Only starts the write; its outcome is not handled here.
void QuillWriteCharacteristicOperation::performAsynchronousTask() { radio().writeValue(data_, characteristic()); }

}  // namespace quill
