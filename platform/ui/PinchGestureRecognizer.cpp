/*
 * Derives a scale by dividing the current distance of two fingers by initialDistance_. That
 * baseline is measured when the second finger lands, and setScale can shift it. A baseline of 0
 * means that nothing has been measured, and moves are then ignored.
 */
#include "platform/ui/PinchGestureRecognizer.h"

#include <cmath>

#include "platform/ui/Touch.h"

namespace pf {

double PinchGestureRecognizer::distance() const {
    const Touch* first = activeTouch(0);
    const Touch* second = activeTouch(1);
    // Without a second finger there is no distance; 0 tells setScale to leave the baseline alone.
    if (!second) return 0;
    const Point a = first->locationInView(nullptr);
    const Point b = second->locationInView(nullptr);
    return std::hypot(a.x - b.x, a.y - b.y);
}

void PinchGestureRecognizer::setScale(double scale) {
    scale_ = scale;
    // Picks the baseline that makes the present distance equal the given scale. At 200 points,
    // setScale(1) stores 200, so spreading to 220 next reads 1.1. A scale of 0 cannot be divided
    // by and keeps the old baseline.
    if (scale > 0 && distance() > 0) initialDistance_ = distance() / scale;
}

void PinchGestureRecognizer::touchesBegan(const TouchSet& touches, const Event& event) {
    // The pinch is the first two fingers down: the ones beyond go, latest first, whether
    // they come one by one or together.
    for (auto it = touches.rbegin(); it != touches.rend() && numberOfTouches() > 2; ++it) ignoreTouch(*it, event);
    if (numberOfTouches() == 2 && state() == State::Possible) {
        initialDistance_ = distance();
        lastTime_ = event.timestamp();
    }
}

void PinchGestureRecognizer::touchesMoved(const TouchSet&, const Event& event) {
    if (numberOfTouches() != 2 || initialDistance_ <= 0) return;
    const double d = distance();
    const double newScale = d / initialDistance_;
    const TimeInterval dt = event.timestamp() - lastTime_;
    if (state() == State::Possible) {
        // From 100 points, 107 is still ignored, while 108 begins the pinch at scale 1.08. The
        // velocity starts at 0 and is measured from this event on.
        if (std::abs(d - initialDistance_) < kHysteresis) return;
        velocity_ = 0;
        scale_ = newScale;
        lastTime_ = event.timestamp();
        return setState(State::Began);
    }
    // Compares with the scale of the previous move, so it must run before scale_ is overwritten.
    if (dt > 0) velocity_ = (newScale - scale_) / dt;
    scale_ = newScale;
    lastTime_ = event.timestamp();
    setState(State::Changed);
}

void PinchGestureRecognizer::touchesEnded(const TouchSet&, const Event&) {
    if (state() != State::Possible) return setState(State::Ended);
    initialDistance_ = 0;  // measured again when a second finger comes back
    // With one finger still down the state stays Possible, so a returning second finger can start
    // a pinch.
    if (numberOfTouches() == 0) setState(State::Failed);
}

void PinchGestureRecognizer::touchesCancelled(const TouchSet&, const Event&) {
    setState(state() == State::Possible ? State::Failed : State::Cancelled);
}

void PinchGestureRecognizer::reset() {
    initialDistance_ = 0;
    scale_ = 1;
    velocity_ = 0;
}

} // namespace pf
