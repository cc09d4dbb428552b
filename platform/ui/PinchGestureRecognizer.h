#pragma once
// Follows two fingers moving apart or together. Continuous: it begins once their distance
// has changed by kHysteresis points, then reports scale() (current distance over the
// distance at touch-down, or relative to the last setScale()) and velocity() (scale per
// second) on every move, and ends when a finger lifts. It follows the first two fingers
// down; later ones are ignored.

#include "platform/dispatch/Clock.h"
#include "platform/ui/GestureRecognizer.h"

namespace pf {

class PinchGestureRecognizer final : public GestureRecognizer {
public:
    static constexpr double kHysteresis = 8;

    double scale() const { return scale_; }
    void setScale(double scale);
    double velocity() const { return velocity_; }

    void touchesBegan(const TouchSet& touches, const Event& event) override;
    void touchesMoved(const TouchSet& touches, const Event& event) override;
    void touchesEnded(const TouchSet& touches, const Event& event) override;
    void touchesCancelled(const TouchSet& touches, const Event& event) override;

protected:
    void reset() override;

private:
    double distance() const;

    double initialDistance_ = 0;
    double scale_ = 1;
    double velocity_ = 0;
    TimeInterval lastTime_ = 0;
};

} // namespace pf
