#pragma once
// Turns the phone's hardware volume buttons into up and down events: it watches the audio
// session's output volume and, after each press, puts the volume back where it holds it.
// That held volume is the volume 0.1 s after start, kept just inside the ends (0.00001 to
// 0.99999) so that a press in either direction always changes the volume; presses before
// it is known are let through untouched.
//
// The session is set to the ambient category and activated, and activated again when an
// interruption ends; errors are only logged. Volume reports may come from any thread: they
// are handed to the main queue, where the blocks run. Held by the hardware volume controls
// (shared_ptr); delayed calls and observers hold it weakly. Main thread only otherwise.

#include <functional>
#include <memory>
#include <optional>

#include "platform/device/AudioSession.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/NotificationCenter.h"

namespace trevlin {

class VolumeButtonHandler final : public std::enable_shared_from_this<VolumeButtonHandler> {
    struct Key {};

public:
    using Block = std::function<void()>;
    static constexpr pf::TimeInterval kInitialVolumeDelay = 0.100000001;
    static constexpr float kHighestHeldVolume = 0.99999f;
    static constexpr float kLowestHeldVolume = 0.00001f;

    static std::shared_ptr<VolumeButtonHandler> volumeButtonHandlerWithUpBlock(
        Block up, Block down, pf::AudioSession& session = pf::AudioSession::sharedInstance());
    VolumeButtonHandler(Key, pf::AudioSession& session);
    ~VolumeButtonHandler();
    VolumeButtonHandler(const VolumeButtonHandler&) = delete;
    VolumeButtonHandler& operator=(const VolumeButtonHandler&) = delete;

    void setUpBlock(Block block) { upBlock_ = std::move(block); }
    void setDownBlock(Block block) { downBlock_ = std::move(block); }
    // The volume it puts back after each press; nothing until it is known.
    std::optional<float> initialVolume() const { return initialVolume_; }

private:
    void setupSession();
    void setInitialVolume();
    void volumeChanged(float oldVolume, float newVolume);
    void audioSessionInterrupted(int type);

    pf::AudioSession& session_;
    Block upBlock_;
    Block downBlock_;
    std::optional<float> initialVolume_;
    std::vector<pf::NotificationCenter::ObserverToken> observers_;
};

} // namespace trevlin
