// The UI-less clients of the widget deliverable, driven directly against the desktop
// simulator (and a local web server for the album-art lookup).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <utility>

#include "Classes/connection/codec/ReceivedFileDirectory.h"
#include "platform/storage/FileUtil.h"
#include "platform/storage/UserDefaults.h"
#include "platform/ui/Screen.h"
#include "tests/support/CrawlingWebServer.h"
#include "tests/support/DesktopSim.h"
#include "tests/support/HttpTestServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RunUntil.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestImages.h"
#include "tests/widget/WidgetFixture.h"
#include "widget/WidgetCommandClient.h"
#include "widget/WidgetConnection.h"
#include "widget/extension/ExtensionClient.h"
#include "widget/extension/WidgetClient.h"

namespace trevlin::widget::test {
namespace {

using pf::test::DesktopSim;
using namespace std::chrono_literals;

struct Recorder final : ExtensionClientDelegate, ExtensionMediaDelegate, ExtensionPresentationDelegate,
                        ExtensionAppSwitcherDelegate {
    std::vector<std::string> calls;
    // Told of each call once it is noted (an owner letting the client go, say).
    std::function<void(const std::string&)> onCall;
    void note(const std::string& call) {
        calls.push_back(call);
        if (onCall) onCall(call);
    }
    void setConnectionStatus(const std::string& status) override { note("status " + status); }
    void failWithError(const std::string& error, const std::string& message) override {
        note("fail " + error + " | " + message);
    }
    void didConnect() override { note("didConnect"); }
    void switchedToMode(int mode) override { note("mode " + std::to_string(mode)); }
    void updatePlayerState() override { note("playerState"); }
    void updateTrackInfo() override { note("trackInfo"); }
    void notifyPresentationSlideChange(int index, int count) override {
        note("slide " + std::to_string(index) + "/" + std::to_string(count));
    }
    void gotAppListUpdate() override { note("appList"); }
    void setMediaIconImage(const pf::ImagePtr& image) override { note(image ? "mediaIcon" : "mediaIcon none"); }
    bool saw(const std::string& call) const { return std::find(calls.begin(), calls.end(), call) != calls.end(); }
};

class ExtensionClientTest : public testing::Test {
protected:
    std::shared_ptr<ExtensionClient> clientFor(DesktopSim& sim, std::string serviceURL = "http://127.0.0.1:9") {
        return clientAt(sim.tcpPort(), std::move(serviceURL));
    }
    std::shared_ptr<ExtensionClient> clientAt(std::uint16_t port, std::string serviceURL = "http://127.0.0.1:9") {
        pf::UserDefaults group(WidgetSharedStore::kSuiteName);
        group.setObject("127.0.0.1", WidgetSharedStore::kUseIP);
        group.setObject(std::to_string(port), WidgetSharedStore::kUsePort);
        group.synchronize();
        return client(std::move(serviceURL));
    }
    // One that searches for that computer, played through `finder`.
    std::shared_ptr<ExtensionClient> clientSearchingFor(const std::string& computerName) {
        pf::UserDefaults group(WidgetSharedStore::kSuiteName);
        group.removeObjectForKey(WidgetSharedStore::kUseIP);
        group.removeObjectForKey(WidgetSharedStore::kUsePort);
        group.setObject(computerName, WidgetSharedStore::kLastConnectedComputerName);
        group.synchronize();
        return client("http://127.0.0.1:9");
    }
    std::shared_ptr<ExtensionClient> client(std::string serviceURL) {
        ExtensionClient::Environment environment;
        environment.connection.makeFinder = ScriptedFinder::factory(finder);
        environment.wifiStatus = [] { return 0; };  // only logged: it connects all the same
        environment.deviceName = "Test Phone";
        environment.serviceURL = std::move(serviceURL);
        auto client = ExtensionClient::create(std::move(environment));
        client->setDelegate(recorder);
        client->setMediaDelegate(recorder);
        client->setPresentationDelegate(recorder);
        client->setAppSwitcherDelegate(recorder);
        client->setDeviceTypeName("Widget");
        return client;
    }

