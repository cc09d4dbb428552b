// Send paths and the life of a link: transport choice, the UDP side channel, the watchdog,
// reconnecting, write errors, the receive buffer and received files.

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/storage/Directories.h"
#include "platform/storage/FileUtil.h"
#include "tests/support/LogCapture.h"
#include "platform/dnssd/TxtRecord.h"
#include "tests/connection/ClientFixture.h"
#include "tests/connection/TestServer.h"

namespace trevlin::test {
namespace {

using pf::test::DesktopSim;
using Strings = std::vector<std::string>;

// Where each kind of record went for one arrangement of links.
struct TransportCase {
    const char* name;
    bool usbLoggedIn;
    bool bluetoothSubscribed;
    bool bluetoothPrimary;
    std::string ordinaryVia;  // "usb", "bt" or "tcp"
    std::string realtimeVia;
};

void PrintTo(const TransportCase& c, std::ostream* os) { *os << c.name; }

class ClientTransportTest : public ClientFixture, public testing::WithParamInterface<TransportCase> {};

TEST_P(ClientTransportTest, ChoosesTheTransportOfEachRecord) {
    const auto& c = GetParam();
    DesktopSim sim;
    useFixedAddress(sim.tcpPort());
    setting(ClientSettings::kBluetoothIsPrimaryConnection, false);
    makeClient()->connectToServer();
    ASSERT_TRUE(waitLoggedIn());
    client->startBluetooth();
    bluetooth->subscriber = c.bluetoothSubscribed;
    client->setPreferredConnectionBT(c.bluetoothPrimary);
    if (c.usbLoggedIn) {
        client->startUSBConnectivity();
        usb->accepted = usb->connected = true;
    }

    client->sendData("ORDINARY");
    client->sendRealtimeData("MOVE\x1e" "3\x1e" "4");

    const auto via = [&](const std::string& record) -> std::string {
        if (std::find(usb->sent.begin(), usb->sent.end(), record) != usb->sent.end()) return "usb";
        if (std::find(bluetooth->sent.begin(), bluetooth->sent.end(), record) != bluetooth->sent.end()) return "bt";
        return "";
    };
    for (const auto& [record, fields, expected] :
         {std::tuple{std::string("ORDINARY"), DesktopSim::Record{"@tcp", "ORDINARY"}, c.ordinaryVia},
          std::tuple{std::string("MOVE\x1e" "3\x1e" "4"), DesktopSim::Record{"@tcp", "MOVE", "3", "4"}, c.realtimeVia}}) {
        if (expected == "tcp") {
            EXPECT_TRUE(simReceived(sim, fields)) << record;
            EXPECT_EQ(via(record), "") << record;
        } else {
            EXPECT_EQ(via(record), expected) << record;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Links, ClientTransportTest,
    testing::Values(TransportCase{"TcpOnly", false, false, false, "tcp", "tcp"},
                    TransportCase{"UsbWinsOverBluetooth", true, true, true, "usb", "usb"},
                    TransportCase{"BluetoothSideLink", false, true, false, "tcp", "bt"},
                    TransportCase{"BluetoothPrimary", false, true, true, "bt", "bt"},
                    TransportCase{"PrimaryWithoutSubscriber", false, false, true, "tcp", "tcp"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ClientFixture, RealtimeRecordsTakeUdpOnceTheServerAnsweredThePing) {
    DesktopSim sim;
    useFixedAddress(sim.tcpPort());
    setting(ClientSettings::kUseUDP, true);
    makeClient()->connectToServer();
    ASSERT_TRUE(waitLoggedIn());
    ASSERT_TRUE(simReceived(sim, {"@udp", "PINGUDP"}));
    ASSERT_TRUE(waitFor([&] { return client->isUDPActive(); }));

    client->sendRealtimeData("MOVE\x1e" "5\x1e" "6");
    EXPECT_TRUE(simReceived(sim, {"@udp", "MOVE", "5", "6"}));
    EXPECT_FALSE(sim.hasReceived({"@tcp", "MOVE", "..."}));
}

TEST_F(ClientFixture, ARealtimeRecordTheUdpSocketRefusesGoesOverTcp) {
    DesktopSim sim;
    useFixedAddress(sim.tcpPort());
    setting(ClientSettings::kUseUDP, true);
    makeClient()->connectToServer();
    ASSERT_TRUE(waitLoggedIn());
    ASSERT_TRUE(waitFor([&] { return client->isUDPActive(); }));
    ASSERT_TRUE(udpSocket);
    udpSocket->close();  // from now on it refuses every datagram at once

    client->sendRealtimeData("CLICK\x1e" "L\x1e" "U");
    EXPECT_TRUE(simReceived(sim, {"@tcp", "CLICK", "L", "U"}));
    EXPECT_FALSE(sim.hasReceived({"@udp", "CLICK", "..."}));
}

TEST_F(ClientFixture, OnlyTheServersUdpPortMakesUdpActive) {
    TestServer server;
    useFixedAddress(server.port());
    setting(ClientSettings::kUseUDP, true);
    makeClient()->connectToServer();
    ASSERT_TRUE(pumpUntil([&] { return server.accept(std::chrono::milliseconds(0)); }));
    ASSERT_TRUE(pumpUntil([&] { return server.readRecord(std::chrono::milliseconds(0)).has_value(); }));
    server.write("CONNECTED\x1eYES\x1eMAC\x1eUdp Mac\x04");
    ASSERT_TRUE(waitLoggedIn());
    std::optional<std::string> ping;
    ASSERT_TRUE(pumpUntil([&] { return (ping = server.receiveDatagram(std::chrono::milliseconds(0))).has_value(); }));
    EXPECT_EQ(*ping, "PINGUDP");

    pf::test::LogCapture log;
    server.replyDatagram("PINGUDP", /*fromOtherPort=*/true);
    ASSERT_TRUE(waitFor([&] { return log.contains("Ignored a datagram"); }));
    EXPECT_FALSE(client->isUDPActive());
    client->sendRealtimeData("CLICK");
    EXPECT_EQ(server.readRecord(), "CLICK");

    server.replyDatagram("PINGUDP", /*fromOtherPort=*/false);
    ASSERT_TRUE(waitFor([&] { return client->isUDPActive(); }));
    client->sendRealtimeData("CLICK");
    std::optional<std::string> click;  // the UDP socket sends on a later pass of the loop
    ASSERT_TRUE(pumpUntil([&] { return (click = server.receiveDatagram(std::chrono::milliseconds(0))).has_value(); }));
    EXPECT_EQ(*click, "CLICK");
}

// A server on the last port has no port above it for UDP: nothing is sent past it (the
// count would wrap to port 0), and realtime records stay on TCP without a word each time.
TEST_F(ClientFixture, AServerOnTheLastPortKeepsRealtimeRecordsOnTcp) {
    using std::chrono::milliseconds;
    std::optional<TestServer> server;
    try {
        server.emplace(TestServer::FixedPort{0xFFFF});
    } catch (const std::runtime_error&) {
        GTEST_SKIP() << "port 65535 is taken";
    }
    useFixedAddress(0xFFFF);
    setting(ClientSettings::kUseUDP, true);
    pf::test::LogCapture log;
    makeClient()->connectToServer();
    ASSERT_TRUE(pumpUntil([&] { return server->accept(milliseconds(0)); }));
    ASSERT_TRUE(pumpUntil([&] { return server->readRecord(milliseconds(0)).has_value(); }));
    server->write("CONNECTED\x1eYES\x1eMAC\x1eTop Port\x04");
    ASSERT_TRUE(waitLoggedIn());
    client->updateSettings();  // the options screen closing pings again

    for (const char* record : {"MOVE\x1e" "1\x1e" "2", "CLICK\x1e" "L\x1e" "D"}) {
        client->sendRealtimeData(record);
        std::optional<std::string> got;
        ASSERT_TRUE(pumpUntil([&] { return (got = server->readRecord(milliseconds(0))).has_value(); }));
        EXPECT_EQ(*got, record);
    }
    EXPECT_FALSE(client->isUDPActive());
    EXPECT_FALSE(log.contains("UDP send")) << testing::PrintToString(log.lines());
}

TEST_F(ClientFixture, ANewLoginIsNotActiveOnUdpUntilTheServerAnswersThere) {
    using std::chrono::milliseconds;
    TestServer server;
    useFixedAddress(server.port());
    setting(ClientSettings::kUseUDP, true);
    makeClient();
    const auto logIn = [&] {
        client->connectToServer();
        ASSERT_TRUE(pumpUntil([&] { return server.accept(milliseconds(0)); }));
        ASSERT_TRUE(pumpUntil([&] { return server.readRecord(milliseconds(0)).has_value(); }));
        server.write("CONNECTED\x1eYES\x1eMAC\x1eUdp Mac\x04");
        ASSERT_TRUE(waitLoggedIn());
        ASSERT_TRUE(pumpUntil([&] { return server.receiveDatagram(milliseconds(0)).has_value(); }));
    };
    logIn();
    ASSERT_FALSE(HasFatalFailure());
    server.replyDatagram("PINGUDP", /*fromOtherPort=*/false);
    ASSERT_TRUE(waitFor([&] { return client->isUDPActive(); }));
    client->disconnectFromServer();
    EXPECT_TRUE(client->isUDPActive());  // a dropped link keeps it

    logIn();  // this time the server leaves the ping unanswered
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_FALSE(client->isUDPActive());
    client->sendRealtimeData("CLICK");
    EXPECT_EQ(server.readRecord(), "CLICK");
}

struct ReceiveCapCase {
    const char* name;
    bool overUsb;
};

void PrintTo(const ReceiveCapCase& c, std::ostream* os) { *os << c.name; }

class ClientReceiveCapTest : public ClientFixture, public testing::WithParamInterface<ReceiveCapCase> {};

TEST_P(ClientReceiveCapTest, ARecordPastTheCapDropsTheLink) {
    DesktopSim sim;
    useFixedAddress(sim.tcpPort());
    makeClient();
    if (GetParam().overUsb) {
        client->startUSBConnectivity();
        usb->accepted = true;
        client->USBDidAcceptConnection();
        usb->connected = true;
        client->USBDidConnect();
    } else {
        client->connectToServer();
    }
    ASSERT_TRUE(waitLoggedIn());

    const pf::Data flood(RecordReader::kDefaultLimit + 1, 'x');  // and still no 0x04
    if (GetParam().overUsb) {
        client->USBDidReceiveData(flood);
    } else {
        client->processDataChunk(flood);
    }
    EXPECT_FALSE(client->isConnected());
    EXPECT_FALSE(client->hasStreamingConnection());
    EXPECT_EQ(usb->stops, GetParam().overUsb ? 1 : 0);
    EXPECT_EQ(handler->connectedCalls, (std::vector<bool>{true, false}));
}

INSTANTIATE_TEST_SUITE_P(Links, ClientReceiveCapTest,
                         testing::Values(ReceiveCapCase{"Tcp", false}, ReceiveCapCase{"Usb", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ClientFixture, WatchdogLeavesAQuietWifiLinkButDropsAQuietUsbLink) {
    DesktopSim sim;
    useFixedAddress(sim.tcpPort());
    makeClient()->connectToServer();
    ASSERT_TRUE(waitLoggedIn());
    pf::test::LogCapture log;
    client->sendRealtimeData("CLICK");  // stamps the watchdog
    clock.advance(20);
    EXPECT_TRUE(client->isConnected());
    const auto died = [&] {
        const auto lines = log.lines();
        return std::count_if(lines.begin(), lines.end(),
                             [](const std::string& line) { return line.find("Connection DIED") != std::string::npos; });
    };
    EXPECT_EQ(died(), 0) << "a quiet Wi-Fi server is no dead one";

    client->disconnectFromServer();
    client->startUSBConnectivity();
    usb->accepted = true;
    client->USBDidAcceptConnection();
    ASSERT_FALSE(usb->sent.empty());
    EXPECT_EQ(usb->sent.back().rfind("CONNECT\x1e", 0), 0u);
    usb->connected = true;
    client->USBDidConnect();
    ASSERT_TRUE(client->isConnected());
    client->USBDidReceiveData(pf::Data{'P', 'I', 'N', 'G', 0x04});
    clock.advance(10);
    EXPECT_TRUE(client->isConnected());
    clock.advance(5);
    EXPECT_FALSE(client->isConnected());
    EXPECT_EQ(usb->stops, 1);
    EXPECT_EQ(died(), 1);
}

TEST_F(ClientFixture, AQuietPeerToPeerLinkIsDroppedAndSearchedAgainUntilGivingUp) {
    DesktopSim sim;
    setting(ClientSettings::kIncludesPeerToPeer, true);
    makeClient()->connectToServer();
    browser->find("Studio");
    const auto txt = pf::TxtRecord::dataFromTXTRecordDictionary({{"IncludesPeerToPeer", pf::Data{'1'}}});
    browser->resolveTo("Studio", sim.tcpPort(), *txt);
    ASSERT_TRUE(waitLoggedIn());
    EXPECT_TRUE(client->isConnectedWIFIDirect());
    EXPECT_EQ(bluetooth->starts, 1);  // peer-to-peer is set up over Bluetooth

    client->sendRealtimeData("CLICK");
    clock.advance(15);  // silent for more than 10 s: dropped, and a new search starts
    EXPECT_FALSE(client->isConnected());
    EXPECT_EQ(browsersMade, 2);
    ASSERT_TRUE(browser->browsing);

    // The server is not found again: the user hears about it once the search gives up.
    clock.advance(15.1);
    EXPECT_EQ(alertTexts(), Strings{"Unable to reconnect | Could not find the original server to connect to. Please "
                                    "make sure WIFI is enabled and the server is running. Would you like help "
                                    "troubleshooting?"});
}

// A fixed address typed after a peer-to-peer server is an ordinary Wi-Fi link: it gets its UDP
// side channel, and its quiet spells are no death.
TEST_F(ClientFixture, AFixedAddressAfterAPeerToPeerServerIsAnOrdinaryLink) {
    DesktopSim studio;
    DesktopSim fixed;
    setting(ClientSettings::kIncludesPeerToPeer, true);
    setting(ClientSettings::kUseUDP, true);
    makeClient()->connectToServer();
    browser->find("Studio");
    const auto txt = pf::TxtRecord::dataFromTXTRecordDictionary({{"IncludesPeerToPeer", pf::Data{'1'}}});
    browser->resolveTo("Studio", studio.tcpPort(), *txt);
    ASSERT_TRUE(waitLoggedIn());
    ASSERT_TRUE(client->isConnectedWIFIDirect());

    // As the settings hand over a new address.
    useFixedAddress(fixed.tcpPort());
    client->setIP("127.0.0.1", fixed.tcpPort(), Client::kFixedAddressHostName);
    client->clearConnectionBlock();
    client->connectToServer();
    ASSERT_TRUE(waitFor([&] { return client->isConnected() && fixed.hasReceived({"CONNECT", "..."}); }));
    EXPECT_FALSE(client->isConnectedWIFIDirect());
    EXPECT_TRUE(client->isConnectedWIFI());
    EXPECT_TRUE(simReceived(fixed, {"@udp", "PINGUDP"}));

    client->sendRealtimeData("CLICK");
    clock.advance(15);
    EXPECT_TRUE(client->isConnected());
}

TEST_F(ClientFixture, ADroppedLinkIsFoundAndLoggedInAgain) {
    DesktopSim sim;
    makeClient()->connectToServer();
    browser->find("Studio");
    browser->resolveTo("Studio", sim.tcpPort());
    ASSERT_TRUE(waitLoggedIn());
    sim.drop();
    ASSERT_TRUE(waitFor([&] { return !client->isConnected() && browsersMade == 2; }));
    browser->find("Studio");
    browser->resolveTo("Studio", sim.tcpPort());
    ASSERT_TRUE(waitLoggedIn());
    EXPECT_EQ(handler->connectedCalls, (std::vector<bool>{true, false, true}));
}

// A server found by the search that drops each link it accepts.
class DroppingServerTest : public ClientFixture {
protected:
    // The search finds the server and links; the server answers `answer` (nothing when
    // empty) and drops the link, which is said to be the `drop`th in a row dropped silently
    // unless the search is made anew (`browsers` made) at once.
    bool linkDropped(int drop, int browsers, const std::string& answer) {
        browser->find("Reset");
        browser->resolveTo("Reset", server.port());
        if (!pumpUntil([&] { return server.accept(std::chrono::milliseconds(0)); })) return false;
        if (!answer.empty()) {
            if (!pumpUntil([&] { return server.readRecord(std::chrono::milliseconds(0)).has_value(); })) return false;
            server.write(answer);
            if (!waitLoggedIn()) return false;
        }
        server.closeConnection();
        const auto said = "dropped " + std::to_string(drop) + " links";
        return pumpUntil([&] { return browsersMade == browsers || log.contains(said); });
    }

    pf::test::LogCapture log;
    TestServer server;
};

// The app looks for it again at once the first time, then only every few seconds, not in a
// loop for good; a link it answered on is looked for again at once.
TEST_F(DroppingServerTest, AServerThatDropsEachLinkUnheardIsTriedAgainOnlyAfterAPause) {
    makeClient()->connectToServer();
    ASSERT_TRUE(linkDropped(1, 2, ""));
    EXPECT_EQ(browsersMade, 2) << "the first drop is looked into at once";
    ASSERT_TRUE(linkDropped(2, 3, ""));
    EXPECT_EQ(browsersMade, 2) << "the second drop in a row went straight back";
    clock.advance(Client::kSilentDropRetryDelay - 0.1);
    EXPECT_EQ(browsersMade, 2);
    clock.advance(0.2);
    ASSERT_TRUE(pumpUntil([&] { return browsersMade == 3; }));

    ASSERT_TRUE(linkDropped(3, 4, "CONNECTED\x1eYES\x1eMAC\x1eReset\x04"));
    EXPECT_EQ(browsersMade, 4) << "a link the server answered on is looked for again at once";
}

// The app leaves the front while the next try waits out its pause: it looks for no computer
// while away (one found then would be logged in to behind the user's back); its next connect
// looks again.
TEST_F(DroppingServerTest, ATryWaitingOutItsPauseEndsWithTheSearch) {
    makeClient()->connectToServer();
    ASSERT_TRUE(linkDropped(1, 2, ""));
    ASSERT_TRUE(linkDropped(2, 3, ""));
    client->disconnectFromServer();
    client->abandonSearch();
    clock.advance(2 * Client::kSilentDropRetryDelay);
    while (pf::RunLoop::main().runOnce()) {
    }  // what fell due has run
    EXPECT_EQ(browsersMade, 2) << "a search started while the app was away";

    client->connectToServer();
    EXPECT_EQ(browsersMade, 3);
}

TEST_F(ClientFixture, ReconnectWhileLinkedOnlyAsksForAFreshState) {
    DesktopSim sim;
    useFixedAddress(sim.tcpPort());
    makeClient()->connectToServer();
    ASSERT_TRUE(waitLoggedIn());
    client->reconnectToServer();
    EXPECT_TRUE(simReceived(sim, {"@tcp", "REFRESH"}));
    EXPECT_TRUE(client->isConnected());
}

TEST_F(ClientFixture, AWriteErrorKeepsTheQueueForTheNextLink) {
    DesktopSim sim;
    useFixedAddress(sim.tcpPort());
    makeClient()->connectToServer();
    ASSERT_TRUE(waitLoggedIn());
    pf::test::LogCapture log;
    sim.drop();
    ASSERT_TRUE(waitFor([&] { return log.contains("Input stream error"); }));
    client->sendData("QUEUED\x1e" "1");  // no room on the reset socket: queued
    client->sendOutputBuffer();           // as on a has-space event: the write fails
    EXPECT_TRUE(log.contains("Write failed"));
    ASSERT_TRUE(simReceived(sim, {"@tcp", "QUEUED", "1"}));
    // The queued record waited for the new link's login.
    const auto items = sim.received();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[1].fields[0], "CONNECT");
    EXPECT_EQ(items[2].fields, (DesktopSim::Record{"QUEUED", "1"}));
    ASSERT_TRUE(waitLoggedIn());
    EXPECT_EQ(handler->connectedCalls, (std::vector<bool>{true, false, true}));
}

// What the user did while no link existed: two ordinary records, a move and a click.
void sendWithoutALink(Client& client) {
    client.sendData("SETOPTION\x1e" "A\x1e" "1");
    client.sendRealtimeData("MOVE\x1e" "1\x1e" "2\x1e" "0\x1e");
    client.sendData("KEY\x1e" "x");
    client.sendRealtimeData("CLICK\x1e" "L\x1e" "U");
}

TEST_F(ClientFixture, RecordsMadeWithoutALinkFollowTheLoginAndPointerInputIsDropped) {
    DesktopSim sim;
    useFixedAddress(sim.tcpPort());
    sendWithoutALink(*makeClient());
    client->connectToServer();
    client->sendData("APPLIST");  // the streams are not open yet: it waits behind the others
    ASSERT_TRUE(waitLoggedIn());
    ASSERT_TRUE(simReceived(sim, {"@tcp", "APPLIST"}));

    std::vector<DesktopSim::Record> got;
    for (const auto& item : sim.received()) got.push_back(item.fields);
    ASSERT_EQ(got.size(), 4u) << testing::PrintToString(got);
    EXPECT_EQ(got[0][0], "CONNECT");
    EXPECT_EQ(got[1], (DesktopSim::Record{"SETOPTION", "A", "1"}));
    EXPECT_EQ(got[2], (DesktopSim::Record{"KEY", "x"}));
    EXPECT_EQ(got[3], (DesktopSim::Record{"APPLIST"}));
}

TEST_F(ClientFixture, RecordsMadeWithoutALinkFollowTheLoginsOwnRecords) {
    sendWithoutALink(*makeClient());
    client->startUSBConnectivity();
    usb->accepted = true;
    client->USBDidAcceptConnection();
    ASSERT_EQ(usb->sent.size(), 1u);
    EXPECT_EQ(usb->sent[0].rfind("CONNECT\x1e", 0), 0u);

    usb->connected = true;
    client->USBDidConnect();
    // What the handler sends in reply to the login, in the same turn; the option held from
    // before the link is among them.
    client->sendData("SETOPTION\x1e" "B\x1e" "0");
    client->sendData("SETOPTION\x1e" "A\x1e" "1");
    ASSERT_TRUE(waitFor([&] { return usb->sent.size() >= 4; }));
    EXPECT_EQ(usb->sent, (Strings{usb->sent[0], "SETOPTION\x1e" "B\x1e" "0", "SETOPTION\x1e" "A\x1e" "1",
                                  "KEY\x1e" "x"}));
}

TEST_F(ClientFixture, RecordsMadeWithoutALinkGoAsAPrimaryBluetoothLinkArrives) {
    setting(ClientSettings::kBluetoothIsPrimaryConnection, true);
    sendWithoutALink(*makeClient());
    client->startBluetooth();
    EXPECT_TRUE(bluetooth->sent.empty());

    bluetooth->subscriber = true;  // no login on this link
    client->bluetoothUpdatedSubscribers();
    EXPECT_EQ(bluetooth->sent, (Strings{"SETOPTION\x1e" "A\x1e" "1", "KEY\x1e" "x"}));
}

// Typing on with no link for long: the first records, as far as the bound takes them, wait
// for the login in order; later ones are dropped, and the bound is free again once they went.
TEST_F(ClientFixture, RecordsMadeWithoutALinkAreKeptOnlyUpToTheBoundOldestFirst) {
    maxHeldBytes = 64;
    DesktopSim sim;
    useFixedAddress(sim.tcpPort());
    makeClient();
    for (int i = 10; i < 40; ++i) client->sendData("KEY\x1e" + std::to_string(i));  // 7 bytes each with 0x04
    client->connectToServer();
    ASSERT_TRUE(waitLoggedIn());
    client->sendData("AFTER");
    ASSERT_TRUE(simReceived(sim, {"@tcp", "AFTER"}));

    std::vector<DesktopSim::Record> got;
    for (const auto& item : sim.received()) got.push_back(item.fields);
    std::vector<DesktopSim::Record> expected;
    for (int i = 10; i < 19; ++i) expected.push_back({"KEY", std::to_string(i)});  // 9 x 7 = 63 bytes
    expected.push_back({"AFTER"});
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0][0], "CONNECT");
    EXPECT_EQ(std::vector<DesktopSim::Record>(got.begin() + 1, got.end()), expected);
}

// A server that logs the app in and never reads again: once the stream's unsent bytes pass
// the bound, the link ends as a lost one does and the app logs in afresh, with none of the
// stalled records replayed ahead of what the person does next.
TEST_F(ClientFixture, AServerThatStopsReadingEndsTheLinkAndTheNextStartsClean) {
    maxUnsentStreamBytes = 64 * 1024;
    TestServer server;
    useFixedAddress(server.port());
    makeClient()->connectToServer();
    ASSERT_TRUE(pumpUntil([&] { return server.accept(std::chrono::milliseconds(0)); }));
    std::optional<std::string> login;
    ASSERT_TRUE(pumpUntil([&] { return (login = server.readRecord(std::chrono::milliseconds(0))).has_value(); }));
    server.write("CONNECTED\x1eYES\x1eMAC\x1eStalled\x04");
    ASSERT_TRUE(waitLoggedIn());

    // Far more than the kernel's buffers and the bound: without one the app keeps it all.
    const std::string pad(1000, 'p');
    std::size_t sent = 0;
    const auto ended = pumpUntil([&] {
        for (int i = 0; i < 512 && client->isConnected() && sent < (std::size_t{32} << 20); ++i) {
            client->sendData("KEY\x1e" + pad);
            sent += pad.size() + 5;
        }
        return !client->isConnected() || sent >= (std::size_t{32} << 20);
    });
    ASSERT_TRUE(ended);
    ASSERT_FALSE(client->isConnected()) << "the app held " << sent << " bytes for a server that reads nothing";

    ASSERT_TRUE(pumpUntil([&] { return server.accept(std::chrono::milliseconds(0)); })) << "no new link";
    ASSERT_TRUE(pumpUntil([&] { return (login = server.readRecord(std::chrono::milliseconds(0))).has_value(); }));
    EXPECT_EQ(login->rfind("CONNECT\x1e", 0), 0u);
    server.write("CONNECTED\x1eYES\x1eMAC\x1eStalled\x04");
    ASSERT_TRUE(waitLoggedIn());
    client->sendData("AFTER");
    std::optional<std::string> next;
    ASSERT_TRUE(pumpUntil([&] { return (next = server.readRecord(std::chrono::milliseconds(0))).has_value(); }));
    EXPECT_EQ(*next, "AFTER");
    EXPECT_EQ(handler->connectedCalls, (std::vector<bool>{true, false, true}));
}

TEST_F(ClientFixture, ANewLinkStartsWithAnEmptyReceiveBuffer) {
    DesktopSim sim;
    useFixedAddress(sim.tcpPort());
    makeClient()->processDataChunk(pf::Data{'H', 'A', 'L', 'F'});  // half a record of an old link
    client->connectToServer();
    ASSERT_TRUE(waitLoggedIn());
    ASSERT_FALSE(handler->records.empty());
    EXPECT_EQ(handler->records[0].rfind("CONNECTED\x1eYES", 0), 0u);
}

TEST_F(ClientFixture, ReceivedFilesLandInTheTempDirectoryBeforeLaterRecords) {
    DesktopSim sim;
    useFixedAddress(sim.tcpPort());
    makeClient()->connectToServer();
    ASSERT_TRUE(waitLoggedIn());
    const std::string bytes = "a\x04 b\x1e" " c $$FILEEND$ d";
    sim.sendFile("slide 1.png", bytes);
    sim.sendFile("../escape.png", "x");
    sim.send({"AFTER"});
    ASSERT_TRUE(waitFor([&] { return handler->records.back() == "AFTER"; }));
    EXPECT_EQ(client->getLocalfile("slide 1.png", true), pf::Data(bytes.begin(), bytes.end()));
    EXPECT_FALSE(client->getLocalfile("slide 1.png", false));
    EXPECT_FALSE(client->getPathForLocalfile("../escape.png"));
    EXPECT_FALSE(pf::FileUtil::fileExists(pf::Directories::temporaryDirectory() + "/escape.png"));
}

TEST_F(ClientFixture, RecordsThatAreNotUtf8AreDropped) {
    makeClient()->processDataChunk(pf::Data{0xff, 0xfe, 0x04, 'O', 'K', 0x04, 0x04});
    EXPECT_EQ(handler->records, (Strings{"OK", ""}));
}

TEST_F(ClientFixture, TheTempDirectoryIsEmptiedWhenTheClientIsMade) {
    makeClient();
    const auto path = client->getPathForLocalfile("old.bin");
    ASSERT_TRUE(path);
    ASSERT_TRUE(pf::FileUtil::writeAtomically(*path, pf::Data{1, 2, 3}));
    makeClient();
    EXPECT_FALSE(pf::FileUtil::fileExists(*path));
    EXPECT_TRUE(pf::FileUtil::isDirectory(client->getPathForLocalTempDir()));
}

} // namespace
} // namespace trevlin::test
