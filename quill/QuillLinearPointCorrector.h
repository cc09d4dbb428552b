#pragma once
// Straightens the line: a least-squares fit of y on x over the recent points of the stroke,
// trusted as far as its coefficient of determination (smoothed over time, reduced when the
// stroke turns or pauses) allows, then a velocity-weighted smoothing of y. Corrects y only.
// One per pen touch; main thread only.

#include <cstdint>
#include <vector>
#include <memory>

#include "quill/QuillPointCorrector.h"

namespace quill {

class QuillLinearPointCorrector final : public QuillPointCorrector {
public:
    static constexpr std::uint32_t kMinimumPointHistoryLength = 3;
    static constexpr double kMaximumDistanceToTrack = 75.0;
    static constexpr double kMinimumDistanceToTrack = 12.0;
    static constexpr double kMinimumAcceptableConfidenceLevel = 0.99;
    static constexpr double kPartialAcceptanceRange = 0.989;
    static constexpr double kTimerDirectionThreshold = 0.075;

    static std::shared_ptr<QuillPointCorrector> pointCorrector() {
        return std::make_shared<QuillLinearPointCorrector>();
    }
    QuillLinearPointCorrector();

    pf::Point offsetForNewPoint(pf::Point point, double timestamp) override;
    void resetCorrector() override;

    double previousConfidence() const { return previousConfidence_; }
    double maximumDistanceToTrack() const { return maximumDistanceToTrack_; }

private:
    enum Direction : std::uint8_t { None = 0, Decreasing = 1, Increasing = 2 };

    void startValues();
    void trackDistanceFromConfidence(double confidence);
    void turnTo(Direction& axis, Direction direction, double confidence);
    void storeAndPrune(pf::Point point);
    double compressedYValueFromCorrectedYValue(double value);

    std::vector<pf::Point> points_;  // oldest first; keeps its capacity across strokes
    Direction xAxisDirection_ = None;
    Direction yAxisDirection_ = None;
    double maximumDistanceToTrack_ = kMaximumDistanceToTrack;
    double previousPointTimeStamp_ = 0;
    double previousConfidence_ = 0;
    double currentDistanceToFirstHistoryPoint_ = 0;
    double lastYValue_ = -1.0;
    double lastCorrection_ = 0;
    double currentVelocity_ = 0;
};

}  // namespace quill
