// The DNS-SD search (match rules, time-outs, parallel resolves) and the connection alerts.

#include <gtest/gtest.h>

#include "platform/net/ReachabilityFlagsProviderFake.h"
#include "tests/connection/ClientFixture.h"
#include "tests/connection/TestServer.h"

namespace trevlin::test {
namespace {

using pf::test::DesktopSim;
using Strings = std::vector<std::string>;

TEST_F(ClientFixture, ARememberedNameTakesOnlyThatServerThenTheFirstAfterFifteenSeconds) {
    setting(ClientSettings::kComputerName, "Office");
    makeClient()->connectToServer();
    // The true flag says more results follow, so the client holds back its list update until "Den"
    // arrives without it. That is why two servers give one update below.
    browser->find("Kitchen", true);
    browser->find("Den");
    EXPECT_EQ(browser->resolving, Strings{});
    EXPECT_EQ(client->getServices().size(), 2u);
    EXPECT_EQ(delegate->servicesUpdates, 1);

    // 14.9 and then 0.2 seconds step to either side of the 15 second limit: nothing is resolved at
    // 14.9, and at 15.1 the server found first is taken, not the latest.
    clock.advance(14.9);
    EXPECT_EQ(browser->resolving, Strings{});
    clock.advance(0.2);
    EXPECT_EQ(browser->resolving, Strings{"Kitchen"});
    // Running out of time is no failure while some server is listed, so the user is told nothing.
    EXPECT_TRUE(presenter->shown.empty());
}

TEST_F(ClientFixture, TheRememberedServerIsResolvedAsSoonAsFound) {
    setting(ClientSettings::kComputerName, "Office");
    makeClient()->connectToServer();
    browser->find("Kitchen");
    browser->find("Office");
    EXPECT_EQ(browser->resolving, Strings{"Office"});
    // Status 1 is reported while searching and 2 once a resolve runs. The next test shows 0 when
    // that resolve ends.
    EXPECT_EQ(delegate->bonjourStatus, (std::vector<int>{1, 2}));
}

// The remembered server going away mid-resolve ends the resolve; the search's time-out
// then takes a server that is still there.
TEST_F(ClientFixture, TheRememberedServerGoingAwayEndsItsResolve) {
    setting(ClientSettings::kComputerName, "Office");
    makeClient()->connectToServer();
    browser->find("Kitchen");
    browser->find("Office");
    ASSERT_EQ(browser->resolving, Strings{"Office"});

    // The removal is handed straight to the client's own browser callback, so the resolve
    // disappearing from the browser's list is the client's doing.
    client->browserDidRemoveService(service("Office"), false);
    EXPECT_EQ(browser->resolving, Strings{});
    EXPECT_EQ(delegate->bonjourStatus, (std::vector<int>{1, 2, 0}));
    // The clock has not moved since the search began, so one whole time-out brings it exactly to
    // its end.
    clock.advance(Client::kSearchTimeout);
    EXPECT_EQ(browser->resolving, Strings{"Kitchen"});
}

// With no remembered name every server found is resolved: one that leaves ends its own
// resolve, whichever was started last, so its failure is no "Unable to resolve" alert.
TEST_F(ClientFixture, AnyServerGoingAwayEndsItsResolveWithoutAnAlert) {
    DesktopSim sim;
    makeClient()->connectToServer();
    browser->find("A", true);
    browser->find("B");
    ASSERT_EQ(browser->resolving, (Strings{"A", "B"}));

    client->browserDidRemoveService(service("A"), false);
    EXPECT_EQ(browser->resolving, Strings{"B"});
    // A's resolve has already been ended, so this failure comes for a server the client no longer
    // waits on and must not be taken for a failure of B.
    browser->failResolve("A");  // its resolver's last word
    EXPECT_EQ(alertTexts(), Strings{});
    EXPECT_EQ(delegate->bonjourStatus.back(), 2) << "B is still resolving";
    // B's resolve must have survived A's departure: its answer still leads to a real login on the
    // simulated server.
    browser->resolveTo("B", sim.tcpPort());
    EXPECT_TRUE(waitLoggedIn());
}

TEST_F(ClientFixture, TheFirstResolveConnectsAndStopsTheOthers) {
    DesktopSim sim;
    makeClient()->connectToServer();
    browser->find("A", true);
    browser->find("B");
    EXPECT_EQ(browser->resolving, (Strings{"A", "B"}));

    browser->resolveTo("B", sim.tcpPort());
    // Both the other resolve and the search itself end as soon as one address is known, before the
    // login is through.
    EXPECT_EQ(browser->resolving, Strings{});
    EXPECT_FALSE(browser->browsing);
    // A late answer for A must not open a second link mid-login.
    browser->resolveTo("A", sim.tcpPort());
    ASSERT_TRUE(waitLoggedIn());
    EXPECT_EQ(client->getConnectedHostName(), "B");
    // The login record is the one thing the server has received. A second link opened by A's late
    // answer would have sent another.
    EXPECT_EQ(sim.received().size(), 1u);
}

// A network announcing server after server cannot grow the list, or the resolves taken from
// it, without end; one that leaves makes room for the next.
TEST_F(ClientFixture, TheServicesListedAndResolvedAreBounded) {
    makeClient()->connectToServer();  // no remembered name: each one found is taken
    const std::size_t announced = Client::kMaxServices + 40;
    // Each announcement but the last is flagged as having more behind it, which is why the whole
    // flood gives a single list update below.
    for (std::size_t i = 0; i < announced; ++i) browser->find("Flood " + std::to_string(i), i + 1 < announced);
    ASSERT_EQ(client->getServices().size(), Client::kMaxServices);
    // The list keeps the earliest arrivals and turns later ones away: its last entry is the one
    // numbered one below the limit, as counting starts at 0.
    EXPECT_EQ(client->getServices().back().name, "Flood " + std::to_string(Client::kMaxServices - 1));
    EXPECT_EQ(browser->resolving.size(), Client::kMaxServices);
    EXPECT_EQ(delegate->servicesUpdates, 1);

    // Removing one entry from the full list frees exactly one place, which "Late" then takes at
    // the end.
    client->browserDidRemoveService(service("Flood 0"), false);
    browser->find("Late");
    EXPECT_EQ(client->getServices().size(), Client::kMaxServices);
    EXPECT_EQ(client->getServices().back().name, "Late");
}

// The remembered server is found however many others the network announced before it.
TEST_F(ClientFixture, TheRememberedServerIsNotCrowdedOutOfTheBoundedList) {
    setting(ClientSettings::kComputerName, "Mine");
    makeClient()->connectToServer();
    // Five more than the limit, so the list is full before "Mine" appears. None of these is
    // resolved, because a different name is remembered.
    for (std::size_t i = 0; i < Client::kMaxServices + 5; ++i) browser->find("Other " + std::to_string(i));
    browser->find("Mine");
    EXPECT_EQ(browser->resolving, Strings{"Mine"});
    EXPECT_EQ(client->getServices().back().name, "Mine");
}

// The settings' list replaces a search that has not connected yet. Closing the settings
// without a choice lets that search run again, to a resolve or to its alert; a server picked
// or an address typed there stands alone.
TEST_F(ClientFixture, ASearchCutShortByTheSettingsListRunsAgainUnlessAChoiceWasMade) {
    enum class Choice { None, Server, Address };
    const std::string noServer = "Unable to connect | Could not find a server to connect to, would you like help "
                                 "troubleshooting?";
    const std::string noOriginal = "Unable to reconnect | Could not find the original server to connect to. Please "
                                   "make sure WIFI is enabled and the server is running. Would you like help "
                                   "troubleshooting?";
    const struct {
        const char* name;
        bool reconnecting;
        Choice choice;
        bool foundAgain;
        // An empty list differs from no value: it moves the clock past the time-out and expects
        // silence, as for a typed address, where the search that was cut short must not raise its
        // alert.
        std::optional<Strings> alertsAfterTimeout;  // none: the clock is left alone
    } cases[] = {
        {"found again", false, Choice::None, true, std::nullopt},
        {"none found", false, Choice::None, false, Strings{noServer}},
        {"reconnecting", true, Choice::None, false, Strings{noOriginal}},
        {"server picked", false, Choice::Server, false, std::nullopt},
        {"address typed", false, Choice::Address, false, Strings{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The "address typed" case leaves an address in the settings, and a client that finds one
        // there connects to it instead of searching, so both values are cleared for each case.
        setting(ClientSettings::kUseIP, "");
        setting(ClientSettings::kUsePort, "");
        browsersMade = 0;
        makeClient();
        if (c.reconnecting) {
            client->reconnectToServer();
        } else {
            client->connectToServer();
        }
        // This search lists servers without resolving them, and its browser is the second one
        // made, after that of the connect or reconnect above.
        client->startSearchingWithResolve(false);  // the settings open
        browser->find("Studio");
        if (c.choice == Choice::Server) client->resolveService(service("Studio"), Client::kResolveTimeout);
        if (c.choice == Choice::Address) useFixedAddress(5900);
        // The search is stopped twice, once for each step of closing the settings. The interrupted
        // search must still come back just once, or the count below would exceed three.
        client->stopSearching();  // Done, then the settings close
        client->stopSearching();
        // Gives the main loop a pass, so that a search put off to a later turn has started before
        // the browsers are counted.
        pf::RunLoop::main().runOnce();

        const bool again = c.choice == Choice::None;
        // One browser for the first search, one for the settings' list and, if no choice was made,
        // a third for the search that runs again.
        EXPECT_EQ(browsersMade, again ? 3 : 2);
        EXPECT_EQ(browser->browsing, again);
        if (c.foundAgain) browser->find("Studio");
        // A server picked in the settings goes on resolving although the search was stopped twice
        // after the pick.
        EXPECT_EQ(browser->resolving, c.foundAgain || c.choice == Choice::Server ? Strings{"Studio"} : Strings{});
        if (c.alertsAfterTimeout) {
            clock.advance(Client::kSearchTimeout);
            // The search that runs again keeps the kind it had: one begun by a reconnect still
            // speaks of the original server when it gives up.
            EXPECT_EQ(alertTexts(), *c.alertsAfterTimeout);
        }
        // The client goes before its alerts are cleared, so that neither a running search nor an
        // old alert reaches the next case.
        client.reset();
        presenter->shown.clear();
    }
}

TEST_F(ClientFixture, SearchAlertsQuoteTheirTexts) {
    struct Case {
        bool reconnecting;
        bool wifi;
        std::string expected;
    };
    const std::vector<Case> cases{
        {false, true, "Unable to connect | Could not find a server to connect to, would you like help troubleshooting?"},
        {false, false,
         "Unable to connect | Could not find a server to connect to. You are currently not connected to a WIFI "
         "network, which is very likely the problem. Please correct this and try again. Would you like help "
         "troubleshooting?"},
        {true, true,
         "Unable to reconnect | Could not find the original server to connect to. Please make sure WIFI is enabled "
         "and the server is running. Would you like help troubleshooting?"},
    };
    makeClient();
    // One client runs through all the cases, and connection alerts are shown one at a time, so an
    // alert still open from one case would keep the next case's from appearing.
    for (const auto& c : cases) {
        presenter->shown.clear();
        client->setConnected(true);  // closes any alert left over
        client->setConnected(false);
        wifi = c.wifi;
        if (c.reconnecting) {
            client->reconnectToServer();
        } else {
            clock.advance(10);
            client->connectToServer();
        }
        // Just past the 15 second search limit. No server was announced, so the search has nothing
        // to fall back on and must alert.
        clock.advance(15.1);
        EXPECT_EQ(alertTexts(), Strings{c.expected});
    }
}

TEST_F(ClientFixture, TheWiFiQuestionGoesToReachabilityWhenTheAlertIsDue) {
    struct ProviderScope {
        ProviderScope() { pf::ReachabilityFlagsProvider::setShared(fake); }
        ~ProviderScope() { pf::ReachabilityFlagsProvider::setShared(nullptr); }
        std::shared_ptr<pf::ReachabilityFlagsProviderFake> fake = std::make_shared<pf::ReachabilityFlagsProviderFake>();
    } provider;
    // Turns off the fixture's own answer to the Wi-Fi question, so the client has to ask the
    // shared provider. It must be set before the client is made.
    injectWiFi = false;
    makeClient();
    const std::string withWiFi = "Could not find a server to connect to, would you like help troubleshooting?";
    const std::string noWiFi =
        "Could not find a server to connect to. You are currently not connected to a WIFI network, which is very "
        "likely the problem. Please correct this and try again. Would you like help troubleshooting?";
    const struct {
        pf::ReachabilityFlags flags;
        // A reference suffices because both texts are declared before the table and outlive it.
        const std::string& expected;
    } cases[] = {
        {pf::kReachabilityFlagReachable | pf::kReachabilityFlagIsDirect, withWiFi},
        {pf::kReachabilityFlagReachable, noWiFi},  // reachable, but not on the local link
        {0, noWiFi},
    };
    for (const auto& c : cases) {
        presenter->shown.clear();
        client->setConnected(true);  // closes any alert left over
        client->setConnected(false);
        clock.advance(10);
        // Each search starts with flags that mean Wi-Fi. An answer read at the start would
        // therefore give the Wi-Fi text in all three cases and fail the last two.
        provider.fake->setDefaultFlags(pf::kReachabilityFlagReachable | pf::kReachabilityFlagIsDirect);
        client->connectToServer();
        provider.fake->setDefaultFlags(c.flags);  // changed after the start: the answer is read at the alert
        clock.advance(15.1);
        EXPECT_EQ(alertTexts(), Strings{"Unable to connect | " + c.expected}) << c.flags;
    }
}

TEST_F(ClientFixture, AFailedOrSilentResolveShowsTheResolveAlert) {
    const std::string expected =
        "Unable to connect | Unable to resolve service. Please try restarting the server software and try again. "
        "Would you like help troubleshooting?";
    makeClient()->connectToServer();
    browser->find("A");
    browser->failResolve("A");
    EXPECT_EQ(alertTexts(), Strings{expected});
    EXPECT_EQ(delegate->bonjourStatus.back(), 0);

    client->setConnected(true);
    client->setConnected(false);
    presenter->shown.clear();
    clock.advance(10);
    client->connectToServer();
    browser->find("A");
    // 9.1 seconds is past the resolve's limit but well short of the search's 15, so this alert can
    // only come from the resolve that got no answer.
    clock.advance(9.1);
    EXPECT_EQ(alertTexts(), Strings{expected});
    EXPECT_EQ(browser->resolving, Strings{});
}

TEST_F(ClientFixture, ARefusedFixedAddressShowsConnectionRefusedOnce) {
    std::uint16_t closedPort;
    {
        // A server is opened just to learn a port number and is destroyed at the end of the block,
        // leaving a port on which nobody listens, so that the connect is refused.
        TestServer gone;
        closedPort = gone.port();
    }
    useFixedAddress(closedPort);
    makeClient()->connectToServer();
    ASSERT_TRUE(waitFor([&] { return !presenter->shown.empty(); }));
    // One more pass of the loop gives a second alert for the same refusal the chance to show up
    // before the texts are compared.
    pf::RunLoop::main().runOnce();
    EXPECT_EQ(alertTexts(),
              Strings{"Connection Refused | Unable to connect to server. Would you like help troubleshooting?"});
    // The order matters to callers that press buttons by index: 0 is "No" and 1 is "Yes".
    EXPECT_EQ(presenter->shown[0].request.buttons, (Strings{"No", "Yes"}));
}

TEST_F(ClientFixture, AServerThatClosesAFixedAddressLinkAsksToCheckIPAndPort) {
    TestServer server;
    useFixedAddress(server.port());
    makeClient()->connectToServer();
    // The client runs on this same thread's loop, so the server is polled with a zero wait.
    // Blocking here would stop the client from ever connecting.
    ASSERT_TRUE(pumpUntil([&] { return server.accept(std::chrono::milliseconds(0)); }));
    // Waiting for the login record makes sure that the link was open and in use before it is
    // closed, which leads to a different alert from a refused connect.
    ASSERT_TRUE(pumpUntil([&] { return server.readRecord(std::chrono::milliseconds(0)).has_value(); }));
    server.closeConnection();
    ASSERT_TRUE(waitFor([&] { return !presenter->shown.empty(); }));
    EXPECT_EQ(alertTexts(), Strings{"Unable to connect | Unable to connect, please check that your IP and Port are "
                                    "correct. Would you like help troubleshooting?"});
    EXPECT_EQ(browsersMade, 0);  // no reconnect on a fixed address
}

TEST_F(ClientFixture, AnOpenThatHearsNothingForTenSecondsFails) {
    TestServer server(0);
    server.fillBacklog(3);  // the listen queue is full: the next connect hangs
    useFixedAddress(server.port());
    makeClient()->connectToServer();
    // The loop gets 50 milliseconds of real time to start the connect, while the 10 second limit
    // runs on the hand-set clock and has not moved yet.
    pf::RunLoop::main().runOnce(std::chrono::milliseconds(50));
    EXPECT_TRUE(presenter->shown.empty());
    clock.advance(10.1);
    EXPECT_EQ(alertTexts(),
              Strings{"Connection Refused | Unable to connect to server. Would you like help troubleshooting?"});
    // Status 2 is reported as the link is being opened and 0 when it is given up. No connected
    // state comes between them.
    EXPECT_EQ(delegate->connectionStatus, (std::vector<int>{2, 0}));
}

TEST_F(ClientFixture, ConnectionAlertsComeOneAtATimeAndAnswerYesAndNo) {
    makeClient()->connectToServer();
    browser->find("A");
    browser->failResolve("A");
    clock.advance(15.1);  // the search time-out would alert too: dropped, not queued
    ASSERT_EQ(presenter->shown.size(), 1u);

    presenter->press(0, 1);  // "Yes"
    EXPECT_EQ(openedURLs, Strings{"https://www.halvenworks.com/troubleshooting.html"});

    // The first alert has been answered, so a new failure may show one again. The presenter keeps
    // closed alerts in its list, which is why the counts go on rising.
    client->reconnectToServer();
    browser->find("A");
    browser->failResolve("A");
    ASSERT_EQ(presenter->shown.size(), 2u);
    // Declining help leads to a further alert with the support address, while accepting it above
    // opened a page and showed nothing more.
    presenter->press(1, 0);  // "No"
    ASSERT_EQ(presenter->shown.size(), 3u);
    EXPECT_EQ(presenter->shown[2].request.title, "Support");
    EXPECT_EQ(presenter->shown[2].request.message,
              "If you continue to have trouble, please contact our support team by visiting our website: "
              "https://www.halvenworks.com/");
    EXPECT_EQ(presenter->shown[2].request.buttons, Strings{"OK"});
    EXPECT_EQ(presenter->shown[2].request.tag, 99);
}

TEST_F(ClientFixture, ALoginClosesTheConnectionAlert) {
    makeClient()->connectToServer();
    browser->find("A");
    browser->failResolve("A");
    // Marking the client connected is enough to close the alert, with no button pressed. The alert
    // stays in the list and is flagged as dismissed.
    client->setConnected(true);
    ASSERT_EQ(presenter->shown.size(), 1u);
    EXPECT_TRUE(presenter->shown[0].dismissed);
}

TEST_F(ClientFixture, ThePeerToPeerWarningShowsOncePerCombination) {
    struct Step {
        bool app;
        bool server;
        std::optional<std::string> shown;
    };
    const std::string serverOnly =
        "The server has peer-to-peer enabled, but the app does not. For best performance please enable or disable "
        "peer-to-peer in both places and connect again.";
    const std::string appOnly =
        "The app has peer-to-peer enabled, but the server does not. For best performance please enable or disable "
        "peer-to-peer in both places and connect again.";
    // The second step repeats the first and stays silent. The fifth has the same combination as
    // the third but warns again, because the two sides agreed in between.
    const std::vector<Step> steps{
        {false, true, serverOnly}, {false, true, std::nullopt}, {true, false, appOnly},
        {true, true, std::nullopt}, {true, false, appOnly},
    };
    // The same client takes every step, as whether a warning shows depends on the checks it made
    // before.
    makeClient();
    for (const auto& step : steps) {
        presenter->shown.clear();
        // The setting changes after the client was made, so the client has to read it anew at each
        // check.
        setting(ClientSettings::kIncludesPeerToPeer, step.app);
        client->checkPeerToPeer(step.server);
        if (step.shown) {
            EXPECT_EQ(alertTexts(), Strings{"Warning | " + *step.shown});
        } else {
            EXPECT_TRUE(presenter->shown.empty());
        }
    }
}

TEST_F(ClientFixture, BluetoothFailuresRetryThreeTimesThenTellTheUser) {
    makeClient()->startBluetooth();
    ASSERT_EQ(bluetooth->starts, 1);
    // Each failure is followed by a new start within half a second: one first start and three
    // retries make four.
    for (int retry = 1; retry <= 3; ++retry) {
        client->bluetoothFailedToConnect();
        clock.advance(0.5);
        EXPECT_EQ(bluetooth->starts, 1 + retry);
    }
    EXPECT_TRUE(presenter->shown.empty());
    // The fourth failure in a row uses up the retries: the count of starts stays at 4 and the
    // alert appears instead.
    client->bluetoothFailedToConnect();
    clock.advance(0.5);
    EXPECT_EQ(bluetooth->starts, 4);
    // This alert has no title, so the joined text begins with the separator.
    EXPECT_EQ(alertTexts(), Strings{" | Bluetooth unavailable. Please turn Bluetooth off and on in your device "
                                    "settings and try connecting again."});

    presenter->shown.clear();
    // Reported twice in a row, the missing Bluetooth still gives a single alert.
    client->bluetoothUnavailable();
    client->bluetoothUnavailable();
    EXPECT_EQ(alertTexts(), Strings{" | Bluetooth is required for peer to peer connections. Please make sure "
                                    "Bluetooth is enabled in your device settings or turn this feature off."});
}

// With the cable included, the app leaves the front while it waits for one (the launch's
// second, the return's three), or for the answer of a cable server that took it: it looks for
// no computer while away, as one found then would be logged in to behind the user's back; the
// return waits and looks again.
TEST_F(ClientFixture, LeavingTheFrontEndsTheWaitForTheCable) {
    struct Case {
        const char* name;
        void (Client::*start)();
        pf::TimeInterval wait;
        bool silentCable;
    };
    const Case cases[] = {
        {"launch", &Client::connectToServer, Client::kUSBTimeout, false},
        {"return", &Client::reconnectToServer, Client::kUSBReconnectTimeout, false},
        {"launch, a silent cable taking it", &Client::connectToServer, Client::kLoginTimeout, true},
    };
    setting(ClientSettings::kIncludesUSB, true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeClient();
        browsersMade = 0;
        ((*client).*c.start)();
        // The cable server has accepted the link but never reports a login, so the client is left
        // waiting for its answer for up to the login time-out.
        if (c.silentCable) {
            usb->accepted = true;
            client->USBDidAcceptConnection();
        }
        // Together these two calls act out leaving the front: the first ends any link, the second
        // any search or wait that would lead to one.
        client->disconnectFromServer();
        client->abandonSearch();
        // Twice the case's own wait, so that a timer left running would certainly have fired by
        // now.
        clock.advance(2 * c.wait);
        while (pf::RunLoop::main().runOnce()) {
        }  // what fell due has run
        EXPECT_EQ(browsersMade, 0) << "a search started while the app was away";

        // The return must not be spoiled by the wait that was dropped: it waits for the cable
        // afresh and, when none comes, makes exactly one browser.
        client->reconnectToServer();
        clock.advance(Client::kUSBReconnectTimeout);
        EXPECT_EQ(browsersMade, 1) << "the return looks for the computer";
        EXPECT_TRUE(browser && browser->browsing);
    }
}

// A cable that was there when the user connected, and ends within the second the connect
// waits on it, sends the connect on over Wi-Fi once: the end of that second starts no second
// search over the first.
TEST_F(ClientFixture, ACableEndingWithinTheConnectsWaitStartsOneSearch) {
    const struct {
        const char* name;
        bool loggedIn;
    } cases[] = {{"awaiting its answer", false}, {"logged in", true}};
    setting(ClientSettings::kIncludesUSB, true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        makeClient();
        browsersMade = 0;
        // The cable link is set up before the user connects, so the connect below finds it in
        // place and waits on it instead of searching at once.
        client->startUSBConnectivity();
        usb->accepted = true;
        client->USBDidAcceptConnection();
        if (c.loggedIn) {
            usb->connected = true;
            client->USBDidConnect();
        }
        client->connectToServer();
        // The flags are cleared before the end is reported, so a client that looks at the cable
        // during the callback already sees it gone.
        usb->accepted = false;
        usb->connected = false;
        client->USBDidEndConnection();
        // The clock has not moved since the connect, so this search was started by the cable's end
        // and not by the one second wait running out.
        ASSERT_EQ(browsersMade, 1) << "the connect waits on a cable that is gone";
        clock.advance(Client::kUSBTimeout);
        EXPECT_EQ(browsersMade, 1);
        EXPECT_TRUE(browser && browser->browsing);
    }
}

} // namespace
} // namespace trevlin::test
