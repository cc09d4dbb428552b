/*
 * Turns simulated motion into polled samples or timed handler calls. MotionSource holds the
 * current values under its mutex and stamps them as they are read. MotionManager runs one
 * MotionStream for device motion and one for the accelerometer, each with its own interval, timer
 * and generation. A sample goes from a timer tick through the caller's executor to deliver(),
 * which checks the generation again before running the handler. Attitude does the quaternion
 * arithmetic for orientation, and its angle getters depend on the order in which fromEulerAngles()
 * combines the turns.
 */
#include "platform/device/Motion.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <thread>
#include <vector>

#include "platform/dispatch/Timer.h"

namespace pf {

namespace {

using Quaternion = Attitude::Quaternion;

// The Hamilton product, with the parts in x, y, z, w order. It does not commute: as a rotation,
// the result applies b first and then a.
Quaternion multiply(const Quaternion& a, const Quaternion& b) {
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
            a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w,
            a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

// This equals the inverse only for a quaternion of unit length, which those from fromEulerAngles()
// have.
Quaternion conjugate(const Quaternion& q) { return {-q.x, -q.y, -q.z, q.w}; }

} // namespace

// Each factor turns about one axis and uses half its angle, as unit quaternions do. Changing the
// order z, x, y would break pitch(), roll() and yaw(), which solve for exactly this product.
Attitude Attitude::fromEulerAngles(double roll, double pitch, double yaw) {
    const Quaternion qz{0, 0, std::sin(yaw / 2), std::cos(yaw / 2)};
    const Quaternion qx{std::sin(pitch / 2), 0, 0, std::cos(pitch / 2)};
    const Quaternion qy{0, std::sin(roll / 2), 0, std::cos(roll / 2)};
    return Attitude(multiply(multiply(qz, qx), qy));
}

// From the rotation matrix R = Rz Rx Ry: R21 = sin(pitch), R20 / R22 give roll, R01 / R11 yaw.
double Attitude::pitch() const {
    const auto& [x, y, z, w] = q_;
    // Rounding can push the sine slightly past 1, where asin() would give NaN; the clamp makes
    // that a quarter turn.
    return std::asin(std::clamp(2 * (y * z + w * x), -1.0, 1.0));
}

double Attitude::roll() const {
    const auto& [x, y, z, w] = q_;
    // Both arguments carry the factor cos(pitch), which cancels in atan2. Near a pitch of a
    // quarter turn either way it vanishes, and roll and yaw can no longer be told apart.
    return std::atan2(-2 * (x * z - w * y), 1 - 2 * (x * x + y * y));
}

double Attitude::yaw() const {
    const auto& [x, y, z, w] = q_;
    // A pure yaw of pi/2 has z = w = 0.7071: the arguments become 1 and 0, and atan2(1, 0) is pi/2
    // again.
    return std::atan2(-2 * (x * y - w * z), 1 - 2 * (x * x + z * z));
}

// An attitude taken relative to itself becomes the identity (0, 0, 0, 1), up to rounding. The
// product is complete before q_ is assigned, so `reference` may be this object.
void Attitude::multiplyByInverseOfAttitude(const Attitude& reference) { q_ = multiply(conjugate(reference.q_), q_); }

std::shared_ptr<MotionSource> MotionSource::shared() {
    static const auto source = std::make_shared<MotionSource>();
    return source;
}

bool MotionSource::isDeviceMotionAvailable() const {
    std::lock_guard lock(mutex_);
    return deviceMotionAvailable_;
}

bool MotionSource::isAccelerometerAvailable() const {
    std::lock_guard lock(mutex_);
    return accelerometerAvailable_;
}

void MotionSource::setDeviceMotionAvailable(bool available) {
    std::lock_guard lock(mutex_);
    deviceMotionAvailable_ = available;
}

void MotionSource::setAccelerometerAvailable(bool available) {
    std::lock_guard lock(mutex_);
    accelerometerAvailable_ = available;
}

void MotionSource::setDeviceMotion(const DeviceMotion& motion) {
    std::lock_guard lock(mutex_);
    motion_ = motion;
}

void MotionSource::setAcceleration(const Acceleration& acceleration) {
    std::lock_guard lock(mutex_);
    acceleration_ = acceleration;
}

DeviceMotion MotionSource::deviceMotion() const {
    std::lock_guard lock(mutex_);
    DeviceMotion sample = motion_;
    // The time of reading replaces whatever timestamp setDeviceMotion() stored, so an unchanged
    // motion still gives samples with advancing times.
    sample.timestamp = Clock::uptime();
    return sample;
}

AccelerometerData MotionSource::accelerometerData() const {
    std::lock_guard lock(mutex_);
    return {acceleration_, Clock::uptime()};
}

// One kind of update: its interval, whether it runs, and its timer. Shared with the
// timer's callback and the executor's calls, which check `generation` so that nothing
// from an earlier start runs after a stop or a restart.
template <class Sample>
class MotionStream final : public std::enable_shared_from_this<MotionStream<Sample>> {
public:
    using Read = std::function<Sample()>;

