// Connecting, accepting and the errors of each state, against peer.py and socat on loopback.

#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "Classes/connection/socket/LoopSocket.h"
#include "platform/dispatch/Clock.h"
#include "platform/net/SocketAddress.h"
#include "platform/net/SocketSupport.h"
#include "platform/values/Exception.h"
#include "tests/socket/SocketTestSupport.h"
#include "tests/support/DesktopSim.h"
#include "tests/support/RunUntil.h"

namespace trevlin {
namespace {

using namespace std::chrono_literals;
using test::Peer;
using test::Recorder;

// Runs LoopSocket's connect and accept calls against real loopback peers and compares the delegate
// events, recorded as text lines, with an exact expected list. The usual path is to start a peer,
// attach a recorder as delegate, start the socket, wait for a closing event and then check events
// and state. Failures take three routes here: misuse throws, a start that cannot proceed returns
// false and fills an error, and a connection that fails later arrives through the delegate with
// its cause. The time-out cases replace waiting with a manual clock.
struct ConnectCase {
    // Where the peer listens, and also the host text expected in the connect event.
    const char* peerHost;
    const char* connectHost;
    // True takes connectToAddress with a ready-made address; false takes connectToHost with the
    // text.
    bool byAddress;
    // The family expected of the finished connection; isIPv4 must give the opposite answer.
    bool ipv6;
};

class LoopSocketConnectTest : public ::testing::TestWithParam<ConnectCase> {};

// The read and the write are queued right after the connect call returns, before any waiting, so
// the test also shows that requests made early are held until the connection is up. The peer
// speaks only after it has received the greeting, which fixes the order of the two completions.
TEST_P(LoopSocketConnectTest, ExchangesBytesThenReportsThePeersClose) {
    const ConnectCase& c = GetParam();
    // The doubled backslash hands the peer a backslash and an n, two characters, and leaves the
    // escape to its script; the write further down sends a real line feed.
    auto peer = Peer::listen(c.peerHost, {"expect:hello\\n", "send:world\\n", "close"});
    ASSERT_NE(peer->port(), 0);
    auto rec = std::make_shared<Recorder>();
    auto sock = LoopSocket::initWithDelegate(rec);
    std::uint16_t connectedPort = 0;
    bool v4 = false;
    bool v6 = false;
    // Port and family are sampled inside the connect event because the main wait ends at
    // "disconnect", when the connection they describe is already gone.
    rec->onEvent = [&](LoopSocket& s, const std::string& line) {
        // rfind with position 0 can match only at the start, so this is a prefix test that lets
        // other events pass by.
        if (line.rfind("connect ", 0) != 0) return;
        connectedPort = s.connectedPort();
        v4 = s.isIPv4();
        v6 = s.isIPv6();
    };

    pf::Error error;
    // True means only that the attempt has begun; its outcome comes later through the delegate.
    const bool started =
        c.byAddress
            ? sock->connectToAddress(pf::SocketAddress::fromNumericHost(c.connectHost, peer->port())->data(), &error)
            : sock->connectToHost(c.connectHost, peer->port(), &error);
    ASSERT_TRUE(started) << error.localizedDescription();
    sock->readDataToData(LoopSocket::LFData(), -1.0, 1);
    sock->writeData(pf::dataFromString("hello\n"), -1.0, 2);

    ASSERT_TRUE(rec->waitFor("disconnect"));
    // "wrote 2" precedes "read 1" although the read was queued first, since the peer answers after
    // it has the whole greeting. An orderly close by the peer carries no error, hence "nil".
    EXPECT_EQ(rec->events, (std::vector<std::string>{"connect " + std::string(c.peerHost), "wrote 2",
                                                     "read 1 world\n", "will-disconnect nil", "disconnect"}));
    EXPECT_EQ(connectedPort, peer->port());
    EXPECT_EQ(v4, !c.ipv6);
    EXPECT_EQ(v6, c.ipv6);
    EXPECT_TRUE(sock->isDisconnected());
    EXPECT_EQ(peer->exitStatus(), 0);
}

// Both numeric hosts go through each connect call, and "localhost" needs a lookup as well. In that
// row the peer listens on IPv4 alone, so the connection has to end up there even if the name also
// yields an IPv6 address.
INSTANTIATE_TEST_SUITE_P(Families, LoopSocketConnectTest,
                         ::testing::Values(ConnectCase{"127.0.0.1", "127.0.0.1", false, false},
                                           ConnectCase{"::1", "::1", false, true},
                                           ConnectCase{"127.0.0.1", "localhost", false, false},
                                           ConnectCase{"127.0.0.1", "127.0.0.1", true, false},
                                           ConnectCase{"::1", "::1", true, true}));

// Listening on port 0 gives both families one port; socat connects over each and sends a
// word, then closes.
TEST(LoopSocketAcceptTest, AcceptsOverBothFamiliesOnOneSystemChosenPort) {
    auto rec = std::make_shared<Recorder>();
    auto listener = LoopSocket::initWithDelegate(rec);
    ASSERT_TRUE(listener->acceptOnInterface("localhost", 0));
    // The listener asked for port 0, so the number has to be read back before a client can be
    // pointed at it.
    const std::uint16_t port = listener->localPort4();
    ASSERT_NE(port, 0);
    EXPECT_EQ(listener->localPort6(), port);
    EXPECT_EQ(listener->localHost6(), "::1");

    std::vector<std::string> peersSeen;
    rec->onEvent = [&](LoopSocket& s, const std::string& line) {
        // The newest entry is the socket just accepted. Its read is queued before its own connect
        // event, and 8 is the length of "accepted".
        if (line == "accept") rec->accepted.back()->readDataToLength(8, -1.0, 1);
        // Here s is the accepted socket rather than the listener, so the host is the client's
        // address.
        if (line.rfind("connect ", 0) == 0) peersSeen.push_back(s.connectedHost());
    };
    for (const std::string target : {"TCP4:127.0.0.1:", "TCP6:[::1]:"}) {
        // Cleared so that each pass compares just its own events; peersSeen is kept across both
        // passes.
        rec->events.clear();
        // With -u socat copies one way, from the printf command to the TCP side, and closes when
        // the command's output ends.
        pf::test::ChildProcess socat({"socat", "-u", "SYSTEM:printf accepted", target + std::to_string(port)},
                                     pf::test::ChildProcess::Output::Discard, pf::test::ChildProcess::Output::Inherit);
        ASSERT_TRUE(rec->waitFor("disconnect")) << target;
        const std::string host = target[3] == '4' ? "127.0.0.1" : "::1";
        EXPECT_EQ(rec->events, (std::vector<std::string>{"accept", "connect " + host, "read 1 accepted",
                                                         "will-disconnect nil", "disconnect"}));
        EXPECT_EQ(socat.waitForExit(10s), 0);
    }
    EXPECT_EQ(peersSeen, (std::vector<std::string>{"127.0.0.1", "::1"}));
    // Two accepted connections have come and gone, and the listener must still be open until it is
    // told to disconnect.
    EXPECT_FALSE(listener->isDisconnected());
    listener->disconnect();
    EXPECT_TRUE(listener->isDisconnected());
}

// The delegate names another thread's loop for the accepted socket: from its first call on,
// that socket lives there.
class OtherLoopDelegate final : public LoopSocketDelegate {
public:
    explicit OtherLoopDelegate(pf::RunLoop& loop) : loop_(loop) {}

