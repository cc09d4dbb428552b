#pragma once
// The device's attitude while a pen is connected, the interface orientation the touch
// pipeline works in (the app's own, a custom one, or one guessed from the device's tilt) and
// the pen's last accelerometer reading. Main thread, except the pen's readings.

#include <atomic>
#include <functional>
#include <memory>

#include "platform/device/Motion.h"

namespace quill {

class QuillMotionManager final {
public:
    // The interface orientation the app shows (1 to 4).
    using StatusBarOrientation = std::function<long()>;
    static constexpr double kDeviceMotionUpdateInterval = static_cast<double>(0.05f);
    // Tilts within 15° do not change the guessed orientation.
    static constexpr float kOrientationTiltLimit = 0.2617994f;

    static QuillMotionManager& sharedInstance();
    explicit QuillMotionManager(std::shared_ptr<pf::MotionSource> source = pf::MotionSource::shared(),
                                StatusBarOrientation statusBarOrientation = [] { return 1L; });

    void setStatusBarOrientation(StatusBarOrientation statusBarOrientation);
    long statusBarOrientation() const { return statusBarOrientation_(); }

    void startTrackingMotion();
    void stopTrackingMotion();
    // Level when motion is not being tracked.
    pf::Attitude deviceAttitude() const;

    void handleAccelerometerOverrideScreenOrientationCalculation();
    long accelerometerOverrideScreenOrientation() const;
    long screenOrientation() const;
    void setScreenOrientation(long orientation) { customScreenOrientation_ = orientation; }
    bool enableCustomScreenOrientation() const { return enableCustomScreenOrientation_; }
    void setEnableCustomScreenOrientation(bool enable) { enableCustomScreenOrientation_ = enable; }
    bool calculateAccelerometerOverrideOrientation() const { return calculateAccelerometerOverrideOrientation_; }
    void setCalculateAccelerometerOverrideOrientation(bool calculate) {
        calculateAccelerometerOverrideOrientation_ = calculate;
    }

    // From the main pen's parsing queue, as each reading is parsed.
    void quillStylusAccelerometerUpdate(float x, float y, float z);
    float xAxis() const { return xAxis_; }
    float yAxis() const { return yAxis_; }
    float zAxis() const { return zAxis_; }

private:
    pf::MotionManager coreMotionManager_;
    StatusBarOrientation statusBarOrientation_;
    bool enableCustomScreenOrientation_ = false;
    bool calculateAccelerometerOverrideOrientation_ = true;
    long customScreenOrientation_ = 0;
    long overrideScreenOrientation_ = 0;
    // Written on the pen's parsing queue, read on the main thread.
    std::atomic<float> xAxis_{0}, yAxis_{0}, zAxis_{0};
};

}  // namespace quill
