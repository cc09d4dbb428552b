// The motion pointer in the running hub: attitude samples from the motion source under the
// manual clock become air-mode MOVE records while the trigger or the left button is held;
// clicks, scroll pad, wrap across +-pi, the sampling interval from the settings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <numbers>

#include "Classes/shell/ShellSettings.h"
#include "Classes/shell/TrevlinViewController.h"
#include "platform/device/Device.h"
#include "platform/device/Motion.h"
#include "tests/shell/SurfacesFixture.h"

namespace trevlin::test {
namespace {

using Records = std::vector<pf::test::DesktopSim::Record>;

class MotionPointerTest : public SurfacesTest {
protected:
    MotionPointerTest() {
        set(ShellSettings::kSampleFrequency, 10);  // a sample every 0.05 s
        attitude(0, 0);
    }
    ~MotionPointerTest() override {
        attitude(0, 0);
        pf::MotionSource::shared()->setAcceleration({0, 0, -1});
        pf::Device::current().setProximityMonitoringEnabled(false);
    }

    static void attitude(double yaw, double pitch) { pf::InputDriver::setAttitude(yaw, pitch, 0); }
    TrevlinViewController& motion() {
        auto* screen = dynamic_cast<TrevlinViewController*>(hub().motionPointerSurface().get());
        EXPECT_NE(screen, nullptr);
        return *screen;
    }
    void swapToMotion() {
        ASSERT_TRUE(driver.press(MainViewController::kSwapButtonLabel));
        ASSERT_EQ(hub().currentViewType(), 1);
        ASSERT_TRUE(motion().isCapturingMotion());
    }
    void holdTrigger() {
        ASSERT_TRUE(driver.hold("Trigger"));
        advance(0.25);  // air motion starts 0.2 s after the press
    }
    // One attitude per sample.
    void feed(const std::vector<std::pair<double, double>>& samples) {
        for (const auto& [yaw, pitch] : samples) {
            attitude(yaw, pitch);
            advance(0.06);
        }
    }
    static Records moves(std::initializer_list<std::pair<const char*, const char*>> xy) {
        Records out;
        for (const auto& [x, y] : xy) out.push_back({"MOVE", x, y, "1", ""});
        return out;
    }
};

TEST_F(MotionPointerTest, AttitudeSequencesBecomeAirMoves) {
    struct Case {
        const char* name;
        std::vector<std::pair<double, double>> samples;  // yaw, pitch in radians
        Records expected;
    };
    const double pi = std::numbers::pi;
    const std::vector<Case> cases = {
        {"turning and tilting", {{0.01, 0}, {0.03, 0}, {0.05, 0.02}}, moves({{"-10.00", "0.00"}, {"-10.00", "-10.00"}})},
        {"small changes add up until one passes a point",
         {{0.01, 0}, {0.011, 0}, {0.0118, 0}, {0.0123, 0}},
         moves({{"-1.15", "0.00"}})},
        {"holding still sends nothing", {{0.2, 0}, {0.2, 0}, {0.2, 0}}, {}},
        {"across the +-pi seam the turn is small",
         {{pi - 0.05, 0}, {pi - 0.02, 0}, {pi + 0.01, 0}, {pi + 0.03, 0}},
         moves({{"-15.00", "0.00"}, {"-15.00", "0.00"}, {"-10.00", "0.00"}})},
        {"and back again", {{-pi + 0.01, 0}, {pi - 0.01, 0}}, moves({{"10.00", "0.00"}})},
    };
    launchConnected();
    swapToMotion();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        attitude(0, 0);
        holdTrigger();
        feed(c.samples);
        driver.up();
        advance(0.5);
        auto got = records();
        // The trigger's own release click is not part of the sequence.
        std::erase_if(got, [](const auto& r) { return r[0] != "MOVE"; });
        EXPECT_EQ(got, c.expected);
    }
}

TEST_F(MotionPointerTest, NothingMovesWithoutTheTriggerAndReleaseStartsAfresh) {
    launchConnected();
    swapToMotion();
    feed({{0.1, 0}, {0.3, 0}});
    EXPECT_EQ(records(), Records{}) << "the trigger is not held";

    // Either button that moves the pointer: after its release the phone turns a lot, and the
    // next hold starts without a jump.
    for (const char* button : {"Trigger", "Left Button"}) {
        SCOPED_TRACE(button);
        attitude(0.3, 0);
        advance(0.1);
        for (double start : {0.3, 1.0}) {
            ASSERT_TRUE(driver.hold(button));
            advance(0.25);  // air motion starts 0.2 s after the press
            feed({{start, 0}, {start + 0.02, 0}});
            driver.up();
            feed({{1.0, 0}});
            advance(0.5);
        }
        auto got = records();
        std::erase_if(got, [](const auto& r) { return r[0] != "MOVE"; });
        EXPECT_EQ(got, (Records{{"MOVE", "-10.00", "0.00", "1", ""}, {"MOVE", "-10.00", "0.00", "1", ""}}))
            << "moves only while held, the second hold measured from its own start";
    }
}

TEST_F(MotionPointerTest, TriggerTapClicksAndTapThenHoldDrags) {
    // Pressed again within 0.3 s of a tap: the button goes down 0.4 s into the hold and up on
    // release; a hold lifted before then is neither a tap nor a drag.
    struct Case {
        const char* name;
        double hold;
        Records duringHold;
        Records atRelease;
    };
    const std::vector<Case> cases = {
        {"held past the press time", 0.5, {{"CLICK", "L", "D", ""}}, {{"CLICK", "L", "U", ""}}},
        {"lifted before the press time", 0.3, {}, {}},
    };
    launchConnected();
    swapToMotion();
    records();
    const auto trigger = *driver.centerOfLabel("Trigger");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        driver.down({trigger});
        advance(0.1);
        driver.up();
        advance(0.1);
        EXPECT_EQ(records(), (Records{{"CLICK", "L", "D", ""}, {"CLICK", "L", "U", ""}}));

        driver.down({trigger});
        advance(0.3);
        EXPECT_EQ(records(), Records{});
        advance(c.hold - 0.3);
        EXPECT_EQ(records(), c.duringHold);
        driver.up();
        EXPECT_EQ(records(), c.atRelease);
        advance(0.5);
        EXPECT_EQ(records(), Records{}) << "the button is left up";
        advance(1);  // the next tap is not a tap-then-hold
    }
}

