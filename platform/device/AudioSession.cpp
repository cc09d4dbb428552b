/*
 * Models an audio session as a few values under one mutex. The app's accepted category and
 * activation calls change the state and are logged, while the simulate calls change it unlogged.
 * Volume changes all pass through changeOutputVolume(), which clamps them and drops those without
 * effect. Notifications are posted after the lock is released, because observers run on the same
 * thread and may call back into the session.
 */
#include "platform/device/AudioSession.h"

#include <algorithm>

#include "platform/dispatch/NotificationCenter.h"

namespace pf {

AudioSession& AudioSession::sharedInstance() {
    static AudioSession session;
    return session;
}

std::string AudioSession::category() const {
    std::lock_guard lock(mutex_);
    return category_;
}

bool AudioSession::setCategory(const std::string& category, Error* error) {
    // Held as std::string so that find compares text and not pointers.
    static const std::string kKnown[] = {kCategoryAmbient, kCategorySoloAmbient, kCategoryPlayback, kCategoryRecord,
                                         kCategoryPlayAndRecord};
    if (std::find(std::begin(kKnown), std::end(kKnown), category) == std::end(kKnown)) {
        if (error) {
            *error = Error(kErrorDomain, kBadParameterError,
                           {{Error::kLocalizedDescriptionKey, "unknown audio session category \"" + category + "\""}});
        }
        // A refused category leaves the current one in place and is not logged.
        return false;
    }
    std::lock_guard lock(mutex_);
    category_ = category;
    requests_.push_back("category " + category);
    return true;
}

bool AudioSession::isActive() const {
    std::lock_guard lock(mutex_);
    return active_;
}

bool AudioSession::setActive(bool active, Error*) {
    std::lock_guard lock(mutex_);
    active_ = active;
    // Logged even when the state does not change, so two equal calls give two entries.
    requests_.push_back(active ? "active 1" : "active 0");
    return true;
}

bool AudioSession::isOtherAudioPlaying() const {
    std::lock_guard lock(mutex_);
    return otherAudioPlaying_;
}

float AudioSession::outputVolume() const {
    std::lock_guard lock(mutex_);
    return outputVolume_;
}

std::vector<std::string> AudioSession::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void AudioSession::simulateOtherAudioPlaying(bool playing) {
    std::lock_guard lock(mutex_);
    otherAudioPlaying_ = playing;
}

void AudioSession::simulateOutputVolume(float volume) { changeOutputVolume([volume](float) { return volume; }); }

void AudioSession::simulateVolumeButton(bool up) {
    // The step is added to the value read under the lock: from 0.5, one press up gives 0.5625.
    changeOutputVolume([up](float old) { return old + (up ? kVolumeButtonStep : -kVolumeButtonStep); });
}

void AudioSession::setOutputVolume(float volume) { simulateOutputVolume(volume); }

// The new volume is worked out under the lock, so two presses on two threads are two steps.
void AudioSession::changeOutputVolume(const std::function<float(float)>& next) {
    float old;
    float volume;
    {
        std::lock_guard lock(mutex_);
        old = outputVolume_;
        // `next` runs with the mutex held and must not call the session, or it would deadlock. A
        // press up at 1.0 gives 1.0625, is clamped back to 1.0 and returns without a notification.
        volume = std::clamp(next(old), 0.0f, 1.0f);
        if (old == volume) return;
        outputVolume_ = volume;
    }
    NotificationCenter::defaultCenter().post(kOutputVolumeDidChangeNotification, this,
                                             Dictionary{{"old", double(old)}, {"new", double(volume)}});
}

void AudioSession::simulateInterruption(bool began) {
    // Deactivated before posting, so observers of the beginning already see isActive() false. The
    // end does not reactivate the session; that takes a setActive(true).
    if (began) {
        std::lock_guard lock(mutex_);
        active_ = false;
    }
    NotificationCenter::defaultCenter().post(kInterruptionNotification, this,
                                             Dictionary{{kInterruptionTypeKey, began ? 1 : 0}});
}

} // namespace pf
