/*
 * Checks the correctors that turn a raw pen point into an offset to add to it, and the controller
 * that chains them by pen model. The banding corrector works from a table and a last position, the
 * linear one fits a line through recent points, and the velocity one pulls slow points back. Each
 * keeps state from point to point, so the order of calls within a test matters. The linear tests
 * pass the time with each point; the velocity tests pass 0 and advance a manual clock instead.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "quill/QuillCompositePointCorrector.h"
#include "quill/QuillLinearPointCorrector.h"
#include "quill/QuillPointCorrectorController.h"
#include "quill/QuillScreenBandingPointCorrector.h"
#include "quill/QuillVelocityPointCorrector.h"

namespace quill {
namespace {

// The shared band state back to its starting shifts, with `bands` as the table.
void configureBands(pf::Array bands) {
    // The table and shifts are set on the class, not on one corrector, so they would carry over
    // from test to test. Each banding test therefore calls this before it makes its own corrector.
    QuillScreenBandingPointCorrector::configureDefaultsWithAttributes(pf::Dictionary{
        {"b", std::move(bands)},
        {"soPortraitPositive", 0.0},
        {"soPortraitNegative", -2.0},
        {"weight", 2.5},
    });
    // A temporary is enough for the reset, because the state it clears is shared. Afterwards the
    // direction of the first point is measured from y 0.
    QuillScreenBandingPointCorrector().resetCorrector();
}

TEST(QuillBandingCorrector, WithoutABandTableNothingMoves) {
    configureBands({});
    QuillScreenBandingPointCorrector corrector;
    for (const double y : {0.0, 13.0, 500.0}) {
        const pf::Point offset = corrector.offsetForNewPoint({40, y}, 0);
        EXPECT_EQ(offset.x, 0.0);
        EXPECT_EQ(offset.y, 0.0) << y;
    }
}

// The offset is the weight times a sine that makes one full turn per band spacing. 125 is 25 past
// band 100 with the next band 100 away, a quarter turn, so 2.5 × sin 90° = 2.5. 112.5 comes down
// from 150 and is shifted to 110.5, which gives 2.5 × sin 37.8° = 1.532.
TEST(QuillBandingCorrector, SineOfTheDistanceToTheNearestBandShiftedByDirection) {
    configureBands({0.0, 100.0, 200.0});
    QuillScreenBandingPointCorrector corrector;
    struct Case {
        double y;
        double expected;
        const char* why;
    };
    // Each row moves on from the row before (up: no shift, down: 2 points less).
    const Case cases[] = {
        {100.0, 0.0, "on a band"},
        {125.0, 2.5, "a quarter of the way up to the next band: the full weight"},
        {77.0, -2.5, "moving down: 75, a quarter below the band, towards the one before"},
        {150.0, 0.0, "half-way between bands"},
        {112.5, 1.5322676, "down again: 110.5, 10.5 past the band 100"},
    };
    for (const Case& c : cases) {
        const pf::Point offset = corrector.offsetForNewPoint({10, c.y}, 0);
        EXPECT_EQ(offset.x, 0.0) << c.why;
        EXPECT_NEAR(offset.y, c.expected, 1e-5) << c.why;
    }
}

TEST(QuillBandingCorrector, EqualNeighboursGiveNothingAndKeepTheLastPoint) {
    // With 100 listed twice the distance and the spacing are both 0, and 0 / 0 is not a number;
    // the corrector must answer 0 instead. Had it kept that point, the next would be 2.5 × sin
    // 82.8° = 2.480, well outside the tolerance.
    configureBands({0.0, 100.0, 100.0, 200.0});
    QuillScreenBandingPointCorrector corrector;
    const pf::Point flat = corrector.offsetForNewPoint({10, 100}, 0);
    EXPECT_EQ(flat.y, 0.0) << "the band spacing is 0: no number";
    // Still measured from y 0, so 25 counts as moving up (no shift): the full weight. Had the
    // rejected point been kept, 25 would move down, shift to 23, and give less.
    EXPECT_NEAR(corrector.offsetForNewPoint({10, 25}, 0).y, 2.5, 1e-5);
}

class QuillLinearCorrectorTest : public ::testing::Test {
protected:
    pf::ManualClock clock;
};

TEST_F(QuillLinearCorrectorTest, CorrectsFromTheThirdPointOnly) {
    QuillLinearPointCorrector corrector;
    // The first two points lie on y = x and the third does not, so no straight line runs through
    // all three and a correction must show. Only y is ever corrected, as the line gives y for a
    // known x.
    const pf::Point stroke[] = {{0, 0}, {10, 10}, {20, 25}, {30, 28}};
    for (std::size_t i = 0; i < std::size(stroke); ++i) {
        const pf::Point offset = corrector.offsetForNewPoint(stroke[i], 1.0 + 0.01 * static_cast<double>(i));
        EXPECT_EQ(offset.x, 0.0) << i;
        if (i < 2) {
            EXPECT_EQ(offset.y, 0.0) << "point " << i << " is too early to fit";
        } else {
            EXPECT_NE(offset.y, 0.0) << "point " << i << " lies off the fitted line";
        }
    }
    // After the reset {100, 100} is a first point again, too early to fit, though four points came
    // before it.
    corrector.resetCorrector();
    EXPECT_EQ(corrector.offsetForNewPoint({100, 100}, 2.0).y, 0.0) << "a reset starts a new stroke";
}

TEST_F(QuillLinearCorrectorTest, APointRepeatedAtTheSameInstantLeavesTheOffsetsNumbers) {
    QuillLinearPointCorrector corrector;
    // The repeated point adds neither distance nor time, so a speed worked out from it would be 0
    // / 0, and a value that is not a number would spoil later offsets as well.
    const std::pair<pf::Point, double> stroke[] = {
        {{0, 0}, 1.0}, {{10, 10}, 1.01}, {{10, 10}, 1.01}, {{20, 25}, 1.02}, {{30, 28}, 1.03}};
    for (const auto& [point, t] : stroke) {
        const pf::Point offset = corrector.offsetForNewPoint(point, t);
        EXPECT_TRUE(std::isfinite(offset.x) && std::isfinite(offset.y)) << point.x << "," << point.y;
    }
    // Finite offsets alone would also come from a corrector that had stopped correcting and gave 0
    // from then on.
    EXPECT_NE(corrector.offsetForNewPoint({40, 30}, 1.04).y, 0.0) << "still fitting the stroke";
}

TEST_F(QuillLinearCorrectorTest, AStepBackInTimeIsTakenAsNoTimeSoAFastStrokeStaysLightlySmoothed) {
    // A fast stroke (2000 pt/s) wobbling in y; its fourth point comes at the third one's
    // instant, or a millisecond before it.
    const pf::Point stroke[] = {{0, 0}, {20, 3}, {40, -2}, {60, 4}, {80, -1}, {100, 5}, {120, 0}, {140, 6}};
    // Each run has its own corrector and differs from the other only in the fourth point's time:
    // 1.02, equal to the third's, or 1.019.
    auto offsets = [&](double fourthShift) {
        QuillLinearPointCorrector corrector;
        std::vector<double> ys;
        for (std::size_t i = 0; i < std::size(stroke); ++i) {
            double t = 1.0 + 0.01 * static_cast<double>(i);
            if (i == 3) t = 1.02 + fourthShift;
            ys.push_back(corrector.offsetForNewPoint(stroke[i], t).y);
        }
        return ys;
    };
    const std::vector<double> sameInstant = offsets(0.0);
    const std::vector<double> stepBack = offsets(-0.001);
    // The points after the fourth are compared too, so a step back may leave no trace in the later
    // offsets either.
    for (std::size_t i = 0; i < sameInstant.size(); ++i) {
        EXPECT_NEAR(stepBack[i], sameInstant[i], 1e-9) << "point " << i;
    }
}

// A line of y on x has no slope for a stroke straight up or down: such a stroke is left where
// it is, wherever on the screen it runs, rather than pulled towards its recent points.
TEST_F(QuillLinearCorrectorTest, AVerticalStrokeIsLeftAlone) {
    // Values such as 100.3 have no exact binary form, so the spread of equal x values may come out
    // as a tiny remainder instead of 0. Dividing by that would give a wild slope, which x = 0 or
    // 100 alone might not reveal.
    for (const double x : {0.0, 100.0, 100.3, 517.7, 1023.9}) {
        QuillLinearPointCorrector corrector;
        double t = 1.0;
        for (const double y : {10.0, 14.0, 21.0, 25.5, 33.0, 38.0, 47.0}) {
            const pf::Point offset = corrector.offsetForNewPoint({x, y}, t);
            EXPECT_EQ(offset.x, 0.0) << x << "," << y;
            EXPECT_EQ(offset.y, 0.0) << x << "," << y;
            t += 0.01;
        }
    }
}

TEST_F(QuillLinearCorrectorTest, APauseDropsTheConfidenceAndTheTrackedDistance) {
    // All within 12 points, so neither run prunes and both fit the same points.
    const pf::Point stroke[] = {{0, 0}, {2, 2.1}, {4, 3.9}, {6, 6.2}, {8, 7.9}};
    auto run = [&](double lastGap, double* confidenceBefore) {
        QuillLinearPointCorrector corrector;
        double t = 1.0;
        for (std::size_t i = 0; i + 1 < std::size(stroke); ++i, t += 0.01) corrector.offsetForNewPoint(stroke[i], t);
        *confidenceBefore = corrector.previousConfidence();
        // The loop has already moved t one step past the fourth point, so 0.01 is taken off again
        // and lastGap counts from that point: 1.03 + 0.07 or 1.03 + 0.08.
        corrector.offsetForNewPoint(stroke[std::size(stroke) - 1], t - 0.01 + lastGap);
        return std::pair{corrector.previousConfidence(), corrector.maximumDistanceToTrack()};
    };
    double before = 0;
    const auto [steady, steadyDistance] = run(0.07, &before);
    // With an earlier confidence of 0 the two runs would agree whether or not the pause dropped
    // it, and the comparison below would prove nothing.
    ASSERT_GT(before, 0.0);
    const auto [paused, pausedDistance] = run(0.08, &before);
    // Both runs share their first four points, so before is the same for each. The steady run adds
    // 0.6 of it to the new confidence and the paused run adds none, which leaves exactly that
    // difference.
    EXPECT_NEAR(paused, steady - 0.6 * before, 1e-9) << "after 0.075 s the old confidence no longer counts";
    EXPECT_EQ(pausedDistance, QuillLinearPointCorrector::kMinimumDistanceToTrack);
    EXPECT_GE(steadyDistance, QuillLinearPointCorrector::kMinimumDistanceToTrack);
}

TEST(QuillVelocityCorrector, FirstPointStandsThenSmoothingFollowsSpeedAndDial) {
    struct Case {
        float dial;
        double dx, dt;
        double expectedX;
        const char* why;
    };
    // The speed is smoothed too: 10 points in 0.1 s is 100 pt/s, of which 65 counts after a
    // standing start, and 2000 pt/s counts as 1300. The offsets are shares of the step: 0.75 × 10
    // = 7.5 and 0.441 × 20 = 8.82.
    const Case cases[] = {
        {0.0f, 10, 0.1, -7.5, "65 pt/s: pulled three quarters back"},
        {0.0f, 20, 0.01, 0.0, "1300 pt/s with the dial at 0: left alone"},
        {1.0f, 20, 0.01, -8.82, "1300 pt/s with the dial at 1: 0.441 back"},
    };
    for (const Case& c : cases) {
        pf::ManualClock clock;
        QuillVelocityPointCorrector corrector;
        corrector.setDeveloperGlobalSmoothigDial(c.dial);
        const pf::Point first = corrector.offsetForNewPoint({100, 100}, 0);
        EXPECT_EQ(first.x, 0.0) << c.why;
        EXPECT_EQ(first.y, 0.0) << c.why;
        clock.advance(c.dt);
        const pf::Point offset = corrector.offsetForNewPoint({100 + c.dx, 100}, 0);
        EXPECT_NEAR(offset.x, c.expectedX, 1e-3) << c.why;
        EXPECT_NEAR(offset.y, 0.0, 1e-4) << c.why;
    }
}

TEST(QuillVelocityCorrector, APointAtThePreviousInstantKeepsTheSpeedSoTheStrokeStaysSmoothed) {
    // The second point comes at the first one's instant, the third a tenth of a second later.
    struct Case {
        double secondDx;
        double secondX, thirdX;
        const char* why;
    };
    // With no time between the points a speed would be 0 / 0 or infinite, so the former speed,
    // here none, is kept. In the second row the point at 110 is then placed at 102.5, and the
    // third, at 120, ends at 106.425.
    const Case cases[] = {
        {0, 0.0, -7.5, "a repeated point"},
        {10, -7.5, -13.575, "a moved point: slow, so pulled three quarters back"},
    };
    for (const Case& c : cases) {
        pf::ManualClock clock;
        QuillVelocityPointCorrector corrector;
        corrector.offsetForNewPoint({100, 100}, 0);
        const pf::Point second = corrector.offsetForNewPoint({100 + c.secondDx, 100}, 0);
        clock.advance(0.1);
        const pf::Point third = corrector.offsetForNewPoint({110 + c.secondDx, 100}, 0);
        EXPECT_NEAR(second.x, c.secondX, 1e-3) << c.why;
        EXPECT_NEAR(third.x, c.thirdX, 1e-3) << c.why;
        EXPECT_NEAR(third.y, 0.0, 1e-4) << c.why;
    }
}

// True for a class derived from T as well, and false for a null corrector, so a missing one fails
// the expectation rather than crashing.
template <class T>
bool is(const std::shared_ptr<QuillPointCorrector>& corrector) {
    return dynamic_cast<T*>(corrector.get()) != nullptr;
}

TEST(QuillPointCorrectorControllerTest, ChainsByModel) {
    auto configuration = std::make_shared<QuillWebBasedConfiguration>();
    QuillPointCorrectorController controller("iPad5,3", configuration);
    EXPECT_TRUE(is<QuillZeroOffsetPointCorrector>(controller.quillPointCorrectorWithLineSmoothingAmount(0.8f)))
        << "before any model";

    controller.setQuillModel(3);  // this device has a band table for model 3
    const auto first = std::dynamic_pointer_cast<QuillCompositePointCorrector>(
        controller.quillPointCorrectorWithLineSmoothingAmount(0.3f));
    const auto second = std::dynamic_pointer_cast<QuillCompositePointCorrector>(
        controller.quillPointCorrectorWithLineSmoothingAmount(0.8f));
    ASSERT_TRUE(first && second);
    // The order is part of the contract: banding first, then the line fit, then the velocity
    // smoothing, which carries the requested amount as its dial.
    ASSERT_EQ(first->pointCorrectors().size(), 3u);
    EXPECT_TRUE(is<QuillScreenBandingPointCorrector>(first->pointCorrectors()[0]));
    EXPECT_TRUE(is<QuillLinearPointCorrector>(first->pointCorrectors()[1]));
    const auto velocity = std::dynamic_pointer_cast<QuillVelocityPointCorrector>(first->pointCorrectors()[2]);
    ASSERT_TRUE(velocity);
    EXPECT_EQ(velocity->developerGlobalSmoothigDial(), 0.3f);
    EXPECT_EQ(first->pointCorrectors()[0], second->pointCorrectors()[0]) << "one banding corrector per model";
    // The line fit holds the points of one stroke, so sharing it would mix the strokes of two
    // touches.
    EXPECT_NE(first->pointCorrectors()[1], second->pointCorrectors()[1]) << "a line fit per touch";

    struct Case {
        std::uint32_t model;
        std::size_t chain;
        const char* why;
    };
    // The rows build on one another. Model 1 shows 3 because model 3 was set before the table, and
    // 9 shows 1 because model 2 came just before it; in another order those two rows would expect
    // other lengths.
    const Case cases[] = {
        {1, 3, "model 1 keeps the chain before it"},
        {2, 1, "model 2: one zero-offset corrector"},
        {9, 1, "above 7 keeps the chain before it"},
        {7, 3, "7 is a smoothed pen"},
        {0, 1, "no pen"},
    };
    for (const Case& c : cases) {
        controller.setQuillModel(c.model);
        const auto chain = std::dynamic_pointer_cast<QuillCompositePointCorrector>(
            controller.quillPointCorrectorWithLineSmoothingAmount(0.8f));
        ASSERT_TRUE(chain) << c.why;
        EXPECT_EQ(chain->pointCorrectors().size(), c.chain) << c.why;
    }
    controller.setQuillModel(5);
    const auto noBands = std::dynamic_pointer_cast<QuillCompositePointCorrector>(
        controller.quillPointCorrectorWithLineSmoothingAmount(0.8f));
    EXPECT_TRUE(is<QuillScreenBandingPointCorrector>(noBands->pointCorrectors()[0]));
    // An unknown device still gets a composite; a zero-offset corrector simply takes the first
    // place, where the known device has banding.
    QuillPointCorrectorController elsewhere("Unknown9,9", configuration);
    elsewhere.setQuillModel(4);
    const auto plain = std::dynamic_pointer_cast<QuillCompositePointCorrector>(
        elsewhere.quillPointCorrectorWithLineSmoothingAmount(0.8f));
    EXPECT_TRUE(is<QuillZeroOffsetPointCorrector>(plain->pointCorrectors()[0])) << "no entry for the device: no bands";
}

}  // namespace
}  // namespace quill
