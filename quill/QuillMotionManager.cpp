/*
 * Settles which interface orientation to work in and holds the latest motion readings.
 * screenOrientation() gives the custom value or asks the app's callback; the tilt calculation
 * starts from that answer and stores its result, which accelerometerOverrideScreenOrientation()
 * then prefers. The calculation runs when called, so a caller must repeat it to follow the device
 * as it turns.
 */
#include "quill/QuillMotionManager.h"

#include <cmath>

namespace quill {

QuillMotionManager& QuillMotionManager::sharedInstance() {
    static QuillMotionManager manager;
    return manager;
}

QuillMotionManager::QuillMotionManager(std::shared_ptr<pf::MotionSource> source, StatusBarOrientation statusBarOrientation)
    : coreMotionManager_(std::move(source)), statusBarOrientation_(std::move(statusBarOrientation)) {
    coreMotionManager_.setDeviceMotionUpdateInterval(kDeviceMotionUpdateInterval);
}

// The callback must not be empty: screenOrientation() calls it unchecked whenever no custom
// orientation is enabled.
void QuillMotionManager::setStatusBarOrientation(StatusBarOrientation statusBarOrientation) {
    statusBarOrientation_ = std::move(statusBarOrientation);
}

void QuillMotionManager::startTrackingMotion() { coreMotionManager_.startDeviceMotionUpdates(); }

void QuillMotionManager::stopTrackingMotion() { coreMotionManager_.stopDeviceMotionUpdates(); }

pf::Attitude QuillMotionManager::deviceAttitude() const {
    const auto motion = coreMotionManager_.deviceMotion();
    return motion ? motion->attitude : pf::Attitude();
}

void QuillMotionManager::handleAccelerometerOverrideScreenOrientationCalculation() {
    const pf::Attitude attitude = deviceAttitude();
    const float roll = static_cast<float>(attitude.roll());
    const float pitch = static_cast<float>(attitude.pitch());
    const float limit = kOrientationTiltLimit;
    // The axis further past the limit decides, and a tie goes to roll. With roll 0.5 and pitch
    // -0.4 the excesses are about 0.24 and 0.14, so roll wins and gives 4.
    const float rollExcess = std::fabs(roll) > limit ? std::fabs(roll) - limit : 0.0f;
    const float pitchExcess = std::fabs(pitch) > limit ? std::fabs(pitch) - limit : 0.0f;
    // Kept as the result when both tilts are within the limit, so an earlier guess does not
    // linger.
    long orientation = screenOrientation();
    if (rollExcess > 0 || pitchExcess > 0) {
        if (rollExcess < pitchExcess) {
            orientation = pitch > limit ? 1 : 2;
        } else if (roll > limit) {
            orientation = 4;
        } else if (roll < -limit) {
            orientation = 3;
        }
    }
    overrideScreenOrientation_ = orientation;
}

long QuillMotionManager::accelerometerOverrideScreenOrientation() const {
    // Zero means that no orientation has been stored yet.
    return overrideScreenOrientation_ != 0 ? overrideScreenOrientation_ : screenOrientation();
}

long QuillMotionManager::screenOrientation() const {
    return enableCustomScreenOrientation_ ? customScreenOrientation_ : statusBarOrientation_();
}

void QuillMotionManager::quillStylusAccelerometerUpdate(float x, float y, float z) {
    // Each axis is atomic by itself; the three are not published as one unit.
    xAxis_ = x;
    yAxis_ = y;
    zAxis_ = z;
}

}  // namespace quill
