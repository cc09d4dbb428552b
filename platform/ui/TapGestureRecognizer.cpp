/*
 * Counts taps from touch callbacks, with two run loop timers that fail the gesture when a tap
 * lasts too long or the next one is late. Counts build up over the taps until reset() clears them.
 */
#include "platform/ui/TapGestureRecognizer.h"

#include <cmath>

#include "platform/dispatch/RunLoop.h"
#include "platform/ui/Touch.h"

namespace pf {

namespace {
constexpr const char* kTooSlow = "tapTooSlow";
constexpr const char* kNoNextTap = "tapNoNextTap";

bool movedFar(Point a, Point b, double limit) { return std::hypot(a.x - b.x, a.y - b.y) > limit; }
} // namespace

void TapGestureRecognizer::fail() { setState(State::Failed); }

void TapGestureRecognizer::touchesBegan(const TouchSet& touches, const Event& event) {
    RunLoop::main().cancelPerforms(this, kNoNextTap);
    // Only the first finger starts the clock; fingers that join later share its time limit.
    if (!tapUnderWay_) {
        tapUnderWay_ = true;
        touchesThisTap_ = 0;
        tapStart_ = event.timestamp();
        std::weak_ptr<GestureRecognizer> self = weak_from_this();
        RunLoop::main().performAfter(maximumTapDuration_, self, kTooSlow, [this] {
            if (state() == State::Possible && tapUnderWay_) fail();
        });
    }
    for (const auto& touch : touches) startPoints_[touch.get()] = touch->locationInView(nullptr);
    // Keeps the highest finger count, so lifting fingers one by one does not lower it. Too many
    // fail at once, while too few are judged at the last lift, as more may still land.
    touchesThisTap_ = std::max(touchesThisTap_, numberOfTouches());
    if (touchesThisTap_ > touchesRequired_) fail();
}

void TapGestureRecognizer::touchesMoved(const TouchSet& touches, const Event&) {
    for (const auto& touch : touches) {
        auto it = startPoints_.find(touch.get());
        if (it != startPoints_.end() && movedFar(it->second, touch->locationInView(nullptr), allowableMovement_)) {
            return fail();
        }
    }
}

void TapGestureRecognizer::touchesEnded(const TouchSet& touches, const Event& event) {
    // The lift position counts as movement too, and may fail the gesture here.
    touchesMoved(touches, event);
    if (state() != State::Possible) return;
    if (numberOfTouches() > 0) return;  // the tap ends with its last finger
    RunLoop::main().cancelPerforms(this, kTooSlow);
    tapUnderWay_ = false;
    // Timestamps are compared as well, in case the timer has not run yet.
    if (touchesThisTap_ != touchesRequired_ || event.timestamp() - tapStart_ > maximumTapDuration_) return fail();
    if (++tapsDone_ == tapsRequired_) return setState(State::Recognized);
    std::weak_ptr<GestureRecognizer> self = weak_from_this();
    RunLoop::main().performAfter(maximumInterval_, self, kNoNextTap, [this] {
        if (state() == State::Possible) fail();
    });
}

void TapGestureRecognizer::touchesCancelled(const TouchSet&, const Event&) { fail(); }

void TapGestureRecognizer::reset() {
    RunLoop::main().cancelPerforms(this);
    tapsDone_ = 0;
    touchesThisTap_ = 0;
    tapUnderWay_ = false;
    // Entries stay after a finger lifts and are dropped only here.
    startPoints_.clear();
}

} // namespace pf
