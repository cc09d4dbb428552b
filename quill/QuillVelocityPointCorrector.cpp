/*
 * Turns each raw pen point into an offset that moves it onto a smoothed line. offsetForNewPoint
 * estimates the speed, lets slow, fast or a blend of both mix the point with the previous one, and
 * predict pushes the result along the stroke. After the first point the stored points are smoothed
 * results, so each one shapes the next, and resetCorrector has to run before another stroke.
 */
#include "quill/QuillVelocityPointCorrector.h"

#include <algorithm>
#include <cmath>

#include "platform/dispatch/Clock.h"

namespace quill {

namespace {
constexpr double kSlowVelocity = 250.0;
constexpr double kFastVelocity = 950.0;
}  // namespace

QuillVelocityPointCorrector::QuillVelocityPointCorrector() { resetCorrector(); }

void QuillVelocityPointCorrector::resetCorrector() {
    previousPoint_ = {};
    previousPreviousPoint_ = {};
    previousPointTimeStamp_ = pf::Clock::timeIntervalSinceReferenceDate();
    previousVelocityWeight_ = 0;
}

// Moves q by the share k towards where the last two points lead: 8 then 10 leads to 12, so q = 11
// with k = 0.24 gives 11.24. Two equal points show no direction and leave q alone.
QuillVelocityPointCorrector::FloatPoint QuillVelocityPointCorrector::predict(FloatPoint q, double k) const {
    if (previousPoint_.x == previousPreviousPoint_.x && previousPoint_.y == previousPreviousPoint_.y) return q;
    return {static_cast<float>(q.x + k * (2.0 * previousPoint_.x - previousPreviousPoint_.x - q.x)),
            static_cast<float>(q.y + k * (2.0 * previousPoint_.y - previousPreviousPoint_.y - q.y))};
}

QuillVelocityPointCorrector::FloatPoint QuillVelocityPointCorrector::slow(FloatPoint p, double velocity) const {
    // The previous point weighs 0.75 up to a speed of about 383 and about 0.56 at 950.
    const double c = std::min(0.98 / (1.0 + 0.0008 * velocity), 0.75);
    const FloatPoint q{static_cast<float>(p.x * (1 - c) + previousPoint_.x * c),
                       static_cast<float>(p.y * (1 - c) + previousPoint_.y * c)};
    return predict(q, 0.24);
}

QuillVelocityPointCorrector::FloatPoint QuillVelocityPointCorrector::fast(FloatPoint p, double velocity) const {
    const double dial = developerGlobalSmoothigDial_;
    if (dial <= 0) return p;
    // With dial 1 and speed 1000 this is 0.35 * 1.2 = 0.42.
    const double c = std::min(0.35 * dial * (1.0 + 0.0002 * velocity), 0.75);
    const FloatPoint q{static_cast<float>(previousPoint_.x * c + p.x * (1 - c)),
                       static_cast<float>(previousPoint_.y * c + p.y * (1 - c))};
    return predict(q, dial * c * 0.34);
}

pf::Point QuillVelocityPointCorrector::offsetForNewPoint(pf::Point point, double) {
    const FloatPoint p{static_cast<float>(point.x), static_cast<float>(point.y)};
    // Zero here means no point yet. The first point fills both slots, so the second is smoothed
    // without prediction.
    if (previousPreviousPoint_.x == 0 && previousPreviousPoint_.y == 0) {
        previousPoint_ = p;
        previousPreviousPoint_ = p;
        return {0, 0};
    }
    const double now = pf::Clock::timeIntervalSinceReferenceDate();
    const double elapsed = now - previousPointTimeStamp_;
    previousPointTimeStamp_ = now;
    const double travelled = std::hypot(p.x - previousPoint_.x, p.y - previousPoint_.y);
    // No time between two points (or the wall clock stepped back) measures no speed: the
    // estimate stands, instead of turning infinite or NaN for the rest of the stroke.
    const double v = elapsed > 0 ? travelled / elapsed * 0.65 + previousVelocityWeight_ * 0.35
                                 : static_cast<double>(previousVelocityWeight_);
    previousVelocityWeight_ = static_cast<float>(v);

    FloatPoint s;
    if (v <= kSlowVelocity) {
        s = slow(p, v);
    } else if (v <= kFastVelocity) {
        // Runs from 0 at 250 to 1 at 950, so the line does not jump where the formulas change; 600
        // gives an even mix.
        const double g = (v - kSlowVelocity) * (1.0 / 700.0);
        const FloatPoint a = slow(p, v);
        const FloatPoint b = fast(p, v);
        s = {static_cast<float>(a.x * (1 - g) + b.x * g), static_cast<float>(a.y * (1 - g) + b.y * g)};
    } else {
        s = fast(p, v);
    }
    previousPreviousPoint_ = previousPoint_;
    previousPoint_ = s;
    return {static_cast<double>(s.x) - p.x, static_cast<double>(s.y) - p.y};
}

}  // namespace quill
