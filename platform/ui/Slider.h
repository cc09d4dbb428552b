#pragma once
// A horizontal slider: a value between minimumValue and maximumValue, shown as a thumb on a
// track that runs across the bounds, inset by half a thumb at each end.
//
// A finger that comes down on the thumb (within kThumbSlop around thumbRect()) carries it:
// the thumb keeps its offset from the finger, the value follows along the track, clamped to
// the range. A continuous slider sends ValueChanged on every move that changes the value;
// one that is not sends it once when the finger lifts, if the value changed. A finger that
// lands off the thumb does nothing. While it carries the thumb the slider keeps the
// recognizers of the views around it (a table's scrolling) from beginning.
// setValue() and the range setters from code send nothing.

#include "platform/ui/Control.h"

namespace pf {

class Slider final : public Control {
public:
    static constexpr double kThumbSize = 28;
    static constexpr double kThumbSlop = 10;

    explicit Slider(Rect frame = {});

    double value() const { return value_; }
    // Clamped to the range; `animated` is accepted for callers.
    void setValue(double value, bool animated = false);
    double minimumValue() const { return minimum_; }
    // Raises the maximum when it would fall below; clamps the value.
    void setMinimumValue(double minimum);
    double maximumValue() const { return maximum_; }
    // Lowers the minimum when it would rise above; clamps the value.
    void setMaximumValue(double maximum);
    bool isContinuous() const { return continuous_; }
    void setContinuous(bool continuous) { continuous_ = continuous; }

    // Where the thumb is, in the slider's own coordinates.
    Rect thumbRect() const;

    void touchesBegan(const TouchSet& touches, const Event& event) override;
    void touchesMoved(const TouchSet& touches, const Event& event) override;
    void touchesEnded(const TouchSet& touches, const Event& event) override;
    void touchesCancelled(const TouchSet& touches, const Event& event) override;
    bool gestureRecognizerShouldBegin(GestureRecognizer& recognizer) override;
    std::string inspectionFlags() const override;

private:
    double thumbCenterX(double value) const;
    // Moves the value to where the finger now holds the thumb; true when it changed.
    bool follow(const Touch& touch);
    void finishDrag();

    double value_ = 0;
    double minimum_ = 0;
    double maximum_ = 1;
    double valueAtTouchDown_ = 0;
    double grabOffset_ = 0;  // finger x minus thumb centre x at touch-down
    bool continuous_ = true;
};

} // namespace pf
