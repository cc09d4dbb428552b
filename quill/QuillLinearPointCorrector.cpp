#include "quill/QuillLinearPointCorrector.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/dispatch/Clock.h"

namespace quill {

namespace {

double distance(pf::Point a, pf::Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

struct Fit {
    double slope = 0;
    double intercept = 0;
    double rSquared = 0;
};

// Products in float, sums in double, as the tuned constants expect.
Fit fitOf(const std::vector<pf::Point>& points) {
    const double n = static_cast<double>(points.size());
    if (points.size() < 2) return {};
    // A stroke straight up or down has no line of y on x. The float products would leave a
    // rounding residue in place of the zero spread, and with it a slope out of nothing.
    const auto firstX = static_cast<float>(points.front().x);
    if (std::all_of(points.begin(), points.end(), [&](const pf::Point& p) { return static_cast<float>(p.x) == firstX; })) {
        constexpr double none = std::numeric_limits<double>::quiet_NaN();
        return {none, none, none};
    }
    double sx = 0, sy = 0, sxy = 0, sxx = 0, syy = 0;
    for (const pf::Point& p : points) {
        const auto x = static_cast<float>(p.x);
        const auto y = static_cast<float>(p.y);
        sx += x;
        sy += y;
        sxy += x * y;
        sxx += x * x;
        syy += y * y;
    }
    Fit fit;
    fit.slope = (sxy - sy * sx / n) / (sxx - sx * sx / n);
    fit.intercept = sy / n - fit.slope * sx / n;
    const double r = (n * sxy - sx * sy) / (std::sqrt(n * sxx - sx * sx) * std::sqrt(n * syy - sy * sy));
    fit.rSquared = r * r;
    return fit;
}

}  // namespace

QuillLinearPointCorrector::QuillLinearPointCorrector() { startValues(); }

void QuillLinearPointCorrector::resetCorrector() {
    points_.clear();
    previousConfidence_ = 0;
    currentDistanceToFirstHistoryPoint_ = 0;
    lastCorrection_ = 0;
    currentVelocity_ = 0;
    startValues();
}

// The y direction survives a reset: a new stroke often continues the last one's slant.
void QuillLinearPointCorrector::startValues() {
    maximumDistanceToTrack_ = kMaximumDistanceToTrack;
    previousPointTimeStamp_ = pf::Clock::timeIntervalSinceReferenceDate();
    xAxisDirection_ = None;
    lastYValue_ = -1.0;
}

void QuillLinearPointCorrector::trackDistanceFromConfidence(double confidence) {
    maximumDistanceToTrack_ = std::max(kMaximumDistanceToTrack * confidence, kMinimumDistanceToTrack);
}

void QuillLinearPointCorrector::turnTo(Direction& axis, Direction direction, double confidence) {
    if (axis != direction) {
        previousConfidence_ = confidence;
        trackDistanceFromConfidence(confidence);
    }
    axis = direction;
}

void QuillLinearPointCorrector::storeAndPrune(pf::Point point) {
    points_.push_back(point);
    if (points_.size() > kMinimumPointHistoryLength) {
        // The newest point beyond the tracked distance, walking back from the second-newest.
        std::size_t far = points_.size();
        for (std::size_t i = points_.size() - 1; i-- > 0;) {
            if (distance(points_[i], point) > maximumDistanceToTrack_) {
                far = i;
                break;
            }
        }
        if (far < points_.size()) {
            const std::size_t removable = points_.size() - kMinimumPointHistoryLength;
            points_.erase(points_.begin(), points_.begin() + static_cast<std::ptrdiff_t>(std::min(far + 1, removable)));
        }
    }
    currentDistanceToFirstHistoryPoint_ = distance(point, points_.front());
}

double QuillLinearPointCorrector::compressedYValueFromCorrectedYValue(double value) {
    if (lastYValue_ > -1) {
        const double a = std::min({currentVelocity_ / 235.0, 1.0, 0.98});
        const double w = a < 0.4 ? 0.6 : 1.0 - a;
        value = (1.0 - w) * value + w * lastYValue_;
    }
    lastYValue_ = value;
    return value;
}

pf::Point QuillLinearPointCorrector::offsetForNewPoint(pf::Point point, double timestamp) {
    if (timestamp - previousPointTimeStamp_ > kTimerDirectionThreshold) {
        previousConfidence_ = 0;
        trackDistanceFromConfidence(0);
    }
    if (!points_.empty()) {
        const pf::Point last = points_.back();
        // Two points of one instant measure no speed, nor does a step back in time (a bridged
        // touch's last event may predate the end of the one before): the estimate stands rather
        // than turn NaN, or negative and so smooth a fast stroke as a slow one.
        const double elapsed = timestamp - previousPointTimeStamp_;
        if (elapsed > 0) currentVelocity_ = distance(point, last) / elapsed * 0.4 + currentVelocity_ * 0.6;
        previousPointTimeStamp_ = timestamp;
        const double k = previousConfidence_ > 0 ? previousConfidence_ / 3.0 : 0.0;
        if (last.x > point.x) {
            turnTo(xAxisDirection_, Decreasing, k);
        } else if (last.x < point.x) {
            turnTo(xAxisDirection_, Increasing, k);
        }
        const double dy = last.y - point.y;
        if (dy > 2) {
            turnTo(yAxisDirection_, Decreasing, lastCorrection_ > 0 ? previousConfidence_ : previousConfidence_ / 1.75);
        } else if (dy < -2) {
            turnTo(yAxisDirection_, Increasing, lastCorrection_ < 0 ? previousConfidence_ : previousConfidence_ / 1.75);
        }
    }
    storeAndPrune(point);
    if (points_.size() < kMinimumPointHistoryLength) return {0, 0};

    const Fit fit = fitOf(points_);
    double confidence = std::isnan(fit.rSquared) ? 0.15 : fit.rSquared;
    confidence = std::clamp(confidence, 0.0001, 0.9999);
    if (currentDistanceToFirstHistoryPoint_ < 30) confidence *= currentDistanceToFirstHistoryPoint_ / 30.0;
    confidence = confidence * 0.4 + previousConfidence_ * 0.6;
    previousConfidence_ = confidence;
    trackDistanceFromConfidence(confidence);

    const double fitted = fit.slope * point.x + fit.intercept;
    const double factor =
        std::min(1.0 - (kMinimumAcceptableConfidenceLevel - confidence) / kPartialAcceptanceRange, 1.0);
    const double d = (fitted - point.y) * factor;
    const double v = compressedYValueFromCorrectedYValue(point.y + d);
    if (std::isnan(d)) return {0, 0};
    lastCorrection_ = v - point.y;
    return {0, lastCorrection_};
}

}  // namespace quill
