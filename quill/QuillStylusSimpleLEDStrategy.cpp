/*
 * Turns a colour into one command word and writes it to the pen; reading the colour makes no
 * request at all. Colour writes go through writeMeasurementInterval(), which is public so that a
 * caller can send another word by the same route.
 */
#include "quill/QuillStylusSimpleLEDStrategy.h"

#include "quill/QuillConversions.h"

namespace quill {

QuillStylusSimpleLEDStrategy::QuillStylusSimpleLEDStrategy(std::shared_ptr<QuillStylusRadio> radio,
                                                           std::shared_ptr<QuillOperationEnqueuer> enqueuer,
                                                           std::shared_ptr<pf::GattCharacteristic> measurementIntervalCharacteristic)
    : measurementIntervalCharacteristic_(std::move(measurementIntervalCharacteristic)),
      readerWriter_(std::move(radio), std::move(enqueuer)) {}

std::optional<pf::Color> QuillStylusSimpleLEDStrategy::readCurrentLEDColor(OptionalError*, ColorBlock block) {
    if (block) block(pf::Color::black(), std::nullopt);
    return pf::Color::black();
}

bool QuillStylusSimpleLEDStrategy::writeCurrentLEDColor(const std::optional<pf::Color>& color, double, OptionalError*,
                                                        SuccessBlock block) {
    // The match is exact in all four components: {1, 0, 0, 1} is red, while {0.9, 0, 0, 1} leaves
    // the word at off. No colour equals neither, so it means off too.
    std::uint16_t word = QuillCommandWord::LedOff;
    if (color == pf::Color{1, 0, 0, 1}) word = QuillCommandWord::LedRed;
    if (color == pf::Color{0, 1, 0, 1}) word = QuillCommandWord::LedGreen;
    writeMeasurementInterval(word, std::move(block));
    // True only says that the write was handed over; its outcome reaches the block alone.
    return true;
}

void QuillStylusSimpleLEDStrategy::writeMeasurementInterval(std::uint16_t word, SuccessBlock block) {
    readerWriter_.writeCharacteristic(measurementIntervalCharacteristic_, "Unable to write measurement interval",
                                      quillDataWithMeasurementInterval(word), true, std::move(block));
}

}  // namespace quill
