// Start-up and the life cycle through the real delegate, hub, Client and handler, against
// the desktop simulator on loopback; call events come from the telephony thread.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string_view>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Classes/connection/ClientSettings.h"
#include "Classes/connection/ServiceBrowser.h"
#include "Classes/shell/ShellSettings.h"
#include "platform/device/Telephony.h"
#include "platform/storage/FileUtil.h"
#include "platform/values/Plist.h"
#include "tests/shell/HubFixture.h"
#include "tests/support/RunUntil.h"

namespace trevlin::test {
namespace {

using pf::test::DesktopSim;

using AppDelegateTest = HubTest;

// What the standard settings file holds, read as another process would.
bool onDisk(const char* key) {
    const auto bytes = pf::FileUtil::readFile(pf::UserDefaults::standardUserDefaults().path());
    const auto plist = bytes ? pf::Plist::propertyListWithData(*bytes) : std::nullopt;
    const auto* dictionary = plist ? plist->asDictionary() : nullptr;
    return dictionary != nullptr && dictionary->count(key) != 0;
}

// Counts the times a file is replaced whole, as an atomic write does: by renaming a temporary
// ".NAME.XXXXXX" beside it onto it. (Identical events in a row reach a watcher as one, so the
// temporaries' distinct names are what is counted.)
class Replacements final {
public:
    explicit Replacements(const std::filesystem::path& path)
        : prefix_("." + path.filename().string() + "."), watch_(watchFolder(fd_, path.parent_path())) {}
    ~Replacements() { ::close(fd_); }
    Replacements(const Replacements&) = delete;
    Replacements& operator=(const Replacements&) = delete;

    bool watching() const { return fd_ >= 0 && watch_ >= 0; }
    int count() {
        alignas(inotify_event) char buffer[4096];
        ssize_t n;
        while ((n = ::read(fd_, buffer, sizeof buffer)) > 0) {
            for (const char* p = buffer; p < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(p);
                if (event->len > 0 && std::string_view(event->name).starts_with(prefix_)) ++count_;
                p += sizeof(inotify_event) + event->len;
            }
        }
        return count_;
    }

private:
    // Made first: the store makes its folder only when it first writes.
    static int watchFolder(int fd, const std::filesystem::path& folder) {
        std::filesystem::create_directories(folder);
        return ::inotify_add_watch(fd, folder.c_str(), IN_MOVED_FROM);
    }

