// The USB channel through real loopback sockets: the Client with the real USBFrameConnectivity
// against the simulator playing the computer (and a raw frame peer for malformed frames).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Classes/connection/Client.h"
#include "Classes/connection/USBFrameConnectivity.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/storage/UserDefaults.h"
#include "tests/connection/ClientFakes.h"
#include "tests/connection/FramePeer.h"
#include "tests/connection/TestServer.h"
#include "tests/support/FreePort.h"
#include "tests/support/DesktopSim.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RunUntil.h"
#include "tests/support/TempHome.h"

namespace trevlin::test {
namespace {

using pf::test::DesktopSim;
using pf::test::pumpUntil;
using Strings = std::vector<std::string>;

class USBChannelTest : public testing::Test {
protected:
    void SetUp() override {
        auto defaults = pf::UserDefaults::standardUserDefaults();
        defaults.setObject(false, ClientSettings::kAutoWakeServerOn);
        defaults.setObject(true, ClientSettings::kIncludesUSB);
    }

    std::shared_ptr<Client> makeClient() {
        Client::Environment env;
        env.deviceIdentity = [] { return Client::DeviceIdentity{"6F1C1D4B-2A7E-4C33-9E61-0D6A2B8F5E10", "Phone", "17.0"}; };
        env.alertPresenter = std::make_shared<FakeAlertPresenter>();
        env.openURL = [](const std::string&) {};
        env.localWiFiReachable = [] { return true; };
        env.makeUSBConnectivity = [this] {
            usb = USBFrameConnectivity::create(port, {}, usbMaxPending);
            return usb;
        };
        env.makeBluetoothConnectivity = [this] { return bluetooth; };
        client = Client::create(std::move(env));
        client->setDelegate(delegate);
        client->setProtocolHandler(handler);
        handler->client = client;
        return client;
    }

    std::unique_ptr<DesktopSim> startSim() {
        DesktopSim::Options options;
        options.computerName = "Cable Mac";
        options.extraArgs = {"--usb-port", std::to_string(port), "--usb-ping-interval", "0"};
        return std::make_unique<DesktopSim>(options);
    }

    // Waits on the simulator without holding up the app's run loop.
    static std::optional<DesktopSim::Record> simReceived(DesktopSim& sim, const DesktopSim::Record& pattern) {
        if (!pumpUntil([&] { return sim.hasReceived(pattern); })) return std::nullopt;
        return sim.waitFor(pattern, std::chrono::seconds(1));
    }
    bool handlerGot(const std::string& record) {
        return pumpUntil([&] {
            return std::find(handler->records.begin(), handler->records.end(), record) != handler->records.end();
        });
    }
    std::unique_ptr<DesktopSim> loggedInOverUSB() {
        auto sim = startSim();
        makeClient()->connectToServer();
        EXPECT_TRUE(pumpUntil([&] { return client->isConnected(); }));
        return sim;
    }

