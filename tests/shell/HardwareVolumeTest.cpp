// The phone's volume buttons and the volume indicator in the running hub against the
// simulator: presses with and without capture, with other audio playing, at the ends of
// the volume range and in presentation mode, as the records the server gets and the
// phone's own level after them; the indicator's life on the manual clock, typing or not.
#include <gtest/gtest.h>

#include <thread>

#include "Classes/shell/HardwareVolumeControls.h"
#include "Classes/shell/ShellSettings.h"
#include "platform/device/AudioSession.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/Keyboard.h"
#include "tests/shell/SurfacesFixture.h"

namespace trevlin::test {
namespace {

using Records = std::vector<pf::test::DesktopSim::Record>;
// Tests compare whole records, in order, so an extra or differently filled record fails them as
// surely as a missing one.
const pf::test::DesktopSim::Record kUp{"KEY", "-1", "VOLUP", ""};
const pf::test::DesktopSim::Record kDown{"KEY", "-1", "VOLDOWN", ""};

class HardwareVolumeTest : public SurfacesTest {
protected:
    // Only the volume factory is taken from the real set. The other surfaces stay as the fixture
    // gave them, which lets the presentation test set the mode through surfaces.holder.
    HardwareVolumeTest() {
        // The phone's audio session outlives each app: every test starts from a quiet phone.
        session().simulateOtherAudioPlaying(false);
        session().simulateOutputVolume(0.5f);
        adjustSurfaces = [](HubSurfaceFactories& env, const HubSurfaceFactories& real) { env.volume = real.volume; };
    }
    static pf::AudioSession& session() { return pf::AudioSession::sharedInstance(); }