    explicit MotionStream(Read read) : read_(std::move(read)) {}

    void setInterval(TimeInterval interval) {
        std::lock_guard lock(mutex_);
        interval_ = interval;
    }
    TimeInterval interval() const {
        std::lock_guard lock(mutex_);
        return interval_;
    }

    void start(RunLoop* loop, Executor executor, std::function<void(const Sample&)> handler) {
        // Must come before the lock, as stop() takes the same mutex. It also raises the
        // generation: a first start goes from 0 to 1 and a restart to 2, so updates still queued
        // with 1 are dropped.
        stop();
        std::lock_guard lock(mutex_);
        active_ = true;
        // Active without a timer: nothing is delivered, but latest() now answers.
        if (!loop) return;  // polled
        const std::uint64_t generation = generation_;
        // Weak, so that neither the timer nor a call waiting in the executor keeps the stream
        // alive.
        auto weak = this->weak_from_this();
        timer_ = Timer::scheduled(
            interval_, true,
            [weak, generation, executor, handler](Timer&) {
                auto stream = weak.lock();
                if (!stream || !stream->current(generation)) return;
                // The sample is read at the tick, not when the executor gets round to the call, so
                // a late handler sees the values of its own tick.
                executor([weak, generation, handler, sample = stream->read_()] {
                    auto alive = weak.lock();
                    if (alive) alive->deliver(generation, handler, sample);
                });
            },
            {}, *loop);
    }

    // Waits for the handlers running on other threads: one that passed its check just
    // before could otherwise start after this returns. A stop from inside a handler waits for
    // none, as two handlers stopping at once would wait for each other.
    void stop() {
        std::shared_ptr<Timer> timer;
        {
            std::unique_lock lock(mutex_);
            // Both change before the wait, so no further handler can register and the list can
            // only shrink.
            active_ = false;
            ++generation_;
            timer = std::move(timer_);
            const auto self = std::this_thread::get_id();
            if (std::find(handlerThreads_.begin(), handlerThreads_.end(), self) == handlerThreads_.end()) {
                handlerDone_.wait(lock, [&] { return handlerThreads_.empty(); });
            }
        }
        // Done after unlocking, since the timer's callback takes this mutex in current().
        if (timer) timer->invalidate();
    }

    bool active() const {
        std::lock_guard lock(mutex_);
        return active_;
    }

