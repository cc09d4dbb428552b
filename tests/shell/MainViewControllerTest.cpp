// The hub on its own paths: what connection reports show, settings applied again, the
// keyboard surfaces and modes, shake, floating messages, the Wi-Fi warning and the tablet
// hint. Surfaces are the recording fakes; the Client and handler are real.
#include <gtest/gtest.h>

#include "Classes/connection/ClientSettings.h"
#include "Classes/connection/Utils.h"
#include "Classes/shell/PreferencesSurface.h"
#include "Classes/shell/ShellSettings.h"
#include "Classes/shell/TrackpadView.h"
#include "platform/net/ReachabilityFlagsProviderFake.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Animator.h"
#include "platform/ui/InputDriver.h"
#include "platform/ui/Keyboard.h"
#include "tests/shell/HubFixture.h"
#include "tests/support/LogCapture.h"

namespace trevlin::test {
namespace {

using pf::test::DesktopSim;

using HubViewTest = HubTest;

bool has(const CallLog& log, const std::string& call) { return std::find(log.begin(), log.end(), call) != log.end(); }

TEST_F(HubViewTest, StatusReportsReachTheLightAndTheTexts) {
    auto& h = launch();
    using Status = MainViewController::ConnectionStatus;
    EXPECT_EQ(h.connectionStatus(), Status::None);
    struct Case {
        int status;
        Status typed;
        const char* light;
        const char* loading;
    };
    for (const Case& c : {Case{2, Status::Connecting, MainViewController::kLightYellow, "Connecting..."},
                          Case{3, Status::Reconnecting, MainViewController::kLightYellow, "Reconnecting..."},
                          Case{1, Status::Connected, MainViewController::kLightGreen, ""},
                          Case{0, Status::None, MainViewController::kLightRed, ""}}) {
        h.connectionDidUpdateStatus(c.status);
        EXPECT_EQ(h.connectionStatus(), c.typed) << c.status;
        EXPECT_EQ(h.connectionLightName(), c.light) << c.status;
        EXPECT_EQ(h.loadingText(), c.loading) << c.status;
    }
    for (auto [status, text] : {std::pair{1, "Searching..."}, {2, "Resolving..."}, {0, ""}}) {
        h.bonjourDidUpdateStatus(status);
        EXPECT_EQ(h.loadingText(), text) << status;
    }
}

TEST_F(HubViewTest, LostLinkClearsStatusApplicationAndClosesTheTablet) {
    auto& h = launch();
    h.gotStatusMessage("Vol Up");
    h.gotApplicationChangeForApp("Mail", nullptr);
    h.setToMode(4);
    ASSERT_EQ(h.presentedViewController(), surfaces.tablet->viewController());
    EXPECT_EQ(h.currentAppName(), "Mail");

    h.connectionDidUpdateStatus(0);
    EXPECT_EQ(h.statusMessage(), "");
    EXPECT_EQ(h.currentAppName(), "");
    EXPECT_EQ(h.presentedViewController(), nullptr);
    EXPECT_TRUE(has(log, "holder.postDisconnectCleanup"));
}

TEST_F(HubViewTest, ClosingTheSettingsReconnectsOnlyWhenTheAddressChanged) {
    DesktopSim sim;
    DesktopSim other;
    connectTo(sim);
    auto& h = launch();
    ASSERT_TRUE(connected());

    h.hidePrefView(false);
    h.protocolHandler()->sendKey("A", std::nullopt);
    ASSERT_TRUE(simGot(sim, {"KEY", "*", "A", "..."}));
    EXPECT_TRUE(h.client()->isConnected());
    EXPECT_EQ(count(sim, "CONNECT"), 1);

    connectTo(other);
    h.hidePrefView(false);
    EXPECT_TRUE(simGot(other, {"CONNECT", "..."}));
}

// The fixed port is read as the client and the widget read it (its leading number, held at
// the ends of a 32-bit integer): the same port written another way leaves the link alone,
// and a number past that range is refused instead of cut down to a port in range.
TEST_F(HubViewTest, TheFixedPortReadsAsTheClientReadsIt) {
    DesktopSim sim;
    connectTo(sim);
    auto& h = launch();
    ASSERT_TRUE(connected());
    const std::string port = std::to_string(sim.tcpPort());
    const std::string exponent = port.substr(0, 1) + "." + port.substr(1) + "e" + std::to_string(port.size() - 1);
    const std::vector<std::pair<std::string, std::string>> samePort{{port + "a", "A"}, {" " + port, "B"}, {exponent, "C"}};
    for (const auto& [text, key] : samePort) {
        SCOPED_TRACE(text);
        set(ClientSettings::kUsePort, text);
        h.applyPrefsToView();
        h.protocolHandler()->sendKey(key, std::nullopt);
        ASSERT_TRUE(simGot(sim, {"KEY", "*", key, "..."}));
        EXPECT_EQ(count(sim, "CONNECT"), 1);
    }

    set(ClientSettings::kUsePort, port);
    h.applyPrefsToView();
    ASSERT_TRUE(connected());
    pf::test::LogCapture capture;
    set(ClientSettings::kUsePort, std::to_string((std::int64_t{1} << 32) + sim.tcpPort()));
    h.applyPrefsToView();
    EXPECT_TRUE(capture.contains("Fixed port 2147483647 is out of range"));
    EXPECT_FALSE(h.client()->isConnected());
}

// Seen from the servers: a password typed for one computer never reaches another, and
// still goes to its own when the app comes back to it.
TEST_F(HubViewTest, APasswordGoesOnlyToTheServerItWasTypedFor) {
    DesktopSim::Options guarded;
    guarded.password = "secret";
    guarded.computerName = "Guarded";
    DesktopSim first(guarded);
    DesktopSim second;
    connectTo(first);
    auto& h = launch();
    ASSERT_TRUE(pumpUntil([&] { return !app->visibleAlerts().empty(); }));
    ASSERT_EQ(app->visibleAlerts().front()->message(), "For: Guarded");
    ASSERT_TRUE(app->keyboard().type("secret"));
    app->visibleAlerts().front()->clickButtonAtIndex(1);
    ASSERT_TRUE(connected());
    ASSERT_TRUE(first.hasReceived({"CONNECT", "secret", "..."}));

    connectTo(second);
    h.hidePrefView(false);
    ASSERT_TRUE(connected());
    EXPECT_TRUE(second.hasReceived({"CONNECT", "", "..."}));
    for (const auto& item : second.received()) {
        for (const auto& field : item.fields) EXPECT_EQ(field.find("secret"), std::string::npos) << field;
    }

    connectTo(first);
    h.hidePrefView(false);
    const auto loginsWithThePassword = [&] {
        int n = 0;
        for (const auto& item : first.received()) {
            n += item.fields.size() > 1 && item.fields[0] == "CONNECT" && item.fields[1] == "secret";
        }
        return n;
    };
    EXPECT_TRUE(pumpUntil([&] { return loginsWithThePassword() == 2; }));
}

TEST_F(HubViewTest, SettingsAppliedFromTheStore) {
    set(ShellSettings::kSampleFrequency, 10);
    set(ShellSettings::kSleepOn, false);
    set(ShellSettings::kUseHardwareVolumeOn, false);
    auto& h = launch();
    EXPECT_FLOAT_EQ(h.samplingInterval(), 0.05f);
    EXPECT_TRUE(app->isIdleTimerDisabled());
    EXPECT_FALSE(surfaces.volume->capturing);

    set(ShellSettings::kSleepOn, true);
    set(ShellSettings::kUseHardwareVolumeOn, true);
    h.applyPrefsToView();
    EXPECT_FALSE(app->isIdleTimerDisabled());
    EXPECT_TRUE(surfaces.volume->capturing);
}

TEST_F(HubViewTest, FirstActivationShowsTheSystemKeyboardUnlessItWasHidden) {
    auto& h = launch();
    EXPECT_TRUE(h.textField()->isFirstResponder());
    EXPECT_EQ(h.keyboardButtonImageName(), MainViewController::kKeyboardDownIcon);

    h.toggleKeyboardControllerVisible();
    EXPECT_FALSE(app->keyboard().isVisible());
    EXPECT_FALSE(defaults().boolForKey(ShellSettings::kKeyboardVisible));
    EXPECT_EQ(h.keyboardButtonImageName(), MainViewController::kKeyboardUpIcon);
    EXPECT_TRUE(has(log, "holder.uncover"));

    app->resignActive();
    app->becomeActive();
    EXPECT_FALSE(h.isKeyboardControllerVisible());
}

// Each surface carries the key bar inside its own height: the typed text is centred in what
// the surface (key bar included) leaves free, with no room taken by a second key bar.
TEST_F(HubViewTest, TheTypedTextIsCentredAboveTheSurfaceAndItsKeyBar) {
    auto& h = launch();
    const auto centre = [&] {
        const pf::Rect frame = h.lblTypedText()->frame();
        return (frame.minY() + frame.maxY()) / 2;
    };
    ASSERT_TRUE(app->keyboard().isVisible());
    EXPECT_EQ(centre(), app->keyboard().frame().minY() / 2) << "system keyboard";

    h.setToMode(7);
    ASSERT_TRUE(h.isSurfaceVisible(KeyboardSurface::Remote));
    EXPECT_EQ(centre(), (h.view()->bounds().height() - MainViewController::kModuleHolderHeight) / 2) << "remote panel";
}

TEST_F(HubViewTest, NumberPadWhileTheSystemKeyboardIsUpHidesTheKeyboardFirst) {
    auto& h = launch();
    ASSERT_TRUE(app->keyboard().isVisible());
    surfaces.toolbar->shift = true;

    h.keyboardChanged(KeyboardSurface::NumberPad);
    EXPECT_FALSE(app->keyboard().isVisible());
    ASSERT_TRUE(surfaces.numberPad);
    EXPECT_EQ(h.presentedViewController(), surfaces.numberPad->viewController());
    EXPECT_EQ(h.keyboardTypeShowing(), KeyboardSurface::NumberPad);
    EXPECT_TRUE(has(log, "pad.shift on"));
    EXPECT_EQ(h.supportedInterfaceOrientations(), pf::InterfaceOrientationMaskPortrait);

    h.keyboardChanged(KeyboardSurface::Remote);
    EXPECT_EQ(h.presentedViewController(), nullptr);
    EXPECT_TRUE(has(log, "toolbar.reset"));
    EXPECT_TRUE(h.isSurfaceVisible(KeyboardSurface::Remote));
    EXPECT_EQ(h.supportedInterfaceOrientations(), pf::InterfaceOrientationMaskAllButUpsideDown);
}

TEST_F(HubViewTest, ModesSwitchTheRemotePanel) {
    struct Case {
        int mode;
        const char* call;
    };
    for (const Case& c : {Case{1, "holder.mediaMode"}, Case{2, "holder.webMode"}, Case{3, "holder.presentationMode"},
                          Case{7, nullptr}}) {
        auto& h = launch();
        log.clear();
        h.setToMode(c.mode);
        EXPECT_TRUE(h.isSurfaceVisible(KeyboardSurface::Remote)) << c.mode;
        EXPECT_FALSE(app->keyboard().isVisible()) << c.mode;
        EXPECT_TRUE(has(log, "toolbar.selectRemote")) << c.mode;
        const auto modeCalls = std::count_if(log.begin(), log.end(), [](const std::string& s) {
            return s.ends_with("Mode");
        });
        EXPECT_EQ(modeCalls, c.call ? 1 : 0) << c.mode;
        if (c.call) {
            EXPECT_TRUE(has(log, c.call)) << c.mode;
        }
        delegate.reset();
    }
}

TEST_F(HubViewTest, TabletModeLeavesTheModuleHolderAlone) {
    auto& h = launch();
    log.clear();
    h.setToMode(4);
    EXPECT_EQ(h.presentedViewController(), surfaces.tablet->viewController());
    // Only the system keyboard's uncovering reaches the holder: no mode, no panel. The toolbar
    // goes under the tablet, its latched keys with it.
    EXPECT_EQ(log, (CallLog{"holder.uncover", "toolbar.reset"}));

    h.setTabletHidden();
    EXPECT_EQ(h.presentedViewController(), nullptr);
}

// The tablet takes the screen from whatever surface was up, however it was opened; closing it
// gives that surface back, also after a page came and went over the tablet.
TEST_F(HubViewTest, ClosingTheTabletBringsBackTheSurfaceItCovered) {
    struct Case {
        const char* name;
        KeyboardSurface before;
        bool shown;
    };
    const std::vector<Case> cases = {
        {"system keyboard", KeyboardSurface::System, true},
        {"number pad", KeyboardSurface::NumberPad, true},
        {"remote panel", KeyboardSurface::Remote, true},
        {"nothing up, number pad last", KeyboardSurface::NumberPad, false},
    };
    const struct {
        const char* name;
        std::function<void(MainViewController&)> open;
    } openings[] = {
        {"quick action", [](MainViewController& h) { h.setToMode(4); }},
        {"toolbar button", [](MainViewController& h) { h.setTabletVisible(); }},
        {"under a prompt that came and went",
         [](MainViewController& h) {
             h.setTabletVisible();
             h.startShowView(true);
             h.startShowView(false);
             // Showing the tablet again must not take the tablet for what it covered.
             h.setTabletVisible();
         }},
    };
    for (const auto& opening : openings) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(opening.name) + ", " + c.name);
            auto& h = launch();
            h.setKeyboardControllerVisible(true, c.before);
            if (!c.shown) h.setKeyboardControllerVisible(false);
            opening.open(h);
            ASSERT_EQ(h.presentedViewController(), surfaces.tablet->viewController());