    pf::test::TempHome home;
    pf::ManualClock clock;
    std::uint16_t port = pf::test::freeLoopbackPort();
    std::shared_ptr<RecordingHandler> handler = std::make_shared<RecordingHandler>();
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::shared_ptr<FakeBluetooth> bluetooth = std::make_shared<FakeBluetooth>();
    std::shared_ptr<USBFrameConnectivity> usb;
    std::size_t usbMaxPending = USBFrameConnectivity::kMaxPending;
    std::shared_ptr<Client> client;
};

TEST_F(USBChannelTest, LogsInAndCarriesRecordsAndFilesBothWays) {
    auto sim = loggedInOverUSB();
    const auto login = simReceived(*sim, {"@usb", "CONNECT", "", "6F1C1D4B-2A7E-4C33-9E61-0D6A2B8F5E10", "Phone",
                                          "2", "2"});
    ASSERT_TRUE(login);
    EXPECT_TRUE(usb->isConnected());
    EXPECT_TRUE(usb->hasConnection());
    EXPECT_EQ(delegate->connectionStatus.back(), 1) << "the connection light turns green";
    ASSERT_FALSE(handler->records.empty());
    EXPECT_EQ(handler->records.front().rfind("CONNECTED\x1eYES\x1eMAC\x1e" "Cable Mac", 0), 0u)
        << "the login reply reaches the handler, and the server's ADVERTISE does not";

    client->sendData("KEY\x1e" "a");
    client->sendRealtimeData("MOVE\x1e" "3\x1e-2");
    EXPECT_TRUE(simReceived(*sim, {"@usb", "KEY", "a"}));
    EXPECT_TRUE(simReceived(*sim, {"@usb", "MOVE", "3", "-2"}));

    sim->command("usb-send MODE 2");
    EXPECT_TRUE(handlerGot("MODE\x1e" "2"));
    const std::string big(70000, 'z');  // several text frames
    sim->command("usb-file notes.txt " + DesktopSim::quote(big));
    ASSERT_TRUE(pumpUntil([&] { return client->getLocalfile("notes.txt", false).has_value(); }));
    EXPECT_EQ(client->getLocalfile("notes.txt", false)->size(), big.size());
}

TEST_F(USBChannelTest, EveryRecordGoesOverUSBWhateverBluetoothDoes) {
    struct Case {
        bool subscribed, primary;
    };
    auto sim = loggedInOverUSB();
    client->startBluetooth();
    int n = 0;
    for (const Case c : {Case{false, false}, Case{true, false}, Case{true, true}}) {
        bluetooth->subscriber = c.subscribed;
        bluetooth->connected = c.subscribed;
        client->setPreferredConnectionBT(c.primary);
        const std::string ordinary = "KEY\x1e" + std::to_string(++n);
        const std::string realtime = "MOVE\x1e" + std::to_string(n);
        client->sendData(ordinary);
        client->sendRealtimeData(realtime);
        EXPECT_TRUE(simReceived(*sim, {"@usb", "KEY", std::to_string(n)})) << n;
        EXPECT_TRUE(simReceived(*sim, {"@usb", "MOVE", std::to_string(n)})) << n;
        EXPECT_TRUE(bluetooth->sent.empty()) << n;
    }
}

TEST_F(USBChannelTest, PingsAreAnsweredWithTheirTagAndKeepTheLinkAlive) {
    auto sim = loggedInOverUSB();
    clock.advance(8);
    sim->command("usb-ping 7");
    EXPECT_TRUE(simReceived(*sim, {"@usb-pong", "7"}));
    clock.advance(8);  // 16 s after the login, 8 s after the ping: alive
    EXPECT_TRUE(client->isConnected());
    clock.advance(8);  // 16 s of silence: dropped
    EXPECT_FALSE(client->isConnected());
    EXPECT_FALSE(usb->hasConnection());
}

TEST_F(USBChannelTest, StopAndStartWithinTwoSecondsKeepsTheNewLink) {
    auto sim = loggedInOverUSB();
    client->stopUSBConnectivity();
    EXPECT_TRUE(simReceived(*sim, {"@usb", "DISCONNECT"}));
    ASSERT_TRUE(pumpUntil([&] { return !client->isConnected(); })) << "the old link's end still counts";
    client->connectToServer();  // as the settings screen's refresh does
    ASSERT_TRUE(pumpUntil([&] { return client->isConnected(); }));
    clock.advance(2.5);  // the stopped channel's delayed close
    EXPECT_TRUE(client->isConnected());
    EXPECT_TRUE(usb->hasConnection());
    client->sendData("KEY\x1e" "after");
    EXPECT_TRUE(simReceived(*sim, {"@usb", "KEY", "after"}));
}

// A fixed address typed while on the cable is the network's: the cable's login is not ended
// for it, not even for a moment, and its records keep going over the cable.
TEST_F(USBChannelTest, AFixedAddressTypedOnTheCableLeavesItsLoginAlone) {
    auto sim = loggedInOverUSB();
    ASSERT_TRUE(simReceived(*sim, {"@usb", "CONNECT", "..."}));
    auto defaults = pf::UserDefaults::standardUserDefaults();
    defaults.setObject("127.0.0.1", ClientSettings::kUseIP);
    defaults.setObject(std::to_string(sim->tcpPort()), ClientSettings::kUsePort);
    // As the main screen hands a new address over.
    client->setIP("127.0.0.1", sim->tcpPort(), Client::kFixedAddressHostName);
    client->clearConnectionBlock();
    client->connectToServer();
    ASSERT_TRUE(simReceived(*sim, {"@usb", "CONNECT", "..."})) << "the cable logs in again at the start";
    ASSERT_TRUE(pumpUntil([&] { return handler->records.size() >= 2; }));

    EXPECT_EQ(handler->connectedCalls, std::vector<bool>{true});
    EXPECT_EQ(std::count(delegate->connectionStatus.begin(), delegate->connectionStatus.end(), 0), 0)
        << testing::PrintToString(delegate->connectionStatus);
    client->sendData("KEY\x1e" "cable");
    EXPECT_TRUE(simReceived(*sim, {"@usb", "KEY", "cable"}));
    EXPECT_FALSE(sim->hasReceived({"@tcp", "..."}));
}

// The server says it is done and then reads nothing, with output still waiting for it (a
// file going out, the answers to its pings): its link ends a while later, as a pulled cable's
// does, and does not wait for a reader that is gone. Before the login no watchdog would end
// it, and the channel would hold its one place for good.
TEST_F(USBChannelTest, AServerThatEndsItsSideAndReadsNoMoreEndsTheLink) {
    struct Case {
        const char* name;
        bool loggedIn;
    };
    for (const Case& c : {Case{"before the login", false}, Case{"logged in", true}}) {
        SCOPED_TRACE(c.name);
        port = pf::test::freeLoopbackPort();
        makeClient()->startUSBConnectivity();
        ASSERT_TRUE(pumpUntil([&] { return usb->listeningPort() == port; }));
        FramePeer peer(port);
        ASSERT_TRUE(peer.valid());
        ASSERT_TRUE(peer.readFrame()) << "no login";
        if (c.loggedIn) {
            peer.sendText("CONNECTED\x1eYES\x1eMAC\x1eRaw\x04");
            ASSERT_TRUE(pumpUntil([&] { return client->isConnected(); }));
        }
        usb->sendUSBMessage("FILE\x1e" + std::string(12 << 20, 'f'));  // more than loopback buffers hold
        ASSERT_GT(usb->peerChannel()->pendingOutput(), 0u);
        peer.write(FramePeer::header(1, 0, 0, 0));
        ASSERT_TRUE(pumpUntil([&] { return !usb->peerChannel()->isConnected(); }));
        ASSERT_TRUE(usb->hasConnection()) << "the output waiting is given its time";

        clock.advance(LKChannel::kDrainLimit + 0.5);
        ASSERT_TRUE(pumpUntil([&] { return !usb->hasConnection(); }));
        EXPECT_FALSE(client->isConnected());
        EXPECT_TRUE(peer.waitClosed());
        client.reset();
        usb.reset();
    }
}

TEST_F(USBChannelTest, ListensOnlyWhileStartedAndForOneServerAtATime) {
    makeClient();
    EXPECT_FALSE(FramePeer(port).valid()) << "nothing listens before the start";
    auto sim = startSim();
    client->connectToServer();
    ASSERT_TRUE(pumpUntil([&] { return client->isConnected(); }));
    EXPECT_FALSE(FramePeer(port).valid()) << "a second connection while one is live is refused";
    client->sendData("KEY\x1e" "still");
    EXPECT_TRUE(simReceived(*sim, {"@usb", "KEY", "still"}));
}

TEST_F(USBChannelTest, AConnectionFromAnotherUserIsClosedUnheard) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to another user";
    makeClient()->connectToServer();
    ASSERT_TRUE(pumpUntil([&] { return usb->listeningPort() == port; }));
    pf::test::LogCapture log;
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) ::_exit(4);
        char buffer[64];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);  // blocks until the app closes
        ::_exit(n > 0 ? 1 : 0);
    }
    int status = -1;
    ASSERT_TRUE(pumpUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; }));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "closed without a byte (no login record, no password)";
    EXPECT_TRUE(log.contains("refused a connection from user 65534"));
    EXPECT_FALSE(usb->hasConnection());

    auto sim = startSim();  // the owner's own server still gets in
    ASSERT_TRUE(pumpUntil([&] { return client->isConnected(); }));
}

