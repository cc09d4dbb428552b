/*
 * Turns each setting into one 32-bit command word, encodes it as measurement-interval data and
 * hands it to the reader-writer for the one characteristic given at construction. The public
 * setters differ only in the word and the error text; a shared private method does the write.
 * Whether a block is passed decides between the synchronous and the asynchronous form.
 */
#include "quill/QuillStylusTransceiverAdjustmentStrategy.h"

#include "quill/QuillConversions.h"

namespace quill {

QuillStylusTransceiverAdjustmentStrategy::QuillStylusTransceiverAdjustmentStrategy(
    std::shared_ptr<QuillStylusRadio> radio, std::shared_ptr<QuillOperationEnqueuer> enqueuer,
    std::shared_ptr<pf::GattCharacteristic> characteristic)
    : characteristic_(std::move(characteristic)), readerWriter_(std::move(radio), std::move(enqueuer)) {}

// The gain is combined with the command bits by OR and is not masked or range-checked here, so it
// must not set bits that belong to the command part of the word.
bool QuillStylusTransceiverAdjustmentStrategy::setReceiverGain(std::uint32_t gain, OptionalError* error, SuccessBlock block) {
    return writeValueToCharacteristic(gain | QuillCommandWord::ReceiverGain, error, std::move(block),
                                      "Could not adjust receiver gain");
}

bool QuillStylusTransceiverAdjustmentStrategy::setTransmitterPower(std::uint32_t power, OptionalError* error,
                                                                   SuccessBlock block) {
    return writeValueToCharacteristic(power | QuillCommandWord::TransmitterPower, error, std::move(block),
                                      "Could not adjust transmitter power");
}

bool QuillStylusTransceiverAdjustmentStrategy::enableSecondTransmitter(bool enable, OptionalError* error, SuccessBlock block) {
    return writeValueToCharacteristic(enable ? QuillCommandWord::SecondTransmitterOn : QuillCommandWord::SecondTransmitterOff,
                                      error, std::move(block),
                                      std::string("Could not ") + (enable ? "enable" : "disable") + " second transmitter");
}

bool QuillStylusTransceiverAdjustmentStrategy::writeValueToCharacteristic(std::uint32_t word, OptionalError* error,
                                                                          SuccessBlock block, const std::string& errorDescription) {
    // An empty block selects the synchronous form, in which the outcome comes back through the
    // return value and the out-parameter.
    const bool asynchronous = static_cast<bool>(block);
    bool succeeded = false;
    // The lambda holds a reference to a local and the caller's raw error pointer, both of which
    // may be gone when an asynchronous completion arrives. The flag is captured by value so that
    // the lambda can tell, and then it touches neither.
    readerWriter_.writeCharacteristic(characteristic_, errorDescription, quillDataWithMeasurementInterval(word), asynchronous,
                                      [asynchronous, &succeeded, error, block](bool ok, const auto& failure) {
        if (!asynchronous) {
            succeeded = ok;
            if (error) *error = failure;
        }
        if (block) block(ok, failure);
    });
    // In the asynchronous form this is false whatever happens later, so callers that pass a block
    // must take the result from the block.
    return succeeded;
}

}  // namespace quill
