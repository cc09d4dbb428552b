#pragma once
// Follows a drag of minimumNumberOfTouches to maximumNumberOfTouches fingers. Continuous:
// it begins once their centroid has moved kHysteresis points from where it started, sends
// Changed on every move, and ends when fewer than the minimum remain (or fails when they
// lift before it began). Fingers arriving or leaving do not make the translation jump.

#include "platform/dispatch/Clock.h"
#include "platform/ui/GestureRecognizer.h"

namespace pf {

class PanGestureRecognizer final : public GestureRecognizer {
public:
    static constexpr double kHysteresis = 10;

    std::size_t minimumNumberOfTouches() const { return minTouches_; }
    void setMinimumNumberOfTouches(std::size_t n) { minTouches_ = n; }
    std::size_t maximumNumberOfTouches() const { return maxTouches_; }
    void setMaximumNumberOfTouches(std::size_t n) { maxTouches_ = n; }

    // Movement of the centroid since the gesture started, in `view`'s coordinates.
    Point translationInView(const View* view) const;
    Point translationInView(const std::shared_ptr<View>& view) const { return translationInView(view.get()); }
    void setTranslation(Point translation, const View* view);
    // Points per second, from the last two moves.
    Point velocityInView(const View* view) const;
    Point velocityInView(const std::shared_ptr<View>& view) const { return velocityInView(view.get()); }

    void touchesBegan(const TouchSet& touches, const Event& event) override;
    void touchesMoved(const TouchSet& touches, const Event& event) override;
    void touchesEnded(const TouchSet& touches, const Event& event) override;
    void touchesCancelled(const TouchSet& touches, const Event& event) override;

protected:
    void reset() override;

private:
    bool countFits(std::size_t n) const { return n >= minTouches_ && n <= maxTouches_; }
    // Keeps the translation continuous when the set of fingers changes.
    void rebase(Point centroid);

    std::size_t minTouches_ = 1;
    std::size_t maxTouches_ = static_cast<std::size_t>(-1);
    Point base_;         // centroid at translation zero, window coordinates
    Point translation_;  // window coordinates
    Point velocity_;
    Point lastCentroid_;
    TimeInterval lastTime_ = 0;
};

} // namespace pf
