#pragma once
// The idle screen's indicator light: pulses activeLightImage() for as long as the view
// lives (fade in over 1.5 s, fade out to kDimAlpha over 1.0 s, rest 1.2 s, again), and tells
// its controller to leave idle mode when touched.
//
// The controller is not owned (weak); the pulse holds the view weakly, so it stops when the
// view goes. The light's picture is the owner's to set. Main thread only.

#include <memory>

#include "platform/dispatch/Clock.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/View.h"

namespace trevlin {

// Whoever shows the screen saver: told when a touch ends the idle mode.
class ScreenSaverViewController {
public:
    virtual ~ScreenSaverViewController() = default;
    virtual void setIdleMode(bool idle) = 0;
};

class ScreenSaverView final : public pf::View {
public:
    static constexpr pf::TimeInterval kFadeInDuration = 1.5;
    static constexpr pf::TimeInterval kFadeOutDuration = 1.0;
    static constexpr pf::TimeInterval kRestDuration = 1.2;
    static constexpr double kDimAlpha = 0.05;

    // The light fills the view; the pulse starts at once.
    static std::shared_ptr<ScreenSaverView> create(pf::Rect frame);

    const std::shared_ptr<pf::ImageView>& activeLightImage() const { return activeLightImage_; }
    std::shared_ptr<ScreenSaverViewController> viewController() const { return viewController_.lock(); }
    void setViewController(std::weak_ptr<ScreenSaverViewController> controller) {
        viewController_ = std::move(controller);
    }

    // The pulse's steps: fade in, then fade out, then (after the rest) start over.
    void animationLoop();
    void animationLoop2();
    void animationLoop3();

    void touchesBegan(const pf::TouchSet& touches, const pf::Event& event) override;

private:
    struct Key {
        explicit Key() = default;
    };

public:
    ScreenSaverView(Key, pf::Rect frame);

private:
    // Fades the light to `alpha`, then runs `next` if the view still lives.
    void fadeLight(pf::TimeInterval duration, double alpha, void (ScreenSaverView::*next)());
    // The pause with the light dim before the pulse starts over.
    void rest();

    const std::shared_ptr<pf::ImageView> activeLightImage_;
    std::weak_ptr<ScreenSaverViewController> viewController_;
};

} // namespace trevlin
