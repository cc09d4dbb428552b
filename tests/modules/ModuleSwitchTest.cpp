// What reaches which module and picker as the server switches modes and the link ends: the
// module holder wired to the real protocol handler as the hub wires it, fed the server's
// records.
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

#include "Classes/connection/Client.h"
#include "Classes/connection/CorvaneProtocolHandler.h"
#include "Classes/modules/ModuleHolderViewController.h"
#include "platform/dispatch/Clock.h"
#include "platform/storage/FileUtil.h"
#include "platform/storage/UserDefaults.h"
#include "platform/ui/Animator.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "tests/support/RecordNotation.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestImages.h"

namespace trevlin::test {
namespace {

class ModuleSwitchTest : public testing::Test {
protected:
    ModuleSwitchTest() {
        pf::Screen::main().reset();
        pf::Application::setShared(app);
        window->makeKeyAndVisible();
        handler->setClient(client);
        handler->setModuleDelegate(holder->moduleDelegate());
        handler->setMediaViewDelegate(holder->mediaViewDelegate());
        handler->setAppLauncherDelegate(holder->dock());
    }
    ~ModuleSwitchTest() override {
        if (const auto remote = holder->getPresentationViewController()) remote->deactivateView();
        holder.reset();
        window.reset();
        pf::Application::setShared(nullptr);
    }
    void record(std::initializer_list<std::string> fields) {
        handler->processCommand(pf::test::notation::onTheWire(fields));
    }
    void switchTo(const std::string& mode) { record({"SWITCHMODE", mode, "App", "com.example.app", "12"}); }
    std::shared_ptr<PresentationDelegate> slideReceiver() const { return handler->presentationDelegate(); }