    // Returns a copy taken under the lock, because callbacks on the other thread may append while
    // the test compares.
    std::vector<std::string> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // Pumps instead of blocking: the accept callback is expected on the main thread, which would
    // not get to it if the test slept here.
    bool waitFor(std::size_t count) {
        return pf::test::pumpUntil([&] { return events().size() >= count; });
    }
    // Lets go of the accepted socket on its own thread, and waits for that.
    void releaseAccepted() {
        // The posted task takes the same mutex, so its body can run only once wait_for has let go
        // of this lock. Blocking here is fine for the loop, which runs on another thread.
        std::unique_lock lock(mutex_);
        bool released = false;
        loop_.post([&] {
            std::lock_guard inner(mutex_);
            accepted_.reset();
            released = true;
            changed_.notify_all();
        });
        // The flag ends the wait, not the wake-up itself, since add signals the same condition
        // variable for ordinary events.
        changed_.wait_for(lock, 10s, [&] { return released; });
    }

    // Called for the listener, so it notes whether this is the main thread instead of going
    // through add. The stored pointer is the delegate's own share in the socket, given up later in
    // releaseAccepted.
    void onSocketDidAcceptNewSocket(LoopSocket&, const std::shared_ptr<LoopSocket>& newSocket) override {
        std::lock_guard lock(mutex_);
        accepted_ = newSocket;
        events_.push_back(std::string("accept on main ") + (pf::RunLoop::isMainThread() ? "yes" : "no"));
    }
    pf::RunLoop* onSocketWantsRunLoopForNewSocket(LoopSocket&, LoopSocket&) override { return &loop_; }
    // Returning true lets the connection go ahead.
    bool onSocketWillConnect(LoopSocket&) override {
        add("will-connect");
        return true;
    }
    // Queues the read from within the callback, so the request is made on the socket's own loop; 5
    // is the length of "hello".
    void onSocketDidConnectToHostPort(LoopSocket& sock, const std::string&, std::uint16_t) override {
        add("connect");
        sock.readDataToLength(5, -1.0, 1);
    }
    void onSocketDidReadDataWithTag(LoopSocket&, std::span<const std::uint8_t> data, std::int32_t) override {
        add("read " + std::string(data.begin(), data.end()));
    }
    void onSocketDidDisconnect(LoopSocket&) override { add("disconnect"); }

private:
    // isCurrent is asked on the thread that made the callback, so the suffix records where it ran:
    // add("connect") gives "connect on its loop" there and "connect elsewhere" on another thread.
    void add(const std::string& line) {
        std::lock_guard lock(mutex_);
        events_.push_back(line + (loop_.isCurrent() ? " on its loop" : " elsewhere"));
        changed_.notify_all();
    }

