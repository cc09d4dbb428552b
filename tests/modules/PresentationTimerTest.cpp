// The talk timer under the manual clock: the label, gauge and vibrations through a talk and
// into overtime, a timer that outlives its remote, and the setup screen's labels and sliders.
#include <gtest/gtest.h>

#include "Classes/modules/PresentationKeysViewController.h"
#include "Classes/modules/PresentationTimer.h"
#include "Classes/modules/TimerSetupViewController.h"
#include "platform/dispatch/Clock.h"
#include "platform/storage/UserDefaults.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "tests/support/TempHome.h"

namespace trevlin::test {
namespace {

using Gauge = PresentationTimer::Gauge;

// The text drops the fraction toward zero, so 59.9 gives "00:59" and -61.5 gives "-01:01". The
// minus sign depends on the whole seconds left after that: -0.5 still reads "00:00", and overtime
// first shows at -1.
TEST(PresentationTimerText, MinutesAndSecondsWithOvertimeSign) {
    const std::pair<double, const char*> cases[] = {
        {1200, "20:00"}, {61, "01:01"}, {59.9, "00:59"}, {0, "00:00"},
        {-0.5, "00:00"}, {-1, "-00:01"}, {-61.5, "-01:01"}, {-600, "-10:00"},
    };
    for (const auto& [remaining, text] : cases) EXPECT_EQ(PresentationTimer::timeText(remaining), text) << remaining;
}

// The share is the part of the talk already gone, so the label describes duration * (1 - share):
// 1200 at 0.8 leaves 240 seconds, "4 minutes left". Exactly 60 seconds is still told in seconds;
// 120 is the smallest case here told in minutes.
TEST(TimerSetupLabels, SecondsBelowAMinuteElseMinutes) {
    struct Case {
        double duration;
        double share;
        const char* text;
    };
    const Case cases[] = {
        {1200, 0.8, "4 minutes left"}, {1200, 0.9, "2 minutes left"}, {600, 0.9, "60 seconds left"},
        {600, 0.95, "30 seconds left"}, {3600, 0.5, "30 minutes left"}, {60, 0, "60 seconds left"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TimerSetupViewController::leftText(c.duration, c.share), c.text) << c.duration << " " << c.share;
    }
}

class PresentationTimerTest : public testing::Test {
protected:
    PresentationTimerTest() {
        pf::Screen::main().reset();
        pf::Application::setShared(app);
        window->makeKeyAndVisible();
    }
    // The body runs before the members are destroyed, so the remote is deactivated and released
    // while the window, the shared application, the clock and the temporary home still exist. A
    // test that made no remote leaves the pointer null.
    ~PresentationTimerTest() override {
        if (remote) remote->deactivateView();
        remote.reset();
        window.reset();
        pf::Application::setShared(nullptr);
    }
    // A remote as the holder makes it (no handler: the timer needs none).
    PresentationKeysViewController& makeRemote() {
        // A second call replaces the remote. The new one is created before the assignment lets go
        // of the old one, so references taken from an earlier call may dangle afterwards.
        if (remote) remote->deactivateView();
        remote = PresentationKeysViewController::create({}, {});
        remote->view();
        return *remote;
    }
    static pf::UserDefaults defaults() { return pf::UserDefaults::standardUserDefaults(); }