            h.setTabletHidden();
            EXPECT_FALSE(h.isSurfaceVisible(KeyboardSurface::Tablet));
            EXPECT_EQ(h.isSurfaceVisible(c.before), c.shown);
            EXPECT_EQ(h.isKeyboardControllerVisible(), c.shown);
            EXPECT_EQ(h.keyboardTypeShowing(), c.before);
            delegate.reset();
        }
    }
}

TEST_F(HubViewTest, AMissingSurfaceShowsNothingAndIsLoggedOnce) {
    pf::test::LogCapture capture;
    auto env = environment();
    env.surfaces.tablet = nullptr;
    delegate = std::make_shared<MainAppDelegate>(std::move(env), recordingServices(services));
    app->setDelegate(delegate);
    app->launch();

    hub().setToMode(4);
    hub().setToMode(4);
    EXPECT_EQ(hub().presentedViewController(), nullptr);
    const auto lines = capture.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("tablet is not available") != std::string::npos; }),
              1);
}

// A full-screen page (the settings, the news, the file browser) takes the surfaces down, and
// a password prompt that opens and closes over it, or the app coming back to the front,
// leaves them to that page: the keyboard must not come up under it, and comes back when it
// closes.
TEST_F(HubViewTest, APromptOrAResumeOverAFullScreenPageLeavesTheSurfacesToIt) {
    struct Page final : PreferencesSurface {
        std::shared_ptr<pf::ViewController> viewController() override { return controller; }
        void reloadServerTable() override {}
        std::shared_ptr<pf::ViewController> controller = std::make_shared<pf::ViewController>();
    };
    struct Browser final : FileBrowserSurface {
        explicit Browser(std::shared_ptr<pf::ViewController> c) : controller(std::move(c)) {}
        std::shared_ptr<pf::ViewController> viewController() override { return controller; }
        std::shared_ptr<FileBrowserDelegate> fileBrowserDelegate() override { return nullptr; }
        std::shared_ptr<pf::ViewController> controller;
    };
    const struct {
        const char* page;
        std::function<void(MainViewController&)> open, close;
    } cases[] = {
        {"settings", [](MainViewController& h) { h.showPrefView(); }, [](MainViewController& h) { h.hidePrefView(false); }},
        {"news", [](MainViewController& h) { h.showNewsWindow("http://127.0.0.1:9/news"); },
         [](MainViewController& h) { h.newsViewDidClose(); }},
        // Asked twice (two taps on the folder): the second must not forget the keyboard.
        {"file browser",
         [](MainViewController& h) {
             h.showFileBrowser();
             h.showFileBrowser();
         },
         [](MainViewController& h) { h.closeFileBrowser(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        const auto page = std::make_shared<Page>();
        auto env = environment();
        env.surfaces.preferences = [page](std::weak_ptr<PreferencesHost>, HubSurfaceFactories::Handler,
                                          std::shared_ptr<Client>) { return page; };
        env.surfaces.news = [page](std::weak_ptr<NewsHost>, const std::string&) { return page; };
        env.surfaces.fileBrowser = [page](std::weak_ptr<FileBrowserHost>, HubSurfaceFactories::Handler) {
            return std::make_shared<Browser>(page->controller);
        };
        delegate = std::make_shared<MainAppDelegate>(std::move(env), recordingServices(services));
        app->setDelegate(delegate);
        app->launch();
        auto& h = hub();
        ASSERT_TRUE(h.isKeyboardControllerVisible());

        c.open(h);
        ASSERT_EQ(h.presentedViewController(), page->controller);
        h.startShowView(true);
        h.startShowView(false);
        EXPECT_EQ(h.presentedViewController(), page->controller);
        EXPECT_FALSE(h.isKeyboardControllerVisible());
        EXPECT_FALSE(app->keyboard().isVisible());
        app->resignActive();
        app->becomeActive();
        EXPECT_EQ(h.presentedViewController(), page->controller);
        EXPECT_FALSE(h.isKeyboardControllerVisible());
        EXPECT_FALSE(app->keyboard().isVisible());

        c.close(h);
        EXPECT_TRUE(h.isKeyboardControllerVisible());
        delegate.reset();
        app = std::make_shared<pf::Application>();
        pf::Application::setShared(app);
    }
}

TEST_F(HubViewTest, ShakeTogglesTheSurfacesExceptDuringAPresentation) {
    auto& h = launch();
    pf::InputDriver driver{pf::InputDriver::manualClock(clock)};
    h.setToMode(1);
    ASSERT_TRUE(h.isKeyboardControllerVisible());
    driver.shake();
    EXPECT_FALSE(h.isKeyboardControllerVisible());
    driver.shake();
    EXPECT_TRUE(h.isKeyboardControllerVisible());

    h.setToMode(3);
    driver.shake();
    EXPECT_TRUE(h.isKeyboardControllerVisible());

    set(ShellSettings::kShakeToHideKeyboardOn, false);
    surfaces.holder->presenting = false;
    driver.shake();
    EXPECT_TRUE(h.isKeyboardControllerVisible());
}

TEST_F(HubViewTest, FloatingMessagesWaitForTheOneOnShow) {
    auto& h = launch();
    app->animator().finishAll();
    h.animateMessage("Vol Up");
    EXPECT_EQ(h.lblAnimatedText()->text(), "Vol Up");
    h.animateMessage("Vol Down");
    EXPECT_EQ(h.lblAnimatedText()->text(), "Vol Up");
    clock.advance(MainViewController::kMessageDuration);
    EXPECT_EQ(h.lblAnimatedText()->text(), "Vol Down");
    EXPECT_DOUBLE_EQ(h.lblAnimatedText()->frame().width(), 1000);

    clock.advance(MainViewController::kMessageDuration);
    h.animateMessage("");
    EXPECT_EQ(h.lblAnimatedText()->text(), "Vol Down");
}

TEST_F(HubViewTest, LosingWiFiWarnsOnceTheStatusWasKnown) {
    auto flags = std::make_shared<pf::ReachabilityFlagsProviderFake>();
    flags->setDefaultFlags(pf::kReachabilityFlagReachable | pf::kReachabilityFlagIsDirect);
    pf::ReachabilityFlagsProvider::setShared(flags);
    auto& h = launch();
    EXPECT_TRUE(app->visibleAlerts().empty());

    flags->setDefaultFlags(0);
    h.updateInterfaceWithReachability(*Reachability::reachabilityForLocalWiFi());
    EXPECT_TRUE(app->visibleAlerts().empty());
    h.updateInterfaceWithReachability(*h.wifiReachability());
    ASSERT_EQ(app->visibleAlerts().size(), 1u);
    EXPECT_EQ(app->visibleAlerts()[0]->message(), MainViewController::kLostWiFiMessage);
    pf::ReachabilityFlagsProvider::setShared(nullptr);
}

TEST_F(HubViewTest, TabletEditionHintOnceOnAnIpad) {
    deviceModel = "iPad";
    launch();
    ASSERT_EQ(app->visibleAlerts().size(), 1u);
    auto alert = app->visibleAlerts()[0];
    EXPECT_EQ(alert->message(), MainViewController::kIpadMessage);
    alert->clickButtonAtIndex(1);
    ASSERT_EQ(app->openedURLs().size(), 1u);
    EXPECT_TRUE(app->openedURLs()[0].ends_with(MainViewController::kTabletEditionPath));
    // Recorded among the tips shown, where every tip is kept, not under a key of its own.
    const auto tips = defaults().dictionaryForKey(Utils::kTipHistoryKey);
    ASSERT_TRUE(tips);
    EXPECT_TRUE(tips->contains(MainViewController::kIpadTipKey));
    EXPECT_TRUE(defaults().objectForKey(MainViewController::kIpadTipKey).isNil());

    delegate.reset();
    app = std::make_shared<pf::Application>();
    pf::Application::setShared(app);
    launch();
    EXPECT_TRUE(app->visibleAlerts().empty());
}

// The modifier is the last field of each record, and present even when empty: without a
// toolbar nothing is held.
TEST_F(HubViewTest, TrackpadMovesClicksAndScrollsCarryTheToolbarModifiers) {
    for (const bool withToolbar : {true, false}) {
        SCOPED_TRACE(withToolbar ? "toolbar holding CTRL" : "no toolbar");
        DesktopSim sim;
        connectTo(sim);
        auto env = environment();
        if (!withToolbar) env.surfaces.keyboardToolbar = nullptr;
        delegate = std::make_shared<MainAppDelegate>(std::move(env), recordingServices(services));
        app->setDelegate(delegate);
        app->launch();
        ASSERT_TRUE(connected());
        if (withToolbar) surfaces.toolbar->modifier = "CTRL";
        const std::string modifier = withToolbar ? "CTRL" : "";

        hub().trackpadDidClickDown(true, true);
        hub().trackpadDidScrollX(0, -3);
        hub().trackpadDidMouseMovePoint({2.5, -1});
        EXPECT_TRUE(simGot(sim, {"CLICK", "L", "D", modifier}));
        EXPECT_TRUE(simGot(sim, {"SCROLL", "0", "-3", modifier}));
        EXPECT_TRUE(simGot(sim, {"MOVE", "2.50", "-1.00", "0", modifier}));

        delegate.reset();
        app = std::make_shared<pf::Application>();
        pf::Application::setShared(app);
    }
}

TEST_F(HubViewTest, TouchingThePadFadesAnOpaqueMediaPanel) {
    class Panel final : public MediaInfoPanel {
    public:
        std::shared_ptr<pf::View> view() override { return view_; }
        void cleanUp() override {}
        void layoutView() override {}

    private:
        std::shared_ptr<pf::View> view_ = std::make_shared<pf::View>();
    };
    auto& h = launch();
    auto panel = std::make_shared<Panel>();
    h.addMediaInfoViewController(panel);
    EXPECT_EQ(panel->view()->superview(), h.trackpadView());

    h.hasTrackpadTouches(true);
    EXPECT_DOUBLE_EQ(panel->view()->alpha(), 0.1);
    h.hasTrackpadTouches(false);
    EXPECT_DOUBLE_EQ(panel->view()->alpha(), 1);
    h.hideMediaInfoView(true);
    h.hasTrackpadTouches(true);
    EXPECT_DOUBLE_EQ(panel->view()->alpha(), 0);
}

} // namespace
} // namespace trevlin::test