    std::string prefix_;
    int fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    int watch_;
    int count_ = 0;
};

// A server that takes the connection and never answers the login.
class SilentServer final {
public:
    SilentServer() {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd_, 4) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        port_ = ntohs(address.sin_port);
    }
    ~SilentServer() { ::close(fd_); }
    std::uint16_t port() const { return port_; }

private:
    int fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    std::uint16_t port_ = 0;
};

TEST_F(AppDelegateTest, StartupSettingsReachTheFileOnceTheFirstConnectionSettles) {
    DesktopSim sim;
    connectTo(sim);
    Replacements replaced(defaults().path());
    ASSERT_TRUE(replaced.watching());
    launch();
    EXPECT_FALSE(onDisk(ShellSettings::kHasRun));
    ASSERT_TRUE(connected());
    // Written once the connection has shown and settled, not in the pass that showed it.
    EXPECT_FALSE(onDisk(ShellSettings::kHasRun));
    clock.advance(MainViewController::kStartupWriteSettle);
    ASSERT_TRUE(pumpUntil([] { return onDisk(ShellSettings::kHasRun); }));
    EXPECT_TRUE(onDisk(ShellSettings::kSampleFrequency));
    // The login's own changes went out in the same write.
    EXPECT_TRUE(onDisk(ClientSettings::kServerHistory));
    EXPECT_EQ(replaced.count(), 1);

    defaults().setBool(true, ShellSettings::kSoundOn);
    ASSERT_TRUE(defaults().synchronize());  // after start-up, written at once
    EXPECT_TRUE(onDisk(ShellSettings::kSoundOn));
}

TEST_F(AppDelegateTest, StartupSettingsAreHeldNoLongerThanTheHoldOrTheFront) {
    for (const bool leaveTheFront : {false, true}) {
        SCOPED_TRACE(leaveTheFront ? "entering the background" : "the hold passing");
        std::filesystem::remove(defaults().path());
        defaults().removeObjectForKey(ShellSettings::kHasRun);  // launch sets it again
        SilentServer server;
        ASSERT_NE(server.port(), 0);
        set(ClientSettings::kUseIP, "127.0.0.1");
        set(ClientSettings::kUsePort, std::to_string(server.port()));
        launch();
        EXPECT_FALSE(onDisk(ShellSettings::kHasRun));
        if (leaveTheFront) {
            app->enterBackground();
        } else {
            clock.advance(MainViewController::kStartupWriteHold);
        }
        EXPECT_TRUE(pumpUntil([] { return onDisk(ShellSettings::kHasRun); }));
        delegate.reset();
    }
}

TEST_F(AppDelegateTest, LaunchWritesEveryDefaultThenStartsTheServicesWithTheStoredKeys) {
    set(ShellSettings::kSoundOn, false);
    set(ShellSettings::kAnalyticsKey, "OWNKEY");
    launch();

    const auto store = defaults();
    for (const char* key : {"ShakeToHideKeyboardOn", "TapClickOn", "StylusTypeID", "StylusMinPressure",
                            "PadInAirMode", "SampleFrequency", "ForceVertical", "AutoWakeServerOn", "StayConnectedOn",
                            "SleepOn", "ClipboardSyncOn", "ClipboardAlertsOn", "UseHardwareVolumeOn", "SoundOn",
                            "KeyBuffer", "DragLockOn", "PinchToZoomOn", "LeftHandOn", "ScrollDirectionNatural",
                            "UseUDP", "IncludesPeerToPeer", "IncludesUSB", "ForceStayConnected"}) {
        EXPECT_FALSE(store.objectForKey(key).isNil()) << key;
    }
    EXPECT_EQ(store.integerForKey(ShellSettings::kSampleFrequency), 130);
    EXPECT_FALSE(store.boolForKey(ShellSettings::kSoundOn));
    EXPECT_FALSE(store.boolForKey(ShellSettings::kForceStayConnected));
    EXPECT_EQ(services, (CallLog{"logUser", "crashReportingEnabled YES", "startAnalytics OWNKEY", "appLaunched YES",
                                 std::string("startCrashReporting ") + ShellSettings::kDefaultCrashReportingKey}));
    EXPECT_EQ(delegate->window()->rootViewController(), delegate->mainViewController());
    EXPECT_TRUE(app->isStatusBarHidden());
    EXPECT_TRUE(delegate->appIsRunning());
}

TEST_F(AppDelegateTest, FirstRunAndUpdateChecks) {
    struct Case {
        const char* name;
        std::optional<const char*> storedKey;
        bool firstRun;
    };
    for (const Case& c : {Case{"no server", std::nullopt, true}, Case{"fixed address", ClientSettings::kUseIP, false},
                          Case{"known computer", "ComputerName", false}}) {
        auto store = defaults();
        for (const char* key : {ShellSettings::kHasRun, ClientSettings::kUseIP, "ComputerName"}) {
            store.removeObjectForKey(key);
        }
        if (c.storedKey) store.setObject("x", *c.storedKey);
        EXPECT_EQ(MainViewController::checkFirstRun(store), c.firstRun) << c.name;
        EXPECT_EQ(store.objectForKey(ShellSettings::kHasRun), pf::Value("YES")) << c.name;
        EXPECT_FALSE(MainViewController::checkFirstRun(store)) << c.name;
    }

    auto store = defaults();
    EXPECT_FALSE(MainViewController::checkAppUpdated(store, "1.0"));
    EXPECT_FALSE(MainViewController::checkAppUpdated(store, "1.0"));
    EXPECT_TRUE(MainViewController::checkAppUpdated(store, "1.1"));
    EXPECT_FALSE(MainViewController::checkAppUpdated(store, "1.1"));
}

TEST_F(AppDelegateTest, QuickActionSetsTheModeAtTheNextActivationOnly) {
    launch();
    const std::string prefix = pf::UserDefaults::bundleIdentifier() + ".";
    std::optional<bool> answer;
    app->performShortcutItem({"other.WebMode", {}, {}, {}}, [&](bool ok) { answer = ok; });
    EXPECT_EQ(answer, false);
    EXPECT_EQ(delegate->startupTypeID(), 0);

    app->performShortcutItem({prefix + "WebMode", {}, {}, {}}, [&](bool ok) { answer = ok; });
    EXPECT_EQ(answer, true);
    EXPECT_EQ(delegate->startupTypeID(), 2);
    EXPECT_EQ(std::count(log.begin(), log.end(), "holder.webMode"), 0);

    app->resignActive();
    app->becomeActive();
    EXPECT_EQ(std::count(log.begin(), log.end(), "holder.webMode"), 1);
    EXPECT_EQ(delegate->startupTypeID(), 0);
    EXPECT_EQ(hub().keyboardTypeShowing(), KeyboardSurface::Remote);

    app->resignActive();
    app->becomeActive();
    EXPECT_EQ(std::count(log.begin(), log.end(), "holder.webMode"), 1);
}

TEST_F(AppDelegateTest, ActivationConnectsFirstAndReconnectsAfterResigning) {
    DesktopSim sim;
    connectTo(sim);
    launch();
    ASSERT_TRUE(connected());
    EXPECT_EQ(hub().connectionLightName(), MainViewController::kLightGreen);
    EXPECT_EQ(hub().lblAnimatedText()->text(), "Connected");
    EXPECT_EQ(count(sim, "CONNECT"), 1);

    app->resignActive();
    EXPECT_FALSE(hub().client()->isConnected());
    EXPECT_EQ(hub().connectionLightName(), MainViewController::kLightRed);

    app->becomeActive();
    ASSERT_TRUE(connected());
    EXPECT_TRUE(pumpUntil([&] { return count(sim, "CONNECT") == 2; }));
}

TEST_F(AppDelegateTest, ResigningKeepsTheLinkOnlyWhenAskedTo) {
    struct Case {
        bool stayConnected;
        bool forceStayConnected;
        bool keepsLink;
    };
    for (const Case& c : {Case{false, false, false}, Case{true, false, true}, Case{false, true, true}}) {
        SCOPED_TRACE(testing::Message() << "stay " << c.stayConnected << " force " << c.forceStayConnected);
        DesktopSim sim;
        connectTo(sim);
        set(ShellSettings::kStayConnectedOn, c.stayConnected);
        launch();
        ASSERT_TRUE(connected());
        // The hub clears the forcing flag at start; the widget host sets it while running.
        set(ShellSettings::kForceStayConnected, c.forceStayConnected);

        app->resignActive();
        EXPECT_EQ(hub().client()->isConnected(), c.keepsLink);
        delegate.reset();
        app = std::make_shared<pf::Application>();
        pf::Application::setShared(app);
    }
}

TEST_F(AppDelegateTest, IncomingCallInterruptsMediaThenDisconnectsASecondLater) {
    DesktopSim sim;
    connectTo(sim);
    set(ShellSettings::kStayConnectedOn, true);
    launch();
    ASSERT_TRUE(connected());

    const pf::Call call = pf::CallCenter::injectCallEvent(pf::CallState::Incoming);
    ASSERT_TRUE(pf::test::runUntil([&] { return hub().incomingCallReceived(); }));
    EXPECT_FALSE(defaults().objectForKey(ShellSettings::kLastIncomingCallDate).isNil());

    app->resignActive();
    EXPECT_TRUE(simGot(sim, {"KEY", "*", "VOLMUTE", "ALT"}));
    EXPECT_TRUE(hub().client()->isConnected());
    clock.advance(0.9);
    EXPECT_TRUE(hub().client()->isConnected());
    clock.advance(0.1);
    EXPECT_FALSE(hub().client()->isConnected());

    // Back after the call: the link is down, so the resume goes out once the reconnect
    // under way has logged in, with no clock time passing.
    pf::CallCenter::injectCallEvent(pf::CallState::Disconnected, call.callID);
    ASSERT_TRUE(pf::test::runUntil([&] { return !hub().incomingCallReceived(); }));
    app->becomeActive();
    EXPECT_TRUE(defaults().objectForKey(ShellSettings::kLastIncomingCallDate).isNil());
    EXPECT_FALSE(hub().client()->isConnected());
    ASSERT_TRUE(connected());
    EXPECT_TRUE(simGot(sim, {"KEY", "*", "VOLMUTE", "ALT+CTRL"}));
}

// A call declined at once: the app is back before the delayed disconnect, which must not
// then drop the link the user is using; the media comes back as after any call.
TEST_F(AppDelegateTest, BackWithinASecondOfACallKeepsTheLinkAndResumes) {
    DesktopSim sim;
    connectTo(sim);
    launch();
    ASSERT_TRUE(connected());
    const pf::Call call = pf::CallCenter::injectCallEvent(pf::CallState::Incoming);
    ASSERT_TRUE(pf::test::runUntil([&] { return hub().incomingCallReceived(); }));
    app->resignActive();
    ASSERT_TRUE(simGot(sim, {"KEY", "*", "VOLMUTE", "ALT"}));
    clock.advance(0.5);
    pf::CallCenter::injectCallEvent(pf::CallState::Disconnected, call.callID);
    ASSERT_TRUE(pf::test::runUntil([&] { return !hub().incomingCallReceived(); }));

    app->becomeActive();
    clock.advance(1.0);
    EXPECT_TRUE(hub().client()->isConnected());
    EXPECT_TRUE(simGot(sim, {"KEY", "*", "VOLMUTE", "ALT+CTRL"}));
    EXPECT_TRUE(hub().client()->isConnected());
}

// The call centre reports on its own thread; the hub's state belongs to the main thread, so
// nothing of it may change until the main loop runs.
TEST_F(AppDelegateTest, CallEventsReachTheHubOnlyThroughTheMainLoop) {
    launch();
    // A centre made after the hub's hears each event just after it, on the same thread.
    std::promise<void> heard;
    pf::CallCenter later;
    later.setCallEventHandler([&heard](const pf::Call& call) {
        if (call.callState == pf::CallState::Incoming) heard.set_value();
    });
    auto telephonyDone = heard.get_future();

    pf::CallCenter::injectCallEvent(pf::CallState::Incoming);
    ASSERT_EQ(telephonyDone.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(defaults().objectForKey(ShellSettings::kLastIncomingCallDate).isNil());

    ASSERT_TRUE(pf::test::runUntil([&] { return hub().incomingCallReceived(); }));
    EXPECT_FALSE(defaults().objectForKey(ShellSettings::kLastIncomingCallDate).isNil());
}

TEST_F(AppDelegateTest, ACallOverAnHourAgoOrInTheFutureSendsNoResumeButIsForgotten) {
    DesktopSim sim;
    connectTo(sim);
    launch();
    ASSERT_TRUE(connected());
    const struct {
        double age;
        const char* key;
    } cases[] = {{3601, "A"}, {-60, "B"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.age);
        app->resignActive();
        set(ShellSettings::kLastIncomingCallDate, pf::Date::fromUnixTime(pf::Clock::timeIntervalSince1970() - c.age));

        app->becomeActive();
        EXPECT_TRUE(defaults().objectForKey(ShellSettings::kLastIncomingCallDate).isNil());
        ASSERT_TRUE(connected());
        clock.advance(1.0);
        hub().protocolHandler()->sendKey(c.key, std::nullopt);
        ASSERT_TRUE(simGot(sim, {"KEY", "*", c.key, "..."}));
        EXPECT_FALSE(sim.hasReceived({"KEY", "*", "VOLMUTE", "ALT+CTRL"}));
    }
}

// The link stayed up through the call: no "connected" report will come, so the resume
// must not wait for one.
TEST_F(AppDelegateTest, ResumeWithTheLinkUpGoesOutASecondLaterOnce) {
    DesktopSim sim;
    connectTo(sim);
    set(ShellSettings::kStayConnectedOn, true);
    launch();
    ASSERT_TRUE(connected());
    app->resignActive();
    set(ShellSettings::kLastIncomingCallDate, pf::Date::fromUnixTime(pf::Clock::timeIntervalSince1970() - 60));

    app->becomeActive();
    ASSERT_TRUE(hub().client()->isConnected());
    clock.advance(0.9);
    hub().protocolHandler()->sendKey("B", std::nullopt);
    ASSERT_TRUE(simGot(sim, {"KEY", "*", "B", "..."}));
    EXPECT_FALSE(sim.hasReceived({"KEY", "*", "VOLMUTE", "ALT+CTRL"}));
    clock.advance(0.1);
    hub().connectionDidUpdateStatus(1);
    hub().protocolHandler()->sendKey("A", std::nullopt);
    ASSERT_TRUE(simGot(sim, {"KEY", "*", "A", "..."}));
    int resumes = 0;
    for (const auto& item : sim.received()) {
        resumes += item.fields.size() >= 4 && item.fields[2] == "VOLMUTE" && item.fields[3] == "ALT+CTRL";
    }
    EXPECT_EQ(resumes, 1);
}

// A browse the test sees: whether it runs, and what it was asked to resolve.
class WatchedBrowser final : public ServiceBrowser {
public:
    void setDelegate(std::weak_ptr<ServiceBrowserDelegate>) override {}
    void startBrowsing(const std::string&, const std::string&, bool) override { browsing = true; }
    void stopBrowsing() override { browsing = false; }
    void resolve(const pf::DnsSdService& service) override { resolving.push_back(service.name); }
    void stopResolve(const pf::DnsSdService& service) override { std::erase(resolving, service.name); }
    void stopAllResolves() override { resolving.clear(); }

    bool browsing = false;
    std::vector<std::string> resolving;
};

// Gone from the front without a link, the app looks for no computer: one that appears then is
// not logged in to behind the user's back, nor a failed search reported; back in front, the
// search starts again.
TEST_F(AppDelegateTest, LeavingTheFrontEndsTheSearchUntilTheReturn) {
    std::vector<std::shared_ptr<WatchedBrowser>> browsers;
    auto env = environment();
    env.client.makeServiceBrowser = [&browsers]() -> std::shared_ptr<ServiceBrowser> {
        return browsers.emplace_back(std::make_shared<WatchedBrowser>());
    };
    delegate = std::make_shared<MainAppDelegate>(std::move(env), recordingServices(services));
    app->setDelegate(delegate);
    app->launch();
    ASSERT_FALSE(browsers.empty());
    EXPECT_TRUE(browsers.back()->browsing);

    app->enterBackground();
    EXPECT_FALSE(browsers.back()->browsing);
    clock.advance(Client::kSearchTimeout + Client::kResolveTimeout);
    EXPECT_TRUE(hub().alerts().empty());
    EXPECT_TRUE(app->visibleAlerts().empty());

    app->enterForeground();
    EXPECT_TRUE(browsers.back()->browsing);
    EXPECT_EQ(hub().loadingText(), "Searching...");
}

// The buttons are the phone's own while the app is away, the computer's again once it is back,
// whether or not it went as far as the background (a declined call, the notification centre).
TEST_F(AppDelegateTest, HardwareVolumeCaptureFollowsResignAndReturn) {
    const struct {
        const char* name;
        void (pf::Application::*leave)();
        void (pf::Application::*back)();
        bool foreground;
    } cases[] = {
        {"background", &pf::Application::enterBackground, &pf::Application::enterForeground, true},
        {"inactive only", &pf::Application::resignActive, &pf::Application::becomeActive, false},
    };
    launch();
    EXPECT_TRUE(surfaces.volume->capturing);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        services.clear();
        (*app.*c.leave)();
        EXPECT_FALSE(surfaces.volume->capturing);
        (*app.*c.back)();
        EXPECT_TRUE(surfaces.volume->capturing);
        EXPECT_EQ(services, c.foreground ? CallLog{"appEnteredForeground YES"} : CallLog{});
    }
}

} // namespace
} // namespace trevlin::test
