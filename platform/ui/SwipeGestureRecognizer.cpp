/*
 * Judges one stroke by time and by the centroid of its fingers. The first finger down starts the
 * clock, each accepted landing moves the origin, and the moves decide between success and failure.
 * reset() clears the start mark so that the next stroke is timed afresh.
 */
#include "platform/ui/SwipeGestureRecognizer.h"

#include <cmath>

#include "platform/ui/Touch.h"

namespace pf {

void SwipeGestureRecognizer::touchesBegan(const TouchSet&, const Event& event) {
    if (!started_) {
        started_ = true;
        start_ = event.timestamp();
    }
    if (numberOfTouches() > touchesRequired_) return setState(State::Failed);
    // Fingers landing one after the other move the centroid: measure from the latest set.
    origin_ = activeCentroid();
}

void SwipeGestureRecognizer::touchesMoved(const TouchSet&, const Event& event) {
    if (event.timestamp() - start_ > maximumDuration_) return setState(State::Failed);
    // While fingers are still missing the stroke waits, but its time keeps running.
    if (numberOfTouches() != touchesRequired_) return;
    const Point now = activeCentroid();
    const double dx = now.x - origin_.x;
    const double dy = now.y - origin_.y;
    const bool horizontal = std::abs(dx) >= std::abs(dy);
    const double along = horizontal ? std::abs(dx) : std::abs(dy);
    const double across = horizontal ? std::abs(dy) : std::abs(dx);
    if (along < minimumDistance_) return;
    const unsigned moved = horizontal ? (dx > 0 ? SwipeDirectionRight : SwipeDirectionLeft)
                                      : (dy > 0 ? SwipeDirectionDown : SwipeDirectionUp);
    // A stroke of 60 across and 20 down passes, as 40 < 60; with 30 down it fails, as 60 is not
    // less than 60.
    setState((direction_ & moved) && across * 2 < along ? State::Recognized : State::Failed);
}

void SwipeGestureRecognizer::touchesEnded(const TouchSet&, const Event&) { setState(State::Failed); }

void SwipeGestureRecognizer::touchesCancelled(const TouchSet&, const Event&) { setState(State::Failed); }

void SwipeGestureRecognizer::reset() {
    started_ = false;
    origin_ = {};
}

} // namespace pf