// A logged-in link with a raw peer, for frames the simulator never sends.
class USBRawPeerTest : public USBChannelTest {
protected:
    void SetUp() override {
        USBChannelTest::SetUp();
        makeClient()->startUSBConnectivity();
        ASSERT_TRUE(pumpUntil([&] { return usb->listeningPort() == port; }));
        peer = std::make_unique<FramePeer>(port);
        ASSERT_TRUE(peer->valid());
        const auto login = peer->readFrame();
        ASSERT_TRUE(login);
        ASSERT_EQ(login->type, 101u);
        peer->sendText("CONNECTED\x1eYES\x1eMAC\x1eRaw\x04");
        ASSERT_TRUE(pumpUntil([&] { return client->isConnected(); }));
    }
    std::unique_ptr<FramePeer> peer;
};

// A server that may have 64 KB wait for it.
class USBStalledPeerTest : public USBRawPeerTest {
protected:
    USBStalledPeerTest() { usbMaxPending = 64 * 1024; }
};

// A server that logs in and never reads again: past the bound its connection ends as a
// pulled cable's does, instead of the app keeping every record made.
TEST_F(USBStalledPeerTest, AServerThatStopsReadingEndsTheLinkAsAPulledCable) {
    const std::string pad(1000, 'u');
    std::size_t sent = 0;
    const auto ended = pumpUntil([&] {
        for (int i = 0; i < 512 && usb->peerChannel()->isConnected() && sent < (std::size_t{32} << 20); ++i) {
            client->sendData("KEY\x1e" + pad);
            sent += pad.size() + 5;
        }
        return !client->isConnected() || sent >= (std::size_t{32} << 20);
    });
    ASSERT_TRUE(ended);
    ASSERT_FALSE(client->isConnected()) << "the app held " << sent << " bytes for a server that reads nothing";
    EXPECT_FALSE(usb->hasConnection());
    EXPECT_TRUE(peer->waitClosed());
}