    // Launches, and lets the buttons' held volume settle.
    HardwareVolumeControls& launchWithButtons() {
        // Settings and the phone's level have to be set before this call, since launching and the
        // wait that follows act on them. The returned reference is to an object the hub owns, so
        // it must not be used after tearDownHub().
        launchConnected();
        advance(VolumeButtonHandler::kInitialVolumeDelay + 0.05);
        const auto controls = std::dynamic_pointer_cast<HardwareVolumeControls>(hub().volumeSurface());
        EXPECT_TRUE(controls) << "the app's own volume controls";
        return *controls;
    }
    // One press, and whatever it starts on the main queue.
    void press(bool up) {
        // The marker block is queued after the press, so on a main queue that runs in order,
        // anything the press queued there has run once drained is true.
        session().simulateVolumeButton(up);
        bool drained = false;
        pf::DispatchQueue::main()->async([&] { drained = true; });
        EXPECT_TRUE(pf::test::runUntil([&] { return drained; }));
    }
    // Reading also consumes: tests call this once with the result dropped, so that the next call
    // returns just what came after it.
    Records volumeRecords() { return recordsOf({"KEY", "PROGRAMKEY"}); }
    // Returns once the hub has taken in the report. The exact float comparison relies on both
    // sides parsing the same text; a level equal to the one already held would end the wait at
    // once.
    void serverVolume(const std::string& level) {
        sim().send({"AUDIOCHANGED", level});
        const float expected = std::stof(level);
        EXPECT_TRUE(pumpUntil([&] { return hub().protocolHandler()->audioVolume() == expected; }));
    }
};

TEST_F(HardwareVolumeTest, PressesReachTheComputerOnlyWhileCaptured) {
    struct Case {
        const char* name;
        bool useButtons;
        bool otherAudio;
        Records expected;
        float phoneVolumeAfter;
    };
    // Each case presses up, down, up. When the phone handles them, 0.5 goes one step up, back, and
    // up again, ending one step above the start; when captured, three records leave and the level
    // is still 0.5.
    const Case cases[] = {
        {"captured: the computer's volume, the phone's stays", true, false, {kUp, kDown, kUp}, 0.5f},
        {"setting off: the phone's own volume", false, false, {}, 0.5f + pf::AudioSession::kVolumeButtonStep},
        {"other audio playing: the phone's own volume", true, true, {}, 0.5f + pf::AudioSession::kVolumeButtonStep},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The session is shared between cases, and an uncaptured case leaves it one step higher,
        // so the level is put back before each launch.
        session().simulateOutputVolume(0.5f);
        session().simulateOtherAudioPlaying(c.otherAudio);
        set(ShellSettings::kUseHardwareVolumeOn, c.useButtons);
        auto& controls = launchWithButtons();
        EXPECT_EQ(controls.isCapturing(), c.useButtons && !c.otherAudio);
        volumeRecords();
        press(true);
        press(false);
        press(true);
        EXPECT_EQ(volumeRecords(), c.expected);
        EXPECT_EQ(session().outputVolume(), c.phoneVolumeAfter);
        tearDownHub();
    }
}

// At 1.0 an up press has no room to raise the level, and at 0.0 a down press none to lower it. The
// handler therefore holds a level just inside the range, and the phone is moved to it before any
// press.
TEST_F(HardwareVolumeTest, AtTheEndsOfTheRangeBothButtonsStillCount) {
    struct Case {
        float startVolume;
        float held;
        bool up;
        pf::test::DesktopSim::Record expected;
    };
    const Case cases[] = {
        {1.0f, VolumeButtonHandler::kHighestHeldVolume, true, kUp},
        {0.0f, VolumeButtonHandler::kLowestHeldVolume, false, kDown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.startVolume);
        session().simulateOutputVolume(c.startVolume);
        auto& controls = launchWithButtons();
        EXPECT_EQ(controls.volumeButtonHandler()->initialVolume(), c.held);
        EXPECT_EQ(session().outputVolume(), c.held);
        volumeRecords();
        press(c.up);
        EXPECT_EQ(volumeRecords(), Records{c.expected});
        // The level is back at the held value after the press, so a second press in the same
        // direction would have room too.
        EXPECT_EQ(session().outputVolume(), c.held);
        tearDownHub();
    }
}

// With no wait after launch, the first press moves the phone from 0.5 to one step above. That
// raised level is the one held after the delay, so the captured down press ends there and not at
// 0.5.
TEST_F(HardwareVolumeTest, APressBeforeTheHeldVolumeIsKnownIsThePhones) {
    launchConnected();
    volumeRecords();
    press(true);
    EXPECT_EQ(volumeRecords(), Records{});
    EXPECT_EQ(session().outputVolume(), 0.5f + pf::AudioSession::kVolumeButtonStep);
    advance(VolumeButtonHandler::kInitialVolumeDelay + 0.05);
    press(false);
    EXPECT_EQ(volumeRecords(), Records{kDown});
    EXPECT_EQ(session().outputVolume(), 0.5f + pf::AudioSession::kVolumeButtonStep);
}

// The audio session may report from any thread; the record still leaves from the main one.
TEST_F(HardwareVolumeTest, APressReportedOnAnotherThreadIsSentFromTheMainThread) {
    // press() would report from the test's own thread, so its steps are spelled out here. The join
    // puts the report before the marker block in the main queue; without it the marker could run
    // first and the check would come too early.
    launchWithButtons();
    volumeRecords();
    std::thread([] { session().simulateVolumeButton(false); }).join();
    bool drained = false;
    pf::DispatchQueue::main()->async([&] { drained = true; });
    EXPECT_TRUE(pf::test::runUntil([&] { return drained; }));
    EXPECT_EQ(volumeRecords(), Records{kDown});
    EXPECT_EQ(session().outputVolume(), 0.5f);
}

TEST_F(HardwareVolumeTest, InPresentationModeTheButtonsStepTheSlides) {
    launchWithButtons();
    // The flag is flipped after launch, so the mode has to be looked up when a button is pressed,
    // not remembered from the start of capture. Up gives the next slide and down the previous one.
    surfaces.holder->presenting = true;
    volumeRecords();
    press(true);
    press(false);
    EXPECT_EQ(volumeRecords(),
              (Records{{"PROGRAMKEY", "PRESENTATIONNEXT"}, {"PROGRAMKEY", "PRESENTATIONBACK"}}));
}

TEST_F(HardwareVolumeTest, CaptureStopsWhenTheAppResignsAndAnInterruptionsEndReactivatesTheSession) {
    set(ShellSettings::kStayConnectedOn, true);  // so the server can tell what reaches it
    auto& controls = launchWithButtons();
    EXPECT_EQ(session().category(), pf::AudioSession::kCategoryAmbient);
    // The start of the interruption is seen at once, while reactivation after its end is waited
    // for, as it need not happen within the call.
    session().simulateInterruption(true);
    EXPECT_FALSE(session().isActive());
    session().simulateInterruption(false);
    EXPECT_TRUE(pf::test::runUntil([&] { return session().isActive(); }));

    app->resignActive();
    EXPECT_FALSE(controls.isCapturing());
    // Clears whatever resigning itself sent, so the empty result below speaks for the press alone.
    volumeRecords();
    press(true);
    EXPECT_EQ(volumeRecords(), Records{});
}

TEST_F(HardwareVolumeTest, IndicatorShowsReportedVolumesAndGoesOnTimeWhileTheUserTypes) {
    auto& controls = launchWithButtons();
    serverVolume("0.3");
    EXPECT_FALSE(controls.volumeIndicatorViewController()) << "the first report of a login only records";
    serverVolume("0.6");
    const auto indicator = controls.volumeIndicatorViewController();
    ASSERT_TRUE(indicator);
    // The indicator is placed directly in the hub's view, with its top at a fixed share of the
    // screen height.
    EXPECT_EQ(indicator->view()->superview(), hub().view());
    EXPECT_EQ(indicator->view()->frame().origin.y, HardwareVolumeControls::kIndicatorTopShare * pf::Screen::main().bounds().height());
    EXPECT_FLOAT_EQ(indicator->volumeProgressBar()->progress(), 0.6f);
    EXPECT_EQ(indicator->volumeIcon()->frame().width(), VolumeIndicatorViewController::kIconWidth);

    advance(1.0);
    // This report comes one second after the last and restarts the indicator's time. The checks
    // below count from here: 0.6 plus the next advance is 0.05 short of kIndicatorTime, and a
    // further 0.1 is 0.05 past it.
    serverVolume("0");
    EXPECT_EQ(controls.volumeIndicatorViewController(), indicator) << "one indicator for reports close together";
    EXPECT_EQ(indicator->volumeProgressBar()->progress(), 0);
    EXPECT_EQ(indicator->volumeIcon()->frame().width(), VolumeIndicatorViewController::kMutedIconWidth);

    // Typing schedules and cancels its own echo: the indicator keeps its time.
    app->keyboard().type("a");
    advance(0.6);
    app->keyboard().type("b");
    advance(HardwareVolumeControls::kIndicatorTime - 0.6 - 0.05);
    EXPECT_EQ(indicator->view()->alpha(), 1);
    advance(0.1);
    // Alpha reads 0 as soon as the fade begins, though the view is removed only after
    // kIndicatorFade has passed. The test's own pointer keeps the indicator alive for the
    // superview check that follows.
    EXPECT_EQ(indicator->view()->alpha(), 0);
    advance(HardwareVolumeControls::kIndicatorFade);
    EXPECT_FALSE(controls.volumeIndicatorViewController());
    EXPECT_EQ(indicator->view()->superview(), nullptr);
    EXPECT_EQ(recordsOf({"KEY"}), (Records{{"KEY", "97", "a", ""}, {"KEY", "98", "b", ""}}));

    // A button press with the server's volume known shows it again.
    press(true);
    EXPECT_EQ(volumeRecords(), Records{kUp});
    ASSERT_TRUE(controls.volumeIndicatorViewController());
    // The bar shows the last level the server reported, 0, and not a guess one step higher: the
    // press sends a key, and no new report has come back.
    EXPECT_EQ(controls.volumeIndicatorViewController()->volumeProgressBar()->progress(), 0);
}

} // namespace
} // namespace trevlin::test
