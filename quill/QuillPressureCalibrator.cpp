#include "quill/QuillPressureCalibrator.h"

namespace quill {

QuillDualCalibrationPointPressureCalibrator::QuillDualCalibrationPointPressureCalibrator(std::uint16_t w) {
    lowForce_ = static_cast<float>(2 * ((w >> 4) & 0xFF));
    midForce_ = static_cast<float>(100 * (w & 0xF) + 100);
    if (lowForce_ < 30 || lowForce_ > 200) lowForce_ = 90;
    if (midForce_ < 200 || midForce_ > 2048) midForce_ = 1024;
    pressureThreshold_ = static_cast<std::uint32_t>(static_cast<double>(lowForce_) * (1.0 / 3.0));
    preMidForceSlope_ = 1023.0f / (midForce_ - static_cast<float>(pressureThreshold_));
    postMidForceSlope_ = 1024.0f / (2047.0f - midForce_);
}

std::int32_t QuillDualCalibrationPointPressureCalibrator::calibratedPressureForRawPressure(std::int32_t raw) const {
    if (static_cast<std::uint32_t>(raw) <= pressureThreshold_) return 0;
    const auto r = static_cast<float>(raw);
    if (r <= midForce_) {
        return static_cast<std::int32_t>(preMidForceSlope_ * static_cast<float>(raw - static_cast<std::int32_t>(pressureThreshold_)) + 1.0f);
    }
    return static_cast<std::int32_t>((r - midForce_) * postMidForceSlope_ + 1023.0f);
}

namespace {

constexpr std::uint32_t kDefaultSinglePointThreshold = 150;

}  // namespace

// A low-force byte of 0 or 1 gives a threshold of 0, which a tip at rest meets: the pen would
// read as pressed for good. Such a word is taken as no calibration, as a word of 0 is.
QuillSingleCalibrationPointPressureCalibrator::QuillSingleCalibrationPointPressureCalibrator(std::uint16_t w)
    : pressureThreshold_((2 * ((w >> 4) & 0xFF)) / 3) {
    if (pressureThreshold_ == 0) pressureThreshold_ = kDefaultSinglePointThreshold;
}

std::int32_t QuillSingleCalibrationPointPressureCalibrator::calibratedPressureForRawPressure(std::int32_t raw) const {
    return raw < static_cast<std::int32_t>(pressureThreshold_) ? 0 : kNominalPressure;
}

}  // namespace quill
