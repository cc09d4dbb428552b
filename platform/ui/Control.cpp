/*
 * Turns a view's touch callbacks into control events and calls the stored actions whose event mask
 * matches. Each callback updates tracking_, touchInside_ or the highlight before it sends, so an
 * action reads the new state from its sender. Tracking starts in touchesBegan; without it the
 * other three callbacks return at once, and an end or a cancel clears it.
 */
#include "platform/ui/Control.h"

#include <algorithm>

#include "platform/ui/Touch.h"

namespace pf {

Control::Control(Rect frame) : View(frame) {}

unsigned Control::state() const {
    return (highlighted_ ? ControlStateHighlighted : 0u) | (enabled_ ? 0u : ControlStateDisabled) |
           (selected_ ? ControlStateSelected : 0u);
}

void Control::addAction(Action action, unsigned events, const void* owner) {
    targets_.push_back({std::move(action), events, owner});
}

void Control::addAction(const std::function<void()>& action, unsigned events, const void* owner) {
    addAction([action](Control&) { action(); }, events, owner);
}

// An entry loses just the given event bits and is erased once none are left: an action for
// TouchDown and TouchUpInside (0x41) stays as 0x40 when TouchDown is removed.
void Control::removeTarget(const void* owner, unsigned events) {
    for (auto& target : targets_) {
        if (owner == nullptr || target.owner == owner) target.events &= ~events;
    }
    targets_.erase(std::remove_if(targets_.begin(), targets_.end(), [](const Target& t) { return t.events == 0; }),
                   targets_.end());
}

void Control::sendActionsForControlEvents(unsigned events) {
    // An action may let go of this control or change targets_, so the loop holds a reference and
    // walks a copy. A target removed midway is still called this time.
    auto keep = sharedAs<Control>();
    const auto targets = targets_;
    for (const auto& target : targets) {
        if (target.events & events) target.action(*this);
    }
}

bool Control::inside(const Touch& touch) const {
    const Point p = touch.locationInView(this);
    // Negative insets grow the bounds: a control 100 points wide counts x from -70 to 170 as
    // inside.
    return bounds().insetBy(-kTouchSlop, -kTouchSlop).contains(p);
}

void Control::touchesBegan(const TouchSet& touches, const Event&) {
    if (!enabled_ || tracking_) return;
    tracking_ = true;
    touchInside_ = true;
    setHighlighted(true);
    unsigned events = ControlEventTouchDown;
    if (touches.front()->tapCount() > 1) events |= ControlEventTouchDownRepeat;
    sendActionsForControlEvents(events);
}

void Control::touchesMoved(const TouchSet& touches, const Event&) {
    if (!tracking_) return;
    const bool nowInside = inside(*touches.front());
    unsigned events = nowInside ? ControlEventTouchDragInside : ControlEventTouchDragOutside;
    // The crossing bit joins the drag bit in one send, so an action registered for both is called
    // once per move.
    if (nowInside != touchInside_) events |= nowInside ? ControlEventTouchDragEnter : ControlEventTouchDragExit;
    touchInside_ = nowInside;
    setHighlighted(nowInside);
    sendActionsForControlEvents(events);
}

void Control::touchesEnded(const TouchSet& touches, const Event&) {
    if (!tracking_) return;
    tracking_ = false;
    touchInside_ = inside(*touches.front());
    setHighlighted(false);
    sendActionsForControlEvents(touchInside_ ? ControlEventTouchUpInside : ControlEventTouchUpOutside);
}

void Control::touchesCancelled(const TouchSet&, const Event&) {
    if (!tracking_) return;
    tracking_ = false;
    setHighlighted(false);
    sendActionsForControlEvents(ControlEventTouchCancel);
}

std::string Control::inspectionFlags() const {
    std::string flags;
    if (selected_) flags += "selected";
    if (!enabled_) flags += flags.empty() ? "disabled" : " disabled";
    return flags;
}

} // namespace pf
