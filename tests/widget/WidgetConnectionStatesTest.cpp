// The widget client's way to its server: the Wi-Fi gate, a manual address or a DNS-SD
// search with its time-outs, the login's password, and the reconnect loop, under a manual
// clock against a loopback peer.
#include <gtest/gtest.h>

#include "platform/storage/UserDefaults.h"
#include "tests/support/RunUntil.h"
#include "tests/widget/WidgetClientFixture.h"

namespace trevlin::widget::test {
namespace {

using Client = WidgetCommandClient;

class WidgetConnectionStatesTest : public WidgetClientFixture {
protected:
    static inline const LoopbackPeer::Record kFiller{"FILLER", std::string(1024, 'f')};

    // Filler records, sent while the server reads nothing, until the socket keeps some back
    // for good; how many. Small ones: the socket is short of room well before a write is cut
    // short. The first refusal may only wait for acknowledgements a loaded machine has not
    // handled yet, which then make room for up to the server's receive buffer (it grows only
    // as the server reads): what the link keeps back must be more than that.
    int fillSocket() {
        constexpr std::size_t kKeptBack = 512u << 10;
        int fillers = 0;
        while (client->connection().queuedOutputBytes() < kKeptBack && fillers < (64 << 10)) {
            client->sendCommandString(kFiller);
            ++fillers;
        }
        EXPECT_GE(client->connection().queuedOutputBytes(), kKeptBack);
        return fillers;
    }
    // The server reads them all.
    void readFillers(LoopbackPeer& peer, int fillers) {
        for (int i = 0; i < fillers; ++i) ASSERT_EQ(peer.nextRecord(), kFiller) << i << " of " << fillers;
    }
};

TEST_F(WidgetConnectionStatesTest, WithoutWiFiItShowsNoLocalNetworkAndLooksForNothing) {
    wifiStatus = 1;  // cellular only
    storeManualAddress("127.0.0.1", "9");
    make();
    client->connectToServer();
    EXPECT_EQ(display.calls, std::vector<std::string>{"status No local network | Please connect to a WIFI network"});
    EXPECT_TRUE(finder->calls.empty());
}

// The search: what DNS-SD is asked and what the user sees, step by step.
TEST_F(WidgetConnectionStatesTest, SearchFindsResolvesOrGivesUp) {
    struct Case {
        const char* name;
        std::optional<std::string> computerName;
        std::function<void(ScriptedFinder::Log&, pf::ManualClock&)> play;
        std::vector<std::string> finderCalls;  // after the browse
        std::string lastDisplay;
    };
    const auto found = [](const char* name) {
        return [name](ScriptedFinder::Log& log, pf::ManualClock&) { log.listener.found(serviceNamed(name)); };
    };
    const std::vector<Case> cases{
        {"nothing within 8 s", "Studio", [](ScriptedFinder::Log&, pf::ManualClock& c) { c.advance(8.0); },
         {"stop browse"}, "error " + std::string(Client::kErrNotFound)},
        {"not yet 8 s", "Studio", [](ScriptedFinder::Log&, pf::ManualClock& c) { c.advance(7.9); }, {},
         "status Connecting... | Studio"},
        {"the named computer", "Studio",
         [&](ScriptedFinder::Log& l, pf::ManualClock& c) { found("Other")(l, c); found("Studio")(l, c); },
         {"resolve Studio 8.0"}, "status Connecting... | Studio"},
        {"another computer, then 8 s: the first found", "Studio",
         [&](ScriptedFinder::Log& l, pf::ManualClock& c) { found("Other")(l, c); c.advance(8.0); },
         {"stop browse", "resolve Other 9.0"}, "status Connecting... | Studio"},
        {"no name stored: the first found", std::nullopt, found("Any"), {"resolve Any 8.0"},
         "status Connecting... | -"},
        {"no name stored, two found: the first is resolved", std::nullopt,
         [&](ScriptedFinder::Log& l, pf::ManualClock& c) { found("Any")(l, c); found("Other")(l, c); },
         {"resolve Any 8.0"}, "status Connecting... | -"},
        {"the named computer, seen twice: its resolve runs on", "Studio",
         [&](ScriptedFinder::Log& l, pf::ManualClock& c) { found("Studio")(l, c); found("Studio")(l, c); },
         {"resolve Studio 8.0"}, "status Connecting... | Studio"},
        {"searched for again while resolving: resolved anew", "Studio",
         [&](ScriptedFinder::Log& l, pf::ManualClock& c) {
             found("Studio")(l, c);
             client->connectToServer();
             found("Studio")(l, c);
         },
         {"resolve Studio 8.0", "stop resolve", "stop browse", "browse _mobileremote._tcp", "resolve Studio 8.0"},
         "status Connecting... | Studio"},
        {"tried by address while resolving: the search ends", "Studio",
         [&](ScriptedFinder::Log& l, pf::ManualClock& c) {
             found("Studio")(l, c);
             storeManualAddress("127.0.0.1", "9");
             client->connectToServer();
         },
         {"resolve Studio 8.0", "stop resolve", "stop browse"}, "status Connecting... | 127.0.0.1:9"},
        {"not resolved, then seen again: resolved again", "Studio",
         [&](ScriptedFinder::Log& l, pf::ManualClock& c) {
             found("Studio")(l, c);
             l.listener.notResolved(serviceNamed("Studio"));
             found("Studio")(l, c);
         },
         {"resolve Studio 8.0", "stop resolve", "resolve Studio 8.0"}, "error " + std::string(Client::kErrNotResolved)},
        {"not resolved", "Studio",
         [&](ScriptedFinder::Log& l, pf::ManualClock& c) {
             found("Studio")(l, c);
             l.listener.notResolved(serviceNamed("Studio"));
         },
         {"resolve Studio 8.0", "stop resolve"}, "error " + std::string(Client::kErrNotResolved)},
        {"not resolved, then 8 s: the search ends, nothing else is tried", "Studio",
         [&](ScriptedFinder::Log& l, pf::ManualClock& c) {
             found("Other")(l, c);
             found("Studio")(l, c);
             l.listener.notResolved(serviceNamed("Studio"));
             c.advance(7.9);
             l.calls.push_back("7.9 s");
             c.advance(0.2);
         },
         {"resolve Studio 8.0", "stop resolve", "7.9 s", "stop browse"}, "error " + std::string(Client::kErrNotResolved)},
        {"the first found not resolved: the search ends 8 s later", std::nullopt,
         [&](ScriptedFinder::Log& l, pf::ManualClock& c) {
             found("Any")(l, c);
             l.listener.notResolved(serviceNamed("Any"));
             c.advance(8.0);
         },
         {"resolve Any 8.0", "stop resolve", "stop browse"}, "error " + std::string(Client::kErrNotResolved)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        finder->calls.clear();
        display.calls.clear();
        clearStores();
        if (c.computerName) storeComputerName(*c.computerName);
        make();
        client->connectToServer();
        ASSERT_FALSE(finder->calls.empty());
        EXPECT_EQ(finder->calls[0], "browse _mobileremote._tcp");
        finder->calls.erase(finder->calls.begin());
        c.play(*finder, clock);
        EXPECT_EQ(finder->calls, c.finderCalls);
        EXPECT_EQ(display.last(), c.lastDisplay);
        client.reset();
    }
}

// The remembered computer is shown and looked for within the bound of a computer's name; a
// damaged entry past it is taken as no name at all.
TEST_F(WidgetConnectionStatesTest, TheRememberedComputerIsTakenWithinItsBound) {
    const auto bound = WidgetSharedStore::kMaxComputerNameLength;
    struct Case {
        std::size_t length;
        bool taken;
    };
    for (const auto& c : {Case{bound, true}, Case{bound + 1, false}, Case{1 << 20, false}}) {
        SCOPED_TRACE(c.length);
        display.calls.clear();
        clearStores();
        const std::string name(c.length, 'n');
        storeComputerName(name);
        make();
        client->connectToServer();
        // Compared whole: a failure prints sizes, not megabytes of name.
        EXPECT_TRUE(display.computerNameLabelText == (c.taken ? "Connecting to: " + name : "Connecting..."))
            << display.computerNameLabelText.size() << " bytes shown";
        EXPECT_TRUE(display.last() == "status Connecting... | " + (c.taken ? name : "-"))
            << display.last().size() << " bytes of status";
        client.reset();
    }
}

TEST_F(WidgetConnectionStatesTest, AManualAddressNeedsBothHostAndPort) {
    storeGroupString(WidgetSharedStore::kUseIP, "127.0.0.1");
    storeGroupString(WidgetSharedStore::kUsePort, "");
    make();
    client->connectToServer();
    EXPECT_NE(std::find(finder->calls.begin(), finder->calls.end(), "browse _mobileremote._tcp"), finder->calls.end());

    LoopbackPeer peer;
    display.calls.clear();
    ASSERT_TRUE(connectTo(peer));
    EXPECT_EQ(display.calls.front(), "status Connecting... | 127.0.0.1:" + std::to_string(peer.port()));
}

// A stored port out of 1..65535 is refused as the app refuses it, never cut to one in range
// (65536 + p and 2^32 + p would reach p): nothing connects, the error shows.
TEST_F(WidgetConnectionStatesTest, AStoredPortOutOfRangeConnectsNowhere) {
    LoopbackPeer peer;
    const std::int64_t p = peer.port();
    for (const std::int64_t port : {(std::int64_t{1} << 16) + p, (std::int64_t{1} << 32) + p, std::int64_t{0}, std::int64_t{-1}}) {
        SCOPED_TRACE(port);
        storeManualAddress("127.0.0.1", std::to_string(port));
        client.reset();
        display.calls.clear();
        make();
        client->connectToServer();
        EXPECT_EQ(display.last(), "error " + std::string(Client::kErrNoStreams));
    }
    // The first link the peer sees is the one to its own port, and it logs in.
    client.reset();
    EXPECT_EQ(connectTo(peer), (LoopbackPeer::Record{"CONNECT", "", "", "Test Phone", "2", "2"}));
}

// Each password goes only to the server it was stored for; the shared settings store is
// never a source of passwords.
TEST_F(WidgetConnectionStatesTest, LoginSendsOnlyThePasswordOfThatServer) {
    struct Case {
        const char* name;
        bool byService;  // else the manual address
        std::vector<std::pair<std::string, std::string>> keychain;
        std::vector<std::pair<std::string, std::string>> groupStore;
        std::string expected;
    };
    LoopbackPeer peer;
    const std::string address = "ServerPassAddress:127.0.0.1:" + std::to_string(peer.port());
    const std::vector<Case> cases{
        {"the address's own", false, {{address, "a1"}}, {}, "a1"},
        {"the last login's, made to this address", false,
         {{"LastConnectedPass", "l1"}, {"LastConnectedPassServer", address}}, {}, "l1"},
        {"the last login's, made to another server", false,
         {{"LastConnectedPass", "l1"}, {"LastConnectedPassServer", "ServerPass:Studio"}}, {}, ""},
        {"the service's own", true, {{"ServerPass:Studio", "s1"}}, {}, "s1"},
        {"another service's", true, {{"ServerPass:Other", "o1"}, {"LastConnectedPass", "l1"},
                                     {"LastConnectedPassServer", "ServerPass:Other"}}, {}, ""},
        {"clear text in the shared settings", true, {},
         {{"ServerPass:Studio", "leak"}, {"LastConnectedPass", "leak"}}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clearStores();
        for (const auto& [k, v] : c.keychain) storeSecret(k, v);
        for (const auto& [k, v] : c.groupStore) storeGroupString(k, v);
        client.reset();
        make();
        if (c.byService) {
            storeComputerName("Studio");
            client->connectToServer();
            finder->listener.found(serviceNamed("Studio"));
            finder->listener.resolved(resolvedAt("Studio", peer.port()));
            ASSERT_TRUE(peer.accept());
        } else {
            storeManualAddress("127.0.0.1", std::to_string(peer.port()));
            client->connectToServer();
            ASSERT_TRUE(peer.accept());
        }
        const auto login = peer.nextRecord();
        ASSERT_TRUE(login);
        EXPECT_EQ(*login, (LoopbackPeer::Record{"CONNECT", c.expected, "", "Test Phone", "2", "2"}));
        EXPECT_EQ(client->lastConnectedPassword().value_or(""), c.expected);
    }
}

// A stored password holding the protocol's framing bytes stays one field of the login:
// its rest is never read by the server as a record of its own.
TEST_F(WidgetConnectionStatesTest, FramingBytesInAStoredPasswordStayInTheLogin) {
    LoopbackPeer peer;
    storeSecret("ServerPassAddress:127.0.0.1:" + std::to_string(peer.port()), "a\x1E" "1\x04KEY\x1E-1\x1EVOLUP");
    EXPECT_EQ(connectTo(peer), (LoopbackPeer::Record{"CONNECT", "a1KEY-1VOLUP", "", "Test Phone", "2", "2"}));
    client->sendKey("PLAY");
    EXPECT_EQ(peer.nextRecord(), (LoopbackPeer::Record{"KEY", "-1", "PLAY", ""}));
}

// The fallback to the first service found must not carry the named server's password.
TEST_F(WidgetConnectionStatesTest, TheFallbackServiceGetsNoPasswordOfTheNamedOne) {
    LoopbackPeer peer;
    storeSecret("ServerPass:Studio", "s1");
    storeSecret("LastConnectedPass", "s1");
    storeSecret("LastConnectedPassServer", "ServerPass:Studio");
    storeComputerName("Studio");
    make();
    client->connectToServer();
    finder->listener.found(serviceNamed("Impostor"));
    clock.advance(WidgetConnection::kSearchTimeout);
    finder->listener.resolved(resolvedAt("Impostor", peer.port()));
    ASSERT_TRUE(peer.accept());
    EXPECT_EQ(peer.nextRecord(), (LoopbackPeer::Record{"CONNECT", "", "", "Test Phone", "2", "2"}));
}

TEST_F(WidgetConnectionStatesTest, RefusedLoginsShowTheirTexts) {
    struct Case {
        const char* name;
        std::optional<std::string> password;
        std::string text;
    };
    const std::vector<Case> cases{
        {"with a password", "pw", Client::kErrWrongPassword},
        {"without one", std::nullopt, Client::kErrPasswordRequired},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clearStores();
        LoopbackPeer peer;
        if (c.password) storeSecret("ServerPassAddress:127.0.0.1:" + std::to_string(peer.port()), *c.password);
        client.reset();
        ASSERT_TRUE(connectTo(peer));
        peer.sendRecord({"CONNECTED", "NO", "MAC", "Studio", "Incorrect password"});
        ASSERT_TRUE(pf::test::pumpUntil([&] { return display.last().rfind("error ", 0) == 0; }));
        EXPECT_EQ(display.last(), "error " + c.text);
    }
    EXPECT_NE(std::string(Client::kErrWrongPassword).find("passsword"), std::string::npos);
}

TEST_F(WidgetConnectionStatesTest, StreamsThatDoNotOpenIn10SecondsTimeOut) {
    LoopbackPeer peer;
    storeManualAddress("127.0.0.1", std::to_string(peer.port()));
    make();
    client->connectToServer();
    // The time-out fires before the loop has delivered the opening.
    clock.advance(WidgetConnection::kOpenTimeout);
    EXPECT_EQ(display.last(), "status Timed out connecting | Please connect through Corvane");
    EXPECT_FALSE(client->isStreamsConnected());
}

// A server that takes the link and never answers the login: the widget gives up as the app
// does, ending the link as when the pair does not open; a login answered either way stays.
TEST_F(WidgetConnectionStatesTest, ALoginLeftUnansweredTimesOut) {
    struct Case {
        const char* name;
        std::optional<LoopbackPeer::Record> answer;
        std::string answered;  // what the display shows for the answer
    };
    const std::string timedOut = "status Timed out connecting | Please connect through Corvane";
    const std::vector<Case> cases{
        {"unanswered", std::nullopt, ""},
        {"taken", LoopbackPeer::Record{"CONNECTED", "YES", "MAC", "Studio"}, "connected"},
        {"refused", LoopbackPeer::Record{"CONNECTED", "NO"}, "error " + std::string(Client::kErrPasswordRequired)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        display.calls.clear();
        LoopbackPeer peer;
        ASSERT_TRUE(connectTo(peer));
        if (c.answer) {
            peer.sendRecord(*c.answer);
            ASSERT_TRUE(pf::test::pumpUntil([&] { return display.saw(c.answered); }));
        }
        clock.advance(WidgetConnection::kLoginTimeout - 0.5);
        EXPECT_FALSE(display.saw(timedOut));
        EXPECT_TRUE(client->isStreamsConnected());
        clock.advance(0.5);
        EXPECT_EQ(display.saw(timedOut), !c.answer);
        EXPECT_EQ(client->isStreamsConnected(), bool(c.answer));
        if (!c.answer) {
            EXPECT_TRUE(peer.waitForEnd());
        }
    }
}

TEST_F(WidgetConnectionStatesTest, AnotherTryClosesAHalfOpenPairFirst) {
    LoopbackPeer peer;
    storeManualAddress("127.0.0.1", std::to_string(peer.port()));
    make();
    client->connectToServer();
    client->connectToServer();
    ASSERT_TRUE(peer.accept());
    ASSERT_TRUE(peer.accept());
    EXPECT_TRUE(peer.endedEarlier(0));
    EXPECT_EQ(peer.nextRecord(), (LoopbackPeer::Record{"CONNECT", "", "", "Test Phone", "2", "2"}));
}

// The address stored is gone by the next try: the pair still opening to it must not log in
// there once the server takes it, nor stand in for the computer searched for.
TEST_F(WidgetConnectionStatesTest, ASearchClosesAPairStillOpeningToTheFormerAddress) {
    LoopbackPeer former;
    storeManualAddress("127.0.0.1", std::to_string(former.port()));
    make();
    client->connectToServer();
    ASSERT_TRUE(former.waitForPending());
    ASSERT_FALSE(client->isStreamsConnected());
    clearStores();
    storeComputerName("Studio");
    client->connectToServer();
    ASSERT_TRUE(former.accept());
    EXPECT_EQ(former.nextRecord(), std::nullopt);
    EXPECT_FALSE(client->isStreamsConnected());
    EXPECT_EQ(finder->calls.back(), "browse _mobileremote._tcp");
    EXPECT_EQ(display.last(), "status Connecting... | Studio");
}

TEST_F(WidgetConnectionStatesTest, TheEndOfTheStreamStartsTheLoopWhichLogsInAgain) {
    LoopbackPeer peer;
    loggedInTo(peer);
    peer.close();
    ASSERT_TRUE(pf::test::pumpUntil([&] { return display.last() == "status Lost connection | Trying to reconnect..."; }));
    ASSERT_TRUE(peer.accept());
    EXPECT_EQ(peer.nextRecord(), (LoopbackPeer::Record{"CONNECT", "", "", "Test Phone", "2", "2"}));
}

// A refused connection is a stream error: the loop tries again every 3 s until the server
// is back, unless the widget went away meanwhile.
TEST_F(WidgetConnectionStatesTest, AStreamErrorRetriesEvery3SecondsUntilTheWidgetCloses) {
    struct Case {
        const char* name;
        bool closeWidget;
    };
    for (const auto& c : {Case{"widget open", false}, Case{"widget closed", true}}) {
        SCOPED_TRACE(c.name);
        const auto port = refusedPort();
        storeManualAddress("127.0.0.1", std::to_string(port));
        client.reset();
        display.calls.clear();
        make();
        client->connectToServer();
        ASSERT_TRUE(pf::test::pumpUntil([&] { return display.last() == "status Unable to connect | Please connect through Corvane"; }));
        const auto tries = std::count(display.calls.begin(), display.calls.end(), "status Connecting... | 127.0.0.1:" + std::to_string(port));
        if (c.closeWidget) client->setViewLoaded(false);
        LoopbackPeer back(port);
        clock.advance(WidgetConnection::kRetryInterval);
        const auto triesAfter = std::count(display.calls.begin(), display.calls.end(), "status Connecting... | 127.0.0.1:" + std::to_string(port));
        if (c.closeWidget) {
            EXPECT_EQ(triesAfter, tries);
            continue;
        }
        EXPECT_EQ(triesAfter, tries + 1);
        ASSERT_TRUE(back.accept());
        EXPECT_EQ(back.nextRecord(), (LoopbackPeer::Record{"CONNECT", "", "", "Test Phone", "2", "2"}));
    }
}

// Records that could not go out when the link broke go out after the next login.
TEST_F(WidgetConnectionStatesTest, ABrokenLinkKeepsTheQueuedRecordsForTheNextOne) {
    LoopbackPeer peer;
    loggedInTo(peer);
    peer.reset();
    client->sendKey("VOLUP");
    client->sleepComputer();
    ASSERT_TRUE(peer.accept());
    EXPECT_EQ(peer.nextRecord(), (LoopbackPeer::Record{"CONNECT", "", "", "Test Phone", "2", "2"}));
    EXPECT_EQ(peer.nextRecord(), (LoopbackPeer::Record{"KEY", "-1", "VOLUP", ""}));
    EXPECT_EQ(peer.nextRecord(), (LoopbackPeer::Record{"SENDSYSTEMACTION", "SLEEP"}));
}

// The user switched servers in the app meanwhile: what was meant for the first one is not
// sent to the second.
TEST_F(WidgetConnectionStatesTest, RecordsKeptForOneServerDoNotGoToAnother) {
    LoopbackPeer first;
    LoopbackPeer second;
    loggedInTo(first);
    storeManualAddress("127.0.0.1", std::to_string(second.port()));
    first.reset();
    client->sleepComputer();
    ASSERT_TRUE(second.accept());
    EXPECT_EQ(second.nextRecord(), (LoopbackPeer::Record{"CONNECT", "", "", "Test Phone", "2", "2"}));
    client->sendKey("VOLUP");
    EXPECT_EQ(second.nextRecord(), (LoopbackPeer::Record{"KEY", "-1", "VOLUP", ""}));
}

// A delayed key that fires while the next pair is still opening waits for the login.
TEST_F(WidgetConnectionStatesTest, ADelayedKeyFiredWhileConnectingGoesAfterTheLogin) {
    struct Case {
        const char* name;
        std::function<void(WidgetCommandClient&)> press;
        pf::TimeInterval delay;
        LoopbackPeer::Record delayed;
    };
    const std::vector<Case> cases{
        {"program key", [](WidgetCommandClient& c) { c.sendProgramKey("PLAYPAUSE"); }, Client::kProgramKeyDelay,
         {"PROGRAMKEY", "PLAYPAUSE"}},
        {"volume down", [](WidgetCommandClient& c) { c.volumeDownButtonTap(); }, Client::kVolumeDownWindow,
         {"KEY", "-1", "VOLDOWN", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackPeer peer;
        client.reset();
        loggedInTo(peer);
        client->processCommand("SWITCHMODE\x1e" "MEDIA\x1e" "VLC");
        c.press(*client);
        client->connectToServer();
        clock.advance(c.delay);
        ASSERT_TRUE(peer.accept());
        EXPECT_EQ(peer.nextRecord(), (LoopbackPeer::Record{"CONNECT", "", "", "Test Phone", "2", "2"}));
        EXPECT_EQ(peer.nextRecord(), c.delayed);
    }
}

// A key pressed just before the notification centre closed over the widget still reaches
// the computer: the link stays until the key's delayed record has gone out, then ends.
TEST_F(WidgetConnectionStatesTest, AKeyPressedBeforeTheWidgetWentGoesOutBeforeTheLinkEnds) {
    struct Case {
        const char* name;
        std::function<void(WidgetCommandClient&)> press;
        std::vector<LoopbackPeer::Record> atOnce;
        pf::TimeInterval delay;
        std::vector<LoopbackPeer::Record> delayed;
    };
    const std::vector<Case> cases{
        {"program key", [](WidgetCommandClient& c) { c.sendProgramKey("TRACKNEXT"); }, {{"SWITCHMODE", "MEDIA"}},
         Client::kProgramKeyDelay, {{"PROGRAMKEY", "TRACKNEXT"}}},
        {"volume down", [](WidgetCommandClient& c) { c.volumeDownButtonTap(); }, {}, Client::kVolumeDownWindow,
         {{"KEY", "-1", "VOLDOWN", ""}}},
        {"volume up", [](WidgetCommandClient& c) { c.sendKey("VOLUP"); }, {{"KEY", "-1", "VOLUP", ""}}, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackPeer peer;
        client.reset();
        loggedInTo(peer);
        client->processCommand("SWITCHMODE\x1e" "MEDIA\x1e" "VLC");
        c.press(*client);
        client->setViewLoaded(false);
        for (const auto& expected : c.atOnce) EXPECT_EQ(peer.nextRecord(), expected);
        clock.advance(c.delay);
        for (const auto& expected : c.delayed) EXPECT_EQ(peer.nextRecord(), expected);
        EXPECT_TRUE(peer.waitForEnd());
        EXPECT_FALSE(client->isStreamsConnected());
    }
}

// Records sent while the socket is short of room go out as the server reads, also when no
// earlier write was cut short.
TEST_F(WidgetConnectionStatesTest, RecordsQueuedOnAFullSocketGoOutAsTheServerReads) {
    LoopbackPeer peer;
    loggedInTo(peer);
    const int fillers = fillSocket();
    client->sendKey("VOLUP");
    readFillers(peer, fillers);
    EXPECT_EQ(peer.nextRecord(), (LoopbackPeer::Record{"KEY", "-1", "VOLUP", ""}));
    EXPECT_TRUE(client->isStreamsConnected());
}

// A server slow to read: the key, delayed or not, waits behind what the socket could not take
// yet. The link ends once it has gone out, or, when the server takes nothing more, after a
// bound; back on screen meanwhile, the widget keeps it.
TEST_F(WidgetConnectionStatesTest, AKeyQueuedBehindAFullSocketGoesOutBeforeTheLinkEnds) {
    enum class Then { ServerReads, ServerStalls, WidgetBack };
    struct Case {
        const char* name;
        std::function<void(WidgetCommandClient&)> press;
        pf::TimeInterval delay;
        std::vector<LoopbackPeer::Record> sent;
        Then then;
    };
    const auto volumeDown = [](WidgetCommandClient& c) { c.volumeDownButtonTap(); };
    const LoopbackPeer::Record volDown{"KEY", "-1", "VOLDOWN", ""};
    const auto volumeUp = [](WidgetCommandClient& c) { c.sendKey("VOLUP"); };
    const LoopbackPeer::Record volUp{"KEY", "-1", "VOLUP", ""};
    const std::vector<Case> cases{
        {"program key", [](WidgetCommandClient& c) { c.sendProgramKey("TRACKNEXT"); }, Client::kProgramKeyDelay,
         {{"SWITCHMODE", "MEDIA"}, {"PROGRAMKEY", "TRACKNEXT"}}, Then::ServerReads},
        {"volume down", volumeDown, Client::kVolumeDownWindow, {volDown}, Then::ServerReads},
        {"volume down, server stalled", volumeDown, Client::kVolumeDownWindow, {}, Then::ServerStalls},
        {"volume down, widget back", volumeDown, Client::kVolumeDownWindow, {volDown}, Then::WidgetBack},
        {"volume up", volumeUp, 0, {volUp}, Then::ServerReads},
        {"volume up, server stalled", volumeUp, 0, {}, Then::ServerStalls},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackPeer peer;
        client.reset();
        loggedInTo(peer);
        client->processCommand("SWITCHMODE\x1e" "MEDIA\x1e" "VLC");
        const int fillers = fillSocket();
        c.press(*client);
        client->setViewLoaded(false);
        clock.advance(c.delay);
        EXPECT_TRUE(client->isStreamsConnected());
        if (c.then == Then::ServerStalls) {
            clock.advance(WidgetConnection::kSendBeforeCloseLimit);
            EXPECT_FALSE(client->isStreamsConnected());
            EXPECT_TRUE(peer.waitForEnd());
            continue;
        }
        if (c.then == Then::WidgetBack) {
            client->setViewLoaded(true);
            clock.advance(WidgetConnection::kSendBeforeCloseLimit);
        }
        readFillers(peer, fillers);
        for (const auto& expected : c.sent) EXPECT_EQ(peer.nextRecord(), expected);
        if (c.then == Then::WidgetBack) {
            EXPECT_TRUE(client->isStreamsConnected());
            continue;
        }
        EXPECT_TRUE(peer.waitForEnd());
        EXPECT_FALSE(client->isStreamsConnected());
    }
}

// Hidden while its link is still on its way (opening, reopening after a break, or searched
// for), the widget keeps what waits to go out: it follows the login once the link opens, and
// the link then ends. A link not open within the bound ends there, and the next appearance
// sends none of it.
TEST_F(WidgetConnectionStatesTest, KeysWaitingForALinkOnItsWayGoOnceItOpensOrNever) {
    enum class Way { Address, BrokenLink, Search, DelayedKey };
    struct Case {
        const char* name;
        Way way;
        bool opens;
    };
    const std::vector<Case> cases{
        {"opening", Way::Address, true},
        {"opening, never open", Way::Address, false},
        {"reopening after a break", Way::BrokenLink, true},
        {"reopening after a break, never open", Way::BrokenLink, false},
        {"searched for", Way::Search, true},
        {"searched for, never found", Way::Search, false},
        {"volume down due while opening", Way::DelayedKey, true},
        {"volume down due while opening, never open", Way::DelayedKey, false},
    };
    const LoopbackPeer::Record login{"CONNECT", "", "", "Test Phone", "2", "2"};
    const auto searching = [this] {
        return std::find(finder->calls.begin(), finder->calls.end(), "stop browse") == finder->calls.end();
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackPeer peer;
        client.reset();
        clearStores();
        finder->calls.clear();
        make();
        LoopbackPeer::Record key{"KEY", "-1", "VOLUP", ""};
        switch (c.way) {
        case Way::Address:
            storeManualAddress("127.0.0.1", std::to_string(peer.port()));
            client->connectToServer();
            client->sendKey("VOLUP");
            break;
        case Way::BrokenLink:
            loggedInTo(peer);
            peer.reset();
            // The write fails: the key is kept, and the loop's first try is under way.
            client->sendKey("VOLUP");
            ASSERT_EQ(display.last(), "status Lost connection | Trying to reconnect...");
            break;
        case Way::Search:
            storeComputerName("Studio");
            client->connectToServer();
            client->sendKey("VOLUP");
            break;
        case Way::DelayedKey:
            loggedInTo(peer);
            client->processCommand("SWITCHMODE\x1e" "MEDIA\x1e" "VLC");
            client->volumeDownButtonTap();
            client->connectToServer();
            key = {"KEY", "-1", "VOLDOWN", ""};
            break;
        }
        ASSERT_FALSE(client->isStreamsConnected());
        client->setViewLoaded(false);
        clock.advance(Client::kVolumeDownWindow);
        if (c.opens) {
            if (c.way == Way::Search) {
                ASSERT_TRUE(searching());
                finder->listener.found(serviceNamed("Studio"));
                finder->listener.resolved(resolvedAt("Studio", peer.port()));
            }
            ASSERT_TRUE(peer.accept());
            EXPECT_EQ(peer.nextRecord(), login);
            EXPECT_EQ(peer.nextRecord(), key);
            EXPECT_TRUE(peer.waitForEnd());
            EXPECT_FALSE(client->isStreamsConnected());
            continue;
        }
        clock.advance(WidgetConnection::kSendBeforeCloseLimit);
        if (c.way == Way::Search) {
            EXPECT_FALSE(searching());
        } else {
            // The pair the kernel opened for it is ended unused.
            ASSERT_TRUE(peer.accept());
            EXPECT_FALSE(peer.nextRecord().has_value());
        }
        // Back much later: a fresh link, without the key.
        client->setViewLoaded(true);
        client->connectToServer();
        if (c.way == Way::Search) {
            finder->listener.found(serviceNamed("Studio"));
            finder->listener.resolved(resolvedAt("Studio", peer.port()));
        }
        ASSERT_TRUE(peer.accept());
        EXPECT_EQ(peer.nextRecord(), login);
        client->sleepComputer();
        EXPECT_EQ(peer.nextRecord(), (LoopbackPeer::Record{"SENDSYSTEMACTION", "SLEEP"}));
    }
}

// Back on screen before the key went out: the key goes and the link stays.
TEST_F(WidgetConnectionStatesTest, BackBeforeItsKeyWentTheWidgetKeepsItsLink) {
    LoopbackPeer peer;
    loggedInTo(peer);
    client->volumeDownButtonTap();
    client->setViewLoaded(false);
    client->setViewLoaded(true);
    clock.advance(Client::kVolumeDownWindow);
    EXPECT_EQ(peer.nextRecord(), (LoopbackPeer::Record{"KEY", "-1", "VOLDOWN", ""}));
    EXPECT_TRUE(client->isStreamsConnected());
}

TEST_F(WidgetConnectionStatesTest, MoreThanTheCapWithoutAnEndDropsTheLink) {
    LoopbackPeer peer;
    make(64);
    loggedInTo(peer);
    peer.send(std::string(200, 'x'));
    ASSERT_TRUE(pf::test::pumpUntil([&] { return display.last() == "status Unable to connect | Please connect through Corvane"; }));
    EXPECT_TRUE(peer.waitForEnd());
    ASSERT_TRUE(peer.accept());
    EXPECT_EQ(peer.nextRecord(), (LoopbackPeer::Record{"CONNECT", "", "", "Test Phone", "2", "2"}));
}

} // namespace
} // namespace trevlin::widget::test