    // Held by reference, so the loop must outlive the delegate.
    pf::RunLoop& loop_;
    // Guards events_ and accepted_, which the main thread and the loop's thread both touch.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
    std::shared_ptr<LoopSocket> accepted_;
};

// The listener stays on the main thread while the accepted socket's callbacks must run on the
// second one. Each event line names its thread, so a callback on the wrong one shows up as a
// different string.
TEST(LoopSocketAcceptTest, AcceptedSocketRunsOnTheLoopTheDelegateNames) {
    // Declared first and so destroyed last, after the listener and the test's hold on the delegate
    // that refers to its loop.
    pf::RunLoopThread thread("loopsocket-test");
    auto delegate = std::make_shared<OtherLoopDelegate>(thread.loop());
    auto listener = LoopSocket::initWithDelegate(delegate);
    ASSERT_TRUE(listener->acceptOnInterface("127.0.0.1", 0));
    pf::test::ChildProcess socat({"socat", "-u", "SYSTEM:printf hello", "TCP4:127.0.0.1:" +
                                                                          std::to_string(listener->localPort())},
                                 pf::test::ChildProcess::Output::Discard, pf::test::ChildProcess::Output::Inherit);
    // Five lines make up the full run: accept, will-connect, connect, read and disconnect.
    ASSERT_TRUE(delegate->waitFor(5));
    EXPECT_EQ(delegate->events(),
              (std::vector<std::string>{"accept on main yes", "will-connect on its loop", "connect on its loop",
                                        "read hello on its loop", "disconnect on its loop"}));
    // Must come while the thread still runs its loop, because the release is a task posted to it.
    delegate->releaseAccepted();
    listener->disconnect();
}

// --- Errors of each state -----------------------------------------------------------------

std::string reasonOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const pf::Exception& e) {
        return e.name() + ": " + e.reason();
    }
    // A call that does not throw yields this text, which matches none of the expected messages, so
    // the comparison fails and shows what happened. Exceptions of other types pass through.
    return "no exception";
}