    pf::test::TempHome home;
    pf::ManualClock clock;
    std::shared_ptr<pf::Application> app = std::make_shared<pf::Application>();
    std::shared_ptr<pf::Window> window = std::make_shared<pf::Window>();
    std::shared_ptr<Client> client = Client::create({});
    std::shared_ptr<CorvaneProtocolHandler> handler = std::make_shared<CorvaneProtocolHandler>();
    std::shared_ptr<ModuleHolderViewController> holder = ModuleHolderViewController::create({}, handler, {});
};

// The full remote stays alive while its timer setup is open. Switched away from, it stayed on
// screen under the new module and the handler's slide receiver: its slides came back over
// the new module, the volume keys paged slides, and the server's next switch to the
// presentation left the other module showing.
TEST_F(ModuleSwitchTest, ARemoteKeptForItsTimerSetupLeavesTheAreaAndTheSlides) {
    pf::UserDefaults::standardUserDefaults().setBool(true, PresentationKeysViewController::kProModeKey);
    ASSERT_TRUE(pf::FileUtil::writeAtomically(client->getPathForLocalTempDir() + "/Slide1.jpg",
                                              pf::test::solidImage(64, 48, {200, 0, 0, 255})->pngData()));
    struct Case {
        const char* mode;
        std::function<bool()> shown;
    };
    const Case cases[] = {
        {"MEDIA", [&] { return holder->mediaKeysViewController() != nullptr; }},
        {"WEB", [&] { return holder->webKeysView() != nullptr; }},
        {"LAUNCHER", [&] { return holder->isAppLauncherShown(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        switchTo("PRESENTATION");
        const auto kept = holder->getPresentationViewController();
        ASSERT_TRUE(kept);
        record({"PRESENTATIONSWITCHSLIDE", "1", "3"});
        record({"PRESENTATIONSLIDEINFO", "1\x1f" "1\x1f" "notes\x1f" "title\x1f" "Slide1.jpg"});
        ASSERT_TRUE(kept->mainScrollView());
        kept->buttonTimerInfo();

        switchTo(c.mode);
        EXPECT_TRUE(c.shown());
        EXPECT_FALSE(holder->isPresentationMode());
        EXPECT_FALSE(holder->sendPresentationAdvance(true));
        EXPECT_EQ(slideReceiver(), nullptr);
        EXPECT_TRUE(kept->timerSetup()) << "the setup the user is editing stays";
        EXPECT_FALSE(kept->mainScrollView());
        record({"PRESENTATIONSWITCHSLIDE", "2", "3"});
        record({"PRESENTATIONSLIDEINFO", "1\x1f" "1\x1f" "notes\x1f" "title\x1f" "Slide1.jpg"});
        EXPECT_FALSE(kept->isPlaying());
        EXPECT_FALSE(kept->mainScrollView());

        // Back with the setup still open: the same remote, hearing the slides again.
        switchTo("PRESENTATION");
        EXPECT_EQ(holder->getPresentationViewController(), kept);
        EXPECT_TRUE(holder->isPresentationMode());
        EXPECT_EQ(slideReceiver(), kept);
        EXPECT_TRUE(kept->timerSetup());

        // Away again, the setup closed meanwhile: the server's switch brings a remote back.
        switchTo(c.mode);
        kept->closePresentationTimerSetup();
        switchTo("PRESENTATION");
        ASSERT_TRUE(holder->isPresentationMode());
        EXPECT_FALSE(c.shown());
        EXPECT_EQ(slideReceiver(), holder->getPresentationViewController());
        record({"PRESENTATIONSWITCHSLIDE", "1", "3"});
        EXPECT_TRUE(holder->getPresentationViewController()->isPlaying());
    }
}

// A remote kept aside for its timer setup, the setup then closed, stayed alive off the
// screen until the next module switch: its talk timer went on ticking there and vibrated
// the phone at the warning points, which a remote put away never does. The timer itself
// keeps running in the settings, for the next remote.
TEST_F(ModuleSwitchTest, ARemoteKeptForItsTimerSetupStopsTickingOnceTheSetupCloses) {
    auto defaults = pf::UserDefaults::standardUserDefaults();
    defaults.setBool(true, PresentationKeysViewController::kProModeKey);
    defaults.setInteger(100, PresentationTimer::kDurationKey);
    defaults.setDouble(0.05, PresentationTimer::kWarningKey);
    defaults.setDouble(0.1, PresentationTimer::kAlertKey);
    switchTo("PRESENTATION");
    const auto kept = holder->getPresentationViewController();
    ASSERT_TRUE(kept);
    kept->buttonTimerPlayStop();
    ASSERT_TRUE(kept->timer().isActive());
    kept->buttonTimerInfo();
    switchTo("MEDIA");
    ASSERT_EQ(holder->getPresentationViewController(), kept);

    kept->closePresentationTimerSetup();
    const std::string shown = kept->timerText();
    clock.advance(12);
    EXPECT_EQ(kept->timer().vibrations(), 0);
    EXPECT_EQ(kept->timerText(), shown);

    switchTo("PRESENTATION");
    const auto next = holder->getPresentationViewController();
    ASSERT_TRUE(next);
    EXPECT_NE(next, kept);
    EXPECT_TRUE(next->timer().isActive());
    EXPECT_NEAR(next->timer().remainingSeconds(), 88, 1);
}

// A remote made anew while the computer's show ran (the star and the lite key swapping the
// two remotes, or the user coming back to the presentation from another module) started
// idle: it showed "Start", whose press began the show again from its first slide, and the
// full remote showed no slide at all. It now starts at the slide the show stands at; once
// the show has ended, the next remote starts idle as before.
TEST_F(ModuleSwitchTest, ARemoteMadeDuringAShowStartsWhereTheShowStands) {
    const auto swap = [&] {
        if (const auto lite = holder->presentationKeysLiteViewController()) return lite->buttonPro();
        holder->getPresentationViewController()->buttonLiteVersion();
    };
    const auto backFromMedia = [&] {
        holder->mediaMode();
        ASSERT_FALSE(holder->isPresentationMode());
        holder->presentationMode();
    };
    struct Case {
        const char* name;
        bool pro;
        std::function<void()> remake;
    };
    const Case cases[] = {
        {"lite to full", false, swap},
        {"full to lite", true, swap},
        {"lite, back from the media keys", false, backFromMedia},
        {"full, back from the media keys", true, backFromMedia},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        switchTo("LAUNCHER");
        pf::UserDefaults::standardUserDefaults().setBool(c.pro, PresentationKeysViewController::kProModeKey);
        switchTo("PRESENTATION");
        record({"PRESENTATIONSWITCHSLIDE", "3", "5"});
        record({"PRESENTATIONSLIDEINFO", "3\x1f" "0\x1f" "Notes\x1f" "Third\x1f"});
        ASSERT_EQ(holder->presentationScreen().counter, "3/5");
        const auto before = slideReceiver();

        c.remake();
        ASSERT_TRUE(holder->isPresentationMode());
        ASSERT_NE(slideReceiver(), before);
        EXPECT_EQ(holder->presentationScreen().counter, "3/5");
        EXPECT_EQ(holder->presentationScreen().title, "Third");

        record({"PRESENTATIONSWITCHSLIDE", "0", "0"});
        c.remake();
        EXPECT_EQ(holder->presentationScreen().counter, PresentationKeysViewController::kStartTitle);
    }
}

// A track record that names no track (the computer's player stopped or quit) hid the panel
// but never reached it: the panel still thought the last track played and went on
// refreshing its hidden progress five times a second for as long as the link lasted.
TEST_F(ModuleSwitchTest, ATrackRecordWithNoTrackStopsThePanelsProgress) {
    const std::pair<const char*, std::function<void()>> stops[] = {
        {"no name", [&] { record({"MEDIATRACKUPDATE", "", "3", "245", "75", "0"}); }},
        {"number -1", [&] { record({"MEDIATRACKUPDATE", "Song", "-1", "245", "75", "0"}); }},
    };
    for (const auto& [name, stop] : stops) {
        SCOPED_TRACE(name);
        holder->gotAlbumName("Album", "Artist", std::nullopt);
        record({"MEDIATRACKUPDATE", "Song", "3", "245", "60", "1"});
        const auto panel = holder->mediaInfoViewController();
        ASSERT_TRUE(panel);
        clock.advance(1.1);  // past the refresh at the 1-second mark
        ASSERT_EQ(panel->trackProgressLabel()->text(), "1:01");

        stop();
        EXPECT_TRUE(panel->view()->isHidden());
        EXPECT_FALSE(panel->isPlaying());
        const std::string shown = panel->trackProgressLabel()->text();
        clock.advance(5);
        EXPECT_EQ(panel->trackProgressLabel()->text(), shown);
    }
}

// The play state lived on past the link: the next connection's media keys showed a pause key
// although nothing played.
TEST_F(ModuleSwitchTest, TheNextConnectionsMediaKeysStartPaused) {
    record({"MEDIATRACKUPDATE", "Song", "3", "245", "60", "1"});
    switchTo("MEDIA");
    ASSERT_TRUE(holder->mediaKeysViewController());
    ASSERT_TRUE(holder->mediaKeysViewController()->isPlaying());
    holder->postDisconnectCleanup();
    switchTo("MEDIA");
    ASSERT_TRUE(holder->mediaKeysViewController());
    EXPECT_FALSE(holder->mediaKeysViewController()->isPlaying());
}

// A window list that came while another module showed went into the hidden dock: it came up
// stale when the dock did, and the dock refused the lists the computer sent meanwhile.
TEST_F(ModuleSwitchTest, AWindowListReachesOnlyTheDockOnScreen) {
    const auto dock = holder->appLauncherViewController()->appLauncherView();
    const auto windows = [&] { record({"APPWINDOWLIST", "1", "Report\x1f" "11\x1d" "Draft\x1f" "12"}); };
    switchTo("MEDIA");
    windows();
    EXPECT_FALSE(dock->appWindowListView());
    switchTo("LAUNCHER");
    EXPECT_FALSE(dock->appWindowListView());
    windows();
    ASSERT_TRUE(dock->appWindowListView());
    EXPECT_EQ(dock->appWindowListView()->tableView()->numberOfRowsInSection(0), 2);
}

// The output picker stayed over the screen after the link ended, and a device chosen from it
// went to whichever computer came next. A list that came while another page was presented
// left a picker that never showed, which took every later list: the output key opened
// nothing again.
TEST_F(ModuleSwitchTest, TheOutputPickerGoesWithTheLinkAndIsKeptOnlyWhenShown) {
    const auto root = std::make_shared<pf::ViewController>();
    window->setRootViewController(root);
    const auto devices = [&] { record({"OUTPUTDEVICELIST", "Speakers\x1f" "Built-in\x1f" "AUDIO"}); };
    devices();
    ASSERT_TRUE(holder->outputDeviceSelectorViewController());
    EXPECT_EQ(root->presentedViewController(), holder->outputDeviceSelectorViewController());
    holder->postDisconnectCleanup();
    app->animator().finishAll();
    EXPECT_FALSE(holder->outputDeviceSelectorViewController());
    EXPECT_FALSE(root->presentedViewController());

    const auto page = std::make_shared<pf::ViewController>();
    root->presentViewController(page, false);
    devices();
    EXPECT_FALSE(holder->outputDeviceSelectorViewController());
    root->dismissViewController(false);
    devices();
    ASSERT_TRUE(holder->outputDeviceSelectorViewController());
    EXPECT_EQ(root->presentedViewController(), holder->outputDeviceSelectorViewController());
}

// The picker closes over 0.3 s. A list that came meanwhile (a second press of the output key,
// or the computer answering the choice) went to the closing picker and was lost with it; it
// now opens the next picker once the first has gone, unless the link ended meanwhile.
TEST_F(ModuleSwitchTest, AListThatComesWhileThePickerClosesOpensTheNext) {
    const auto root = std::make_shared<pf::ViewController>();
    window->setRootViewController(root);
    const auto rows = [&] {
        const auto picker = holder->outputDeviceSelectorViewController();
        return picker ? picker->tableViewNumberOfRowsInSection(*picker->tableView(), 0) : -1;
    };
    record({"OUTPUTDEVICELIST", "Speakers\x1f" "Built-in\x1f" "AUDIO"});
    app->animator().finishAll();
    const auto first = holder->outputDeviceSelectorViewController();
    ASSERT_TRUE(first);
    first->cancel();
    record({"OUTPUTDEVICELIST", "Speakers\x1f" "Built-in\x1f" "AUDIO\x1d" "TV\x1f" "HDMI\x1f" "VIDEO"});
    app->animator().finishAll();
    ASSERT_TRUE(holder->outputDeviceSelectorViewController());
    EXPECT_NE(holder->outputDeviceSelectorViewController(), first);
    EXPECT_EQ(root->presentedViewController(), holder->outputDeviceSelectorViewController());
    EXPECT_EQ(rows(), 2);

    holder->outputDeviceSelectorViewController()->cancel();
    record({"OUTPUTDEVICELIST", "TV\x1f" "HDMI\x1f" "VIDEO"});
    holder->postDisconnectCleanup();
    app->animator().finishAll();
    EXPECT_FALSE(holder->outputDeviceSelectorViewController());
    EXPECT_FALSE(root->presentedViewController());
}

// The volume pop-up waits 5 s for a key before it goes: after the link ended its keys would
// have gone to whichever computer came next, and picking media stayed refused under it.
TEST_F(ModuleSwitchTest, TheVolumePopUpGoesWithTheLink) {
    holder->showMediaExtraMenu();
    const auto popup = holder->volumeControlPopupViewController();
    ASSERT_TRUE(popup);
    ASSERT_TRUE(popup->view()->superview());
    holder->postDisconnectCleanup();
    EXPECT_FALSE(holder->volumeControlPopupViewController());
    EXPECT_EQ(popup->view()->superview(), nullptr);
    holder->mediaMode();
    EXPECT_TRUE(holder->mediaKeysViewController());
}

} // namespace
} // namespace trevlin::test