    pf::test::TempHome home;
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::shared_ptr<ScriptedFinder::Log> finder = std::make_shared<ScriptedFinder::Log>();
};

// Waits for a record while the client's streams keep moving.
bool received(DesktopSim& sim, const DesktopSim::Record& pattern) {
    return pf::test::pumpUntil([&] { return sim.hasReceived(pattern); }) && sim.waitFor(pattern, 1s);
}

TEST_F(ExtensionClientTest, LogsInAndReadsTheSimulatorsRecords) {
    DesktopSim::Options options;
    options.os = "WIN";
    options.computerName = "Office";
    DesktopSim sim(options);
    const auto client = clientFor(sim);
    client->connectToServer();
    EXPECT_EQ(recorder->calls.front(), "status Connecting...");
    ASSERT_TRUE(received(sim, {"CONNECT", "", "", "Test Phone - Widget", "2", "3"}));
    ASSERT_TRUE(pf::test::pumpUntil([&] { return recorder->saw("didConnect"); }));
    EXPECT_EQ(client->connectedServerName(), "Office");
    EXPECT_EQ(client->OSTypeID(), 1);
    EXPECT_TRUE(client->isConnected());

    // A duration in milliseconds becomes seconds; short records are left alone.
    sim.send({"MEDIATRACKUPDATE", "Song", "1", "215000", "12", "1"});
    sim.send({"MEDIATRACKUPDATE", "Short", "1", "20"});
    sim.send({"AUDIOCHANGED", "0.5"});
    sim.send({"APPLIST", "Notepad\x1f" "1\x1f" "C:\\Apps\\notepad.exe\x1f" "44\x1d"
                         "Notepad\x1f" "0\x1f" "C:\\Apps\\notepad.exe"});
    ASSERT_TRUE(pf::test::pumpUntil([&] { return recorder->saw("appList"); }));
    EXPECT_EQ(client->media().trackName, "Song");
    EXPECT_FLOAT_EQ(client->media().trackDuration, 215.0f);
    EXPECT_FLOAT_EQ(client->audioVolume(), 0.5f);
    ASSERT_EQ(client->appList().size(), 1u);  // the second item updates the first
    const auto& app = client->appList().front();
    EXPECT_EQ(app.at("DisplayName"), pf::Value(std::string("Notepad")));
    EXPECT_EQ(app.at("IsRunning"), pf::Value(std::string("0")));
    EXPECT_EQ(app.at("PID"), pf::Value(std::string("0")));

    // The first slide change asks for the slide list (the media mode first, then the key).
    sim.send({"PRESENTATIONSWITCHSLIDE", "2", "10"});
    ASSERT_TRUE(pf::test::pumpUntil([&] { return recorder->saw("slide 2/10"); }));
    EXPECT_TRUE(received(sim, {"SWITCHMODE", "MEDIA"}));
    EXPECT_TRUE(received(sim, {"PROGRAMKEY", "PRESENTATIONGETSLIDELIST"}));
    EXPECT_TRUE(client->isSlideShowRunning());

    client->sendVolumeUp();
    client->switchApplication("Notepad", "44", true);
    client->switchToMode(ExtensionClient::PresentationMode);
    client->switchToMode(9);
    client->sendPresentationGetSlide(3);
    EXPECT_TRUE(received(sim, {"KEY", "-1", "VOLUP", ""}));
    EXPECT_TRUE(received(sim, {"SENDPROGRAMACTION", "SWITCH", "44", "Notepad", "1"}));
    EXPECT_TRUE(received(sim, {"SWITCHMODE", "PRESENTATION"}));
    EXPECT_TRUE(received(sim, {"SWITCHMODE"}));
    EXPECT_TRUE(received(sim, {"PROGRAMKEY", "PRESENTATIONGETSLIDE", "3"}));
}

// A media application's name goes into the settings shared with the app, whose file holds no
// NUL: a server's name holding one once ended the extension.
TEST_F(ExtensionClientTest, ARecordHoldingNulIsIgnoredAndLaterNamesAreKept) {
    DesktopSim sim(DesktopSim::Options{});
    const auto client = clientFor(sim);
    client->connectToServer();
    ASSERT_TRUE(pf::test::pumpUntil([&] { return recorder->saw("didConnect"); }));
    sim.send({"SWITCHMODE", "MEDIA", std::string("Stu\0dio", 7)});
    sim.send({"SWITCHMODE", "MEDIA", "Music"});
    pf::UserDefaults group(WidgetSharedStore::kSuiteName);
    ASSERT_TRUE(pf::test::pumpUntil([&] {
        group.synchronize();
        return group.stringForKey(WidgetSharedStore::kLastMediaAppName) == "Music";
    }));
    EXPECT_TRUE(client->isConnected());
}

// The name goes into the shared settings, whose file the app writes too: one longer than
// any name the app takes in a list leaves the stored one as it was.
TEST_F(ExtensionClientTest, AMediaNamePastTheListBoundIsNotStored) {
    DesktopSim sim;
    const auto client = clientFor(sim);
    const auto bound = WidgetCommandClient::kAppListBounds.maxFieldLength;
    struct Case {
        std::size_t length;
        bool stored;
    };
    for (const auto& c : {Case{bound + 1, false}, Case{bound, true}}) {
        SCOPED_TRACE(c.length);
        client->processCommand("SWITCHMODE\x1e" "MEDIA\x1e" "VLC");
        const std::string name(c.length, 'n');
        client->processCommand("SWITCHMODE\x1e" "MEDIA\x1e" + name);
        pf::UserDefaults group(WidgetSharedStore::kSuiteName);
        group.synchronize();
        const auto stored = group.stringForKey(WidgetSharedStore::kLastMediaAppName);
        EXPECT_TRUE(stored == (c.stored ? name : "VLC")) << "stored " << stored.value_or("").size() << " bytes";
    }
}

// A server's lists cost the UI-less client what they cost the app: each is read up to the app's
// bound for it, and the icons held stop at the most applications a list can name.
TEST_F(ExtensionClientTest, ListsAndTheIconsHeldStopAtTheirBounds) {
    DesktopSim sim;
    const auto client = clientFor(sim);
    // Handed over as they come off the link: the simulator's control line is too slow for them.
    const auto receive = [&client](const char* word, const std::string& list) {
        client->processCommand(word + ("\x1e" + list));
    };
    const auto items = [](std::size_t from, std::size_t count, const std::function<std::string(std::size_t)>& make) {
        std::string out;
        for (std::size_t i = from; i < from + count; ++i) out += (i > from ? "\x1d" : "") + make(i);
        return out;
    };
    const std::size_t maxApps = WidgetCommandClient::kAppListBounds.maxItems;
    const std::size_t maxIcons = WidgetCommandClient::kAppIconListBounds.maxItems;
    const std::size_t maxSlides = ExtensionClient::kSlideListBounds.maxItems;
    pf::test::LogCapture log;

    receive("APPLIST", items(0, maxApps + 1, [](std::size_t i) {
        return "App" + std::to_string(i) + "\x1f" "1\x1fk" + std::to_string(i);
    }));
    EXPECT_EQ(client->appList().size(), maxApps);

    const std::string icon = pf::test::base64(pf::test::solidImage(4, 4, {0, 0, 255, 255})->pngData());
    const auto iconItem = [&icon](std::size_t i) { return "App\x1fk" + std::to_string(i) + "\x1f" + icon; };
    // Each record decodes on a worker of its own: the next goes once the last is held.
    for (std::size_t from = 0; from < maxApps; from += maxIcons) {
        receive("APPICON", items(from, maxIcons, iconItem));
        const std::string last = "k" + std::to_string(from + maxIcons - 1);
        ASSERT_TRUE(pf::test::pumpUntil([&] { return client->hasIconForAppKey(last); })) << last;
    }
    receive("APPICON", items(maxApps, maxIcons + 1, iconItem));
    ASSERT_TRUE(pf::test::pumpUntil([&] { return log.contains("Application icons skipped: 4096 past the 16384 held"); }));
    EXPECT_TRUE(log.contains("Application icon list: read its first 4096 items only"));
    EXPECT_TRUE(client->hasIconForAppKey("k" + std::to_string(maxApps - 1)));
    EXPECT_FALSE(client->hasIconForAppKey("k" + std::to_string(maxApps)));

    receive("PRESENTATIONSLIDELIST", items(1, maxSlides + 1, [](std::size_t i) {
        return std::to_string(i) + "\x1f" "Title " + std::to_string(i);
    }));
    EXPECT_TRUE(log.contains("Slide list: read its first 10000 items only"));
    EXPECT_EQ(client->getTitleForSlide(static_cast<int>(maxSlides)), "Title 10000");
    EXPECT_EQ(client->getTitleForSlide(static_cast<int>(maxSlides) + 1), "");
    // Only numbers a remote can page to are kept, whatever list names them.
    receive("PRESENTATIONSLIDELIST", "0\x1fZero\x1d" "10001\x1f" "Past\x1d" "-5\x1f" "Below");
    receive("PRESENTATIONSLIDEINFO", "10001\x1f" "1\x1f" "Notes\x1f" "Past\x1f");
    for (const int n : {0, 10001, -5}) EXPECT_EQ(client->getTitleForSlide(n), "") << n;
}

// The same bounds on the bytes of the icons held, for icons sent over the UI-less client's link.
TEST_F(ExtensionClientTest, TheIconsHeldStopAtTheirBytes) {
    LoopbackPeer peer;
    const auto client = clientAt(peer.port());
    client->connectToServer();
    ASSERT_TRUE(peer.accept());
    ASSERT_TRUE(peer.nextRecord());
    peer.sendRecord({"CONNECTED", "YES", "MAC", "Studio"});
    ASSERT_TRUE(pf::test::pumpUntil([&] { return recorder->saw("didConnect"); }));
    sendIconsPastTheirBytes(peer, [&](const std::string& key) { return client->hasIconForAppKey(key); });
}

// A list may name the media application under many keys, each icon replacing the one
// before: only the last application's is decoded and handed to the media delegate.
TEST_F(ExtensionClientTest, OnlyTheLastListedMediaApplicationsIconIsDecoded) {
    DesktopSim sim;
    const auto client = clientFor(sim);
    const std::string garbage = pf::test::base64(pf::Data(64, 'x'));
    const std::string icon = pf::test::base64(pf::test::solidImage(4, 4, {0, 0, 255, 255})->pngData());
    client->processCommand("APPLIST\x1e" "VLC\x1f" "1\x1f" "k0\x1d" "Mail\x1f" "1\x1f" "k1\x1d"
                           "VLC\x1f" "0\x1f" "k2\x1d" "VLC\x1f" "0\x1f" "k3");
    client->processCommand("APPICON\x1e" "VLC\x1f" "k0\x1f" + garbage + "\x1d" "Mail\x1f" "k1\x1f" + icon +
                           "\x1d" "VLC\x1f" "k2\x1f" + garbage + "\x1d" "VLC\x1f" "k3\x1f" + icon);
    ASSERT_TRUE(pf::test::pumpUntil([&] { return client->hasIconForAppKey("k3"); }));
    recorder->calls.clear();
    pf::test::LogCapture log;
    client->processCommand("SWITCHMODE\x1e" "MEDIA\x1e" "VLC");
    EXPECT_EQ(std::count(recorder->calls.begin(), recorder->calls.end(), "mediaIcon"), 1);
    EXPECT_FALSE(recorder->saw("mediaIcon none"));
    EXPECT_EQ(log.count("Application icon skipped"), 0u);
}

TEST_F(ExtensionClientTest, ARefusedLoginTellsWhichPasswordIsMissing) {
    DesktopSim::Options options;
    options.password = "secret";
    DesktopSim sim(options);
    const auto client = clientFor(sim);
    client->connectToServer();
    ASSERT_TRUE(pf::test::pumpUntil([&] { return !recorder->calls.empty() && recorder->calls.back().rfind("fail", 0) == 0; }));
    EXPECT_EQ(recorder->calls.back(), "fail Missing Password | Please enter a password in the Corvane app and try again");
    EXPECT_FALSE(client->isConnecting());
}

// A try by address is under way until the login is taken; let go before that, by the owner,
// for the host's long absence or for a login the server leaves unanswered, nothing is on its
// way any more, and the next connect goes.
TEST_F(ExtensionClientTest, ALinkLetGoBeforeItsLoginLeavesTheNextConnectFree) {
    struct Case {
        const char* name;
        std::function<void(ExtensionClient&, LoopbackPeer&, pf::ManualClock&)> letGo;
        // The host went away long before the try (the reconnect loop's, say): an unanswered
        // login ends sooner than a shorter absence would.
        bool absentBefore = false;
    };
    const LoopbackPeer::Record login{"CONNECT", "", "", "Test Phone - Widget", "2", "3"};
    const std::vector<Case> cases{
        {"by the owner, while its pair opens", [](ExtensionClient& client, LoopbackPeer&, pf::ManualClock&) {
             client.disconnectFromServer();
         }},
        {"by the owner, while it logs in", [&](ExtensionClient& client, LoopbackPeer& peer, pf::ManualClock&) {
             ASSERT_TRUE(peer.accept());
             ASSERT_EQ(peer.nextRecord(), login);
             client.disconnectFromServer();
         }},
        {"for a record after the host's long absence, while it logs in",
         [&](ExtensionClient& client, LoopbackPeer& peer, pf::ManualClock&) {
             ASSERT_TRUE(peer.accept());
             ASSERT_EQ(peer.nextRecord(), login);
             peer.sendRecord({"AUDIOCHANGED", "0.5"});
             ASSERT_TRUE(pf::test::pumpUntil([&] { return client.audioVolume() == 0.5f; }));
             client.appActivate(true);
         },
         true},
        {"by a server that never answers its login", [&](ExtensionClient&, LoopbackPeer& peer, pf::ManualClock& clock) {
             ASSERT_TRUE(peer.accept());
             ASSERT_EQ(peer.nextRecord(), login);
             clock.advance(WidgetConnection::kLoginTimeout);
             ASSERT_FALSE(recorder->calls.empty());
             EXPECT_EQ(recorder->calls.back(), "fail Connection Timed out | Please connect through Corvane and try again");
             EXPECT_TRUE(peer.waitForEnd());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pf::ManualClock clock;
        LoopbackPeer peer;
        const auto client = clientAt(peer.port());
        if (c.absentBefore) {
            client->appActivate(false);
            clock.advance(ExtensionClient::kBackgroundLimit + 1);
        }
        client->connectToServer();
        ASSERT_TRUE(client->isConnecting());
        c.letGo(*client, peer, clock);
        if (HasFatalFailure()) return;
        ASSERT_FALSE(client->isConnecting());
        client->connectToServer();
        EXPECT_TRUE(client->isConnecting());
        // A pair closed before it reached the server may have left it a connection with
        // nothing on it.
        std::optional<LoopbackPeer::Record> next;
        for (int tries = 0; tries < 2 && !next; ++tries) {
            ASSERT_TRUE(peer.accept());
            next = peer.nextRecord();
        }
        EXPECT_EQ(next, login);
    }
}

// Let go by its owner, the client is on its way nowhere: a search, a resolve or the reconnect
// loop left running would link and log in afterwards all the same.
TEST_F(ExtensionClientTest, LetGoByItsOwnerItLinksNowhereAfterwards) {
    struct Case {
        const char* name;
        bool search;  // else by address
        std::function<void(LoopbackPeer&, pf::ManualClock&)> before;
    };
    const LoopbackPeer::Record login{"CONNECT", "", "", "Test Phone - Widget", "2", "3"};
    const std::vector<Case> cases{
        {"while it searches", true, [](LoopbackPeer&, pf::ManualClock&) {}},
        {"while the computer found resolves", true,
         [this](LoopbackPeer&, pf::ManualClock&) { finder->listener.found(serviceNamed("Studio")); }},
        {"while the first found resolves once the search timed out", true,
         [this](LoopbackPeer&, pf::ManualClock& clock) {
             finder->listener.found(serviceNamed("Other"));
             clock.advance(WidgetConnection::kSearchTimeout);
         }},
        {"while the loop tries again after a lost link", false,
         [&](LoopbackPeer& peer, pf::ManualClock&) {
             ASSERT_TRUE(peer.accept());
             ASSERT_EQ(peer.nextRecord(), login);
             peer.close();
             ASSERT_TRUE(pf::test::pumpUntil([&] { return recorder->saw("status Reconnecting..."); }));
         }},
    };
    // What DNS-SD still runs for the client: a stopped browse or resolve reports nothing more.
    const auto running = [this](const std::string& what) -> std::optional<std::string> {
        for (auto call = finder->calls.rbegin(); call != finder->calls.rend(); ++call) {
            if (*call == "stop " + what) return std::nullopt;
            if (call->rfind(what + " ", 0) == 0) return call->substr(what.size() + 1);
        }
        return std::nullopt;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pf::ManualClock clock;
        LoopbackPeer peer;
        finder->calls.clear();
        recorder->calls.clear();
        const auto client = c.search ? clientSearchingFor("Studio") : clientAt(peer.port());
        client->connectToServer();
        c.before(peer, clock);
        if (HasFatalFailure()) return;
        client->disconnectFromServer();
        EXPECT_FALSE(client->isConnecting());
        // Past the search's time-out, then the loop's next turn.
        for (const pf::TimeInterval wait : {0.0, WidgetConnection::kSearchTimeout, WidgetConnection::kRetryInterval}) {
            SCOPED_TRACE(wait);
            clock.advance(wait);
            if (running("browse")) finder->listener.found(serviceNamed("Studio"));
            if (const auto resolving = running("resolve")) {
                finder->listener.resolved(resolvedAt(resolving->substr(0, resolving->find(' ')), peer.port()));
            }
            EXPECT_FALSE(client->connection().isConnecting());
            EXPECT_FALSE(client->connection().isStreamsConnected());
        }
    }
}

// An owner may let go of the client, its last reference, from inside any call the client
// makes to it: the client and its link touch nothing of the client afterwards (read under
// AddressSanitizer, freed memory ends the child each case runs in).
TEST_F(ExtensionClientTest, LetGoFromInsideACallToItsOwnerItTouchesNothingFreed) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    using Step = std::function<void(std::shared_ptr<ExtensionClient>&, LoopbackPeer&, pf::ManualClock&)>;
    struct Case {
        const char* call;  // the one the owner lets go in
        bool search;       // else by address
        Step before;       // from the first connect, before the owner listens
        Step trigger;
    };
    const Step connect = [](std::shared_ptr<ExtensionClient>& client, LoopbackPeer&, pf::ManualClock&) {
        client->connectToServer();
    };
    const Step loggedIn = [](std::shared_ptr<ExtensionClient>& client, LoopbackPeer& peer, pf::ManualClock&) {
        client->connectToServer();
        ASSERT_TRUE(peer.accept());
        ASSERT_TRUE(peer.nextRecord());
    };
    const Step connected = [&loggedIn](std::shared_ptr<ExtensionClient>& client, LoopbackPeer& peer,
                                       pf::ManualClock& clock) {
        loggedIn(client, peer, clock);
        peer.sendRecord({"CONNECTED", "YES", "WIN", "Office"});
        ASSERT_TRUE(pf::test::pumpUntil([&] { return !client->isConnecting(); }));
    };
    // The server gone without a word: the next write fails.
    const Step cutOff = [&connected](std::shared_ptr<ExtensionClient>& client, LoopbackPeer& peer,
                                     pf::ManualClock& clock) {
        connected(client, peer, clock);
        peer.reset();
    };
    const Step found = [this](std::shared_ptr<ExtensionClient>& client, LoopbackPeer&, pf::ManualClock&) {
        client->connectToServer();
        finder->listener.found(serviceNamed("Studio"));
    };
    const Step nothing = [](std::shared_ptr<ExtensionClient>&, LoopbackPeer&, pf::ManualClock&) {};
    const Step lost = [](std::shared_ptr<ExtensionClient>&, LoopbackPeer& peer, pf::ManualClock&) { peer.close(); };
    // Each record with another behind it in the same read.
    const auto receive = [](std::string record) -> Step {
        return [record](std::shared_ptr<ExtensionClient>&, LoopbackPeer& peer, pf::ManualClock&) {
            peer.send(record + "\x04" "AUDIOCHANGED\x1e" "0.5\x04");
        };
    };
    const std::vector<Case> cases{
        {"status Connecting...", false, nothing, connect},
        {"status Searching...", true, nothing, connect},
        {"status Connecting...", false, nothing,
         [](std::shared_ptr<ExtensionClient>& client, LoopbackPeer&, pf::ManualClock&) { client->refreshConnection(); }},
        {"status Connecting...", false, connected, lost},
        {"status Reconnecting...", false, connected, lost},
        {"fail Lost connection | Trying to reconnect...", false, connected, lost},
        {"status Reconnecting...", false, cutOff,
         [](std::shared_ptr<ExtensionClient>& client, LoopbackPeer&, pf::ManualClock&) { client->sendMediaPlayPause(); }},
        {"fail Unable to resolve host | Please use the Corvane app to establish a connection and try again.", true, found,
         [this](std::shared_ptr<ExtensionClient>&, LoopbackPeer&, pf::ManualClock&) {
             finder->listener.notResolved(serviceNamed("Studio"));
         }},
        {"fail Unable to connect | Please connect through the Corvane app first and try again.", true, connect,
         [](std::shared_ptr<ExtensionClient>&, LoopbackPeer&, pf::ManualClock& clock) {
             clock.advance(WidgetConnection::kSearchTimeout);
         }},
        {"didConnect", false, loggedIn, receive("CONNECTED\x1eYES\x1eWIN\x1eOffice")},
        {"fail Missing Password | Please enter a password in the Corvane app and try again", false, loggedIn,
         receive("CONNECTED\x1eNO")},
        {"playerState", false, loggedIn, receive("SWITCHMODE\x1eMEDIA\x1eVLC")},
        {"mode 1", false, loggedIn, receive("SWITCHMODE\x1eMEDIA\x1eVLC")},
        {"trackInfo", false, loggedIn, receive("MEDIATRACKUPDATE\x1eSong\x1e" "1\x1e" "215\x1e" "12\x1e" "1")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        EXPECT_EXIT(
            {
                bool fine = false;
                {
                    pf::ManualClock clock;
                    LoopbackPeer peer;
                    auto client = c.search ? clientSearchingFor("Studio") : clientAt(peer.port());
                    // Held by the client alone: gone with it. A weak reference to the client
                    // itself would keep its memory, and reads of it unseen.
                    auto held = std::make_shared<ExtensionAppSwitcherDelegate>();
                    client->setAppSwitcherDelegate(held);
                    const std::weak_ptr<ExtensionAppSwitcherDelegate> gone = std::exchange(held, nullptr);
                    c.before(client, peer, clock);
                    bool letGo = false;
                    recorder->onCall = [&](const std::string& call) {
                        if (call != c.call || letGo) return;
                        letGo = true;
                        client.reset();
                    };
                    c.trigger(client, peer, clock);
                    fine = pf::test::pumpUntil([&] { return letGo; });
                    // Whatever the link still had due.
                    clock.advance(WidgetConnection::kSearchTimeout + WidgetConnection::kRetryInterval);
                    fine = fine && !HasFailure() && gone.expired();
                    recorder->onCall = nullptr;
                }
                // The child's fixture is never torn down.
                pf::FileUtil::removeItem(home.path());
                std::exit(fine ? 0 : 1);
            },
            testing::ExitedWithCode(0), "");
    }
}

// Each value of the lookup is encoded on its own, so none can add a query field.
TEST_F(ExtensionClientTest, TheAlbumArtLookupEncodesEachValue) {
    DesktopSim sim;
    const auto client = clientFor(sim, "https://example.test");
    EXPECT_EQ(client->albumArtLookupURL("AC/DC & Co", "a=b&SIZE=L", "Blue Album"),
              "https://example.test/serverapp/?MOD=GET_ALBUM_ART&ARTIST=AC%2FDC%20%26%20Co&TRACK=a%3Db%26SIZE%3DL"
              "&ALBUM=Blue%20Album&SIZE=M");
}

// The picture's URL comes from the server's body: only http or https is fetched, off the
// main thread, and the answer comes back on it.
TEST_F(ExtensionClientTest, TheAlbumArtPictureIsFetchedOnlyOverTheWeb) {
    pf::test::HttpTestServer web;
    const auto png = pf::test::solidImage(6, 6, {0, 255, 0, 255})->pngData();
    web.route("/art.png", {200, {}, std::string(png.begin(), png.end())});
    struct Case {
        std::string lookupAnswer;
        bool image;
    };
    const std::vector<Case> cases{
        {web.url("/art.png"), true},
        {"file:///etc/passwd", false},
        {"ftp://127.0.0.1/art.png", false},
    };
    DesktopSim sim;
    const auto client = clientFor(sim, web.url(""));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lookupAnswer);
        web.route("/serverapp/", {200, {}, c.lookupAnswer});
        bool answered = false;
        pf::ImagePtr image;
        client->getArtworkImageWithSize(3, 3, [&](pf::ImagePtr result) {
            answered = true;
            image = result;
        });
        EXPECT_FALSE(answered);
        ASSERT_TRUE(pf::test::runUntil([&] { return answered; }));
        EXPECT_EQ(image != nullptr, c.image);
    }
    const auto requests = web.requests();
    EXPECT_EQ(std::count_if(requests.begin(), requests.end(), [](const auto& r) { return r.path == "/art.png"; }), 1);
}

// The caller of a web lookup is answered though the client it asked went before the answer
// came back: with no picture, as the client that would hold it is gone.
TEST_F(ExtensionClientTest, AnArtworkLookupIsAnsweredWhenTheClientWentMeanwhile) {
    pf::test::HttpTestServer web;
    const auto png = pf::test::solidImage(6, 6, {0, 255, 0, 255})->pngData();
    web.route("/art.png", {200, {}, std::string(png.begin(), png.end())});
    web.route("/serverapp/", {200, {}, web.url("/art.png")});
    auto asked = client(web.url(""));
    bool answered = false;
    pf::ImagePtr image = pf::test::solidImage(1, 1, {0, 0, 0, 255});
    asked->getArtworkImageWithSize(3, 3, [&](pf::ImagePtr result) {
        answered = true;
        image = result;
    });
    asked.reset();
    ASSERT_TRUE(pf::test::runUntil([&] { return answered; }));
    EXPECT_EQ(image, nullptr);
}

// A web server that sends its answer at a crawl cannot keep the caller waiting: the lookup
// ends, with no picture, once its time is up.
TEST_F(ExtensionClientTest, AnArtworkLookupAtACrawlEndsInItsTime) {
    pf::ManualClock clock;
    pf::test::CrawlingWebServer web;
    const auto asked = client(web.url());
    bool answered = false;
    pf::ImagePtr image = pf::test::solidImage(1, 1, {0, 0, 0, 255});
    asked->getArtworkImageWithSize(3, 3, [&](pf::ImagePtr result) {
        answered = true;
        image = result;
    });
    ASSERT_TRUE(pf::test::pumpUntil([&] { return web.crawling(); }));
    clock.advance(ExtensionClient::kArtLookupLimit);
    ASSERT_TRUE(pf::test::runUntil([&] { return answered; }));
    EXPECT_EQ(image, nullptr);
}

// The received artwork is read as the panel reads it: a file past the received-file cap is not
// taken, however good a picture it starts with, and the web lookup (here refused) answers.
TEST_F(ExtensionClientTest, TheReceivedArtworkIsTakenWithinTheReceivedFileCap) {
    const std::uint64_t cap = ReceivedFileDirectory::Policy{}.maxFileSize;
    const auto png = pf::test::solidImage(6, 6, {0, 0, 255, 255})->pngData();
    ASSERT_TRUE(pf::FileUtil::createDirectory(WidgetConnection::fileDirectory()));
    struct Case {
        std::string name;
        std::uint64_t size;
        bool image;
    };
    DesktopSim sim;
    const auto client = clientFor(sim);
    for (const auto& c : {Case{"small.png", png.size(), true}, Case{"large.png", cap + 1, false}}) {
        SCOPED_TRACE(c.name);
        const auto path = WidgetConnection::pathForLocalFile(c.name);
        ASSERT_TRUE(path);
        ASSERT_TRUE(pf::FileUtil::writeAtomically(*path, png));
        // Padded past the picture with a hole, so the disk holds little of it.
        ASSERT_EQ(::truncate(path->c_str(), static_cast<off_t>(c.size)), 0);
        client->processCommand("MEDIAALBUMUPDATE\x1e" "A\x1e" "B\x1e" + c.name + "\x1e" "VLC");
        ASSERT_EQ(client->media().artworkFileName, c.name);
        bool answered = false;
        pf::ImagePtr image;
        client->getArtworkImageWithSize(3, 3, [&](pf::ImagePtr result) {
            answered = true;
            image = result;
        });
        ASSERT_TRUE(pf::test::runUntil([&] { return answered; }));
        EXPECT_EQ(image != nullptr, c.image);
    }
}

// Album art, from the computer's file or the web, with a side past twice the screen's longest
// is refused from its header instead of having its pixels taken: no picture comes back.
TEST_F(ExtensionClientTest, ArtworkPastTwiceTheScreenIsRefusedBeforeItIsDecoded) {
    const int most = 2 * pf::Screen::main().longestPixelSide();
    const auto picture = [](int width, int height) {
        const auto png = pf::test::solidImage(width, height, {0, 0, 255, 255})->pngData();
        return std::string(png.begin(), png.end());
    };
    struct Case {
        const char* name;
        std::string file;  // none: the web's picture is looked up
        std::string web;   // none: the web has no picture
        bool image;
    };
    const Case cases[] = {
        {"file at the bound", picture(most, 2), "", true},
        {"file one pixel too wide", picture(most + 1, 2), "", false},
        {"web at the bound", "", picture(2, most), true},
        {"web one pixel too tall", "", picture(2, most + 1), false},
    };
    pf::test::HttpTestServer web;
    web.route("/serverapp/", {200, {}, web.url("/art.png")});
    ASSERT_TRUE(pf::FileUtil::createDirectory(WidgetConnection::fileDirectory()));
    const auto asked = client(web.url(""));
    pf::test::LogCapture log;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        web.route("/art.png", c.web.empty() ? pf::test::HttpTestServer::Answer{404, {}, ""}
                                            : pf::test::HttpTestServer::Answer{200, {}, c.web});
        const std::string name = c.file.empty() ? "missing.png" : "art.png";
        if (!c.file.empty()) {
            const auto path = WidgetConnection::pathForLocalFile(name);
            ASSERT_TRUE(path);
            ASSERT_TRUE(pf::FileUtil::writeAtomically(*path, pf::Data(c.file.begin(), c.file.end())));
        }
        asked->processCommand("MEDIAALBUMUPDATE\x1e" "A\x1e" "B\x1e" + name + "\x1e" "VLC");
        bool answered = false;
        pf::ImagePtr image;
        asked->getArtworkImageWithSize(3, 3, [&](pf::ImagePtr result) {
            answered = true;
            image = result;
        });
        ASSERT_TRUE(pf::test::runUntil([&] { return answered; }));
        EXPECT_EQ(image != nullptr, c.image);
    }
    EXPECT_EQ(log.count("too large"), 2u) << testing::PrintToString(log.lines());
}

TEST_F(ExtensionClientTest, WidgetClientOpensItsSocketToPort9091) {
    DesktopSim::Options options;
    options.extraArgs = {"--port", "9091"};
    DesktopSim sim(options);
    ASSERT_EQ(sim.tcpPort(), WidgetClient::kPort);
    const auto client = std::make_shared<WidgetClient>();
    client->connectToServer();
    ASSERT_TRUE(pf::test::pumpUntil([&] { return client->socket()->isConnected(); }));
    ASSERT_TRUE(pf::test::pumpUntil([&] { return sim.log().find("tcp connection from") != std::string::npos; }));
}

} // namespace
} // namespace trevlin::widget::test
