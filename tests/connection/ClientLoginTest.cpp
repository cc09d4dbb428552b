// Starting a connection and logging in: fixed address and DNS-SD, the login record, passwords,
// the login and connect-block time-outs, and the status reports.

#include <unistd.h>

#include <gtest/gtest.h>

#include "Classes/connection/CorvaneProtocolHandler.h"
#include "Classes/connection/DnsSdServiceBrowser.h"
#include "Classes/connection/ServerPasswords.h"
#include "platform/storage/Directories.h"
#include "platform/storage/FileUtil.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"
#include "platform/ui/Keyboard.h"
#include "tests/connection/ClientFixture.h"
#include "tests/connection/TestServer.h"
#include "tests/support/DesktopSim.h"
#include "tests/support/LogCapture.h"

namespace trevlin::test {
namespace {

using pf::test::DesktopSim;

struct PasswordCase {
    const char* name;
    std::optional<std::string> serverPassword;  // what the simulator demands
    std::optional<std::string> stored;          // what the keychain holds for the simulator's address
    bool accepted;
};

class ClientPasswordTest : public ClientFixture, public testing::WithParamInterface<PasswordCase> {};

TEST_P(ClientPasswordTest, LogsInWithTheStoredPasswordAndEveryField) {
    const auto& c = GetParam();
    DesktopSim::Options options;
    options.password = c.serverPassword;
    DesktopSim sim(options);
    const auto server = PasswordServer::address("127.0.0.1", sim.tcpPort());
    if (c.stored) ServerPasswords().setPasswordFor(*c.stored, server);
    useFixedAddress(sim.tcpPort());
    pf::test::LogCapture log;
    makeClient()->connectToServer();

    auto login = simReceived(sim, {"CONNECT", "..."});
    ASSERT_TRUE(login);
    EXPECT_EQ(*login, (DesktopSim::Record{"CONNECT", c.stored.value_or(""), kDeviceId, kDeviceName, "2", "2"}));
    ASSERT_TRUE(waitFor([&] { return !handler->records.empty(); }));
    EXPECT_EQ(handler->records[0].rfind(c.accepted ? "CONNECTED\x1eYES" : "CONNECTED\x1eNO", 0), 0u);
    EXPECT_EQ(client->isConnected(), c.accepted);
    EXPECT_EQ(delegate->connectionStatus, (c.accepted ? std::vector<int>{2, 1} : std::vector<int>{2, 0}));
    if (c.accepted) {
        EXPECT_EQ(client->getServerName(), "desktop-sim");
    }

    // The password lives in the keychain alone and is never logged.
    if (c.stored) {
        EXPECT_EQ(ServerPasswords().lastConnectedPasswordFor(server), c.stored);
        EXPECT_EQ(ServerPasswords().lastConnectedServerKey(), server.key());
        for (const auto& line : log.lines()) EXPECT_EQ(line.find(*c.stored), std::string::npos) << line;
        for (const auto& file : {pf::UserDefaults::standardUserDefaults().path(),
                                 pf::UserDefaults(pf::UserDefaults::kAppGroupSuiteName).path()}) {
            pf::UserDefaults::standardUserDefaults().synchronize();
            if (auto bytes = pf::FileUtil::readFile(file)) {
                EXPECT_EQ(std::string(bytes->begin(), bytes->end()).find(*c.stored), std::string::npos) << file;
            }
        }
    } else {
        EXPECT_FALSE(ServerPasswords().lastConnectedPassword());
    }
}

// Passwords stored for other servers stay with them: another port of the same host, a
// service, and the one name every fixed address used to share.
TEST_F(ClientFixture, APasswordStoredForAnotherServerIsNotSent) {
    DesktopSim sim;
    ServerPasswords passwords;
    passwords.setPasswordFor("other port", PasswordServer::address("127.0.0.1", sim.tcpPort() + 2));
    passwords.setPasswordFor("a service", PasswordServer::service("desktop-sim"));
    passwords.setPasswordFor("shared", PasswordServer::service(Client::kFixedAddressHostName));
    useFixedAddress(sim.tcpPort());
    makeClient()->connectToServer();

    const auto login = simReceived(sim, {"CONNECT", "..."});
    ASSERT_TRUE(login);
    EXPECT_EQ((*login)[1], "");
    EXPECT_FALSE(passwords.lastConnectedPassword());
}

// The computer on the USB cable has a password of its own: the one stored for the server
// addressed over the network never goes down the cable, and a refusal on the cable removes
// only the cable's, also where the widget would find it as the last login's.
TEST_F(ClientFixture, TheCableLogsInWithItsOwnPasswordAndARefusalForgetsOnlyThatOne) {
    struct Case {
        const char* name;
        std::optional<std::string> cable;  // stored for the cable
        const char* sent;
        std::optional<std::string> lastAfter;  // the last login's password once refused
    };
    const auto desk = PasswordServer::address("127.0.0.1", 9);
    for (const Case& c : {Case{"none for the cable", std::nullopt, "", "desk"},
                          Case{"the cable's own", "cable", "cable", std::nullopt}}) {
        SCOPED_TRACE(c.name);
        ServerPasswords passwords;
        passwords.setPasswordFor("desk", desk);
        passwords.setLastConnected("desk", desk);
        c.cable ? (void)passwords.setPasswordFor(*c.cable, PasswordServer::usbCable())
                : passwords.removePasswordFor(PasswordServer::usbCable());
        usb = std::make_shared<FakeUSB>();
        makeClient()->setIP("127.0.0.1", 9, Client::kFixedAddressHostName);  // the network's server
        client->startUSBConnectivity();
        usb->accepted = true;
        client->USBDidAcceptConnection();
        ASSERT_EQ(usb->sent.size(), 1u);
        EXPECT_EQ(usb->sent[0].substr(0, usb->sent[0].find('\x1e', 8)), std::string("CONNECT\x1e") + c.sent);
        EXPECT_EQ(client->loginServer(), PasswordServer::usbCable());

        client->forgetRefusedPassword();
        EXPECT_EQ(passwords.passwordFor(desk), "desk");
        EXPECT_FALSE(passwords.passwordFor(PasswordServer::usbCable()));
        EXPECT_EQ(passwords.lastConnectedPassword(), c.lastAfter);
    }
}

// A server picked from the list while the cable is logged in gets its login, with its own
// password, over its stream: nothing of it goes down the cable.
TEST_F(ClientFixture, AServerPickedWhileOnTheCableGetsItsLoginOverItsStream) {
    DesktopSim::Options options;
    options.computerName = "Desk";
    DesktopSim desk(options);
    ServerPasswords().setPasswordFor("desk secret", PasswordServer::service("Desk"));
    makeClient()->startUSBConnectivity();
    usb->accepted = true;
    client->USBDidAcceptConnection();
    usb->connected = true;
    client->USBDidConnect();
    ASSERT_TRUE(client->isConnected());
    usb->sent.clear();

    client->startSearchingWithResolve(false);
    browser->find("Desk");
    client->resolveService(service("Desk"), Client::kResolveTimeout);
    browser->resolveTo("Desk", desk.tcpPort());
    const auto login = simReceived(desk, {"CONNECT", "..."});
    ASSERT_TRUE(login);
    EXPECT_EQ((*login)[1], "desk secret");
    for (const auto& record : usb->sent) EXPECT_NE(record.rfind("CONNECT\x1e", 0), 0u) << record;
}

// The app's own protocol handler on the fixture's Client, for what a login reply does to
// the passwords, on a screen of its own.
class CableRefusalTest : public ClientFixture {
protected:
    void TearDown() override { pf::Application::setShared(nullptr); }