// Pressed again before a tap's click has let go: whatever the second press turns out to be,
// the button is up at the computer once the trigger is let go.
TEST_F(MotionPointerTest, TriggerPressedDuringATapsClickLeavesTheButtonUp) {
    struct Case {
        const char* name;
        double hold;
        Records expected;
    };
    const std::vector<Case> cases = {
        {"a second tap is a double click", 0.1,
         {{"CLICK", "L", "D", ""}, {"CLICK", "L", "U", ""}, {"CLICK", "L", "D", ""}, {"CLICK", "L", "U", ""}}},
        {"lifted before the hold drags", 0.3, {{"CLICK", "L", "D", ""}, {"CLICK", "L", "U", ""}}},
        {"held until it drags", 0.5, {{"CLICK", "L", "D", ""}, {"CLICK", "L", "U", ""}}},
    };
    launchConnected();
    swapToMotion();
    records();
    const auto trigger = *driver.centerOfLabel("Trigger");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        driver.down({trigger});
        advance(0.1);
        driver.up();
        advance(0.02);
        driver.down({trigger});
        advance(c.hold);
        driver.up();
        advance(1);
        EXPECT_EQ(records(), c.expected);
    }
}

TEST_F(MotionPointerTest, ButtonsCarryTheModifiersAndTheLeftButtonMovesToo) {
    launchConnected();
    swapToMotion();
    ASSERT_TRUE(driver.press("CTRL"));
    records();
    ASSERT_TRUE(driver.press("Right Button"));
    EXPECT_EQ(records(), (Records{{"CLICK", "R", "D", "CTRL"}, {"CLICK", "R", "U", "CTRL"}}));

    ASSERT_TRUE(driver.hold("Left Button"));
    advance(0.25);
    feed({{0.01, 0}, {0.03, 0}});
    driver.up();
    EXPECT_EQ(records(), (Records{{"CLICK", "L", "D", "CTRL"}, {"MOVE", "-10.00", "0.00", "1", ""}, {"CLICK", "L", "U", "CTRL"}}));
}

