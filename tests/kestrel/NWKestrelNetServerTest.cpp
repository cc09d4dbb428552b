// The pen bridge on loopback: found by DNS-SD (avahi-browse checks the registration on its
// own), fed by the bridge peer (pen-sim --kind kestrel-bridge) and by raw datagrams from socat.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "NWKestrelManager/NWKestrelNetServer.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/ui/Application.h"
#include "tests/kestrel/UdpTestPeer.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PenSim.h"
#include "tests/support/PeerWait.h"
#include "tests/support/RunUntil.h"
#include "tests/support/TempHome.h"

using namespace std::chrono_literals;

namespace kestrel {
namespace {

using pf::test::ChildProcess;
using test::UdpTestPeer;

class MessageLog final : public NWKestrelNetServerDelegate {
public:
    void netServerDidReceiveMessage(const nwkestrelbridgeMessage& message) override { messages.push_back(message); }
    void netServerDidReceiveHeader(const nwkestrelbridgeHeader& header) override { headers.push_back(header); }
    std::vector<std::int32_t> types() const {
        std::vector<std::int32_t> out;
        for (const auto& m : messages) out.push_back(m.type);
        return out;
    }
    std::vector<nwkestrelbridgeMessage> messages;
    std::vector<nwkestrelbridgeHeader> headers;
};

std::string uniqueName(const std::string& what) {
    static int counter = 0;
    return "KestrelBridge-" + what + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

pf::Data message(std::int32_t type, std::uint8_t length = 0, std::array<std::uint8_t, 4> data = {}) {
    pf::Data bytes(12, 0);
    std::memcpy(bytes.data(), &type, 4);
    bytes[4] = length;
    std::memcpy(bytes.data() + 5, data.data(), 4);
    return bytes;
}

class NWKestrelNetServerTest : public ::testing::Test {
protected:
    std::shared_ptr<MessageLog> log = std::make_shared<MessageLog>();
    std::shared_ptr<NWKestrelNetServer> server = NWKestrelNetServer::create(log);
    pf::test::TempHome home;

    void start(const std::string& what) {
        server->setServiceName(uniqueName(what));
        server->startServer();
        ASSERT_TRUE(server->isRunning());
        ASSERT_NE(server->lastPort(), 0u);
    }
    pf::SocketAddress bridgeAddress() const {
        return pf::SocketAddress::loopbackIPv4(static_cast<std::uint16_t>(server->lastPort()));
    }
    bool waitForMessages(std::size_t count) {
        return pf::test::pumpUntil([&] { return log->messages.size() >= count; }, pf::test::kPeerWait);
    }
    // Every datagram `peer` sent to the bridge before has been handed on (or dropped): a
    // header marked with a number of its own comes through behind them.
    void settle(const UdpTestPeer& peer) {
        static std::int32_t marker = 1000;
        pf::Data header(16, 0);
        std::memcpy(header.data(), &++marker, 4);
        peer.sendTo(bridgeAddress(), header);
        ASSERT_TRUE(pf::test::pumpUntil(
            [&] { return !log->headers.empty() && log->headers.back().word == marker; }, pf::test::kPeerWait));
    }
    // One datagram with exactly `bytes`, sent by socat (a sender of its own).
    void socatSend(const pf::Data& bytes) {
        const std::string file = home.path() + "/datagram";
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                     static_cast<std::streamsize>(bytes.size()));
        ChildProcess socat({"socat", "-u", "OPEN:" + file + ",rdonly",
                            "UDP4-SENDTO:127.0.0.1:" + std::to_string(server->lastPort())},
                           ChildProcess::Output::Discard, ChildProcess::Output::Inherit);
        ASSERT_EQ(socat.waitForExit(pf::test::kPeerWait), 0);
    }
};

TEST_F(NWKestrelNetServerTest, PeerFindsTheBridgeAndItsEventsReachTheDelegate) {
    start("peer");
    const std::string name = server->registration()->name();
    ASSERT_TRUE(pf::test::pumpUntil([&] { return server->registration()->registeredName() == name; }, pf::test::kPeerWait));

    // avahi-browse sees the registration with the bound port.
    ChildProcess browse({"avahi-browse", "--resolve", "--parsable", "--no-db-lookup", "_nwkestrelbridge._udp"},
                        ChildProcess::Output::Capture, ChildProcess::Output::Discard);
    const auto line = browse.waitForLine(ChildProcess::Stream::Out, "=;", pf::test::kPeerWait);
    std::optional<std::string> resolved = line;
    while (resolved && resolved->find(name) == std::string::npos)
        resolved = browse.waitForLine(ChildProcess::Stream::Out, "=;", pf::test::kPeerWait);
    ASSERT_TRUE(resolved);
    EXPECT_NE(resolved->find(";_nwkestrelbridge._udp;local;"), std::string::npos) << *resolved;
    EXPECT_NE(resolved->find(";" + std::to_string(server->lastPort()) + ";"), std::string::npos) << *resolved;

    const std::string script = home.path() + "/bridge.script";
    std::ofstream(script) << "connect\ntip down\npressure 0.5\nbutton down 1\nbutton up 1\nheader\ntip up\n"
                             "expect red 1\nexpect tip-up 0\ndisconnect\n";
    ChildProcess peer({pf::test::PenSim::programPath(), "--kind", "kestrel-bridge", "--service", name, "--script", script},
                      ChildProcess::Output::Capture, ChildProcess::Output::Inherit);
    ASSERT_TRUE(pf::test::pumpUntil([&] { return log->messages.size() >= 6; }, pf::test::kPeerWait));
    EXPECT_EQ(log->types(), (std::vector<std::int32_t>{6, 1, 5, 3, 4, 2}));
    float pressure = 0;
    std::memcpy(&pressure, log->messages[2].data.data(), 4);
    EXPECT_FLOAT_EQ(pressure, 0.5f);
    EXPECT_EQ(log->messages[3].data[0], 1);
    EXPECT_EQ(log->headers.size(), 1u);

    server->sendRed(1.0f);
    server->sendTipUp();
    ASSERT_TRUE(peer.waitForLine(ChildProcess::Stream::Out, "REPLY red 4 1", pf::test::kPeerWait));
    ASSERT_TRUE(peer.waitForLine(ChildProcess::Stream::Out, "REPLY tip-up 1 0", pf::test::kPeerWait));
    ASSERT_TRUE(waitForMessages(7));
    EXPECT_EQ(log->messages.back().type, 7);
    EXPECT_EQ(peer.waitForExit(pf::test::kPeerWait), 0);
}

TEST_F(NWKestrelNetServerTest, OnlyMessagesAndHeadersCountAndOnlyTheirSendersGetReplies) {
    start("sizes");
    UdpTestPeer relay;
    struct Case {
        std::size_t size;
        bool handed;
    };
    for (const Case& c : {Case{11, false}, Case{12, true}, Case{13, false}, Case{16, true}, Case{0, false}}) {
        SCOPED_TRACE(c.size);
        const std::size_t messages = log->messages.size();
        const std::size_t headers = log->headers.size();
        pf::Data bytes(c.size, 0);
        if (c.size >= 4) bytes[0] = 8;  // a type the engine ignores
        relay.sendTo(bridgeAddress(), bytes);
        settle(relay);  // itself one header
        EXPECT_EQ(log->messages.size() - messages + log->headers.size() - headers - 1, c.handed ? 1u : 0u);
    }

    // No peer is pinned yet; a stranger's ill-formed datagram still does not take the replies.
    socatSend(pf::Data(13, 1));
    socatSend(pf::Data(11, 1));
    settle(relay);
    server->sendRed(1.0f);
    EXPECT_EQ(relay.receive(), std::string("\x09\x00\x00\x00\x04\x00\x00\x80\x3f\x00\x00\x00", 12));
    server->sendTipUp();
    EXPECT_EQ(relay.receive(), std::string("\x02\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00", 12));
}

TEST_F(NWKestrelNetServerTest, PinnedPeerShutsOutOtherSendersUntilItDisconnects) {
    start("pinned");
    UdpTestPeer relay;
    UdpTestPeer stranger;
    relay.sendTo(bridgeAddress(), message(6));
    ASSERT_TRUE(waitForMessages(1));

    // Another host's pen input, connect and header are all ignored; the replies stay with the relay.
    for (std::int32_t type : {1, 5, 6, 7}) stranger.sendTo(bridgeAddress(), message(type));
    socatSend(message(1));
    settle(relay);
    EXPECT_EQ(log->types(), (std::vector<std::int32_t>{6}));
    server->sendBlue(0.25f);
    const auto reply = relay.receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->at(0), 11);
    EXPECT_FALSE(stranger.receive(100));

