/*
 * Checks the arithmetic that places the pen tip: acceleration filters, points and angles turned
 * between screen orientations, and the limited rates at which writing angle and pen tilt may
 * change. The first two tests call their helpers directly. The others share a fixture in which a
 * motion manager reads a motion source and a status bar orientation that the test sets, and an
 * offset helper is built on that manager. Time moves only when a test advances its manual clock,
 * so each expected angle is a rate multiplied by a known interval.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "platform/device/Motion.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/NotificationCenter.h"
#include "quill/AccelerometerFilter.h"
#include "quill/ConversionHelper.h"
#include "quill/QuillAngle.h"
#include "quill/QuillMotionManager.h"
#include "quill/QuillOffsetHelper.h"

namespace quill {
namespace {

constexpr double pi = std::numbers::pi;
// Takes degrees and returns radians, the unit the code under test works in: degrees(-45) is about
// -0.785.
double degrees(double d) { return d * pi / 180.0; }

TEST(QuillAccelerometerFilter, ConstantsStepsAndNames) {
    LowpassFilter lowpass(60.0, 5.0);
    // Sample interval over interval plus time constant: (1/60) / (1/60 + 1/5) = 1/13, about 0.077.
    // Each sample moves the output by that share of the remaining gap, so two readings of 1 give
    // 1/13, then 1/13 + 1/13 * 12/13, about 0.148.
    const double k = (1.0 / 60) / (1.0 / 60 + 1.0 / 5);
    EXPECT_DOUBLE_EQ(lowpass.filterConstant(), k);
    lowpass.addAcceleration(1, 0, -1);
    EXPECT_DOUBLE_EQ(lowpass.x(), k);
    EXPECT_DOUBLE_EQ(lowpass.z(), -k);
    lowpass.addAcceleration(1, 0, -1);
    EXPECT_DOUBLE_EQ(lowpass.x(), k + k * (1 - k));

    // Adaptive: a change under 0.02 g moves a third as far as a large one.
    LowpassFilter quiet(60.0, 5.0), jolted(60.0, 5.0);
    quiet.setAdaptive(true);
    jolted.setAdaptive(true);
    quiet.addAcceleration(0.01f, 0, 0);
    jolted.addAcceleration(1.0f, 0, 0);
    EXPECT_NEAR(quiet.x(), 0.01 * k / 3, 1e-9);
    EXPECT_NEAR(jolted.x(), k, 1e-9);

    HighpassFilter highpass(60.0, 5.0);
    // The complement of the lowpass constant, 12/13. The output is scaled by it and driven by the
    // change in input, so a second identical reading adds nothing and leaves 12/13 * 12/13, about
    // 0.852.
    const double h = (1.0 / 5) / (1.0 / 60 + 1.0 / 5);
    EXPECT_DOUBLE_EQ(highpass.filterConstant(), h);
    highpass.addAcceleration(1, 1, 1);
    EXPECT_DOUBLE_EQ(highpass.y(), h);
    highpass.addAcceleration(1, 1, 1);
    EXPECT_DOUBLE_EQ(highpass.y(), h * h) << "a steady reading fades";

    AccelerometerFilter base;
    base.addAcceleration(1, 1, 1);
    EXPECT_EQ(base.x(), 0.0);
    const std::vector<std::pair<std::string, std::string>> names = {
        {lowpass.name(), "Lowpass Filter"},         {quiet.name(), "Adaptive Lowpass Filter"},
        {highpass.name(), "Highpass Filter"},       {base.name(), "You should not see this"}};
    for (const auto& [name, expected] : names) EXPECT_EQ(name, expected);
    // The name follows the adaptive setting as it is now, not as it was at construction.
    highpass.setAdaptive(true);
    EXPECT_EQ(highpass.name(), "Adaptive Highpass Filter");
}

TEST(QuillConversionHelper, PointsBetweenOrientations) {
    const pf::Size portrait{768, 1024};
    struct Case {
        long to, from;
        pf::Point expected;
    };
    const pf::Point p{100, 200};
    // Read each row as {to, from, expected}. For {2, 4}, going through orientation 1 gives (200,
    // 924), and turning that by half gives (768 - 200, 1024 - 924) = (568, 100). The last row has
    // an unknown target, 9, which must leave the point unchanged.
    const Case cases[] = {
        {1, 1, {100, 200}},  {1, 4, {200, 1024 - 100}}, {1, 2, {768 - 100, 1024 - 200}}, {1, 3, {768 - 200, 100}},
        {4, 1, {1024 - 200, 100}}, {3, 1, {200, 768 - 100}}, {2, 4, {768 - 200, 100}}, {9, 1, {100, 200}},
    };
    for (const auto& c : cases) {
        const pf::Point got = ConversionHelper::convertPoint(p, c.to, c.from, portrait);
        EXPECT_NEAR(got.x, c.expected.x, 1e-3) << c.from << " to " << c.to;
        EXPECT_NEAR(got.y, c.expected.y, 1e-3) << c.from << " to " << c.to;
    }
    // A quarter turn back is expected in its positive form, 270° and not -90°. An unknown
    // orientation, 7 below, counts as no turn.
    EXPECT_FLOAT_EQ(ConversionHelper::angleDifferenceBetweenOrientation(1, 3), static_cast<float>(3 * pi / 2));
    EXPECT_FLOAT_EQ(ConversionHelper::angleFromOrientation(7), 0.0f);
    EXPECT_FALSE(QuillAngle::angleIsValid(QuillAngle::invalidAngle()));
    EXPECT_TRUE(QuillAngle::angleIsValid(degrees(359)));
}

class QuillMotionTest : public ::testing::Test {
protected:
    void tilt(double rollDegrees, double pitchDegrees) {
        pf::DeviceMotion motion;
        motion.attitude = pf::Attitude::fromEulerAngles(degrees(rollDegrees), degrees(pitchDegrees), 0);
        source->setDeviceMotion(motion);
    }

    // The helpers are never handed this clock; constructing a manual clock is enough for them to
    // read time from it.
    pf::ManualClock clock;
    std::shared_ptr<pf::MotionSource> source = std::make_shared<pf::MotionSource>();
    long statusBar = 1;
    // Declared after source and statusBar because its initializer uses both. The lambda reads
    // statusBar at each call, so a test changes the app's orientation by plain assignment.
    QuillMotionManager motion{source, [this] { return statusBar; }};
};

TEST_F(QuillMotionTest, OrientationGuessedFromTheDevicesTilt) {
    motion.startTrackingMotion();
    struct Case {
        double roll, pitch;
        long screen, expected;
    };
    // In the first two rows neither tilt exceeds 14°, so the screen's orientation stands. From 20°
    // the axis with the larger tilt decides and its sign picks the side: roll 25 with pitch 30
    // gives 1, roll 30 with pitch 25 gives 4.
    const Case cases[] = {
        {10, -10, 1, 1}, {10, 14, 3, 3}, {20, 0, 1, 4}, {-20, 0, 1, 3}, {0, 20, 3, 1},
        {0, -20, 1, 2},  {25, 30, 1, 1}, {30, 25, 1, 4}, {-30, -40, 4, 2},
    };
    for (const auto& c : cases) {
        statusBar = c.screen;
        tilt(c.roll, c.pitch);
        motion.handleAccelerometerOverrideScreenOrientationCalculation();
        EXPECT_EQ(motion.accelerometerOverrideScreenOrientation(), c.expected) << c.roll << ", " << c.pitch;
    }
    motion.setEnableCustomScreenOrientation(true);
    motion.setScreenOrientation(2);
    EXPECT_EQ(motion.screenOrientation(), 2) << "a custom orientation wins over the app's";
}

TEST_F(QuillMotionTest, FallbackAnglesByWritingStyle) {
    // Styles 3 to 5 mirror 0 to 2 about the vertical: -78 becomes -180 + 78 = -102. Styles outside
    // 0 to 5 fall back to 0.
    const std::vector<std::pair<unsigned long, double>> cases = {{0, -78},  {1, -45},  {2, -12}, {3, -102},
                                                                 {4, -135}, {5, -168}, {6, 0},   {99, 0}};
    for (const auto& [style, angle] : cases) {
        EXPECT_DOUBLE_EQ(QuillOffsetHelper::fallbackFixedWritingAngle(style), degrees(angle)) << style;
    }
}

TEST_F(QuillMotionTest, OffsetLiesAlongTheMenuOrientationsAxisAndNeedsAnAccelerometer) {
    auto helper = std::make_shared<QuillOffsetHelper>(motion, 132.0);
    helper->setDistanceBetweenTransmitterAndTipInInches(0.25);
    EXPECT_EQ(helper->positionalOffsetForPoint({300, 300}).x, 0.0) << "no accelerometer: no offset";
    helper->setStylusHasAccelerometerSupport(true);
    helper->setWritingStyle(1);
    motion.quillStylusAccelerometerUpdate(0, 0, 0);  // pen upright along the screen: full length
    // Keeps the guess from the device's tilt out of the result, so the orientation is the one set
    // through statusBar.
    motion.setCalculateAccelerometerOverrideOrientation(false);

    struct Case {
        long orientation;
        bool xOnly;
    };
    for (const Case c : {Case{1, true}, Case{2, true}, Case{3, false}, Case{4, false}}) {
        statusBar = c.orientation;
        // The full length is 132 * 0.25 = 33, and its share on one axis is 33 * cos 45°, about
        // 23.33. As the other axis is zero, the absolute sum checked below is the length of the
        // axis that was kept.
        const pf::Point offset = helper->positionalOffsetForPoint({300, 300});
        if (c.xOnly) {
            EXPECT_EQ(offset.y, 0.0) << c.orientation;
            EXPECT_NE(offset.x, 0.0) << c.orientation;
        } else {
            EXPECT_EQ(offset.x, 0.0) << c.orientation;
            EXPECT_NE(offset.y, 0.0) << c.orientation;
        }
        // Writing angle −45°: the magnitude is split evenly before one axis is kept.
        EXPECT_NEAR(std::fabs(offset.x + offset.y), 132.0 * 0.25 * std::cos(degrees(45)), 1e-3) << c.orientation;
    }
}

TEST_F(QuillMotionTest, WritingAngleTurnsAtMostItsRate) {
    auto helper = std::make_shared<QuillOffsetHelper>(motion, 132.0);
    // Must come before the post further down, or the palm notification would not reach the helper.
    helper->startObservingPalmLocation();
    helper->setWritingStyle(0);  // from −45° towards −78°
    clock.advance(0.5);
    helper->updateWritingAngle();
    EXPECT_NEAR(helper->writingAngle(), degrees(-45 - 16), 1e-6) << "32° a second without a palm";
    // Two seconds would allow 64°, but only 17° remain, so the angle must stop at the target
    // instead of passing it.
    clock.advance(2.0);
    helper->updateWritingAngle();
    EXPECT_NEAR(helper->writingAngle(), degrees(-78), 1e-6);

    // A palm below and to the right of the pen: −45°... now reported straight to the right: 0°.
    pf::NotificationCenter::defaultCenter().post(kQuillPalmLocationNotification, nullptr,
                                                 pf::Dictionary{{kQuillPalmLocationKey, pf::Array{500.0, 300.0}}});
    ASSERT_TRUE(helper->palmLocation());
    helper->positionalOffsetForPoint({300, 300});  // needs an accelerometer to move the pen point
    helper->setStylusHasAccelerometerSupport(true);
    clock.advance(0.5);
    helper->positionalOffsetForPoint({300, 300});
    EXPECT_NEAR(helper->writingAngle(), degrees(-78 + 30), 1e-5) << "60° a second with a palm";

    // The report is already 0.5 s old here, so its age becomes 1.15 s, well past the limit.
    clock.advance(QuillOffsetHelper::kPalmLocationLifetime);
    EXPECT_FALSE(helper->palmLocation()) << "a palm report lives 0.65 s";
}

TEST_F(QuillMotionTest, WallClockSetBackLeavesTheAnglesBetweenThePreviousAndTheTarget) {
    auto helper = std::make_shared<QuillOffsetHelper>(motion, 132.0);
    helper->setWritingStyle(0);  // from −45° towards −78°
    EXPECT_NEAR(helper->dampenedStylusAngleFromNewAngle(0.0), 0.0, 1e-6);
    clock.advance(0.5);
    helper->updateWritingAngle();
    ASSERT_NEAR(helper->writingAngle(), degrees(-61), 1e-6);

    // Uptime carries on while wall time jumps back an hour. A step computed from the negative
    // interval would throw the angle far outside the range between its last value and its target.
    pf::ManualClock setBack(clock.uptime(), clock.timeIntervalSince1970() - 3600);
    helper->updateWritingAngle();
    EXPECT_LE(helper->writingAngle(), degrees(-61) + 1e-6);
    EXPECT_GE(helper->writingAngle(), degrees(-78) - 1e-6);
    const double tilt = helper->dampenedStylusAngleFromNewAngle(degrees(80));
    EXPECT_GE(tilt, -1e-6);
    EXPECT_LE(tilt, degrees(80) + 1e-6);

    setBack.advance(0.5);
    helper->updateWritingAngle();
    // -61 - 16 = -77 holds only if the jump itself turned the angle by nothing and the new wall
    // time became the base for the next interval.
    EXPECT_NEAR(helper->writingAngle(), degrees(-77), 1e-6) << "turning goes on from the new wall time";
}

TEST_F(QuillMotionTest, AnglesAcrossHalfATurnAreDampenedTheShortWay) {
    auto helper = std::make_shared<QuillOffsetHelper>(motion, 132.0);
    helper->setWritingStyle(5);  // −168°
    // Ample time to settle: from -45° to -168° is 123°, under 4 s at 32° a second.
    clock.advance(10.0);
    helper->updateWritingAngle();
    ASSERT_NEAR(helper->writingAngle(), degrees(-168), 1e-6);
    // From −168° to +170° is 22° the short way: reached within a second, not over ten.
    clock.advance(1.0);
    const double next = helper->dampenedWritingAngleFromNewAngle(degrees(170));
    EXPECT_NEAR(next, degrees(170), 1e-6);

    // Screen y grows downwards, so a point to the left and slightly lower gets a negative angle,
    // about -174.3°.
    EXPECT_NEAR(QuillOffsetHelper::angleBetweenFirstPoint({0, 0}, {-10, 1}, 1, 1), -pi + std::atan(0.1), 1e-5);
    EXPECT_NEAR(QuillOffsetHelper::angleBetweenFirstPoint({0, 0}, {10, 0}, 3, 1), pi / 2, 1e-5)
        << "the menu's quarter turn against the screen's is taken off, within ±π";
}

TEST_F(QuillMotionTest, PenTiltTurnsAtMostFiftyDegreesASecond) {
    auto helper = std::make_shared<QuillOffsetHelper>(motion, 132.0);
    EXPECT_NEAR(helper->dampenedStylusAngleFromNewAngle(0.0), 0.0, 1e-6) << "the first reading stands";
    clock.advance(0.2);
    // 0.2 s at 50° a second allows 10° of the 80° asked for. The full second after it allows 50°,
    // more than the 10° left to reach 20°.
    EXPECT_NEAR(helper->dampenedStylusAngleFromNewAngle(degrees(80)), degrees(10), 1e-6);
    clock.advance(1.0);
    EXPECT_NEAR(helper->dampenedStylusAngleFromNewAngle(degrees(20)), degrees(20), 1e-6);
}

}  // namespace
}  // namespace quill
