// The pen bridge on loopback: found by DNS-SD (avahi-browse checks the registration on its
// own), fed by the bridge peer (pen-sim --kind kestrel-bridge) and by raw datagrams from socat.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "NWKestrelManager/NWKestrelNetServer.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/dispatch/RunLoop.h"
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

// A datagram to loopback `port` whose IPv4 and UDP headers are written here (a raw socket: the
// test network runs as root), claiming a sender that no ordinary socket can be.
void sendForged(const std::string& sourceHost, std::uint16_t sourcePort, std::uint16_t port, const pf::Data& payload) {
    const int fd = ::socket(AF_INET, SOCK_RAW, IPPROTO_RAW);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    std::vector<std::uint8_t> packet(sizeof(iphdr) + sizeof(udphdr) + payload.size(), 0);
    auto* ip = reinterpret_cast<iphdr*>(packet.data());
    ip->version = 4;
    ip->ihl = 5;
    ip->ttl = 64;
    ip->protocol = IPPROTO_UDP;
    ip->tot_len = htons(static_cast<std::uint16_t>(packet.size()));
    ASSERT_EQ(::inet_pton(AF_INET, sourceHost.c_str(), &ip->saddr), 1);
    ip->daddr = htonl(INADDR_LOOPBACK);
    auto* udp = reinterpret_cast<udphdr*>(packet.data() + sizeof(iphdr));
    udp->source = htons(sourcePort);
    udp->dest = htons(port);
    udp->len = htons(static_cast<std::uint16_t>(sizeof(udphdr) + payload.size()));
    udp->check = 0;  // none, as IPv4 allows
    std::memcpy(packet.data() + sizeof(iphdr) + sizeof(udphdr), payload.data(), payload.size());
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const ssize_t sent = ::sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    const int err = errno;
    ::close(fd);
    ASSERT_EQ(sent, static_cast<ssize_t>(packet.size())) << std::strerror(err);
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

// A sender on port 0 cannot be answered: taken as the reply address (or pinned by its connect),
// the next reply failed and closed the bridge's socket.
TEST_F(NWKestrelNetServerTest, DatagramFromPortZeroIsDropped) {
    struct Case {
        const char* what;
        std::int32_t type;
    };
    for (const Case& c : {Case{"connect", 6}, Case{"tip down", 1}}) {
        SCOPED_TRACE(c.what);
        log = std::make_shared<MessageLog>();
        server = NWKestrelNetServer::create(log);
        start("port0");
        UdpTestPeer relay;
        sendForged("127.0.0.1", 0, static_cast<std::uint16_t>(server->lastPort()), message(c.type, 1, {0xee}));
        relay.sendTo(bridgeAddress(), message(c.type, 1, {0x42}));
        ASSERT_TRUE(waitForMessages(1));
        EXPECT_EQ(log->messages.back().data[0], 0x42);
        EXPECT_EQ(QueueUdpSocket::portFromAddress(server->lastAddress()), relay.port());

        server->sendTipUp();
        EXPECT_EQ(relay.receive(), std::string("\x02\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00", 12));
        relay.sendTo(bridgeAddress(), message(5));
        ASSERT_TRUE(waitForMessages(2));
        EXPECT_EQ(log->types(), (std::vector<std::int32_t>{c.type, 5}));
    }
}

// The IPv4 descriptor of this process bound to `port`, or -1.
int ipv4SocketOnPort(unsigned port) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::atoi(entry.path().filename().c_str());
        sockaddr_in at{};
        socklen_t length = sizeof at;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length) == 0 && at.sin_family == AF_INET &&
            ntohs(at.sin_port) == port)
            return fd;
    }
    return -1;
}

// A reply the socket cannot send at all (its sending side shut down) closes it; the bridge then
// starts again on its port instead of advertising a port nobody reads.
TEST_F(NWKestrelNetServerTest, SocketClosedByAnErrorStartsAgainOnItsPort) {
    start("restart");
    const unsigned port = server->lastPort();
    UdpTestPeer first;
    first.sendTo(bridgeAddress(), message(1));
    ASSERT_TRUE(waitForMessages(1));
    const int fd = ipv4SocketOnPort(port);
    ASSERT_GE(fd, 0);
    ::shutdown(fd, SHUT_WR);  // unconnected: answers ENOTCONN, yet takes effect
    const auto registration = server->registration();
    server->sendTipUp();
    ASSERT_TRUE(pf::test::pumpUntil([&] { return server->registration() != registration; }, pf::test::kPeerWait));
    EXPECT_TRUE(server->isRunning());
    EXPECT_EQ(server->lastPort(), port);
    EXPECT_TRUE(server->registration()->isStarted());

    UdpTestPeer relay;
    relay.sendTo(bridgeAddress(), message(5));
    ASSERT_TRUE(waitForMessages(2));
    server->sendTipUp();
    EXPECT_TRUE(relay.receive());
}

