#pragma once
// Recognizes numberOfTouchesRequired fingers held still for minimumPressDuration (a delayed
// call on the main run loop, so a manual clock drives it). Continuous: Began when the time
// is up, Changed on every move after that, Ended on lift. It fails when a finger moves more
// than allowableMovement points first, lifts first, or too many fingers come down.

#include <map>

#include "platform/dispatch/Clock.h"
#include "platform/ui/GestureRecognizer.h"

namespace pf {

class LongPressGestureRecognizer final : public GestureRecognizer {
public:
    TimeInterval minimumPressDuration() const { return minimumPressDuration_; }
    void setMinimumPressDuration(TimeInterval seconds) { minimumPressDuration_ = seconds; }
    std::size_t numberOfTouchesRequired() const { return touchesRequired_; }
    void setNumberOfTouchesRequired(std::size_t n) { touchesRequired_ = n; }
    double allowableMovement() const { return allowableMovement_; }
    void setAllowableMovement(double points) { allowableMovement_ = points; }

    void touchesBegan(const TouchSet& touches, const Event& event) override;
    void touchesMoved(const TouchSet& touches, const Event& event) override;
    void touchesEnded(const TouchSet& touches, const Event& event) override;
    void touchesCancelled(const TouchSet& touches, const Event& event) override;

protected:
    void reset() override;

private:
    TimeInterval minimumPressDuration_ = 0.5;
    std::size_t touchesRequired_ = 1;
    double allowableMovement_ = 10;
    std::map<const Touch*, Point> startPoints_;
};

} // namespace pf
