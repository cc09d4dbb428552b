#pragma once
// What each pen model answers: the questions the SDK asks of a pen (buttons, accelerometer,
// storage, tip geometry, transceiver, calibrator, bit orders), one row per model code. The
// models differ only in these answers, so they are a table rather than a class each.

#include <cstdint>
#include <memory>
#include <optional>

#include "quill/QuillPressureCalibrator.h"

namespace quill {

struct QuillStylusModel {
    enum class Calibrator { None, DualPoint, SinglePoint };

    std::uint32_t model;
    const char* friendlyModelName;
    std::uint32_t shortcutButtonsCount;
    bool hasAnAccelerometer;
    bool supportsStorageService;
    double distanceBetweenTransmitterAndTipInInches;
    bool supportsAdobeInkStyleButtonNotifications;
    bool hasTransceiverStrategy;
    Calibrator calibrator;
    bool buttonStatusIsBackwardsInSensorData;
    bool accelerometerAxesAreBackwardsInSensorData;

    bool supportsShortcutButtons() const { return shortcutButtonsCount > 0; }
    std::shared_ptr<const QuillPressureCalibrator> pressureCalibratorWithCalibrationData(std::uint16_t word) const;

    // The row of a model code; none for names that are no pen.
    static std::optional<QuillStylusModel> forModel(std::uint32_t model);
};

}  // namespace quill