    pf::test::TempHome home;
    pf::ManualClock clock;
    std::shared_ptr<pf::Application> app = std::make_shared<pf::Application>();
    std::shared_ptr<pf::Window> window = std::make_shared<pf::Window>();
    std::shared_ptr<PresentationKeysViewController> remote;
};

TEST_F(PresentationTimerTest, TalkTurnsYellowRedThenOvertime) {
    auto& timer = makeRemote().timer();
    // Nothing in the test has set a duration; making the remote is enough for the key to read
    // 1200.
    EXPECT_EQ(defaults().integerForKey(PresentationTimer::kDurationKey), 1200);
    EXPECT_EQ(remote->timerText(), "00:00");  // stopped
    EXPECT_FALSE(timer.isActive());
    timer.buttonTimerPlayStop();
    EXPECT_TRUE(defaults().boolForKey(PresentationTimer::kActiveKey));
    EXPECT_EQ(remote->timerText(), "20:00");

    struct Step {
        // Times are absolute, while the clock advances by differences: the step from 1 to 959
        // moves it by 958.
        double at;  // seconds since the start
        const char* text;
        Gauge gauge;
        // A running total since the start, not the vibrations of this step.
        int vibrations;
    };
    // With 1200 seconds the gauge turns yellow at 960 (0.8) and red at 1080 (0.9), each with one
    // vibration. Reaching zero adds none; the first second of overtime adds two, and a minute
    // later the total is still 4.
    const Step steps[] = {
        {1, "19:59", Gauge::Green, 0},      {959, "04:01", Gauge::Green, 0},  {960, "04:00", Gauge::Yellow, 1},
        {961, "03:59", Gauge::Yellow, 1},   {1079, "02:01", Gauge::Yellow, 1}, {1080, "02:00", Gauge::Red, 2},
        {1200, "00:00", Gauge::Red, 2},     {1201, "-00:01", Gauge::Red, 4},   {1262, "-01:02", Gauge::Red, 4},
    };
    double now = 0;
    for (const auto& step : steps) {
        clock.advance(step.at - now);
        now = step.at;
        EXPECT_EQ(remote->timerText(), step.text) << step.at;
        EXPECT_EQ(timer.gauge(), step.gauge) << step.at;
        EXPECT_EQ(timer.vibrations(), step.vibrations) << step.at;
    }
    timer.buttonTimerPlayStop();
    EXPECT_FALSE(defaults().boolForKey(PresentationTimer::kActiveKey));
    EXPECT_EQ(remote->timerText(), "00:00");
    // A tick still scheduled after the stop would show up here as a changed label.
    clock.advance(5);
    EXPECT_EQ(remote->timerText(), "00:00");
}

TEST_F(PresentationTimerTest, RunningTimerOutlivesItsRemoteUntilOvertime) {
    makeRemote().timer().buttonTimerPlayStop();
    clock.advance(100);
    // The remote goes (a mode switch) and a new one comes: the countdown goes on.
    auto& again = makeRemote();
    // The new remote was never started by its button; it finds the countdown running, with 1200 -
    // 100 = 1100 seconds left.
    EXPECT_TRUE(again.timer().isActive());
    EXPECT_EQ(again.timerText(), "18:20");
    clock.advance(1);
    EXPECT_EQ(again.timerText(), "18:19");
    // Released in overtime, the timer stops for good.
    clock.advance(1200);
    makeRemote();
    // At 1301 seconds the talk was 101 over. The check goes through the fixture's pointer because
    // the earlier reference belongs to the replaced remote.
    EXPECT_FALSE(remote->timer().isActive());
    EXPECT_FALSE(defaults().boolForKey(PresentationTimer::kActiveKey));
    EXPECT_EQ(remote->timerText(), "00:00");
}

TEST_F(PresentationTimerTest, AStartAheadOfTheClockCountsAsJustStarted) {
    // Started, then the wall clock was set back ten minutes.
    defaults().setBool(true, PresentationTimer::kActiveKey);
    // Both keys must be set before the remote is made, which picks the running timer up from them.
    // Taken literally, this start would leave 1800 seconds and a negative progress width.
    defaults().setObject(pf::Date{pf::Clock::now().sinceReferenceDate + 600}, PresentationTimer::kStartTimeKey);
    auto& timer = makeRemote().timer();
    EXPECT_TRUE(timer.isActive());
    EXPECT_EQ(remote->timerText(), "20:00");
    EXPECT_EQ(timer.gauge(), Gauge::Green);
    EXPECT_GE(remote->timerProgressWidth(), 0);
}

TEST_F(PresentationTimerTest, NewSettingsApplyFromTheNextTick) {
    auto& timer = makeRemote().timer();
    timer.buttonTimerPlayStop();
    remote->buttonTimerInfo();
    ASSERT_TRUE(remote->timerSetup());
    // While the setup is open the remote is marked as not to be released; Done clears that again
    // below.
    EXPECT_TRUE(remote->noRelease());
    auto& setup = *remote->timerSetup();
    EXPECT_EQ(setup.warningStatus()->text(), "4 minutes left");
    EXPECT_EQ(setup.alertStatus()->text(), "2 minutes left");

    // Moving the alert slider below the warning slider drags the warning slider along;
    // moving the warning slider above the alert slider pushes it.
    setup.alertSlider()->setValue(0.5);
    // The warning share never stays above the alert share: the warning slider, at 0.8, follows
    // down to 0.5.
    setup.sliderChanged(*setup.alertSlider());
    EXPECT_DOUBLE_EQ(setup.warningSlider()->value(), 0.5);
    setup.warningSlider()->setValue(0.7);
    setup.sliderChanged(*setup.warningSlider());
    EXPECT_DOUBLE_EQ(setup.alertSlider()->value(), 0.7);
    EXPECT_EQ(setup.alertStatus()->text(), "6 minutes left");

    setup.timePicker()->setCountDownDuration(600);
    setup.pickerChanged();
    // The labels follow the picker at once: 0.3 of 600 is 180 seconds.
    EXPECT_EQ(setup.alertStatus()->text(), "3 minutes left");
    setup.doneButton()->sendActionsForControlEvents(pf::ControlEventTouchUpInside);
    EXPECT_FALSE(remote->timerSetup());
    EXPECT_FALSE(remote->noRelease());
    EXPECT_EQ(defaults().integerForKey(PresentationTimer::kDurationKey), 600);
    EXPECT_DOUBLE_EQ(defaults().doubleForKey(PresentationTimer::kWarningKey), 0.7);

    // The timer was not restarted, and no clock time passed during the setup, so this counts from
    // the original start. Both shares are now 0.7, so the gauge goes straight to red with a single
    // vibration instead of one for each colour.
    clock.advance(420);  // 0.7 of 600
    EXPECT_EQ(remote->timerText(), "03:00");
    EXPECT_EQ(timer.gauge(), Gauge::Red);
    EXPECT_EQ(timer.vibrations(), 1);
}

} // namespace
} // namespace trevlin::test
