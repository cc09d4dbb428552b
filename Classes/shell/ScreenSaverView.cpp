/*
 * Runs an endless brightness pulse on one image view and reports touches to a controller. Each
 * step starts the next from its completion: the fade in leads to the fade out, that to a rest, and
 * a timed call leads back to the fade in. Each completion takes a weak reference to the view
 * first, so the chain ends at the next step once the view is gone.
 */
#include "Classes/shell/ScreenSaverView.h"

#include "platform/dispatch/RunLoop.h"

namespace trevlin {

ScreenSaverView::ScreenSaverView(Key, pf::Rect frame)
    : View(frame), activeLightImage_(std::make_shared<pf::ImageView>(pf::Rect{{0, 0}, frame.size})) {
    activeLightImage_->setAutoresizingMask(pf::AutoresizingFlexibleWidth | pf::AutoresizingFlexibleHeight);
}

std::shared_ptr<ScreenSaverView> ScreenSaverView::create(pf::Rect frame) {
    auto view = std::make_shared<ScreenSaverView>(Key{}, frame);
    // Done here and not in the constructor: the pulse takes a weak reference to the view, which
    // needs a shared owner to exist already.
    view->addSubview(view->activeLightImage_);
    view->animationLoop();
    return view;
}

void ScreenSaverView::fadeLight(pf::TimeInterval duration, double alpha, void (ScreenSaverView::*next)()) {
    const std::weak_ptr<ScreenSaverView> weak = sharedAs<ScreenSaverView>();
    // The animation holds the light itself, so a running fade needs no hold on the view.
    const auto light = activeLightImage_;
    pf::View::animate(
        duration, 0, pf::AnimationOptionCurveEaseOut, [light, alpha] { light->setAlpha(alpha); },
        [weak, next](bool) {
            if (auto self = weak.lock()) ((*self).*next)();
        });
}

void ScreenSaverView::animationLoop() { fadeLight(kFadeInDuration, 1.0, &ScreenSaverView::animationLoop2); }

void ScreenSaverView::animationLoop2() { fadeLight(kFadeOutDuration, kDimAlpha, &ScreenSaverView::rest); }

void ScreenSaverView::rest() {
    const std::weak_ptr<ScreenSaverView> weak = sharedAs<ScreenSaverView>();
    pf::RunLoop::main().performAfter(kRestDuration, weak, "animationLoop3", [weak] {
        if (auto self = weak.lock()) self->animationLoop3();
    });
}

void ScreenSaverView::animationLoop3() { animationLoop(); }

void ScreenSaverView::touchesBegan(const pf::TouchSet&, const pf::Event&) {
    if (auto controller = viewController()) controller->setIdleMode(false);
}

} // namespace trevlin