    void wireRealHandler() {
        pf::Application::setShared(std::make_shared<pf::Application>());
        realHandler = std::make_shared<CorvaneProtocolHandler>();
        realHandler->setClient(client);
        client->setProtocolHandler(realHandler);
    }

    std::shared_ptr<CorvaneProtocolHandler> realHandler;
};

// The cable's refusal comes through the reader it shares with a server picked meanwhile: it
// must not take or give that server's password. Whether that server's own login still waits or
// has answered (before the cable's login went out, or after), the refusal is the cable's, and so
// is the password typed for it; that server's login goes on. Either way the cable logs in anew
// at the next start.
TEST_F(CableRefusalTest, ARefusalOnTheCableLeavesTheStreamServersPasswordAlone) {
    struct Case {
        const char* name;
        bool deskAnswered;
        bool cableAfterDesk;  // the cable plugged in once the desk answered
        bool prompts;
        std::optional<std::string> cableAfter;  // stored for the cable once the prompt is answered
    };
    const auto desk = PasswordServer::service("Desk");
    const auto cable = PasswordServer::usbCable();
    for (const Case& c : {Case{"desk still waiting", false, false, true, "typed"},
                          Case{"desk answered", true, false, true, "typed"},
                          Case{"cable plugged after the desk answered", true, true, true, "typed"}}) {
        SCOPED_TRACE(c.name);
        ServerPasswords passwords;
        passwords.setPasswordFor("desk secret", desk);
        passwords.setPasswordFor("cable old", cable);
        TestServer server;
        usb = std::make_shared<FakeUSB>();
        makeClient();
        wireRealHandler();
        const auto plugCable = [&] {
            client->startUSBConnectivity();
            usb->accepted = true;
            client->USBDidAcceptConnection();  // the cable's login goes out and waits for its answer
            return usb->sent.size() == 1u;
        };
        if (!c.cableAfterDesk) {
            ASSERT_TRUE(plugCable());
        }

        client->startSearchingWithResolve(false);
        browser->find("Desk");
        client->resolveService(service("Desk"), Client::kResolveTimeout);
        browser->resolveTo("Desk", server.port());
        std::optional<std::string> login;
        ASSERT_TRUE(pumpUntil([&] { return server.accept(std::chrono::milliseconds(0)); }));
        ASSERT_TRUE(pumpUntil([&] { return (login = server.readRecord(std::chrono::milliseconds(0))).has_value(); }));
        EXPECT_EQ(login->rfind("CONNECT\x1e" "desk secret\x1e", 0), 0u);
        if (c.deskAnswered) {
            server.write("CONNECTED\x1eYES\x1eMAC\x1e" "Desk\x04");
            ASSERT_TRUE(waitLoggedIn());
        }
        if (c.cableAfterDesk) {
            ASSERT_TRUE(plugCable());
        }

        client->USBDidReceiveData(pf::dataFromString("CONNECTED\x1eNO\x1e" "MAC\x1e" "Cable PC\x1eWrong password\x04"));
        EXPECT_EQ(client->isConnected(), c.deskAnswered);
        EXPECT_TRUE(client->hasStreamingConnection()) << "the server's login goes on, waiting or answered";
        EXPECT_EQ(passwords.passwordFor(desk), "desk secret");
        EXPECT_EQ(realHandler->isPromptingPassword(), c.prompts);
        const auto& shown = pf::Application::shared().visibleAlerts();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown.front()->message(), c.prompts ? "For: Cable PC" : "Wrong password");
        if (c.prompts) {
            EXPECT_FALSE(passwords.passwordFor(cable));
            ASSERT_TRUE(pf::Application::shared().keyboard().type("typed"));
            shown.front()->clickButtonAtIndex(1);
        }
        EXPECT_EQ(passwords.passwordFor(desk), "desk secret");
        EXPECT_EQ(passwords.passwordFor(cable), c.cableAfter);
        usb->sent.clear();
        client->startUSBConnectivity();
        ASSERT_EQ(usb->sent.size(), 1u);
        EXPECT_EQ(usb->sent[0].rfind("CONNECT\x1e", 0), 0u);
    }
}

TEST_F(ClientFixture, LoginWithoutReplyTimesOutAfterTwentySecondsAndLeavesTheStreamsOpen) {
    TestServer server;
    useFixedAddress(server.port());
    makeClient()->connectToServer();
    std::optional<std::string> login;
    ASSERT_TRUE(pumpUntil([&] { return server.accept(std::chrono::milliseconds(0)); }));
    ASSERT_TRUE(pumpUntil([&] { return (login = server.readRecord(std::chrono::milliseconds(0))).has_value(); }));
    ASSERT_TRUE(login);
    EXPECT_EQ(login->rfind("CONNECT\x1e", 0), 0u);
    ASSERT_TRUE(waitFor([&] { return client->hasStreamingConnection(); }));

    clock.advance(19.9);
    EXPECT_EQ(delegate->connectionStatus, (std::vector<int>{2}));
    clock.advance(0.2);
    EXPECT_EQ(delegate->connectionStatus, (std::vector<int>{2, 0}));
    EXPECT_TRUE(client->hasStreamingConnection());

    // A late reply still completes the login.
    server.write("CONNECTED\x1eYES\x1eMAC\x1eLate Mac\x04");
    ASSERT_TRUE(waitLoggedIn()) << testing::PrintToString(handler->records);
    EXPECT_EQ(delegate->connectionStatus, (std::vector<int>{2, 0, 1}));
}

// Each link waits for its own login's answer: a cable plugged in while a stream's server sits
// on its login still logs in, now and at every later start, instead of waiting for good.
TEST_F(ClientFixture, TheCableLogsInWhileTheStreamsLoginAwaitsItsAnswer) {
    TestServer silent;
    useFixedAddress(silent.port());
    makeClient()->connectToServer();
    ASSERT_TRUE(pumpUntil([&] { return silent.accept(std::chrono::milliseconds(0)); }));
    ASSERT_TRUE(pumpUntil([&] { return silent.readRecord(std::chrono::milliseconds(0)).has_value(); }));

    client->startUSBConnectivity();
    usb->accepted = true;
    client->USBDidAcceptConnection();
    ASSERT_EQ(usb->sent.size(), 1u);
    EXPECT_EQ(usb->sent[0].rfind("CONNECT\x1e", 0), 0u);

    // The cable's server ends unanswered; the next cable connection gets a login of its own.
    usb->accepted = false;
    client->USBDidEndConnection();
    usb->accepted = true;
    client->USBDidAcceptConnection();
    ASSERT_EQ(usb->sent.size(), 2u);
    EXPECT_EQ(usb->sent[1].rfind("CONNECT\x1e", 0), 0u);
}

// A cable whose server never answers its login is let go when the login's time is up, and the
// app listens for the next one, also when a stream's login taken meanwhile ended the wait the
// two logins share; that login goes on untouched.
TEST_F(ClientFixture, ACableLoginUnansweredInTimeLetsTheCableGoAndLeavesTheStreamsLogin) {
    TestServer server;
    useFixedAddress(server.port());
    makeClient()->startUSBConnectivity();
    ASSERT_EQ(usb->starts, 1);
    usb->accepted = true;
    client->USBDidAcceptConnection();
    ASSERT_EQ(usb->sent.size(), 1u);

    client->connectToServer();
    ASSERT_TRUE(pumpUntil([&] { return server.accept(std::chrono::milliseconds(0)); }));
    ASSERT_TRUE(pumpUntil([&] { return server.readRecord(std::chrono::milliseconds(0)).has_value(); }));
    server.write("CONNECTED\x1eYES\x1eMAC\x1e" "Desk\x04");
    ASSERT_TRUE(waitLoggedIn());

    clock.advance(Client::kLoginTimeout - 0.5);
    EXPECT_EQ(usb->stops, 0);
    clock.advance(1);
    EXPECT_EQ(usb->stops, 1) << "the silent cable keeps the one USB place";
    EXPECT_EQ(usb->starts, 2) << "nothing listens for the next server";
    EXPECT_TRUE(client->isConnected());
    EXPECT_TRUE(client->hasStreamingConnection());
    EXPECT_EQ(delegate->connectionStatus, (std::vector<int>{2, 1}));

    // The next server's login goes out and is answered as ever.
    usb->accepted = true;
    client->USBDidAcceptConnection();
    ASSERT_EQ(usb->sent.size(), 2u);
    EXPECT_EQ(usb->sent[1].rfind("CONNECT\x1e", 0), 0u);
}

TEST_F(ClientFixture, ASecondStartWithinTenSecondsIsIgnored) {
    makeClient()->connectToServer();
    EXPECT_EQ(browsersMade, 1);
    client->connectToServer();
    clock.advance(9.9);
    client->connectToServer();
    EXPECT_EQ(browsersMade, 1);
    clock.advance(0.2);
    client->connectToServer();
    EXPECT_EQ(browsersMade, 2);
}

TEST_F(ClientFixture, FixedAddressWithoutPortSearchesInstead) {
    setting(ClientSettings::kUseIP, "127.0.0.1");
    setting(ClientSettings::kUsePort, "");
    makeClient()->connectToServer();
    ASSERT_TRUE(browser);
    EXPECT_TRUE(browser->browsing);
    EXPECT_EQ(browser->type, "_mobileremote._tcp");
}

// A stored port is refused when out of range, not cut to one that happens to be in it, and
// the attempt ends rather than showing "Connecting" for good.
TEST_F(ClientFixture, AStoredPortPastThePortsIsRefusedNotCut) {
    DesktopSim sim;
    for (const std::int64_t stored : {(std::int64_t{1} << 32) + sim.tcpPort(), std::int64_t{65536} + sim.tcpPort()}) {
        SCOPED_TRACE(stored);
        presenter->shown.clear();
        delegate->connectionStatus.clear();
        useFixedAddress(0);
        setting(ClientSettings::kUsePort, std::to_string(stored));
        makeClient()->connectToServer();
        EXPECT_EQ(alertTexts(), (std::vector<std::string>{std::string(Client::kTitleUnableToConnect) + " | " + Client::kMsgCheckIPAndPort}));
        EXPECT_FALSE(client->hasStreamingConnection());
        EXPECT_EQ(delegate->connectionStatus, (std::vector<int>{2, 0}));
    }
}

TEST_F(ClientFixture, StatusReachesTheDelegateOncePerChange) {
    DesktopSim sim;
    useFixedAddress(sim.tcpPort());
    makeClient()->connectToServer();
    ASSERT_TRUE(waitLoggedIn());
    presenter->shown.clear();
    client->setConnected(true);  // again: nothing changes, nothing is repeated
    EXPECT_EQ(handler->connectedCalls, (std::vector<bool>{true}));
    client->disconnectFromServer();
    client->disconnectFromServer();
    EXPECT_EQ(delegate->connectionStatus, (std::vector<int>{2, 1, 0}));
    EXPECT_EQ(handler->connectedCalls, (std::vector<bool>{true, false}));
    EXPECT_FALSE(client->hasStreamingConnection());
}

TEST_F(ClientFixture, FindsTheSimulatorByDnsSd) {
    if (std::getenv("TREVLIN_TESTNET") == nullptr) GTEST_SKIP() << "needs the test network's avahi-daemon";
    // A name of this test's own: parallel tests register the same service type.
    const std::string name = "Sim Studio " + std::to_string(::getpid());
    DesktopSim::Options options;
    options.registerDnssd = true;
    options.computerName = name;
    DesktopSim sim(options);
    setting(ClientSettings::kComputerName, name);
    Client::Environment env;
    env.deviceIdentity = [] { return Client::DeviceIdentity{kDeviceId, kDeviceName, "17.0"}; };
    env.alertPresenter = presenter;
    env.makeServiceBrowser = [] { return std::make_shared<DnsSdServiceBrowser>(); };
    client = Client::create(std::move(env));
    client->setDelegate(delegate);
    client->setProtocolHandler(handler);
    handler->client = client;
    client->connectToServer();

    ASSERT_TRUE(waitLoggedIn()) << testing::PrintToString(alertTexts());
    EXPECT_EQ(client->getConnectedHostName(), name);
    EXPECT_TRUE(simReceived(sim, {"CONNECT", "", kDeviceId, kDeviceName, "2", "2"}));
    EXPECT_EQ(delegate->bonjourStatus, (std::vector<int>{1, 2, 0}));
}

INSTANTIATE_TEST_SUITE_P(
    Passwords, ClientPasswordTest,
    testing::Values(PasswordCase{"Right", "s3cret pass", "s3cret pass", true},
                    PasswordCase{"Wrong", "s3cret pass", "guess", false},
                    PasswordCase{"None", "s3cret pass", std::nullopt, false},
                    PasswordCase{"NoneNeeded", std::nullopt, std::nullopt, true}),
    [](const auto& info) { return std::string(info.param.name); });


} // namespace
} // namespace trevlin::test