    // Reads the source afresh, also when a handler is in use, rather than repeating the last
    // delivered sample.
    std::optional<Sample> latest() const {
        if (!active()) return std::nullopt;
        return read_();
    }

private:
    void deliver(std::uint64_t generation, const std::function<void(const Sample&)>& handler,
                 const Sample& sample) {
        const auto self = std::this_thread::get_id();
        {
            std::lock_guard lock(mutex_);
            // The check and the registration share one lock: stop() either comes first and this
            // call gives up, or finds the thread listed and waits.
            if (!active_ || generation_ != generation) return;
            handlerThreads_.push_back(self);
        }
        // A destructor, so the entry goes even when the handler throws; a leftover one would keep
        // stop() waiting forever.
        struct Done {
            MotionStream& stream;
            std::thread::id thread;
            ~Done() {
                std::lock_guard lock(stream.mutex_);
                auto& threads = stream.handlerThreads_;
                threads.erase(std::find(threads.begin(), threads.end(), thread));
                stream.handlerDone_.notify_all();
            }
        } done{*this, self};
        // Runs without the mutex, so the handler may itself call stop() or change the interval.
        handler(sample);
    }

    bool current(std::uint64_t generation) const {
        std::lock_guard lock(mutex_);
        return active_ && generation_ == generation;
    }

    const Read read_;
    mutable std::mutex mutex_;
    TimeInterval interval_ = 0.01;
    bool active_ = false;
    std::uint64_t generation_ = 0;
    std::shared_ptr<Timer> timer_;
    std::condition_variable handlerDone_;
    std::vector<std::thread::id> handlerThreads_;  // one entry per handler running now
};

// The read lambdas share ownership of the source. They copy source_ during construction, so it has
// to be declared before both streams.
MotionManager::MotionManager(std::shared_ptr<MotionSource> source, RunLoop& timerLoop)
    : source_(std::move(source)),
      motion_(std::make_shared<MotionStream<DeviceMotion>>([s = source_] { return s->deviceMotion(); })),
      accelerometer_(std::make_shared<MotionStream<AccelerometerData>>([s = source_] { return s->accelerometerData(); })),
      timerLoop_(timerLoop) {}

MotionManager::~MotionManager() {
    // Once both stops return, no handler is running on another thread, unless the manager is
    // destroyed from inside a handler.
    motion_->stop();
    accelerometer_->stop();
}

void MotionManager::setDeviceMotionUpdateInterval(TimeInterval interval) { motion_->setInterval(interval); }
TimeInterval MotionManager::deviceMotionUpdateInterval() const { return motion_->interval(); }
void MotionManager::setAccelerometerUpdateInterval(TimeInterval interval) { accelerometer_->setInterval(interval); }
TimeInterval MotionManager::accelerometerUpdateInterval() const { return accelerometer_->interval(); }

void MotionManager::startDeviceMotionUpdates() {
    // When unavailable this does nothing, so the stream does not become active. The empty executor
    // and handler are never called, as a null loop means polling.
    if (isDeviceMotionAvailable()) motion_->start(nullptr, {}, {});
}

void MotionManager::startDeviceMotionUpdates(Executor executor, DeviceMotionHandler handler) {
    if (isDeviceMotionAvailable()) motion_->start(&timerLoop_, std::move(executor), std::move(handler));
}

void MotionManager::stopDeviceMotionUpdates() { motion_->stop(); }
bool MotionManager::isDeviceMotionActive() const { return motion_->active(); }
std::optional<DeviceMotion> MotionManager::deviceMotion() const { return motion_->latest(); }

void MotionManager::startAccelerometerUpdates() {
    if (isAccelerometerAvailable()) accelerometer_->start(nullptr, {}, {});
}

void MotionManager::startAccelerometerUpdates(Executor executor, AccelerometerHandler handler) {
    // Availability matters only at the start; withdrawing it later does not stop a running stream.
    if (isAccelerometerAvailable()) accelerometer_->start(&timerLoop_, std::move(executor), std::move(handler));
}

void MotionManager::stopAccelerometerUpdates() { accelerometer_->stop(); }
bool MotionManager::isAccelerometerActive() const { return accelerometer_->active(); }
std::optional<AccelerometerData> MotionManager::accelerometerData() const { return accelerometer_->latest(); }

} // namespace pf
