/*
 * Turns finger positions into a translation and a velocity, both kept in window coordinates and
 * converted to a view's only when read or set. The translation is the centroid of the fingers
 * minus base_. Whenever a finger comes or goes, base_ is moved so that the difference stays the
 * same.
 */
#include "platform/ui/PanGestureRecognizer.h"

#include <cmath>

#include "platform/ui/Touch.h"

namespace pf {

namespace {

// The centroid of the `touches` still down that are not among `leaving`.
Point centroidWithout(const TouchSet& touches, const TouchSet& leaving, std::size_t* count) {
    Point sum;
    std::size_t n = 0;
    for (const auto& touch : touches) {
        if (!GestureRecognizer::isDown(*touch)) continue;
        // Touches named in the ending event are left out, so the new centroid rests only on the
        // fingers that stay.
        if (std::find(leaving.begin(), leaving.end(), touch) != leaving.end()) continue;
        const Point p = touch->locationInView(nullptr);
        sum.x += p.x;
        sum.y += p.y;
        ++n;
    }
    *count = n;
    return n ? Point{sum.x / double(n), sum.y / double(n)} : Point{};
}

} // namespace

Point PanGestureRecognizer::translationInView(const View* view) const { return vectorInView(translation_, view); }

void PanGestureRecognizer::setTranslation(Point translation, const View* view) {
    // Measures how one window unit appears in the view, to undo it by division: if it appears as
    // 2, a translation of 10 is stored as 5. A zero component would divide by zero, so the value
    // is then taken unscaled.
    const Point unit = vectorInView({1, 1}, view);
    translation_ = {unit.x != 0 ? translation.x / unit.x : translation.x, unit.y != 0 ? translation.y / unit.y : translation.y};
    base_ = {lastCentroid_.x - translation_.x, lastCentroid_.y - translation_.y};
}

Point PanGestureRecognizer::velocityInView(const View* view) const { return vectorInView(velocity_, view); }

void PanGestureRecognizer::rebase(Point centroid) {
    // With a translation of 30 and a centroid at 100, base_ is 70. A second finger shifting the
    // centroid to 150 makes it 120, and a move to 155 then gives 35, not 85.
    base_ = {centroid.x - translation_.x, centroid.y - translation_.y};
    lastCentroid_ = centroid;
}

void PanGestureRecognizer::touchesBegan(const TouchSet&, const Event& event) {
    rebase(activeCentroid());
    lastTime_ = event.timestamp();
}

[[gnu::hot]] void PanGestureRecognizer::touchesMoved(const TouchSet&, const Event& event) {
    const Point centroid = activeCentroid();
    const TimeInterval dt = event.timestamp() - lastTime_;
    // Needs the previous centroid and time, so it precedes their update. Two events with the same
    // timestamp keep the old velocity.
    if (dt > 0) velocity_ = {(centroid.x - lastCentroid_.x) / dt, (centroid.y - lastCentroid_.y) / dt};
    lastCentroid_ = centroid;
    lastTime_ = event.timestamp();
    translation_ = {centroid.x - base_.x, centroid.y - base_.y};
    if (state() == State::Possible) {
        // A move of (6, 8) has length 10 and begins the gesture, with those points already in the
        // translation. With an unsuitable finger count it stays Possible while the translation
        // goes on growing.
        if (countFits(numberOfTouches()) && std::hypot(translation_.x, translation_.y) >= kHysteresis) {
            setState(State::Began);
        }
    } else {
        setState(State::Changed);
    }
}

void PanGestureRecognizer::touchesEnded(const TouchSet& touches, const Event&) {
    std::size_t remaining = 0;
    const Point centroid = centroidWithout(this->touches(), touches, &remaining);
    if (state() == State::Possible) {
        if (remaining == 0) return setState(State::Failed);
        rebase(centroid);
    } else if (remaining < minTouches_) {
        setState(State::Ended);
    } else {
        rebase(centroid);
    }
}

void PanGestureRecognizer::touchesCancelled(const TouchSet&, const Event&) {
    setState(state() == State::Possible ? State::Failed : State::Cancelled);
}

void PanGestureRecognizer::reset() {
    base_ = translation_ = velocity_ = lastCentroid_ = {};
    lastTime_ = 0;
}

} // namespace pf
