/*
 * Computes the filters' constants and runs each reading through them. Either filter mixes the new
 * reading with its previous output, axis by axis, so results depend on the order of the calls.
 */
#include "quill/AccelerometerFilter.h"

#include <algorithm>
#include <cmath>

namespace quill {

namespace {

// How much of the adaptive low-pass's full constant a change between readings earns.
constexpr double kAccelerometerMinStep = 0.02;
constexpr double kAccelerometerNoiseAttenuation = 3.0;

}  // namespace

LowpassFilter::LowpassFilter(double sampleRate, double cutoffFrequency) {
    const double dt = 1.0 / sampleRate;
    const double rc = 1.0 / cutoffFrequency;
    // The weight of a new reading: rate 60 and cutoff 5 give 0.0167 / 0.2167, about 0.077.
    filterConstant_ = dt / (dt + rc);
}

void LowpassFilter::addAcceleration(float ax, float ay, float az) {
    double alpha = filterConstant_;
    if (adaptive_) {
        const double current = std::sqrt(x_ * x_ + y_ * y_ + z_ * z_);
        const double next = std::sqrt(double(ax) * ax + double(ay) * ay + double(az) * az);
        // A change in magnitude of up to 0.02 gives 0 and one of 0.04 or more gives 1; 0.03 gives
        // 0.5, making alpha two thirds of the full constant.
        const double d = std::clamp(std::fabs(current - next) / kAccelerometerMinStep - 1.0, 0.0, 1.0);
        alpha = (1.0 - d) * filterConstant_ / kAccelerometerNoiseAttenuation + d * filterConstant_;
    }
    x_ = ax * alpha + x_ * (1.0 - alpha);
    y_ = ay * alpha + y_ * (1.0 - alpha);
    z_ = az * alpha + z_ * (1.0 - alpha);
}

HighpassFilter::HighpassFilter(double sampleRate, double cutoffFrequency) {
    const double dt = 1.0 / sampleRate;
    const double rc = 1.0 / cutoffFrequency;
    filterConstant_ = rc / (dt + rc);
}

void HighpassFilter::addAcceleration(float ax, float ay, float az) {
    // Needs the previous output and previous raw reading, so lastX_ is replaced only afterwards; a
    // steady input decays towards zero.
    x_ = filterConstant_ * (x_ + ax - lastX_);
    y_ = filterConstant_ * (y_ + ay - lastY_);
    z_ = filterConstant_ * (z_ + az - lastZ_);
    lastX_ = ax;
    lastY_ = ay;
    lastZ_ = az;
}

}  // namespace quill