// Two preconditions are covered for both connecting and accepting: a delegate must be set, and the
// socket must be disconnected. Breaking either throws, unlike the start failures in the next test,
// which return false.
TEST(LoopSocketErrorsTest, MisuseRaisesWithoutDelegateOrWhileNotDisconnected) {
    auto lone = LoopSocket::init();
    EXPECT_EQ(reasonOf([&] { lone->connectToHost("127.0.0.1", 9); }),
              "LoopSocketException: Attempting to connect without a delegate. Set a delegate first.");
    EXPECT_EQ(reasonOf([&] { lone->acceptOnPort(0); }),
              "LoopSocketException: Attempting to accept without a delegate. Set a delegate first.");

    auto rec = std::make_shared<Recorder>();
    auto sock = LoopSocket::initWithDelegate(rec);
    // Listening is enough to count as not disconnected, so no peer is needed to provoke the second
    // pair of exceptions.
    ASSERT_TRUE(sock->acceptOnInterface("127.0.0.1", 0));
    EXPECT_EQ(reasonOf([&] { sock->connectToHost("127.0.0.1", 9); }),
              "LoopSocketException: Attempting to connect while connected or accepting connections. Disconnect first.");
    EXPECT_EQ(reasonOf([&] { sock->acceptOnPort(0); }),
              "LoopSocketException: Attempting to accept while connected or accepting connections. Disconnect first.");
    sock->disconnect();
    // The refused calls left no events behind, and closing by one's own disconnect call reports no
    // will-disconnect.
    EXPECT_EQ(rec->events, (std::vector<std::string>{"disconnect"}));
}

