#pragma once
// Recognizes taps: numberOfTapsRequired taps, each by numberOfTouchesRequired fingers that
// come down together and lift together. Discrete: Possible → Recognized | Failed.
// It fails when a finger moves more than allowableMovement() points from where it landed,
// when a tap lasts longer than maximumTapDuration(), when the next tap does not begin
// within maximumIntervalBetweenTaps(), or when more (or, at lift, fewer) fingers than
// required took part.

#include <map>

#include "platform/dispatch/Clock.h"
#include "platform/ui/GestureRecognizer.h"

namespace pf {

class TapGestureRecognizer final : public GestureRecognizer {
public:
    std::size_t numberOfTapsRequired() const { return tapsRequired_; }
    void setNumberOfTapsRequired(std::size_t n) { tapsRequired_ = n; }
    std::size_t numberOfTouchesRequired() const { return touchesRequired_; }
    void setNumberOfTouchesRequired(std::size_t n) { touchesRequired_ = n; }
    double allowableMovement() const { return allowableMovement_; }
    void setAllowableMovement(double points) { allowableMovement_ = points; }
    TimeInterval maximumTapDuration() const { return maximumTapDuration_; }
    void setMaximumTapDuration(TimeInterval seconds) { maximumTapDuration_ = seconds; }
    TimeInterval maximumIntervalBetweenTaps() const { return maximumInterval_; }
    void setMaximumIntervalBetweenTaps(TimeInterval seconds) { maximumInterval_ = seconds; }

    void touchesBegan(const TouchSet& touches, const Event& event) override;
    void touchesMoved(const TouchSet& touches, const Event& event) override;
    void touchesEnded(const TouchSet& touches, const Event& event) override;
    void touchesCancelled(const TouchSet& touches, const Event& event) override;

protected:
    void reset() override;

private:
    void fail();

    std::size_t tapsRequired_ = 1;
    std::size_t touchesRequired_ = 1;
    double allowableMovement_ = 10;
    TimeInterval maximumTapDuration_ = 0.75;
    TimeInterval maximumInterval_ = 0.35;

    std::size_t tapsDone_ = 0;
    std::size_t touchesThisTap_ = 0;
    bool tapUnderWay_ = false;
    TimeInterval tapStart_ = 0;
    std::map<const Touch*, Point> startPoints_;
};

} // namespace pf
