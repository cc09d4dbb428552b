/*
 * Turns presses of the volume buttons into calls on the protocol handler, and volume changes into
 * a short-lived indicator. Presses arrive through two blocks given to a VolumeButtonHandler and
 * meet in sendVolumeControl(), which offers up and down to the host first. gotAudioVolumeChange()
 * creates or reuses the indicator and restarts a named timer; when that runs out,
 * volumeChangeTimeout() fades the view and removeVolumeView() drops it.
 */
#include "Classes/shell/HardwareVolumeControls.h"

#include "Classes/connection/CorvaneProtocolHandler.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/ui/Animator.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"

namespace trevlin {

namespace {

constexpr const char* kCallTimeout = "volumeChangeTimeout";

} // namespace

// The object must live in a shared_ptr: the button blocks and the timer are built on
// weak_from_this().
std::shared_ptr<HardwareVolumeControls> HardwareVolumeControls::create(std::weak_ptr<VolumeHost> host,
                                                                       std::weak_ptr<CorvaneProtocolHandler> handler,
                                                                       pf::AudioSession& session) {
    return std::make_shared<HardwareVolumeControls>(Key{}, std::move(host), std::move(handler), session);
}

HardwareVolumeControls::HardwareVolumeControls(Key, std::weak_ptr<VolumeHost> host,
                                               std::weak_ptr<CorvaneProtocolHandler> handler, pf::AudioSession& session)
    : host_(std::move(host)), handler_(std::move(handler)), session_(session) {}

HardwareVolumeControls::~HardwareVolumeControls() {
    pf::RunLoop::main().cancelPerforms(this);
    if (indicator_ && indicator_->isViewLoaded()) indicator_->view()->removeFromSuperview();
}

void HardwareVolumeControls::enableHardwareVolumeControls() {
    if (isAudioPlaying() || volumeButtonHandler_) return;
    // This object owns the button handler, so a strong pointer inside its blocks would keep both
    // alive in a cycle.
    const std::weak_ptr<HardwareVolumeControls> weak = weak_from_this();
    volumeButtonHandler_ = VolumeButtonHandler::volumeButtonHandlerWithUpBlock(
        [weak] {
            if (const auto self = weak.lock()) self->sendVolumeControl("UP");
        },
        [weak] {
            if (const auto self = weak.lock()) self->sendVolumeControl("DOWN");
        },
        session_);
}

void HardwareVolumeControls::disableHardwareVolumeControls() {
    if (!volumeButtonHandler_) return;
    // The blocks are emptied before the reset because volumeButtonHandler() hands out the shared
    // pointer: another holder could keep the handler alive, and its presses must no longer arrive
    // here.
    volumeButtonHandler_->setUpBlock({});
    volumeButtonHandler_->setDownBlock({});
    volumeButtonHandler_.reset();
}

void HardwareVolumeControls::sendVolumeControl(const std::string& control) {
    const auto handler = handler_.lock();
    if (!handler) return;
    const auto host = host_.lock();
    if (control == "UP") {
        // A press the host takes as a slide step ends here: no volume key goes out and no
        // indicator shows.
        if (host && host->sendPresentationAdvance(true)) return;
        handler->sendVolUp();
    } else if (control == "DOWN") {
        if (host && host->sendPresentationAdvance(false)) return;
        handler->sendVolDown();
    } else if (control == "MUTE") {
        handler->sendVolMute();
    } else {
        return;
    }
    if (handler->hasAudioVolumeService()) gotAudioVolumeChange();
}

void HardwareVolumeControls::gotAudioVolumeChange() {
    const auto handler = handler_.lock();
    if (!handler) return;
    // One fading out is on its way out: a new one takes its place.
    if (indicator_ && indicator_->view()->alpha() == 0) removeVolumeView();
    if (!indicator_) {
        const auto host = host_.lock();
        const auto parent = host ? host->volumeIndicatorParent() : nullptr;
        if (!parent) return;
        indicator_ = std::make_shared<VolumeIndicatorViewController>();
        const auto view = indicator_->view();
        auto frame = view->frame();
        // Centred in the parent, but placed down by a share of the screen's height: a 100-wide
        // view in a 320-wide parent gets x = 110, and a 480-high screen gives y = 86.4.
        frame.origin = {(parent->bounds().width() - frame.width()) / 2,
                        kIndicatorTopShare * pf::Screen::main().bounds().height()};
        view->setFrame(frame);
        view->layer().cornerRadius = kIndicatorCornerRadius;
        // Fades in: the end state at once, the animation only takes its time.
        view->setAlpha(1);
        pf::Application::shared().animator().schedule(0, kIndicatorFade, {});
        parent->addSubview(view);
    }
    indicator_->setProgress(handler->audioVolume());
    // Restarts the wait, so changes at 0 s and 1 s lead to one timeout, at 2.2 s.
    pf::RunLoop::main().cancelPerforms(this, kCallTimeout);
    pf::RunLoop::main().performAfter(kIndicatorTime, weak_from_this(), kCallTimeout, [this] { volumeChangeTimeout(); });
}

void HardwareVolumeControls::volumeChangeTimeout() {
    if (!indicator_) return;
    // Zero alpha also marks the indicator as fading for gotAudioVolumeChange().
    indicator_->view()->setAlpha(0);
    const std::weak_ptr<HardwareVolumeControls> weak = weak_from_this();
    const std::weak_ptr<VolumeIndicatorViewController> fading = indicator_;
    pf::Application::shared().animator().schedule(0, kIndicatorFade, [weak, fading](bool) {
        const auto self = weak.lock();
        // A change during the fade may have put a new indicator in place; the comparison keeps the
        // old fade's completion from removing it.
        if (self && self->indicator_ && self->indicator_ == fading.lock()) self->removeVolumeView();
    });
}

// The view goes with its controller: nothing of it stays in the hub.
void HardwareVolumeControls::removeVolumeView() {
    // Callers check that indicator_ is set before coming here.
    indicator_->view()->removeFromSuperview();
    indicator_.reset();
}

} // namespace trevlin
