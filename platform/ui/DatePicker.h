#pragma once
// A date picker in count-down mode (the only mode the app uses): two wheels, hours and
// minutes, choosing a duration from one minute interval up to 23 hours 59 minutes.
//
// countDownDuration is in seconds and always lands on the wheels' notches: a whole number
// of minuteInterval minutes, clamped to the wheels' range. Setting it from code sends
// nothing. There are no wheels to touch headless: spinTo() is what a person's spinning
// does (the input driver's `spin` command), sending ValueChanged when the duration changes.

#include "platform/dispatch/Clock.h"
#include "platform/ui/Control.h"

namespace pf {

class DatePicker final : public Control {
public:
    static constexpr Size kSize{320, 216};
    static constexpr TimeInterval kLongestCountDown = 24 * 3600 - 60;

    explicit DatePicker(Rect frame = {0, 0, kSize.width, kSize.height});

    TimeInterval countDownDuration() const { return duration_; }
    // Rounded down to the interval and clamped to the wheels' range.
    void setCountDownDuration(TimeInterval seconds);
    int minuteInterval() const { return minuteInterval_; }
    // 1 to 30 and a divisor of 60; other values are ignored. Re-rounds the duration.
    void setMinuteInterval(int minutes);

    // Spins the wheels to `seconds` (rounded and clamped as above). Returns false, doing
    // nothing, when the picker is disabled or takes no touches.
    bool spinTo(TimeInterval seconds);

    std::string inspectionFlags() const override;

private:
    TimeInterval notched(TimeInterval seconds) const;

    TimeInterval duration_ = 0;
    int minuteInterval_ = 1;
};

} // namespace pf
