/*
 * Creates a diagnostic object that owns an open file descriptor, a background-priority queue, a
 * repeating timer and a set of notification observers. A notification passes from its observer
 * block to the queue, where its name is logged, while the timer logs a line of its own.
 * Construction takes two steps: the constructor prepares the timer, and the factory then registers
 * the observers and resumes it.
 */
#include "Faultline/FLTracer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/device/Device.h"
#include "platform/ui/Application.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/Window.h"
#include "platform/values/Log.h"

namespace faultline {

const std::vector<const char*>& FLTracer::notificationNames() {
    static const std::vector<const char*> names{
        pf::Device::kOrientationDidChangeNotification,
        pf::Device::kBatteryStateDidChangeNotification,
        pf::Device::kBatteryLevelDidChangeNotification,
        pf::Device::kProximityStateDidChangeNotification,
        pf::kApplicationDidEnterBackgroundNotification,
        pf::kApplicationDidEnterBackgroundNotification,
        pf::kApplicationWillEnterForegroundNotification,
        pf::kApplicationDidFinishLaunchingNotification,
        pf::kApplicationDidBecomeActiveNotification,
        pf::kApplicationWillResignActiveNotification,
        pf::kApplicationDidReceiveMemoryWarningNotification,
        pf::kApplicationWillTerminateNotification,
        pf::kApplicationWillChangeStatusBarOrientationNotification,
        pf::kApplicationDidChangeStatusBarOrientationNotification,
        "UIApplicationWillChangeStatusBarFrameNotification",
        "UIApplicationDidChangeStatusBarFrameNotification",
        pf::kWindowDidBecomeKeyNotification,
        pf::kKeyboardWillShowNotification,
        pf::kKeyboardDidShowNotification,
        pf::kKeyboardWillHideNotification,
        pf::kKeyboardDidHideNotification,
    };
    return names;
}

std::shared_ptr<FLTracer> FLTracer::create(const std::string& path) {
    // The mode given here applies only when the call creates the file. An existing one is emptied
    // but keeps its permissions, so they are set again below.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    // A file left by an earlier build may be readable by others.
    if (::fchmod(fd, 0600) != 0) {
        ::close(fd);
        // No tracer owns the descriptor yet, so it is closed by hand; from construction on, the
        // destructor closes it.
        return nullptr;
    }
    auto tracer = std::make_shared<FLTracer>(Key{}, fd);
    auto& center = pf::NotificationCenter::defaultCenter();
    for (const char* name : notificationNames()) {
        // Registered here and not in the constructor, because weak_from_this() is empty until a
        // shared_ptr owns the object. The capture is weak since the tracer holds these observers
        // until its destructor: a strong one could keep it alive for good.
        tracer->observers_.push_back(center.addObserver(
            name, nullptr, [weak = tracer->weak_from_this()](const pf::Notification& notification) {
                auto self = weak.lock();
                if (!self) return;
                // The strong reference keeps the tracer alive until the queued log line has run.
                self->queue_->async([self, notification] { self->handleNotification(notification); });
            }));
    }
    tracer->timer_->resume();
    return tracer;
}

FLTracer::FLTracer(Key, int fd)
    : fd_(fd),
      queue_(pf::DispatchQueue::create(kQueueLabel, pf::DispatchQueue::getGlobalQueue(pf::DispatchPriority::Background))),
      timer_(pf::DispatchSource::makeTimerSource(queue_)) {
    // The handler is a static function, so the timer holds no reference to the tracer.
    timer_->setEventHandler(&FLTracer::sample);
    timer_->setTimer(0, kSampleInterval);
}

FLTracer::~FLTracer() {
    for (const auto& token : observers_) pf::NotificationCenter::defaultCenter().removeObserver(token);
    timer_->cancel();
    ::close(fd_);
}

void FLTracer::handleNotification(const pf::Notification& notification) {
    pf::Log::write(pf::LogLevel::Debug, "[Faultline] Tracer: " + notification.name);
}

void FLTracer::sample() { pf::Log::write(pf::LogLevel::Debug, "[Faultline] Tracer: sampling"); }

} // namespace faultline
