#pragma once
// Motion sensing as the app reads it: device motion (attitude, gravity and user
// acceleration) and raw accelerometer readings, polled or delivered at an update interval.
//
// Linux has no such sensors, so the readings come from a MotionSource: the state the
// device is in now, which the app's input driver and tests set. A MotionManager samples
// its source. Polled updates read the source when asked; handler updates sample it on a
// repeating timer on the run loop the manager was given and hand each sample to the
// caller's executor. After a stop returns, no handler of that update starts any more: a
// stop waits for the handlers running on other threads to return (so a handler must not
// wait for the thread that stops it); a stop from inside a handler waits for none.
//
// Axes and units follow the original platform: accelerations in g along the device's x
// (right), y (up the screen) and z (out of the screen) axes, so a phone lying face up reads
// gravity (0, 0, -1); angles in radians, yaw about z, pitch about x, roll about y.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Executor.h"
#include "platform/dispatch/RunLoop.h"

namespace pf {

struct Acceleration {
    double x = 0;
    double y = 0;
    double z = 0;
    bool operator==(const Acceleration&) const = default;
};

// An orientation in space, kept as a unit quaternion. The Euler angles are read in the
// order yaw, then pitch, then roll (rotation = Rz(yaw) Rx(pitch) Ry(roll)).
class Attitude final {
public:
    struct Quaternion {
        double x = 0, y = 0, z = 0, w = 1;
    };

    Attitude() = default;
    static Attitude fromEulerAngles(double roll, double pitch, double yaw);

    double roll() const;
    double pitch() const;
    double yaw() const;
    const Quaternion& quaternion() const { return q_; }

    // Makes this the rotation from `reference` to this attitude, i.e. this attitude as seen
    // from the reference frame (how the app measures movement since capture began).
    void multiplyByInverseOfAttitude(const Attitude& reference);

private:
    explicit Attitude(const Quaternion& q) : q_(q) {}
    Quaternion q_;
};

struct DeviceMotion {
    Attitude attitude;
    Acceleration gravity{0, 0, -1};
    Acceleration userAcceleration;
    TimeInterval timestamp = 0;  // uptime of the sample
};

struct AccelerometerData {
    Acceleration acceleration{0, 0, -1};
    TimeInterval timestamp = 0;
};

// The device's current motion state. Starts with both sensors available, lying still face
// up. Thread-safe.
class MotionSource final {
public:
    // The one the app and its input driver share.
    static std::shared_ptr<MotionSource> shared();

    bool isDeviceMotionAvailable() const;
    bool isAccelerometerAvailable() const;
    void setDeviceMotionAvailable(bool available);
    void setAccelerometerAvailable(bool available);

    // The timestamp given is ignored: samples are stamped when taken.
    void setDeviceMotion(const DeviceMotion& motion);
    void setAcceleration(const Acceleration& acceleration);
    DeviceMotion deviceMotion() const;
    AccelerometerData accelerometerData() const;

private:
    mutable std::mutex mutex_;
    bool deviceMotionAvailable_ = true;
    bool accelerometerAvailable_ = true;
    DeviceMotion motion_;
    Acceleration acceleration_{0, 0, -1};
};

template <class Sample>
class MotionStream;

class MotionManager final {
public:
    using DeviceMotionHandler = std::function<void(const DeviceMotion&)>;
    using AccelerometerHandler = std::function<void(const AccelerometerData&)>;

    // Handler updates are timed on `timerLoop`, which must outlive the manager.
    explicit MotionManager(std::shared_ptr<MotionSource> source = MotionSource::shared(),
                           RunLoop& timerLoop = RunLoop::main());
    // Stops both updates.
    ~MotionManager();
    MotionManager(const MotionManager&) = delete;
    MotionManager& operator=(const MotionManager&) = delete;

    bool isDeviceMotionAvailable() const { return source_->isDeviceMotionAvailable(); }
    bool isAccelerometerAvailable() const { return source_->isAccelerometerAvailable(); }

    // Seconds between handler samples (default 0.01); takes effect at the next start.
    void setDeviceMotionUpdateInterval(TimeInterval interval);
    TimeInterval deviceMotionUpdateInterval() const;
    void setAccelerometerUpdateInterval(TimeInterval interval);
    TimeInterval accelerometerUpdateInterval() const;

    // Starting an unavailable sensor does nothing; starting again replaces the earlier start.
    void startDeviceMotionUpdates();  // polled through deviceMotion()
    void startDeviceMotionUpdates(Executor executor, DeviceMotionHandler handler);
    void stopDeviceMotionUpdates();
    bool isDeviceMotionActive() const;
    // The latest sample while updates run; nothing otherwise.
    std::optional<DeviceMotion> deviceMotion() const;

    void startAccelerometerUpdates();
    void startAccelerometerUpdates(Executor executor, AccelerometerHandler handler);
    void stopAccelerometerUpdates();
    bool isAccelerometerActive() const;
    std::optional<AccelerometerData> accelerometerData() const;

private:
    const std::shared_ptr<MotionSource> source_;
    const std::shared_ptr<MotionStream<DeviceMotion>> motion_;
    const std::shared_ptr<MotionStream<AccelerometerData>> accelerometer_;
    RunLoop& timerLoop_;
};

} // namespace pf
