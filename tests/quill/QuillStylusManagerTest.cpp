/*
 * Drives the stylus manager through connection status, button shortcuts, options, discovery,
 * forgetting a pen and event reports. The fixture joins a simulated air, a persistent store and
 * observers that turn notifications into strings in posted, so a test acts on the manager, runs
 * the main loop and compares the strings. Enabling makes the link on a later turn of that loop, so
 * tests that use link() first pump until it is non-null. Tests with a PenSim then wait for the pen
 * to become a candidate, press its tip with a notify command and watch it connect.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/bluetooth/AirBluetooth.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/http/HttpClient.h"
#include "platform/storage/UserDefaults.h"
#include "platform/values/Exception.h"
#include "quill/QuillStylus.h"
#include "quill/QuillStylusManager.h"
#include "tests/support/AirProcess.h"
#include "tests/support/PenSim.h"
#include "tests/support/ReportServer.h"
#include "tests/support/RunUntil.h"
#include "tests/support/TempHome.h"

namespace quill {
namespace {

using pf::test::PenSim;
using pf::test::pumpUntil;

// Built from the iterator range, so zero bytes stay in the string: a packet of eight zeros keeps
// its length of 8 instead of ending at the first one.
std::string bytes(std::initializer_list<std::uint8_t> values) { return std::string(values.begin(), values.end()); }

// Claims to respond to whatever selector it is asked about, which leaves the manager's own
// pressure rule to decide whether runs grows.
class RecordingTarget final : public QuillShortcutTarget {
public:
    bool respondsToSelector(const std::string&) const override { return true; }
    void performSelector(const std::string& selector, pf::Timer*) override { runs.push_back(selector); }
    std::vector<std::string> runs;
};

class QuillStylusManagerTest : public ::testing::Test {
protected:
    // Subscribes with a null object, which matches notifications from whatever sender, so a second
    // manager in the same test is recorded too. A status in userInfo is appended after a space, as
    // in "quillStylusManagerDidChangeConnectionStatus 1"; without one the bare name is stored.
    QuillStylusManagerTest() {
        auto& center = pf::NotificationCenter::defaultCenter();
        for (const char* name : {kQuillDidChangeConnectionStatusNotification, kQuillDidChangeEnabledStatusNotification,
                                 kQuillDidChangeBatteryLevelNotification, kQuillButton1DownNotification,
                                 kQuillButton1UpNotification}) {
            tokens_.push_back(center.addObserver(name, nullptr, [this](const pf::Notification& n) {
                const pf::Value& status = n.userInfo["status"];
                posted.push_back(n.name + (status.isNil() ? "" : " " + std::to_string(status.integerValue())));
            }));
        }
    }
    // Lets a connected pen go and waits for the status to settle while the observers and the
    // manager still exist. The observers capture this, so they must be removed before the
    // fixture's members are destroyed.
    ~QuillStylusManagerTest() override {
        if (manager && manager->link() && manager->link()->mainStylus()) {
            manager->link()->disconnectStylus(manager->link()->mainStylus());
            pumpUntil([&] { return manager->connectionStatus() == QuillConnectionStatusDisconnected; });
        }
        drain();  // nothing of this test may reach the next one's observers
        for (const auto token : tokens_) pf::NotificationCenter::defaultCenter().removeObserver(token);
    }

    // Hands over whatever store holds at the moment of the call, so a test that wants its own
    // store must replace it first. A second call replaces device but keeps the store, which is how
    // a relaunch with persisted settings is played.
    std::shared_ptr<QuillStylusManager> makeManager() {
        device = pf::AirBluetooth::create(air.path(), home.path() + "/peripheral-names.plist");
        device->setSupervisionTimeout(0.3);
        return QuillStylusManager::create(device, store);
    }
    // Runs blocks until the loop has none ready. It does not wait for work that another thread or
    // process has yet to post; pumpUntil is for that.
    void drain() {
        while (pf::RunLoop::current().runOnce()) {}
    }
    PenSim::Options quillPen() const {
        PenSim::Options options;
        options.airPath = air.path();
        options.kind = "quill";
        options.name = "JP Quill";
        options.supervisionTimeout = 0.3;
        return options;
    }

    pf::test::TempHome home;
    pf::test::AirProcess air;
    std::shared_ptr<pf::AirBluetooth> device;
    std::shared_ptr<QuillPersistentStore> store =
        std::make_shared<QuillPersistentStore>(pf::UserDefaults::standardUserDefaults());
    std::shared_ptr<QuillStylusManager> manager;
    std::vector<std::string> posted;
    std::vector<pf::NotificationCenter::ObserverToken> tokens_;
};

TEST_F(QuillStylusManagerTest, StatusNotificationsOnlyForChanges) {
    manager = makeManager();
    // Seven calls give four notifications, for 1, 2, 4 and 0, since setting the current status
    // again posts nothing. The check before the drain shows that setConnectionStatus queues its
    // notification and does not post it from inside the call.
    for (std::uint32_t status : {1u, 1u, 2u, 2u, 4u, 0u, 0u}) manager->setConnectionStatus(status);
    EXPECT_TRUE(posted.empty()) << "posted on the main queue, later";
    drain();
    EXPECT_EQ(posted, (std::vector<std::string>{"quillStylusManagerDidChangeConnectionStatus 1",
                                                "quillStylusManagerDidChangeConnectionStatus 2",
                                                "quillStylusManagerDidChangeConnectionStatus 4",
                                                "quillStylusManagerDidChangeConnectionStatus 0"}));
}

TEST_F(QuillStylusManagerTest, PressureAndShortcutsOfTheButtons) {
    manager = makeManager();
    EXPECT_EQ(manager->getPressure(), 1024u) << "an unconnected pressure never set";
    manager->setUnconnectedPressure(1);
    EXPECT_EQ(manager->getPressure(), 1u);
    // The reading is kept although getPressure still answers with the unconnected value of 1: the
    // 700 shows up once the status becomes connected, without a new update.
    manager->quillStylusPressureUpdate(700);
    EXPECT_EQ(manager->getPressure(), 1u) << "not connected";
    manager->setConnectionStatus(QuillConnectionStatusConnected);
    EXPECT_EQ(manager->getPressure(), 700u);

    auto target = std::make_shared<RecordingTarget>();
    auto plain = std::make_shared<QuillShortcut>("Button One", "One", target, "toggleOne");
    // The trailing true lets this shortcut run while the tip is pressed. The plain one depends on
    // the pressure: it runs at 0 and is held back at 300.
    auto anyTime = std::make_shared<QuillShortcut>("Button Two", "Two", target, "toggleTwo", true);
    manager->addShortcutOptionButton1Default(plain);
    manager->addShortcutOption(anyTime);
    EXPECT_EQ(store->button1Key(), std::nullopt) << "a default is not persisted";

    struct Case {
        std::shared_ptr<QuillShortcut> shortcut;
        std::uint32_t pressure;
        bool runs;
    };
    for (const auto& c : {Case{plain, 0, true}, Case{plain, 300, false}, Case{anyTime, 300, true}}) {
        manager->setButton1Shortcut(c.shortcut);
        manager->quillStylusPressureUpdate(c.pressure);
        target->runs.clear();
        // Cleared after the shortcut and pressure changes, so posted holds what the press and
        // release cause. It is compared without draining, because button notifications are posted
        // inside the call, unlike the status ones, and go out even when the shortcut is held back.
        posted.clear();
        manager->quillStylusButton1Pressed();
        manager->quillStylusButton1Released();
        EXPECT_EQ(target->runs.size(), c.runs ? 1u : 0u) << c.shortcut->key() << " at " << c.pressure;
        EXPECT_EQ(posted, (std::vector<std::string>{"quillStylusButton1Down", "quillStylusButton1Up"}));
    }
    EXPECT_EQ(store->button1Key(), "Two");
    EXPECT_EQ(manager->userShortcutOne(), "Button Two");

    // A relaunch finds the persisted choice among the offered shortcuts once enabled.
    auto relaunched = makeManager();
    relaunched->addShortcutOptionButton1Default(plain);
    relaunched->addShortcutOption(anyTime);
    relaunched->enable();
    ASSERT_TRUE(pumpUntil([&] { return relaunched->link() != nullptr; }));
    // Button One was offered as the default, yet the stored key "Two" takes precedence over it.
    EXPECT_EQ(relaunched->button1Shortcut(), anyTime);
}

TEST_F(QuillStylusManagerTest, OptionsReadBackAndUnknownKeysRefused) {
    manager = makeManager();
    // The two values differ where the manager converts: the text "YES" and the number 1 come back
    // as true, while the orientation 3 stays an integer. Console logging is listed twice, true
    // then false, so the second row shows that the switch can go back.
    struct Case {
        const char* key;
        pf::Value set;
        pf::Value read;
    };
    const Case cases[] = {
        {"net.pellmark.enableConsoleLogging", true, true},     {"net.pellmark.enableConsoleLogging", false, false},
        {"net.pellmark.enableTurnOffStylus", false, false},    {"net.pellmark.logAllOfTheThings", true, true},
        {"net.pellmark.logAllOfTheBTThings", "YES", true},     {"net.pellmark.logAllOfTheTouchThings", 1, true},
        {"net.pellmark.enableCustomScreenOrientation", true, true},
        {"net.pellmark.customScreenOrientation", 3, std::int64_t{3}},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(manager->setOptionValue(c.set, c.key)) << c.key;
        EXPECT_EQ(manager->optionValueForKey(c.key), c.read) << c.key;
    }
    manager->setOptionValue(false, "net.pellmark.enableCustomScreenOrientation");
    manager->setOptionValue(false, "net.pellmark.logAllOfTheThings");
    // These keys are known but cannot be set: the call returns false and the value reads as 0, in
    // contrast to the unknown keys below, which throw.
    for (const char* key : {"net.pellmark.transmitterPower", "net.pellmark.receiverGain"}) {
        EXPECT_FALSE(manager->setOptionValue(1, key)) << key << ": no pen takes it";
        EXPECT_EQ(manager->optionValueForKey(key), pf::Value(std::int64_t{0})) << key;
    }
    for (const char* key : {"net.pellmark.noSuchThing", ""}) {
        try {
            manager->optionValueForKey(key);
            ADD_FAILURE() << key;
        } catch (const pf::Exception& e) {
            EXPECT_EQ(e.name(), "Invalid Key");
        }
        EXPECT_THROW(manager->setOptionValue(true, key), pf::Exception);
    }
}

// A switch given as text reads as the platform reads text: past any white space, one sign and
// zeros. Each row flips the switch, so a row read wrong cannot pass on the one before.
TEST_F(QuillStylusManagerTest, TextOptionsReadAsThePlatformReadsText) {
    manager = makeManager();
    // The first character after the skipped part decides. "\r1" leaves 1 and "-007" leaves 7, both
    // true; "+-1" stops at the second sign and "0+1" at a sign that follows a zero, both false.
    // The bytes C2 A0 are a no-break space in UTF-8 and are skipped like other white space.
    const struct {
        const char* text;
        bool read;
    } cases[] = {
        {"+-1", false}, {"\r1", true}, {"0+1", false}, {"\xC2\xA0yes", true},
        {"NO", false},  {"-007", true}, {"", false},    {" \tT", true},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(manager->setOptionValue(c.text, "net.pellmark.logAllOfTheBTThings")) << c.text;
        EXPECT_EQ(manager->optionValueForKey("net.pellmark.logAllOfTheBTThings"), pf::Value(c.read)) << c.text;
    }
    manager->setOptionValue(false, "net.pellmark.logAllOfTheBTThings");
}

TEST_F(QuillStylusManagerTest, DiscoveryNeedsTheSdkAndAnUnsupportedPenTurnsItOff) {
    manager = makeManager();
    std::optional<pf::Error> error;
    // The manager is not enabled yet, so the block is called before this call returns, and the
    // error can be checked without running the loop.
    manager->startDiscoveryWithCompletionBlock([&](bool ok, const std::optional<pf::Error>& e) {
        EXPECT_FALSE(ok);
        error = e;
    });
    ASSERT_TRUE(error) << "answered at once";
    EXPECT_EQ(error->domain(), "QuillTouchSDKErrorDomain");
    EXPECT_EQ(error->code(), 99);
    EXPECT_EQ(error->localizedDescription(), "Unable to start stylus discovery");

    manager->enable();
    EXPECT_TRUE(manager->enabled());
    // The manager counts as enabled from the call on, but the link is made on a later turn of the
    // main loop, so the stored flag is read after this wait.
    ASSERT_TRUE(pumpUntil([&] { return manager->link() != nullptr; }));
    EXPECT_TRUE(store->managerEnabled());
    // Gives the store a name to lose, so the nullopt below shows that the pen was forgotten as
    // well as switched off.
    store->setPreferredStylusName("JP Quill");
    manager->quillStylusUnsupported();
    EXPECT_FALSE(manager->enabled()) << "status Off with the SDK still enabled would be a lie";
    EXPECT_EQ(manager->connectionStatus(), QuillConnectionStatusOff);
    EXPECT_FALSE(store->managerEnabled());
    EXPECT_EQ(store->preferredStylusName(), std::nullopt);
}

// The enable's work waits for the main queue. Switched off before it came, the SDK still made
// its link (which connects the remembered pen), stored itself as on and said so, all while off.
TEST_F(QuillStylusManagerTest, OnlyTheLastSwitchOfOneTurnActs) {
    struct Case {
        const char* name;
        std::vector<bool> switches;
        bool linked;
        std::vector<std::string> posted;
    };
    // The first enable leaves no notification of its own, because a later switch has overtaken it
    // by the time its queued work runs. In "on, off, on" the 0 of the disable still goes out,
    // followed by the 1 of the last enable.
    const std::vector<Case> cases = {
        {"on, off", {true, false}, false, {"QuillStylusManagerDidChangeEnabledStatus 0"}},
        {"on, off, on", {true, false, true}, true,
         {"QuillStylusManagerDidChangeEnabledStatus 0", "QuillStylusManagerDidChangeEnabledStatus 1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        manager = makeManager();
        posted.clear();
        for (const bool on : c.switches) on ? manager->enable() : manager->disable();
        drain();
        EXPECT_EQ(manager->enabled(), c.switches.back());
        EXPECT_EQ(manager->link() != nullptr, c.linked);
        EXPECT_EQ(store->managerEnabled(), c.switches.back());
        EXPECT_EQ(posted, c.posted);
        // Switching off posts a notification later. Draining here keeps it from arriving after the
        // next row's posted.clear() and spoiling that row's list.
        manager->disable();
        drain();
    }
}

// A scan refused while the SDK is off must not run on after it is switched off either: its
// candidates kept connecting in turn, and a tip pressed connected the pen to an SDK that was off.
TEST_F(QuillStylusManagerTest, SwitchingOffStopsTheScan) {
    manager = makeManager();
    manager->enable();
    ASSERT_TRUE(pumpUntil([&] { return manager->link() != nullptr; }));
    // A null completion block is accepted. The scan has to be seen running before disable(), or
    // the wait after it would pass without anything having been stopped.
    manager->startDiscoveryWithCompletionBlock(nullptr);
    ASSERT_TRUE(pumpUntil([&] { return manager->link()->isCurrentlyScanning(); }));
    manager->disable();
    EXPECT_TRUE(pumpUntil([&] { return !manager->link()->isCurrentlyScanning(); }));
    EXPECT_TRUE(pumpUntil([&] { return manager->connectionStatus() == QuillConnectionStatusDisconnected; }));
}

TEST_F(QuillStylusManagerTest, TheLinksResetForgetsThePreferredPenInTheFacadesOwnStore) {
    // Replaced before makeManager(), which passes the current store to the manager.
    store = std::make_shared<QuillPersistentStore>(pf::UserDefaults("com.trevlin.quill-own"));
    manager = makeManager();
    manager->enable();
    ASSERT_TRUE(pumpUntil([&] { return manager->link() != nullptr; }));
    auto& shared = QuillPersistentStore::sharedInstance();
    // Both stores get a name, so the reset can be seen to clear one and leave the other.
    shared.setPreferredStylusName("Shared Quill");
    store->setPreferredStylusName("JP Quill");
    manager->resetBluetooth();
    EXPECT_TRUE(pumpUntil([&] { return !store->preferredStylusName(); }));
    EXPECT_EQ(shared.preferredStylusName(), "Shared Quill") << "another facade's choice";
    // The shared instance outlives this test, so the name given to it is taken out again.
    shared.setPreferredStylusName(std::nullopt);
}

// A facade over a store of its own forgets the pen where its link remembered it: once let go,
// the forgotten pen is not taken back on the return to the foreground, and a scan offers it
// as a candidate to be chosen again.
TEST_F(QuillStylusManagerTest, AForgottenPenStaysForgottenWithTheFacadesOwnStore) {
    store = std::make_shared<QuillPersistentStore>(pf::UserDefaults("com.trevlin.quill-forget"));
    manager = makeManager();
    manager->enable();
    ASSERT_TRUE(pumpUntil([&] { return manager->link() != nullptr; }));
    PenSim sim(quillPen());
    // Waits until the pen is the link's connecting stylus and has its pressure calibrator. The tip
    // press that chooses the pen is sent after that.
    const auto candidateWaits = [&] {
        return pumpUntil([&] {
            const auto c = manager->link()->connectingStylus();
            return c && c->getName() == "JP Quill" && c->hasPressureCalibrator();
        });
    };
    manager->startDiscoveryWithCompletionBlock(nullptr);
    ASSERT_TRUE(candidateWaits());
    // Non-zero leading bytes are a pressed tip, which chooses the candidate; the zeros sent once
    // it is connected lift the tip again. The lift matters later, because the second scan must
    // show a candidate that nobody has pressed.
    sim.command("notify", {"2A5A", bytes({0xff, 0xe0, 0, 0, 0, 0, 0, 0})});
    ASSERT_TRUE(pumpUntil([&] { return manager->isStylusConnected(); }));
    sim.command("notify", {"2A5A", bytes({0, 0, 0, 0, 0, 0, 0, 0})});

    manager->forgetStylus();
    pf::NotificationCenter::defaultCenter().post(kQuillApplicationDidEnterBackgroundNotification);
    ASSERT_TRUE(pumpUntil([&] { return manager->connectionStatus() == QuillConnectionStatusDisconnected; }));
    // The status covers the manager's end of the connection. This waits until the pen, too, lists
    // no central, so the scan below starts from a pen that has been let go.
    ASSERT_TRUE(pumpUntil([&] { return sim.command("centrals").empty(); }));
    pf::NotificationCenter::defaultCenter().post(kQuillApplicationWillEnterForegroundNotification);
    manager->startDiscoveryWithCompletionBlock(nullptr);
    ASSERT_TRUE(candidateWaits()) << "taken back without a press";
    EXPECT_FALSE(manager->isStylusConnected());
    EXPECT_FALSE(manager->link()->mainStylus());
}

TEST_F(QuillStylusManagerTest, ForgettingTurnsOffAndARadioOffScanIsPassedOn) {
    manager = makeManager();
    std::vector<const void*> senders;
    const auto token = pf::NotificationCenter::defaultCenter().addObserver(
        kQuillDiscoveryAttemptedButBluetoothOffNotification, nullptr,
        [&](const pf::Notification& n) { senders.push_back(n.object); });
    // Delivery is synchronous: the manager passes the notice on within this post, so the observer
    // can be removed right after it. The manager was not enabled, so the relay does not depend on
    // a link.
    pf::NotificationCenter::defaultCenter().post(QuillBT4Connection::kStartScanButBluetoothOffNotification);
    pf::NotificationCenter::defaultCenter().removeObserver(token);
    // Once from this manager; the shared one, when an earlier test of this process made it,
    // passes the scan on as well.
    EXPECT_EQ(std::count(senders.begin(), senders.end(), manager.get()), 1) << "from the manager";

    store->setPreferredStylusName("JP Quill");
    manager->setConnectionStatus(QuillConnectionStatusDisconnected);
    manager->forgetAndTurnOffStylus();
    EXPECT_EQ(manager->connectionStatus(), QuillConnectionStatusOff);
    EXPECT_EQ(manager->stylusModel(), 0u);
    EXPECT_EQ(store->preferredStylusName(), std::nullopt);
}

TEST_F(QuillStylusManagerTest, ASimulatedPenThroughTheFacade) {
    manager = makeManager();
    // The synchronous count refuses the main thread at once instead of waiting for ever.
    EXPECT_EQ(manager->totalNumberOfStylusesConnectedSynchronously(), std::nullopt);

    manager->enable();
    ASSERT_TRUE(pumpUntil([&] { return manager->link() != nullptr; }));
    PenSim sim(quillPen());
    bool discovered = false;
    std::vector<std::pair<std::string, std::uint32_t>> found;
    manager->startDiscoveryAndImmediatelyConnect(
        true, [&](const std::string& name, std::uint32_t model) { found.emplace_back(name, model); },
        [&](bool ok, const std::optional<pf::Error>&) { discovered = ok; });
    ASSERT_TRUE(pumpUntil([&] {
        const auto c = manager->link()->connectingStylus();
        return c && c->getName() == "JP Quill" && c->hasPressureCalibrator();
    }));
    sim.command("notify", {"2A5A", bytes({0xff, 0xe0, 0, 0, 0, 0, 0, 0})});
    ASSERT_TRUE(pumpUntil([&] { return manager->isStylusConnected() && discovered; }));
    EXPECT_EQ(manager->stylusModel(), 4u);
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found.front(), (std::pair<std::string, std::uint32_t>{"JP Quill", 4u}));
    EXPECT_FALSE(manager->stylusModelFriendlyName().empty());
    // Status notifications arrive on a later turn of the loop, so the pen can be connected before
    // the 3 is in posted.
    ASSERT_TRUE(pumpUntil([&] {
        return std::count(posted.begin(), posted.end(), "quillStylusManagerDidChangeConnectionStatus 3") == 1;
    }));
    EXPECT_EQ(std::count(posted.begin(), posted.end(), "QuillStylusManagerDidChangeEnabledStatus 1"), 1)
        << testing::PrintToString(posted);
    ASSERT_TRUE(pumpUntil([&] { return manager->batteryLevel() == 100; }));

    // Pressure follows the pen; the tip is still down from the press that chose it.
    sim.command("notify", {"2A5A", bytes({0, 0, 0, 0, 0, 0, 0, 0})});
    // This zero comes from the pen: without a connection getPressure() would give 1024 here.
    ASSERT_TRUE(pumpUntil([&] { return manager->getPressure() == 0; }));
    sim.command("notify", {"2A5A", bytes({0x40, 0x00, 0, 0, 0, 0, 0, 0})});
    ASSERT_TRUE(pumpUntil([&] { return manager->getPressure() > 0; }));

    // Off the main thread the synchronous count waits for the main queue's answer.
    std::optional<std::uint32_t> count;
    std::atomic<bool> answered{false};
    // The asker blocks until the main queue answers, so this thread has to keep pumping; joining
    // first would leave the two waiting for each other.
    std::thread asker([&] {
        count = manager->totalNumberOfStylusesConnectedSynchronously();
        answered = true;
    });
    const bool settled = pumpUntil([&] { return answered.load(); });
    asker.join();
    // Checked after the join: a failed ASSERT returns from the test, and destroying a thread that
    // is still joinable calls std::terminate.
    ASSERT_TRUE(settled);
    EXPECT_EQ(count, 1u);

    EXPECT_EQ(manager->firmwareVersion(), "JP 2.2.7");
    EXPECT_EQ(manager->hardwareVersion(), "JP-B");
    EXPECT_EQ(manager->serialNumber(), "JP Quill");

    // Diagnostics on: going to the background reports the pen and lets it go.
    pf::test::ReportServer server;
    server.route("/events/app-events", {{{"status", 201}}});
    pf::HttpClient::shared().setTrustAnchorFile(server.caFile());
    manager->setReportDiagnosticData(true);
    manager->setEventServiceURL(server.url("/events/app-events"));
    ASSERT_TRUE(manager->eventService());
    pf::NotificationCenter::defaultCenter().post(kQuillApplicationDidEnterBackgroundNotification);
    ASSERT_TRUE(pumpUntil([&] { return manager->connectionStatus() == QuillConnectionStatusDisconnected; }));
    EXPECT_EQ(manager->stylusModel(), 0u);
    EXPECT_EQ(manager->stylusModelFriendlyName(), "");
    EXPECT_EQ(manager->getPressure(), 1024u);

    // Back in the foreground the remembered pen is looked for again.
    pf::NotificationCenter::defaultCenter().post(kQuillApplicationWillEnterForegroundNotification);
    std::vector<std::string> names;
    ASSERT_TRUE(pumpUntil([&] {
        // The server returns the full list of requests so far, so names is rebuilt at every poll;
        // without the clear, earlier events would appear twice.
        names.clear();
        for (const auto& event : server.requests("/events/app-events")) {
            names.push_back(*pf::Value(event)["body"]["json"]["Name"].asString());
        }
        return std::find(names.begin(), names.end(), "app-opened") != names.end();
    }));
    pf::HttpClient::shared().setTrustAnchorFile("");
    // Guards the begin() + 3 below. More than three events are allowed; the order of the first
    // three is what counts.
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 3),
              (std::vector<std::string>{"app-closed", "pen-disconnected", "app-opened"}));
    // The report sent first, app-closed, still carries the pen's serial number, so it must be
    // built before the disconnection drops the pen's data.
    EXPECT_EQ(pf::Value(server.requests("/events/app-events")[0])["body"]["json"]["Pen"]["SerialNumber"],
              pf::Value("JP Quill"));
}

}  // namespace
}  // namespace quill
