#include "quill/QuillStylusMotionManager.h"

#include "platform/dispatch/Clock.h"
#include "quill/QuillStylus.h"

namespace quill {

void QuillStylusMotionManager::setStylus(std::shared_ptr<QuillStylus> stylus) {
    if (stylus) stylus->setMotionDelegate(weak_from_this());
    std::lock_guard lock(mutex_);
    stylus_ = std::move(stylus);
}

std::shared_ptr<QuillStylus> QuillStylusMotionManager::stylus() const {
    std::lock_guard lock(mutex_);
    return stylus_;
}

bool QuillStylusMotionManager::isAccelerometerAvailable() const {
    const auto pen = stylus();
    return pen && pen->modelInfo().hasAnAccelerometer;
}

bool QuillStylusMotionManager::isAccelerometerActive() const {
    if (!isAccelerometerAvailable()) return false;
    std::lock_guard lock(mutex_);
    return accelerometerUpdateQueue_ && accelerometerUpdateHandler_;
}

void QuillStylusMotionManager::startAccelerometerUpdatesToQueue(pf::Executor queue, Handler handler) {
    std::lock_guard lock(mutex_);
    accelerometerUpdateQueue_ = std::move(queue);
    accelerometerUpdateHandler_ = std::move(handler);
}

void QuillStylusMotionManager::stopAccelerometerUpdates() {
    std::lock_guard lock(mutex_);
    accelerometerUpdateQueue_ = nullptr;
    accelerometerUpdateHandler_ = nullptr;
}

double QuillStylusMotionManager::accelerometerUpdateInterval() const {
    std::lock_guard lock(mutex_);
    return accelerometerUpdateInterval_;
}

void QuillStylusMotionManager::setAccelerometerUpdateInterval(double seconds) {
    std::lock_guard lock(mutex_);
    accelerometerUpdateInterval_ = seconds;
}

std::optional<QuillStylusAccelerometerData> QuillStylusMotionManager::accelerometerData() const {
    std::lock_guard lock(mutex_);
    return accelerometerData_;
}

void QuillStylusMotionManager::quillStylusAccelerometerUpdate(QuillStylus& pen, float x, float y, float z) {
    const double now = pf::Clock::timeIntervalSinceReferenceDate();
    // Throttled on uptime: a wall clock set back would hold deliveries off for as long.
    const double uptime = pf::Clock::uptime();
    pf::Executor queue;
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        // A pen given up for another still streams until its goodbye is through: its readings
        // are not the new pen's.
        if (&pen != stylus_.get()) return;
        accelerometerData_ = QuillStylusAccelerometerData{now, {x, y, z}};
        // The next delivery is due an interval after the last one, not after the last reading:
        // readings coming faster than the interval would otherwise hold it off for good.
        if (accelerometerUpdateQueue_ && accelerometerUpdateHandler_ && uptime >= nextUpdateInterval_) {
            queue = accelerometerUpdateQueue_;
            handler = accelerometerUpdateHandler_;
            nextUpdateInterval_ = uptime + accelerometerUpdateInterval_;
        }
    }
    if (!queue) return;
    // The handler gets the reading current when it runs, which may be newer than this one.
    queue([weak = weak_from_this(), handler = std::move(handler)] {
        const auto self = weak.lock();
        if (!self) return;
        if (const auto data = self->accelerometerData()) handler(*data, std::nullopt);
    });
}

}  // namespace quill
