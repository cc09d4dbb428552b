#pragma once
// The phone's volume buttons working the computer, and the volume indicator. While enabled
// (the hub enables it with UseHardwareVolumeOn, in front), a VolumeButtonHandler turns each
// press into "UP" or "DOWN": a slide step when a presentation remote is on screen, else the
// computer's volume key. Nothing is captured while other audio plays on the phone (its
// buttons are the user's then). Once the server reports volumes, each change shows the
// indicator with the reported volume; it fades 1.2 s after the last one.
//
// Owned by the hub (through VolumeSurface); the host and the handler are held weakly.
// Main thread only.

#include <memory>
#include <string>

#include "Classes/shell/VolumeButtonHandler.h"
#include "Classes/shell/VolumeIndicatorViewController.h"
#include "Classes/shell/VolumeSurface.h"
#include "platform/device/AudioSession.h"
#include "platform/dispatch/Clock.h"

namespace trevlin {

class CorvaneProtocolHandler;

class HardwareVolumeControls final : public VolumeSurface,
                                     public std::enable_shared_from_this<HardwareVolumeControls> {
    struct Key {};

public:
    static constexpr pf::TimeInterval kIndicatorTime = 1.2;
    static constexpr pf::TimeInterval kIndicatorFade = 0.2;
    static constexpr double kIndicatorTopShare = 0.18;
    static constexpr double kIndicatorCornerRadius = 5;

    static std::shared_ptr<HardwareVolumeControls> create(std::weak_ptr<VolumeHost> host,
                                                          std::weak_ptr<CorvaneProtocolHandler> handler,
                                                          pf::AudioSession& session = pf::AudioSession::sharedInstance());
    HardwareVolumeControls(Key, std::weak_ptr<VolumeHost> host, std::weak_ptr<CorvaneProtocolHandler> handler,
                           pf::AudioSession& session);
    ~HardwareVolumeControls() override;

    void enableHardwareVolumeControls();
    void disableHardwareVolumeControls();
    bool isHardwareVolumeControlsEnabled() const { return volumeButtonHandler_ != nullptr; }
    // "UP", "DOWN" or "MUTE"; any other text does nothing.
    void sendVolumeControl(const std::string& control);
    bool isAudioPlaying() const { return session_.isOtherAudioPlaying(); }

    // The indicator while it is shown, else null.
    const std::shared_ptr<VolumeIndicatorViewController>& volumeIndicatorViewController() const { return indicator_; }
    const std::shared_ptr<VolumeButtonHandler>& volumeButtonHandler() const { return volumeButtonHandler_; }

    // --- VolumeSurface
    bool isCapturing() const override { return isHardwareVolumeControlsEnabled(); }
    void startCapture() override { enableHardwareVolumeControls(); }
    void stopCapture() override { disableHardwareVolumeControls(); }
    void gotAudioVolumeChange() override;

private:
    void volumeChangeTimeout();
    void removeVolumeView();

    const std::weak_ptr<VolumeHost> host_;
    const std::weak_ptr<CorvaneProtocolHandler> handler_;
    pf::AudioSession& session_;
    std::shared_ptr<VolumeButtonHandler> volumeButtonHandler_;
    std::shared_ptr<VolumeIndicatorViewController> indicator_;
};

} // namespace trevlin
