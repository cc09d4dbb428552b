#pragma once
// Catches the hardware volume buttons as up, down and mute events while keeping the phone's
// volume where it was when catching started: each change of the output volume is a press
// (above the held volume up, below it down), after which the volume is put back and the
// watcher stops listening for 0.1 s so that the reset is not taken for a press. A second
// down press within 0.2 s of the first is mute; a third within 0.2 s is nothing. Starting at
// full (or zero) volume, the watcher holds 0.95 (0.05) instead, and puts 1.0 (0.0) back when
// it stops.
//
// No screen of the app makes one: the app's buttons are VolumeButtonHandler's. Start and
// stop throw pf::Exception when called off the main thread. Main thread only; delayed
// calls and the listener hold it weakly.

#include <functional>
#include <memory>
#include <optional>

#include "platform/device/AudioSession.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/NotificationCenter.h"

namespace trevlin {

class VolumeButtonWatcher final : public std::enable_shared_from_this<VolumeButtonWatcher> {
public:
    using Block = std::function<void()>;
    static constexpr float kHeldBelowFull = 0.95f;
    static constexpr float kHeldAboveZero = 0.05f;
    static constexpr pf::TimeInterval kListenAgainDelay = 0.1;
    static constexpr pf::TimeInterval kMuteInterval = 0.2;
    static constexpr const char* kMainThreadOnly = "This must be called from the main thread";

    explicit VolumeButtonWatcher(pf::AudioSession& session = pf::AudioSession::sharedInstance());
    ~VolumeButtonWatcher();
    VolumeButtonWatcher(const VolumeButtonWatcher&) = delete;
    VolumeButtonWatcher& operator=(const VolumeButtonWatcher&) = delete;

    void setUpBlock(Block block) { upBlock_ = std::move(block); }
    void setDownBlock(Block block) { downBlock_ = std::move(block); }
    void setMuteBlock(Block block) { muteBlock_ = std::move(block); }

    void startStealingVolumeButtonEvents();
    void stopStealingVolumeButtonEvents();
    void suspendStealingVolumeButtonEvents();
    void resumeStealingVolumeButtonEvents();
    bool isStealingVolumeButtons() const { return isStealing_; }
    bool suspended() const { return suspended_; }
    float launchVolume() const { return launchVolume_; }
    bool isAudioPlaying() const { return session_.isOtherAudioPlaying(); }

private:
    void stop();
    void initializeVolumeButtonStealer();
    void removeListener();
    void volumeChanged(float volume);
    void volumeUp();
    void volumeDown();
    void resetVolume();

    pf::AudioSession& session_;
    Block upBlock_;
    Block downBlock_;
    Block muteBlock_;
    float launchVolume_ = 0;
    bool hadToLowerVolume_ = false;
    bool hadToRaiseVolume_ = false;
    bool suspended_ = false;
    bool isStealing_ = false;
    std::optional<pf::TimeInterval> lastVolDown_;
    int downHoldCount_ = 0;
    std::optional<pf::NotificationCenter::ObserverToken> listener_;
};

} // namespace trevlin
