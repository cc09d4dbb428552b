/*
 * Turns held fingers into a long press with a delayed call on the main run loop. touchesBegan()
 * records where each finger landed and starts the wait once enough are down; movement or a lift
 * during the wait fails the gesture. After it has begun, the same touch callbacks report changes
 * and the end.
 */
#include "platform/ui/LongPressGestureRecognizer.h"

#include <cmath>

#include "platform/dispatch/RunLoop.h"
#include "platform/ui/Touch.h"

namespace pf {

namespace {
constexpr const char* kPressTimer = "longPressTimer";
}

void LongPressGestureRecognizer::touchesBegan(const TouchSet& touches, const Event&) {
    if (state() != State::Possible) return;
    for (const auto& touch : touches) startPoints_[touch.get()] = touch->locationInView(nullptr);
    const std::size_t down = numberOfTouches();
    if (down > touchesRequired_) return setState(State::Failed);
    if (down < touchesRequired_) return;
    std::weak_ptr<GestureRecognizer> self = weak_from_this();
    // Drops any wait already pending, so at most one is running.
    RunLoop::main().cancelPerforms(this, kPressTimer);
    RunLoop::main().performAfter(minimumPressDuration_, self, kPressTimer, [this] {
        // Checked again when the time is up, since the gesture may have failed or the finger count
        // changed meanwhile.
        if (state() == State::Possible && numberOfTouches() == touchesRequired_) setState(State::Began);
    });
}

void LongPressGestureRecognizer::touchesMoved(const TouchSet& touches, const Event&) {
    if (state() != State::Possible) return setState(State::Changed);
    for (const auto& touch : touches) {
        auto it = startPoints_.find(touch.get());
        if (it == startPoints_.end()) continue;
        const Point now = touch->locationInView(nullptr);
        // Distance is measured straight from the landing point: 6 across and 8 down is exactly 10,
        // which the default still allows.
        if (std::hypot(now.x - it->second.x, now.y - it->second.y) > allowableMovement_) return setState(State::Failed);
    }
}

void LongPressGestureRecognizer::touchesEnded(const TouchSet&, const Event&) {
    setState(state() == State::Possible ? State::Failed : State::Ended);
}

void LongPressGestureRecognizer::touchesCancelled(const TouchSet&, const Event&) {
    setState(state() == State::Possible ? State::Failed : State::Cancelled);
}

void LongPressGestureRecognizer::reset() {
    RunLoop::main().cancelPerforms(this);
    startPoints_.clear();
}

} // namespace pf