// A connect or accept call that fails reports only through its error: no callbacks follow.
TEST(LoopSocketErrorsTest, FailedStartsReportThroughTheErrorAlone) {
    struct Case {
        const char* name;
        // Makes the one call that should fail and passes its result through.
        std::function<bool(LoopSocket&, pf::Error*)> start;
        std::string domain;
        // 0 means the number is not compared; the unknown-interface row uses that and checks the
        // domain alone.
        std::int64_t code;
        std::string description;  // empty: not checked
    };
    const Case cases[] = {
        {"delegate cancels", [](LoopSocket& s, pf::Error* e) { return s.connectToHost("127.0.0.1", 9, e); },
         kLoopSocketErrorDomain, LoopSocketCanceledError, "Connection canceled"},
        {"delegate cancels by address",
         [](LoopSocket& s, pf::Error* e) {
             return s.connectToAddress(pf::SocketAddress::loopbackIPv4(9).data(), e);
         },
         kLoopSocketErrorDomain, LoopSocketCanceledError, "Connection canceled"},
        {"remote not an address", [](LoopSocket& s, pf::Error* e) { return s.connectToAddress(pf::Data{1, 2, 3}, e); },
         kLoopSocketErrorDomain, LoopSocketCFSocketError, "Remote address is not IPv4 or IPv6"},
        {"interface not an address",
         [](LoopSocket& s, pf::Error* e) {
             // The remote address is valid here, so the one-byte interface address is what gets
             // refused.
             return s.connectToAddress(pf::SocketAddress::loopbackIPv4(9).data(), pf::Data{1}, -1.0, e);
         },
         kLoopSocketErrorDomain, LoopSocketCFSocketError, "Interface address is not IPv4 or IPv6"},
        {"interface not ours",
         [](LoopSocket& s, pf::Error* e) {
             return s.connectToAddress(pf::SocketAddress::loopbackIPv4(9).data(),
                                       pf::SocketAddress::fromNumericHost("192.0.2.7", 0)->data(), -1.0, e);
         },
         pf::Error::kPOSIXDomain, EADDRNOTAVAIL, ""},
        {"unknown interface", [](LoopSocket& s, pf::Error* e) { return s.acceptOnInterface("no-such-host.invalid", 0, e); },
         pf::kNetDBErrorDomain, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto rec = std::make_shared<Recorder>();
        // The row's name steers the test: a name starting with "delegate cancels" makes the
        // recorder turn the connection down. Renaming such a row changes what it exercises.
        rec->acceptConnections = std::string(c.name).rfind("delegate cancels", 0) != 0;
        auto sock = LoopSocket::initWithDelegate(rec);
        pf::Error error;
        EXPECT_FALSE(c.start(*sock, &error));
        EXPECT_EQ(error.domain(), c.domain);
        if (c.code != 0) {
            EXPECT_EQ(error.code(), c.code);
        }
        if (!c.description.empty()) {
            EXPECT_EQ(error.localizedDescription(), c.description);
        }
        EXPECT_TRUE(sock->isDisconnected());
        // Holds for the cancelled rows too: the refusal is reported to the caller, and not a
        // second time to the delegate.
        EXPECT_TRUE(rec->events.empty());
    }
}

// Binds to port 0 to have the system pick a number, reads it back and lets the descriptor close.
// The socket never listens, so the number suits a connection attempt that should be refused.
std::uint16_t closedPort() {
    pf::SocketFd fd = pf::openSocket(AF_INET, SOCK_STREAM, nullptr);
    const auto any = pf::SocketAddress::loopbackIPv4(0);
    ::bind(fd.get(), any.sockaddrPointer(), any.length());
    return pf::localAddress(fd.get())->port();  // closed again when fd goes
}

TEST(LoopSocketErrorsTest, RefusedConnectionClosesWithThePosixError) {
    for (const bool byAddress : {false, true}) {
        SCOPED_TRACE(byAddress ? "by address" : "by host");
        auto rec = std::make_shared<Recorder>();
        auto sock = LoopSocket::initWithDelegate(rec);
        const std::uint16_t port = closedPort();
        // The start itself succeeds; the refusal arrives afterwards as a disconnect, so the return
        // value alone does not show that a peer was there.
        ASSERT_TRUE(byAddress ? sock->connectToAddress(pf::SocketAddress::loopbackIPv4(port).data())
                              : sock->connectToHost("127.0.0.1", port));
        ASSERT_TRUE(rec->waitFor("disconnect"));
        ASSERT_EQ(rec->events.size(), 2u);
        // Asserted before the error is dereferenced below.
        ASSERT_TRUE(rec->disconnectError);
        // By address the platform socket reports the general error with the cause beneath it.
        const pf::Error& cause = byAddress ? *rec->disconnectError->underlying() : *rec->disconnectError;
        EXPECT_EQ(cause.domain(), pf::Error::kPOSIXDomain);
        EXPECT_EQ(cause.code(), ECONNREFUSED);
    }
}

// One row sets a time-out and the moment at which the clock jumps, and says who should win, the
// timer or the connection.
struct TimeoutCase {
    const char* name;
    // Zero is a real time-out that is due at once; a negative value sets none.
    pf::TimeInterval timeout;
    // True moves the clock before the test has waited for any event, false only after the connect
    // event has been seen.
    bool advanceBeforeConnecting;
    bool expectTimeout;
};

class LoopSocketConnectTimeoutTest : public ::testing::TestWithParam<TimeoutCase> {};

TEST_P(LoopSocketConnectTimeoutTest, FiresOnlyBeforeTheConnectionCompletes) {
    const TimeoutCase& c = GetParam();
    // In place before the connect call, so the time-out is measured on this clock and not in real
    // time.
    pf::ManualClock clock;
    // The awaited byte is not sent, so the peer has no reason to end the connection while the
    // clock is moved.
    auto peer = Peer::listen("127.0.0.1", {"expect:x"});
    auto rec = std::make_shared<Recorder>();
    auto sock = LoopSocket::initWithDelegate(rec);
    ASSERT_TRUE(sock->connectToHost("127.0.0.1", peer->port(), c.timeout));
    if (c.advanceBeforeConnecting) {
        // 1000 s is far past the longest time-out used, 5 s, so a timer still armed is certain to
        // be due.
        clock.advance(1000.0);
    } else {
        ASSERT_TRUE(rec->waitFor("connect 127.0.0.1"));
        clock.advance(1000.0);
    }
    if (c.expectTimeout) {
        // Compared straight after the advance with no wait between, so the timer's callbacks must
        // have run within it.
        EXPECT_EQ(rec->events, (std::vector<std::string>{"will-disconnect LoopSocketErrorDomain 2", "disconnect"}));
        EXPECT_EQ(rec->disconnectError->localizedDescription(), "Attempt to connect to host timed out");
    } else {
        // Needed for the negative row, where the clock jumped before anything was waited for; in
        // the 5 s row the event is already there.
        ASSERT_TRUE(rec->waitFor("connect 127.0.0.1"));
        EXPECT_EQ(rec->events, (std::vector<std::string>{"connect 127.0.0.1"}));
        EXPECT_TRUE(sock->isConnected());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LoopSocketConnectTimeoutTest,
                         ::testing::Values(TimeoutCase{"ZeroFiresFirst", 0.0, true, true},
                                           TimeoutCase{"LongerOneStoppedByTheConnection", 5.0, false, false},
                                           TimeoutCase{"NegativeNever", -1.0, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace trevlin
