/*
 * Judges each change of the output volume against a held volume and treats it as a press. Starting
 * activates the session, picks the held volume and adds a listener. A press removes the listener,
 * writes the held volume back, schedules listening again and then runs a block. Suspending is a
 * stop that remembers to start again.
 */
#include "Classes/shell/VolumeButtonWatcher.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/values/Exception.h"
#include "platform/values/Log.h"

namespace trevlin {

namespace {

constexpr const char* kCallListen = "initializeVolumeButtonStealer";

void requireMainThread() {
    if (!pf::RunLoop::isMainThread()) {
        throw pf::Exception(pf::kInternalInconsistencyException, VolumeButtonWatcher::kMainThreadOnly);
    }
}

} // namespace

VolumeButtonWatcher::VolumeButtonWatcher(pf::AudioSession& session) : session_(session) {}

VolumeButtonWatcher::~VolumeButtonWatcher() {
    suspended_ = false;
    // Goes to stop() and not to the public call, whose thread check can throw: an exception
    // leaving a destructor ends the program.
    stop();
    pf::RunLoop::main().cancelPerforms(this);
}

void VolumeButtonWatcher::startStealingVolumeButtonEvents() {
    requireMainThread();
    // A second start must not read the volume again: it may be the held one by now, and the note
    // that 1.0 or 0.0 has to be restored would be lost.
    if (isStealing_) return;
    pf::logf(pf::LogLevel::Info, "** startStealingVolumeButtonEvents");
    isStealing_ = true;
    pf::Error error;
    if (!session_.setActive(true, &error)) {
        pf::logf(pf::LogLevel::Error, "volume watcher: audio session: %s", error.localizedDescription().c_str());
    }
    launchVolume_ = session_.outputVolume();
    hadToLowerVolume_ = launchVolume_ == 1.0f;
    hadToRaiseVolume_ = launchVolume_ == 0.0f;
    if (hadToLowerVolume_ || hadToRaiseVolume_) {
        // Held a little inside the range, so that both buttons change the volume.
        const std::weak_ptr<VolumeButtonWatcher> weak = weak_from_this();
        const float held = hadToLowerVolume_ ? kHeldBelowFull : kHeldAboveZero;
        pf::DispatchQueue::main()->async([weak, held] {
            if (const auto self = weak.lock()) self->launchVolume_ = held;
        });
    }
    initializeVolumeButtonStealer();
}

void VolumeButtonWatcher::stopStealingVolumeButtonEvents() {
    requireMainThread();
    stop();
}

void VolumeButtonWatcher::stop() {
    if (!isStealing_) return;
    pf::logf(pf::LogLevel::Info, "** stopStealingVolumeButtonEvents");
    // A press just before may have left a delayed call waiting, which would add the listener again
    // after the stop.
    pf::RunLoop::main().cancelPerforms(this, kCallListen);
    // Removed before the volume is restored, so that the restoring is not taken for a press.
    removeListener();
    if (hadToLowerVolume_) session_.setOutputVolume(1.0f);
    if (hadToRaiseVolume_) session_.setOutputVolume(0.0f);
    session_.setActive(false);
    isStealing_ = false;
}

void VolumeButtonWatcher::suspendStealingVolumeButtonEvents() {
    if (!isStealing_) return;
    suspended_ = true;
    stopStealingVolumeButtonEvents();
}

void VolumeButtonWatcher::resumeStealingVolumeButtonEvents() {
    if (!suspended_) return;
    startStealingVolumeButtonEvents();
    // Cleared only after the start returns: a start that throws off the main thread leaves the
    // watcher suspended.
    suspended_ = false;
}

void VolumeButtonWatcher::initializeVolumeButtonStealer() {
    // Both a start and the delayed call come here, and with two listeners one press would count
    // twice.
    if (listener_) return;
    const std::weak_ptr<VolumeButtonWatcher> weak = weak_from_this();
    listener_ = pf::NotificationCenter::defaultCenter().addObserver(
        pf::AudioSession::kOutputVolumeDidChangeNotification, &session_, [weak](const pf::Notification& note) {
            if (const auto self = weak.lock()) self->volumeChanged(static_cast<float>(note.userInfo["new"].realValue()));
        });
}

void VolumeButtonWatcher::removeListener() {
    if (!listener_) return;
    pf::NotificationCenter::defaultCenter().removeObserver(*listener_);
    listener_.reset();
}

void VolumeButtonWatcher::volumeChanged(float volume) {
    if (volume > launchVolume_) volumeUp();
    else if (volume < launchVolume_) volumeDown();
}

// The listener goes while the volume is put back, and returns a moment later.
void VolumeButtonWatcher::resetVolume() {
    removeListener();
    session_.setOutputVolume(launchVolume_);
    pf::RunLoop::main().performAfter(kListenAgainDelay, weak_from_this(), kCallListen,
                                     [this] { initializeVolumeButtonStealer(); });
}

void VolumeButtonWatcher::volumeUp() {
    // Reset first: a block that stops the watcher then finds the delayed listening scheduled and
    // cancels it. The other way round, listening would begin again after the stop.
    resetVolume();
    if (upBlock_) upBlock_();
}

void VolumeButtonWatcher::volumeDown() {
    resetVolume();
    const pf::TimeInterval now = pf::Clock::uptime();
    // The gap is measured from the last down press, not from the first of the row. Presses at
    // 10.00, 10.15 and 10.30 s give counts 0, 1 and 2, so down, mute and nothing; one at 10.60 s
    // starts again at 0.
    downHoldCount_ = lastVolDown_ && now - *lastVolDown_ <= kMuteInterval ? downHoldCount_ + 1 : 0;
    lastVolDown_ = now;
    if (downHoldCount_ == 0) {
        if (downBlock_) downBlock_();
    } else if (downHoldCount_ == 1) {
        if (muteBlock_) muteBlock_();
    }
}

} // namespace trevlin
