/*
 * Asks the radio for the characteristic's value and keeps what a successful update delivers.
 */
#include "quill/QuillReadCharacteristicOperation.h"

namespace quill {

std::optional<pf::Data> QuillReadCharacteristicOperation::data() const {
    std::lock_guard lock(dataMutex_);
    return data_;
}

void QuillReadCharacteristicOperation::characteristicHasBeenUpdated(const std::optional<pf::Data>& value,
                                                                    const std::optional<pf::Error>& error) {
    if (!error) {
        std::lock_guard lock(dataMutex_);
        // Stored before the base class handles the update, so the value is already there for
        // whatever that sets off. A success without a value becomes empty data, not nothing.
        data_ = value.value_or(pf::Data{});
    }
    QuillCharacteristicOperation::characteristicHasBeenUpdated(value, error);
}

void QuillReadCharacteristicOperation::performAsynchronousTask() { radio().readValue(characteristic()); }

}  // namespace quill