// A server that pings and never reads its pongs is a server that stops reading: its link ends
// at the same bound, and the app does not keep every pong for it.
TEST_F(USBStalledPeerTest, AServerThatPingsAndReadsNoPongsEndsTheLink) {
    std::string pings;
    for (std::uint32_t tag = 1; tag <= 4096; ++tag) pings += FramePeer::header(1, 102, tag, 0);
    std::size_t mostWaiting = 0;
    const auto settled = pumpUntil([&] {
        if (!usb->hasConnection()) return true;
        mostWaiting = std::max(mostWaiting, usb->peerChannel()->pendingOutput());
        if (mostWaiting > 2 * usbMaxPending) return true;
        peer->write(pings);  // taken by the app's reads in the next turn of the run loop
        return false;
    });
    ASSERT_TRUE(settled);
    EXPECT_FALSE(usb->hasConnection()) << "the app held " << mostWaiting << " bytes of pongs";
    EXPECT_FALSE(client->isConnected());
    EXPECT_TRUE(peer->waitClosed());
}

// A record longer than the bound (a file to the computer) is no stall: what is typed while it
// goes out waits behind it and follows it, pings answered in between.
TEST_F(USBStalledPeerTest, ALongRecordGoingOutIsNoStall) {
    const std::string file = "FILE\x1e" + std::string(12 << 20, 'f');  // more than loopback buffers hold
    usb->sendUSBMessage(file);
    const auto waiting = usb->peerChannel()->pendingOutput();
    ASSERT_GT(waiting, 0u);
    peer->sendFrame(102, 9, "");
    ASSERT_TRUE(pumpUntil([&] { return usb->peerChannel()->pendingOutput() == waiting + 16; })) << "no pong queued";
    for (int i = 0; i < 40; ++i) client->sendData("KEY\x1e" + std::to_string(i) + "\x1e" + std::string(1000, 'k'));
    ASSERT_TRUE(client->isConnected());

    std::vector<std::string> got;
    while (got.size() < 42) {
        const auto frame = peer->readFrame();
        ASSERT_TRUE(frame) << "after " << got.size() << " frames";
        got.push_back(frame->type == 101 ? frame->payload.substr(4, 8) : "pong");
        if (got.size() == 1) {
            EXPECT_EQ(frame->payload.size(), 4 + file.size() + 1);
        }
    }
    EXPECT_EQ(got[0], "FILE\x1e" "fff");
    EXPECT_EQ(got[1], "pong");
    EXPECT_EQ(got[2], "KEY\x1e" "0\x1e" "kk");
    EXPECT_EQ(got[41], "KEY\x1e" "39\x1e" "k");
    EXPECT_TRUE(client->isConnected());
    EXPECT_TRUE(usb->hasConnection());
}

