/*
 * Checks that a characteristic request can be made at all, and ends the operation when the pen's
 * confirmation arrives.
 */
#include "quill/QuillCharacteristicOperation.h"

#include "quill/QuillError.h"

namespace quill {

QuillCharacteristicOperation::QuillCharacteristicOperation(std::shared_ptr<QuillStylusRadio> radio,
                                                           std::shared_ptr<pf::GattCharacteristic> characteristic,
                                                           std::string errorDescription)
    : QuillStylusOperation(std::move(errorDescription)), radio_(std::move(radio)), characteristic_(std::move(characteristic)) {}

std::optional<pf::Error> QuillCharacteristicOperation::checkPreconditions() {
    // Tested first because the connection check below calls through radio_; a missing radio is
    // reported with the same error as a missing characteristic.
    if (!characteristic_ || !radio_) {
        return quillErrorWithCode(QuillErrorCode::NotSupported, errorDescription(), "No matching characteristic for this device");
    }
    if (!radio_->isConnected()) {
        return quillErrorWithCode(QuillErrorCode::NotConnected, errorDescription(), "The stylus is not connected");
    }
    return std::nullopt;
}

// Finishes with whatever error the confirmation carried, or none. The value is dropped here, so a
// subclass that needs it has to override this.
void QuillCharacteristicOperation::characteristicHasBeenUpdated(const std::optional<pf::Data>&,
                                                                const std::optional<pf::Error>& error) {
    finishWithError(error);
}

}  // namespace quill
