#pragma once
// Recognizes a quick straight stroke of numberOfTouchesRequired fingers in one of the
// allowed directions. Discrete: it recognizes while the fingers move, as soon as their
// centroid has travelled minimumDistance() points along the axis with the larger motion
// (the other axis moving less than half as far) in an allowed direction. It fails when the
// stroke goes another way, takes longer than maximumDuration(), uses more fingers than
// required, or the fingers lift first.

#include "platform/dispatch/Clock.h"
#include "platform/ui/GestureRecognizer.h"

namespace pf {

enum SwipeDirection : unsigned {
    SwipeDirectionRight = 1u << 0,
    SwipeDirectionLeft = 1u << 1,
    SwipeDirectionUp = 1u << 2,
    SwipeDirectionDown = 1u << 3,
};

class SwipeGestureRecognizer final : public GestureRecognizer {
public:
    unsigned direction() const { return direction_; }
    void setDirection(unsigned directions) { direction_ = directions; }
    std::size_t numberOfTouchesRequired() const { return touchesRequired_; }
    void setNumberOfTouchesRequired(std::size_t n) { touchesRequired_ = n; }
    double minimumDistance() const { return minimumDistance_; }
    void setMinimumDistance(double points) { minimumDistance_ = points; }
    TimeInterval maximumDuration() const { return maximumDuration_; }
    void setMaximumDuration(TimeInterval seconds) { maximumDuration_ = seconds; }

    void touchesBegan(const TouchSet& touches, const Event& event) override;
    void touchesMoved(const TouchSet& touches, const Event& event) override;
    void touchesEnded(const TouchSet& touches, const Event& event) override;
    void touchesCancelled(const TouchSet& touches, const Event& event) override;

protected:
    void reset() override;

private:
    unsigned direction_ = SwipeDirectionRight;
    std::size_t touchesRequired_ = 1;
    double minimumDistance_ = 50;
    TimeInterval maximumDuration_ = 0.5;

    bool started_ = false;
    TimeInterval start_ = 0;
    Point origin_;
};

} // namespace pf