// The server ends its side while a long record and a short one still go out to it: a record
// made then is not taken, and is no stall that would cut off what waits; both reach the
// server whole before the link ends.
TEST_F(USBStalledPeerTest, ARecordMadeAfterTheServersEndLeavesWhatWaitsGoingOut) {
    const std::string file = "FILE\x1e" + std::string(12 << 20, 'f');  // more than loopback buffers hold
    const std::string key = "KEY\x1e" + std::string(8 * 1024, 'k');
    usb->sendUSBMessage(file);
    usb->sendUSBMessage(key);
    peer->write(FramePeer::header(1, 0, 0, 0));
    ASSERT_TRUE(pumpUntil([&] { return !usb->peerChannel()->isConnected(); }));
    ASSERT_GT(usb->peerChannel()->pendingOutput(), 0u) << "what waits for the server is not counted";
    client->sendData("KEY\x1e" + std::string(60 * 1024, 'l'));  // past the bound with the short one

    for (const std::string* record : {&file, &key}) {
        const auto frame = peer->readFrame();
        ASSERT_TRUE(frame) << "cut off before " << record->substr(0, 3);
        EXPECT_EQ(frame->payload.size(), 4 + record->size() + 1);
    }
    EXPECT_TRUE(peer->waitClosed());
    EXPECT_TRUE(pumpUntil([&] { return !client->isConnected(); }));
}

TEST_F(USBRawPeerTest, PingTagsComeBackInEmptyReplies) {
    for (const std::uint32_t tag : {0u, 7u, 0xFFFFFFFFu}) {
        peer->sendFrame(102, tag, "ignored");
        const auto reply = peer->readFrame();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->type, 103u);
        EXPECT_EQ(reply->tag, tag);
        EXPECT_EQ(reply->payload, "");
    }
}

TEST_F(USBRawPeerTest, TextFramesWhoseLengthOverrunsThePayloadAreDropped) {
    pf::test::LogCapture log;
    peer->sendText("MODE\x1e" "1\x04", 100);
    peer->sendFrame(101, 0, "\0\0");  // shorter than its length field
    peer->sendText("MODE\x1e" "2\x04");
    ASSERT_TRUE(handlerGot("MODE\x1e" "2"));
    EXPECT_EQ(std::count(handler->records.begin(), handler->records.end(), "MODE\x1e" "1"), 0);
    EXPECT_TRUE(log.contains("exceeds its"));
    EXPECT_TRUE(client->isConnected());
}

// Empty text frames between the pieces of a record, inside and outside a file block, are
// nothing: the record and the file come through whole.
TEST_F(USBRawPeerTest, EmptyTextFramesAreNothing) {
    for (const char* piece : {"", "MO", "", "DE\x1e" "3\x04$$FILEINFO$$e.txt\x1e" "2$$FILESTART$$a", "", "b$$FILEEND$$",
                              "", "END\x04"}) {
        peer->sendText(piece);
    }
    ASSERT_TRUE(handlerGot("END"));
    EXPECT_TRUE(handlerGot("MODE\x1e" "3"));
    EXPECT_EQ(client->getLocalfile("e.txt", false), pf::dataFromString("ab"));
    EXPECT_TRUE(client->isConnected());
}

TEST_F(USBRawPeerTest, AnOversizedFrameEndsTheLink) {
    peer->write(FramePeer::header(1, 101, 0, (16u << 20) + 1));
    ASSERT_TRUE(pumpUntil([&] { return !client->isConnected(); }));
    EXPECT_FALSE(usb->hasConnection());
    EXPECT_TRUE(peer->waitClosed());
}

// The server says it is done while a long record is still going out (a file to the
// computer): the record reaches it whole, then the link ends and the Client hears of it.
TEST_F(USBRawPeerTest, TheServersEndLetsAQueuedRecordOutThenEndsTheLink) {
    const std::string record(12 << 20, 'r');
    usb->sendUSBMessage(record);
    ASSERT_GT(usb->peerChannel()->pendingOutput(), 0u);
    peer->write(FramePeer::header(1, 0, 0, 0));
    const auto frame = peer->readFrame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->type, 101u);
    EXPECT_EQ(frame->payload.size(), 4 + record.size() + 1);
    EXPECT_TRUE(peer->waitClosed());
    EXPECT_TRUE(pumpUntil([&] { return !client->isConnected(); }));
    EXPECT_FALSE(usb->hasConnection());
}

