/*
 * Flips its state on a tap that ends inside and replaces the size of any frame it is given.
 */
#include "platform/ui/Switch.h"

namespace pf {

// The base constructor receives the frame as given, so the fixed size is applied by this second
// call.
Switch::Switch(Rect frame) : Control(frame) { Switch::setFrame(frame); }

void Switch::setOn(bool on, bool) {
    on_ = on;
    setNeedsDisplay();
}

void Switch::setFrame(const Rect& frame) { Control::setFrame({frame.origin, kSize}); }

void Switch::touchesEnded(const TouchSet& touches, const Event& event) {
    const bool wasTracking = isTracking();
    Control::touchesEnded(touches, event);
    if (!wasTracking || !isTouchInside()) return;
    setOn(!on_);
    sendActionsForControlEvents(ControlEventValueChanged);
}

std::string Switch::inspectionFlags() const {
    const std::string base = Control::inspectionFlags();
    return std::string(on_ ? "on" : "off") + (base.empty() ? "" : " " + base);
}

} // namespace pf
