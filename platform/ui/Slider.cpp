/*
 * Maps the value to a thumb centre and a finger position back to a value, both along a track one
 * thumb shorter than the bounds. A touch on the thumb records the grab offset and the starting
 * value, follow() turns the finger's position into a value, and a lift or cancel ends in
 * finishDrag(). Touches that did not start a drag are ignored throughout.
 */
#include "platform/ui/Slider.h"

#include <algorithm>

#include "platform/values/Text.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/Touch.h"

namespace pf {

Slider::Slider(Rect frame) : Control(frame) {}

void Slider::setValue(double value, bool) {
    value_ = std::clamp(value, minimum_, maximum_);
    setNeedsDisplay();
}

void Slider::setMinimumValue(double minimum) {
    minimum_ = minimum;
    // Keeps the minimum from passing the maximum, which std::clamp in setValue() requires. A
    // minimum of 5 on the range 0 to 1 gives 5 to 5, and the value becomes 5.
    maximum_ = std::max(maximum_, minimum);
    setValue(value_);
}

void Slider::setMaximumValue(double maximum) {
    maximum_ = maximum;
    minimum_ = std::min(minimum_, maximum);
    setValue(value_);
}

double Slider::thumbCenterX(double value) const {
    const Rect b = bounds();
    const double track = std::max(0.0, b.size.width - kThumbSize);
    const double span = maximum_ - minimum_;
    // An empty range puts the thumb at the left end instead of dividing by zero. At width 128 the
    // track is 100, so a quarter of the range centres the thumb at 14 + 25 = 39.
    const double fraction = span > 0 ? (value - minimum_) / span : 0;
    return b.origin.x + kThumbSize / 2 + fraction * track;
}

Rect Slider::thumbRect() const {
    const Rect b = bounds();
    return {thumbCenterX(value_) - kThumbSize / 2, b.midY() - kThumbSize / 2, kThumbSize, kThumbSize};
}

bool Slider::follow(const Touch& touch) {
    const Rect b = bounds();
    const double track = b.size.width - kThumbSize;
    if (track <= 0) return false;
    const double x = touch.locationInView(this).x - grabOffset_;
    const double fraction = std::clamp((x - b.origin.x - kThumbSize / 2) / track, 0.0, 1.0);
    const double before = value_;
    setValue(minimum_ + fraction * (maximum_ - minimum_));
    return value_ != before;
}

void Slider::touchesBegan(const TouchSet& touches, const Event& event) {
    const Point p = touches.front()->locationInView(this);
    // Negative insets enlarge the rect: the 28 point thumb takes touches over 48 by 48 points.
    if (!thumbRect().insetBy(-kThumbSlop, -kThumbSlop).contains(p)) return;
    Control::touchesBegan(touches, event);
    if (!isTracking()) return;
    valueAtTouchDown_ = value_;
    // Without this offset the thumb would jump to centre itself under the finger on the first
    // move.
    grabOffset_ = p.x - thumbCenterX(value_);
}

void Slider::touchesMoved(const TouchSet& touches, const Event& event) {
    if (!isTracking()) return;
    Control::touchesMoved(touches, event);
    if (follow(*touches.front()) && continuous_) sendActionsForControlEvents(ControlEventValueChanged);
}

void Slider::touchesEnded(const TouchSet& touches, const Event& event) {
    if (!isTracking()) return;
    Control::touchesEnded(touches, event);
    // The finger may lift somewhere no move reported, so its last position is applied before the
    // drag is closed.
    if (follow(*touches.front()) && continuous_) sendActionsForControlEvents(ControlEventValueChanged);
    finishDrag();
}

void Slider::touchesCancelled(const TouchSet& touches, const Event& event) {
    if (!isTracking()) return;
    Control::touchesCancelled(touches, event);
    // A cancelled drag keeps the value it reached, so a slider that is not continuous still
    // reports the change.
    finishDrag();
}

void Slider::finishDrag() {
    // The targets of a non-continuous slider hear of the drag once, when it is over.
    if (!continuous_ && value_ != valueAtTouchDown_) sendActionsForControlEvents(ControlEventValueChanged);
}

bool Slider::gestureRecognizerShouldBegin(GestureRecognizer& recognizer) {
    // Recognizers attached to the slider itself may begin even during a drag.
    return !isTracking() || recognizer.view().get() == this;
}

std::string Slider::inspectionFlags() const {
    const std::string base = Control::inspectionFlags();
    return formatC("value=%.2f", value_) + (base.empty() ? "" : " " + base);
}

} // namespace pf