// "Include USB" turned off, then a Wi-Fi server logs in before the cable's channel closes
// (the computer keeps it open after DISCONNECT): that close is no end of the Wi-Fi login, nor
// of a record it has half read.
TEST_F(USBRawPeerTest, TheStoppedChannelsLateCloseLeavesTheWiFiLoginAlone) {
    TestServer tcp;
    auto defaults = pf::UserDefaults::standardUserDefaults();
    defaults.setObject(false, ClientSettings::kIncludesUSB);
    defaults.setObject("127.0.0.1", ClientSettings::kUseIP);
    defaults.setObject(std::to_string(tcp.port()), ClientSettings::kUsePort);
    client->stopUSBConnectivity();
    EXPECT_FALSE(client->isConnected()) << "the cable's login ends with its stop";
    client->connectToServer();
    ASSERT_TRUE(pumpUntil([&] { return tcp.accept(std::chrono::milliseconds(0)); }));
    ASSERT_TRUE(pumpUntil([&] { return tcp.readRecord(std::chrono::milliseconds(0)).has_value(); }));
    tcp.write("CONNECTED\x1eYES\x1eMAC\x1eWifi\x04MESSAGE\x1ehal");
    ASSERT_TRUE(handlerGot("CONNECTED\x1eYES\x1eMAC\x1eWifi"));

    clock.advance(USBFrameConnectivity::kStopCloseDelay + 0.5);
    ASSERT_TRUE(peer->waitClosed());
    bool endReported = false;  // the channel's end report was posted with its close
    pf::DispatchQueue::main()->async([&] { endReported = true; });
    ASSERT_TRUE(pumpUntil([&] { return endReported; }));
    EXPECT_TRUE(client->isConnected());
    EXPECT_EQ(delegate->connectionStatus.back(), 1);
    const auto before = handler->records.size();
    tcp.write("f\x04");
    ASSERT_TRUE(pumpUntil([&] { return handler->records.size() > before; }));
    EXPECT_EQ(handler->records.back(), "MESSAGE\x1ehalf");
}

TEST_F(USBRawPeerTest, RecordsGoOutWholeWithTheirByteLength) {
    client->sendData(std::string("CLIPBOARD\x1e" "a\0b", 13));
    const auto frame = peer->readFrame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->type, 101u);
    EXPECT_EQ(frame->tag, 0u);
    EXPECT_EQ(frame->payload, FramePeer::bigEndian(14) + std::string("CLIPBOARD\x1e" "a\0b\x04", 14));
}

TEST_F(USBRawPeerTest, WhatPassesBeforeAndAfterTheLoginReply) {
    struct Case {
        const char* name;
        std::string record;
        bool loggedIn;
        bool passed;
    };
    const std::string big = "DATA\x1e" + std::string(600, 'q') + "\x04";
    const Case cases[] = {
        {"advertise, logged in", "ADVERTISE\x1eMac\x04", true, false},
        {"advertise without a name", "ADVERTISE\x04", false, false},
        {"long record before the login", big, false, false},
        {"long record after the login", big, true, true},
        {"record before the login", "MODE\x1e" "1\x04", false, false},
        {"refusal", "CONNECTED\x1eNO\x04", true, true},
        {"empty record after the login", "", true, true},
        {"empty record before the login", "", false, false},
    };
    for (const Case& c : cases) {
        usb->preProcessData(pf::dataFromString(c.loggedIn ? "CONNECTED\x1eYES\x04" : "CONNECTED\x1eNO\x04"));
        EXPECT_EQ(usb->preProcessData(pf::dataFromString(c.record)), c.passed) << c.name;
    }
    EXPECT_FALSE(usb->isConnected()) << "a refusal clears the login";
}

