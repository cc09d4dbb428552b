#pragma once
// The app's audio session: its category, whether it is active, whether other audio plays,
// and the system output volume. Linux plays nothing on its behalf: the session keeps what
// the app asked for, in order, for tests to read back, and the app's input driver (or a
// test) plays the outside world through the simulate calls.
//
// Notifications go to the default NotificationCenter with the session as object,
// synchronously on the calling thread: kOutputVolumeDidChangeNotification when the
// volume really changes (userInfo "old" and "new", reals), kInterruptionNotification
// when an interruption begins or ends (userInfo kInterruptionTypeKey: 1 began, 0 ended;
// an interruption that begins deactivates the session). All calls are thread-safe.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/values/Error.h"

namespace pf {

class AudioSession final {
public:
    static constexpr const char* kCategoryAmbient = "AVAudioSessionCategoryAmbient";
    static constexpr const char* kCategorySoloAmbient = "AVAudioSessionCategorySoloAmbient";
    static constexpr const char* kCategoryPlayback = "AVAudioSessionCategoryPlayback";
    static constexpr const char* kCategoryRecord = "AVAudioSessionCategoryRecord";
    static constexpr const char* kCategoryPlayAndRecord = "AVAudioSessionCategoryPlayAndRecord";

    static constexpr const char* kInterruptionNotification = "AVAudioSessionInterruptionNotification";
    static constexpr const char* kInterruptionTypeKey = "AVAudioSessionInterruptionTypeKey";
    static constexpr const char* kOutputVolumeDidChangeNotification = "pf.AudioSessionOutputVolumeDidChange";
    // Errors: an unknown category is refused with code -50 (a bad parameter).
    static constexpr const char* kErrorDomain = "NSOSStatusErrorDomain";
    static constexpr int kBadParameterError = -50;

    static AudioSession& sharedInstance();

    AudioSession() = default;
    AudioSession(const AudioSession&) = delete;
    AudioSession& operator=(const AudioSession&) = delete;

    std::string category() const;  // kCategorySoloAmbient until set
    bool setCategory(const std::string& category, Error* error = nullptr);
    bool isActive() const;
    bool setActive(bool active, Error* error = nullptr);
    bool isOtherAudioPlaying() const;
    float outputVolume() const;  // 0 to 1, starts at 0.5

    // What the app asked, oldest first: "category <name>", "active 1", "active 0".
    std::vector<std::string> requests() const;

    // The outside world: another app's audio, the volume buttons or a volume slider, a call.
    void simulateOtherAudioPlaying(bool playing);
    // Clamped to 0...1.
    void simulateOutputVolume(float volume);
    // One press of a hardware volume button: the volume moves one step (clamped; at an end
    // the press changes nothing).
    static constexpr float kVolumeButtonStep = 1.0f / 16;
    void simulateVolumeButton(bool up);

    // The app setting the system output volume (the media player's volume); clamped, and
    // posted like an outside change.
    void setOutputVolume(float volume);
    void simulateInterruption(bool began);

private:
    void changeOutputVolume(const std::function<float(float)>& next);

    mutable std::mutex mutex_;
    std::string category_ = kCategorySoloAmbient;
    bool active_ = false;
    bool otherAudioPlaying_ = false;
    float outputVolume_ = 0.5f;
    std::vector<std::string> requests_;
};

} // namespace pf