TEST_F(MotionPointerTest, ScrollPadScrollsTapsAndZooms) {
    set(ShellSettings::kScrollDirectionNatural, false);
    launchConnected();
    swapToMotion();
    records();
    const pf::Point pad = *driver.centerOfLabel("Scroll Pad");

    driver.drag(pad, {pad.x, pad.y + 40}, 0.3);
    auto scrolled = records();
    ASSERT_FALSE(scrolled.empty());
    int total = 0;
    for (const auto& r : scrolled) {
        EXPECT_EQ(r[0], "SCROLL");
        EXPECT_EQ(r[1], "0");
        total += std::stoi(r[2]);
    }
    EXPECT_GT(total, 20) << "scrolls follow the finger down";

    // A tap sends the scroll tap 0.35 s later.
    driver.tap(pad);
    advance(0.3);
    EXPECT_EQ(records(), Records{});
    advance(0.1);
    EXPECT_EQ(records(), (Records{{"HOTKEY", "B1"}}));

    // Tap, then press again within 0.2 s: the press zooms and the tap is dropped.
    driver.tap(pad);
    driver.drag(pad, {pad.x, pad.y + 30}, 0.3);
    advance(0.5);
    auto zoomed = records();
    ASSERT_FALSE(zoomed.empty());
    for (const auto& r : zoomed) {
        EXPECT_EQ(r[0], "ZOOM");
        // Measured within this press, not from where the last one ended 40 points lower.
        EXPECT_LT(std::abs(std::stoi(r[1])), 10) << r[1];
    }
}

TEST_F(MotionPointerTest, SamplingIntervalComesFromTheSettingsReader) {
    for (int frequency : {150, 100000, 10}) {
        SCOPED_TRACE(frequency);
        set(ShellSettings::kSampleFrequency, frequency);
        set(ShellSettings::kPadInAirMode, false);
        launchConnected();
        swapToMotion();
        const double expected = ShellSettings::samplingIntervalForFrequency(frequency);
        EXPECT_FLOAT_EQ(float(motion().samplingInterval()), float(expected));
        EXPECT_GE(motion().samplingInterval(), ShellSettings::kMinSamplingInterval);
        tearDownHub();
    }
}

// Every sample looks whether the phone lies face down (then the proximity sensor may darken the
// screen): turned over while the app is away, nothing notices until it is back, where the
// pointer moves again.
TEST_F(MotionPointerTest, SamplingPausesWhileTheAppIsInTheBackground) {
    set(ShellSettings::kStayConnectedOn, true);
    set(ShellSettings::kProximitySensorOn, true);
    auto& device = pf::Device::current();
    device.setProximityMonitoringEnabled(false);
    launchConnected();
    swapToMotion();
    advance(0.2);
    ASSERT_FALSE(device.isProximityMonitoringEnabled());

    app->enterBackground();
    pf::MotionSource::shared()->setAcceleration({0, 0, 1});
    advance(2.0);
    EXPECT_FALSE(device.isProximityMonitoringEnabled()) << "a sample was taken in the background";

    app->enterForeground();
    advance(0.2);
    EXPECT_TRUE(device.isProximityMonitoringEnabled()) << "no sample since the return";
    pf::MotionSource::shared()->setAcceleration({0, 0, -1});
    advance(0.2);
    EXPECT_FALSE(device.isProximityMonitoringEnabled());

    holdTrigger();
    feed({{0.01, 0}, {0.03, 0}});
    driver.up();
    auto got = records();
    std::erase_if(got, [](const auto& r) { return r[0] != "MOVE"; });
    EXPECT_EQ(got, moves({{"-10.00", "0.00"}}));
}

TEST_F(MotionPointerTest, CaptureRunsOnlyWhileTheScreenIsShown) {
    launchConnected();
    swapToMotion();
    EXPECT_TRUE(defaults().boolForKey(ShellSettings::kPadInAirMode));
    EXPECT_EQ(hub().supportedInterfaceOrientations(), pf::InterfaceOrientationMaskPortrait);
    ASSERT_TRUE(driver.press(MainViewController::kSwapButtonLabel));
    EXPECT_EQ(hub().currentViewType(), 0);
    EXPECT_FALSE(motion().isCapturingMotion());
    EXPECT_FALSE(defaults().boolForKey(ShellSettings::kPadInAirMode));
    EXPECT_DOUBLE_EQ(TrevlinViewController::angleDifference(-3.1, 3.1), 2 * std::numbers::pi - 6.2);
    EXPECT_DOUBLE_EQ(TrevlinViewController::angleDifference(std::numbers::pi, -std::numbers::pi), 0);
    EXPECT_DOUBLE_EQ(TrevlinViewController::angleDifference(0, std::numbers::pi), std::numbers::pi) << "(-pi, pi]";
}

} // namespace
} // namespace trevlin::test