// A server that takes the cable's one place and never answers the login (its pings still
// come) is let go once the login has waited its time, and the next server gets in; one that
// answers in that time, yes or no, keeps its link.
TEST_F(USBChannelTest, AServerThatNeverAnswersTheLoginLetsTheNextOneIn) {
    struct Case {
        const char* name;
        const char* reply;  // just before the time is up; none from the silent server
        bool loggedIn;
    };
    const Case cases[] = {
        {"silent", nullptr, false},
        {"accepts at the last moment", "CONNECTED\x1eYES\x1eMAC\x1eRaw\x04", true},
        {"refuses", "CONNECTED\x1eNO\x1eMAC\x1eRaw\x1eWrong password\x04", false},
    };
    const auto pongFor = [](FramePeer& peer, std::uint32_t tag) {
        for (auto frame = peer.readFrame(); frame; frame = peer.readFrame()) {
            if (frame->type == 103 && frame->tag == tag) return true;
        }
        return false;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        port = pf::test::freeLoopbackPort();
        makeClient()->connectToServer();
        ASSERT_TRUE(pumpUntil([&] { return usb->listeningPort() == port; }));
        FramePeer peer(port);
        ASSERT_TRUE(peer.valid());
        const auto login = peer.readFrame();
        ASSERT_TRUE(login && login->payload.find("CONNECT\x1e") != std::string::npos);

        clock.advance(Client::kLoginTimeout - 0.5);
        if (c.reply) peer.sendText(c.reply);
        peer.sendFrame(102, 5, "");
        ASSERT_TRUE(pongFor(peer, 5));
        clock.advance(1);
        EXPECT_EQ(client->isConnected(), c.loggedIn);
        if (c.reply) {
            EXPECT_TRUE(usb->hasConnection());
            peer.sendFrame(102, 6, "");
            EXPECT_TRUE(pongFor(peer, 6)) << "the link goes on";
        } else {
            ASSERT_FALSE(usb->hasConnection()) << "the silent server keeps the cable";
            const auto goodbye = peer.readFrame();
            ASSERT_TRUE(goodbye);
            EXPECT_NE(goodbye->payload.find("DISCONNECT"), std::string::npos);
            clock.advance(USBFrameConnectivity::kStopCloseDelay + 0.5);
            EXPECT_TRUE(peer.waitClosed());

            FramePeer next(port);
            ASSERT_TRUE(next.valid()) << "nothing listens for the next server";
            ASSERT_TRUE(next.readFrame()) << "no login";
            next.sendText("CONNECTED\x1eYES\x1eMAC\x1eNext\x04");
            EXPECT_TRUE(pumpUntil([&] { return client->isConnected(); }));
        }
        client.reset();
        usb.reset();
    }
}

// The connect the user makes with the cable included hands itself to a cable server that
// takes the connection: when that server never answers the login, or goes before it does, the
// connect goes on over Wi-Fi as with no cable at all, and does not leave the user with nothing.
TEST_F(USBChannelTest, AConnectWhoseCableNeverAnswersGoesOnOverWiFi) {
    struct Case {
        const char* name;
        bool cableEnds;  // else it stays, silent
    };
    for (const Case& c : {Case{"silent", false}, Case{"ends unanswered", true}}) {
        SCOPED_TRACE(c.name);
        port = pf::test::freeLoopbackPort();
        DesktopSim wifi;
        auto defaults = pf::UserDefaults::standardUserDefaults();
        defaults.setObject("127.0.0.1", ClientSettings::kUseIP);
        defaults.setObject(std::to_string(wifi.tcpPort()), ClientSettings::kUsePort);
        makeClient()->connectToServer();
        ASSERT_TRUE(pumpUntil([&] { return usb->listeningPort() == port; }));
        auto cable = std::make_unique<FramePeer>(port);
        ASSERT_TRUE(cable->valid());
        ASSERT_TRUE(cable->readFrame()) << "no login";
        while (pf::RunLoop::main().runOnce()) {
        }  // the listening socket the accept let go of is closed
        clock.advance(Client::kUSBTimeout + 0.5);  // the cable took the connect: no Wi-Fi yet

        if (c.cableEnds) {
            cable.reset();
            ASSERT_TRUE(pumpUntil([&] { return !usb->hasConnection(); }));
        } else {
            clock.advance(Client::kLoginTimeout);
            ASSERT_FALSE(usb->hasConnection());
        }
        EXPECT_TRUE(simReceived(wifi, {"@tcp", "CONNECT", "..."})) << "the connect ends with the cable";
        EXPECT_TRUE(pumpUntil([&] { return client->isConnected(); }));
        EXPECT_TRUE(client->isConnectedWIFI());
        client.reset();
        usb.reset();
    }
}

} // namespace
} // namespace trevlin::test
