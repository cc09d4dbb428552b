#pragma once
// The LED of single-LED pens: off, red or green through command words on the
// measurement-interval characteristic. Its current colour always reads as black; identity
// colours are not supported. A write's outcome goes to its block like any other write, so
// a follow-up (such as turning a preview off) runs on these pens too.

#include "quill/QuillStylusCharacteristicReaderWriter.h"
#include "quill/QuillStylusUnsupportedLEDStrategy.h"

namespace quill {

class QuillStylusSimpleLEDStrategy final : public QuillStylusUnsupportedLEDStrategy {
public:
    QuillStylusSimpleLEDStrategy(std::shared_ptr<QuillStylusRadio> radio, std::shared_ptr<QuillOperationEnqueuer> enqueuer,
                                 std::shared_ptr<pf::GattCharacteristic> measurementIntervalCharacteristic);

    std::optional<pf::Color> readCurrentLEDColor(OptionalError* error, ColorBlock block) override;
    // Red and green light the LED in that colour; any other colour turns it off.
    bool writeCurrentLEDColor(const std::optional<pf::Color>& color, double transitionTime, OptionalError* error,
                              SuccessBlock block) override;
    void writeMeasurementInterval(std::uint16_t word, SuccessBlock block);

private:
    const std::shared_ptr<pf::GattCharacteristic> measurementIntervalCharacteristic_;
    QuillStylusCharacteristicReaderWriter readerWriter_;
};

}  // namespace quill
