#pragma once
// Receiver gain, transmitter power and the second transmitter of the models that have them,
// set by command words on the measurement-interval characteristic. Forms as in
// QuillStylusStorageStrategy.

#include <functional>
#include <memory>
#include <optional>

#include "quill/QuillStylusCharacteristicReaderWriter.h"

namespace quill {

class QuillStylusTransceiverAdjustmentStrategy final {
public:
    using OptionalError = std::optional<pf::Error>;
    using SuccessBlock = std::function<void(bool success, const OptionalError& error)>;

    QuillStylusTransceiverAdjustmentStrategy(std::shared_ptr<QuillStylusRadio> radio,
                                             std::shared_ptr<QuillOperationEnqueuer> enqueuer,
                                             std::shared_ptr<pf::GattCharacteristic> characteristic);

    bool setReceiverGain(std::uint32_t gain, OptionalError* error, SuccessBlock block);
    bool setTransmitterPower(std::uint32_t power, OptionalError* error, SuccessBlock block);
    bool enableSecondTransmitter(bool enable, OptionalError* error, SuccessBlock block);

private:
    bool writeValueToCharacteristic(std::uint32_t word, OptionalError* error, SuccessBlock block,
                                    const std::string& errorDescription);

    const std::shared_ptr<pf::GattCharacteristic> characteristic_;
    QuillStylusCharacteristicReaderWriter readerWriter_;
};

}  // namespace quill