// A relay that comes back from another port must be able to connect once network pen input
// was switched off and on; the app merely resigning and becoming active keeps the pin.
TEST_F(NWKestrelNetServerTest, PinnedPeerIsForgottenWhenTheServerStopsButNotWhenItPauses) {
    auto& center = pf::NotificationCenter::defaultCenter();
    struct Case {
        const char* what;
        std::function<void(NWKestrelNetServer&)> cycle;
        bool forgotten;
    };
    const Case cases[] = {
        {"resign and become active",
         [&](NWKestrelNetServer&) {
             center.post(pf::kApplicationWillResignActiveNotification);
             center.post(pf::kApplicationDidBecomeActiveNotification);
         },
         false},
        {"stop and start",
         [](NWKestrelNetServer& s) {
             s.stopServer();
             s.startServer();
         },
         true},
        {"toggle off and on",
         [](NWKestrelNetServer& s) {
             s.toggleServer();
             s.toggleServer();
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log = std::make_shared<MessageLog>();
        server = NWKestrelNetServer::create(log);
        start("forget");
        UdpTestPeer relay;
        relay.sendTo(bridgeAddress(), message(6));
        ASSERT_TRUE(waitForMessages(1));

        c.cycle(*server);
        ASSERT_TRUE(server->isRunning());
        UdpTestPeer restarted;
        restarted.sendTo(bridgeAddress(), message(6));
        if (c.forgotten) {
            ASSERT_TRUE(server->lastAddress().empty());
            settle(restarted);
            EXPECT_EQ(log->types(), (std::vector<std::int32_t>{6, 6}));
            EXPECT_EQ(QueueUdpSocket::portFromAddress(server->lastAddress()), restarted.port());
        } else {
            settle(relay);
            EXPECT_EQ(log->types(), (std::vector<std::int32_t>{6}));
            EXPECT_EQ(QueueUdpSocket::portFromAddress(server->lastAddress()), relay.port());
        }
    }
}

// This process's descriptor of the IPv4 socket bound to `port`, or -1.
int ipv4SocketOnPort(std::uint16_t port) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::atoi(entry.path().filename().c_str());
        sockaddr_storage bound{};
        socklen_t length = sizeof bound;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0 || bound.ss_family != AF_INET) continue;
        if (ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port) == port) return fd;
    }
    return -1;
}

// Datagrams the bridge read before it stopped, whose hand-over was still queued, re-pinned
// their sender: the engine saw a pen connect after network input was switched off.
TEST_F(NWKestrelNetServerTest, DatagramsReadBeforeAStopAreNotTakenAfterIt) {
    start("stale");
    const auto port = static_cast<std::uint16_t>(server->lastPort());
    const int bridgeFD = ipv4SocketOnPort(port);
    ASSERT_GE(bridgeFD, 0);
    UdpTestPeer relay;
    settle(relay);  // the bridge's replies now go to the relay
    relay.sendTo(bridgeAddress(), message(6));
    relay.sendTo(bridgeAddress(), message(1));
    // The main loop stays still until the bridge has read both: a reply queued on its socket
    // once nothing is left unread goes out after their hand-over was posted.
    const auto deadline = std::chrono::steady_clock::now() + pf::test::kPeerWait;
    for (bool drained = false; !drained;) {
        int unread = 0;
        ASSERT_EQ(::ioctl(bridgeFD, FIONREAD, &unread), 0);
        drained = unread == 0;
        server->sendTipUp();
        ASSERT_TRUE(relay.receive());
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    }
    ASSERT_TRUE(log->messages.empty());

    server->stopServer();
    pf::RunLoop::main().runOnce();
    EXPECT_TRUE(log->messages.empty());
    EXPECT_TRUE(server->lastAddress().empty());

    // Started again on its port, the bridge lets another relay connect.
    server->startServerOnPort(port);
    ASSERT_EQ(server->lastPort(), port);
    const std::size_t before = log->messages.size();
    UdpTestPeer other;
    other.sendTo(bridgeAddress(), message(6));
    ASSERT_TRUE(waitForMessages(before + 1));
    EXPECT_EQ(QueueUdpSocket::portFromAddress(server->lastAddress()), other.port());
}

bool hasLoopbackIPv6() {
    const int fd = ::socket(AF_INET6, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    const auto address = pf::SocketAddress::fromNumericHost("::1", 0);
    const bool bound = address && ::bind(fd, address->sockaddrPointer(), address->length()) == 0;
    ::close(fd);
    return bound;
}

// The service advertises one port; a relay that resolves the bridge to either family's
// address must reach it there, from the first start on.
TEST_F(NWKestrelNetServerTest, AdvertisedPortIsReachedOverBothFamilies) {
    if (!hasLoopbackIPv6()) GTEST_SKIP() << "the test network has no ::1";
    start("families");
    const auto port = static_cast<std::uint16_t>(server->lastPort());
    std::size_t expected = 0;
    for (const char* host : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(host);
        UdpTestPeer relay(host);
        relay.sendTo(*pf::SocketAddress::fromNumericHost(host, port), message(8));
        ASSERT_TRUE(waitForMessages(++expected));
        EXPECT_EQ(QueueUdpSocket::portFromAddress(server->lastAddress()), relay.port());
    }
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
