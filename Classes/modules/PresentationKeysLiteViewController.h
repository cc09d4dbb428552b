#pragma once
// The simple presentation remote: start/stop (its title doubles as the slide counter),
// next, previous, the current slide's title over the upper screen, and a star that switches
// to the full remote. The first slide change of a show asks for the slide list, which
// brings the titles.
//
// Created by the module holder (host, held weakly), which makes it the handler's
// presentation delegate and calls deactivateView() before releasing it; the handler is held
// weakly. The title label on the key window is owned here. Main thread only.

#include <memory>
#include <optional>
#include <string>

#include "Classes/connection/PresentationDelegate.h"
#include "Classes/modules/PresentationKeysViewController.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/ViewController.h"

namespace trevlin {

class PresentationKeysLiteViewController final : public pf::ViewController, public PresentationDelegate {
    struct Key {};

public:
    static std::shared_ptr<PresentationKeysLiteViewController> create(std::weak_ptr<PresentationRemoteHost> host,
                                                                      std::weak_ptr<CorvaneProtocolHandler> handler);
    PresentationKeysLiteViewController(Key, std::weak_ptr<PresentationRemoteHost> host,
                                       std::weak_ptr<CorvaneProtocolHandler> handler);

    void deactivateView();
    bool noRelease() const { return false; }

    // --- PresentationDelegate
    void notifyPresentationSlideChange(int index, int count, const std::optional<std::string>& notes) override;
    void gotPresentationSlideList() override;

    void buttonStartStop();
    void buttonNext();
    void buttonPrevious();
    void buttonPro();

    bool isPlaying() const { return isPlaying_; }
    std::string startTitle() const { return buttonStart_->currentTitle(); }
    std::string slideTitle() const { return slideTitleLabel_->text(); }
    bool titleOnScreen() const { return slideTitleLabel_->superview() != nullptr; }

    void loadView() override;

private:
    std::shared_ptr<pf::Button> makeButton(const char* label, void (PresentationKeysLiteViewController::*action)());

    const std::weak_ptr<PresentationRemoteHost> host_;
    const std::weak_ptr<CorvaneProtocolHandler> handler_;
    bool isPlaying_ = false;
    int currentSlideIndex_ = 0;
    std::shared_ptr<pf::Label> slideTitleLabel_;
    std::shared_ptr<pf::Button> buttonStart_;
    std::shared_ptr<pf::Button> buttonStar_;
};

} // namespace trevlin
