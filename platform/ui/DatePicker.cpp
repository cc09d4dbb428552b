/*
 * Keeps a count-down duration on the notches of the minute interval. Both setters round through
 * notched(), and spinTo() adds the checks and the event that belong to a person's change.
 */
#include "platform/ui/DatePicker.h"

#include <algorithm>
#include <cmath>

#include "platform/values/Text.h"

namespace pf {

DatePicker::DatePicker(Rect frame) : Control(frame) { duration_ = notched(0); }

TimeInterval DatePicker::notched(TimeInterval seconds) const {
    const double step = minuteInterval_ * 60.0;
    // The upper bound is a notch too, so clamping stays on the grid: at 5 minutes, 86340 / 300
    // floors to 287, giving 86100.
    const double longest = std::floor(kLongestCountDown / step) * step;
    return std::clamp(std::floor(seconds / step) * step, step, longest);
}

void DatePicker::setCountDownDuration(TimeInterval seconds) {
    duration_ = notched(seconds);
    setNeedsDisplay();
}

void DatePicker::setMinuteInterval(int minutes) {
    if (minutes < 1 || minutes > 30 || 60 % minutes != 0) return;
    minuteInterval_ = minutes;
    setCountDownDuration(duration_);
}

bool DatePicker::spinTo(TimeInterval seconds) {
    if (!isEnabled() || !isUserInteractionEnabled()) return false;
    const TimeInterval before = duration_;
    setCountDownDuration(seconds);
    // Compared after rounding: at 5 minutes, a spin from 600 to 700 lands on 600 and sends
    // nothing.
    if (duration_ != before) sendActionsForControlEvents(ControlEventValueChanged);
    return true;
}

std::string DatePicker::inspectionFlags() const {
    const std::string base = Control::inspectionFlags();
    return formatC("countDown=%g", duration_) + (base.empty() ? "" : " " + base);
}

} // namespace pf