    // Once the relay disconnects, another relay may connect.
    relay.sendTo(bridgeAddress(), message(7));
    stranger.sendTo(bridgeAddress(), message(6));
    ASSERT_TRUE(waitForMessages(3));
    EXPECT_EQ(log->types(), (std::vector<std::int32_t>{6, 7, 6}));
    relay.sendTo(bridgeAddress(), message(1));
    settle(stranger);
    EXPECT_EQ(log->types().size(), 3u);
}

TEST_F(NWKestrelNetServerTest, ResigningAndBecomingActiveKeepsThePort) {
    start("resume");
    const unsigned port = server->lastPort();
    auto& center = pf::NotificationCenter::defaultCenter();
    center.post(pf::kApplicationWillResignActiveNotification);
    EXPECT_TRUE(server->isRunning());
    EXPECT_FALSE(server->registration()->isStarted());
    center.post(pf::kApplicationDidBecomeActiveNotification);
    EXPECT_TRUE(server->isRunning());
    EXPECT_EQ(server->lastPort(), port);
    EXPECT_TRUE(server->registration()->isStarted());

    UdpTestPeer relay;
    relay.sendTo(bridgeAddress(), message(6));
    ASSERT_TRUE(waitForMessages(1));
}

TEST_F(NWKestrelNetServerTest, BusyPortFallsBackToAnyPort) {
    UdpTestPeer holder("127.0.0.1");  // without address reuse: the bridge cannot share it
    pf::test::LogCapture logged;
    server->setServiceName(uniqueName("busy"));
    server->startServerOnPort(holder.port());
    EXPECT_TRUE(server->isRunning());
    EXPECT_NE(server->lastPort(), 0u);
    EXPECT_NE(server->lastPort(), holder.port());
    EXPECT_TRUE(logged.contains("Error starting server (bind to port " + std::to_string(holder.port()) + ")"));
}

TEST_F(NWKestrelNetServerTest, StopAndToggle) {
    start("toggle");
    server->stopServer();
    EXPECT_FALSE(server->isRunning());
    server->toggleServer();
    EXPECT_TRUE(server->isRunning());
    server->toggleServer();
    EXPECT_FALSE(server->isRunning());
}

TEST_F(NWKestrelNetServerTest, DelegateIsNotKeptAlive) {
    // The engine owns its server and is its delegate: dropping the engine frees both.
    struct Engine final : NWKestrelNetServerDelegate {
        void netServerDidReceiveMessage(const nwkestrelbridgeMessage&) override {}
        void netServerDidReceiveHeader(const nwkestrelbridgeHeader&) override {}
        std::shared_ptr<NWKestrelNetServer> server;
    };
    auto engine = std::make_shared<Engine>();
    engine->server = NWKestrelNetServer::create(engine);
    std::weak_ptr<NWKestrelNetServer> weakServer = engine->server;
    std::weak_ptr<Engine> weakEngine = engine;
    engine.reset();
    EXPECT_TRUE(weakEngine.expired());
    EXPECT_TRUE(weakServer.expired());
}

} // namespace
} // namespace kestrel
