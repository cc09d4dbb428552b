/*
 * Checks the UDP socket class against real sockets on the loopback, with socat or a second socket
 * of the same class as the other side. A recording delegate turns callbacks into lines of text,
 * and most tests queue sends or receives, run the main loop until enough lines have come and
 * compare them in order. Callbacks come from passes of the run loop, not from inside the queuing
 * call, so many tests check that nothing was reported before they wait. Time-outs are tested on a
 * manual clock. The last test moves a socket to another thread's loop, which is why the delegate
 * guards its events with a mutex.
 */
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Classes/connection/LoopUdpSocket.h"
#include "platform/dispatch/Clock.h"
#include "platform/values/Exception.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/net/SocketAddress.h"
#include "platform/net/SocketSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/RunCommand.h"
#include "tests/support/RunUntil.h"

namespace trevlin {
namespace {

using ::testing::ElementsAre;
using namespace std::chrono_literals;

// Writes every callback as one line: "sent <userData>/<tag>", "not-sent <userData>/<tag> <domain> <code>",
// "received <userData>/<tag> <bytes> from <host>", "not-received ...", "closed <userData>".
class RecordingDelegate final : public LoopUdpSocketDelegate {
public:
    // Answers for successive datagrams; true once they run out.
    std::deque<bool> answers;
    // Runs inside the receive callback, before answering.
    std::function<void(LoopUdpSocket&)> onReceive;
    // With false the socket has no report to deliver after a send, so a close-after-sending can
    // finish without waiting for one.
    bool respondsToDidSend = true;

    bool respondsToDidSendData() const override { return respondsToDidSend; }

    void onUdpSocketDidSendDataWithTag(LoopUdpSocket& sock, std::int32_t tag) override {
        add("sent " + id(sock, tag));
    }
    void onUdpSocketDidNotSendDataWithTagDueToError(LoopUdpSocket& sock, std::int32_t tag,
                                                    const pf::Error& error) override {
        add("not-sent " + id(sock, tag) + " " + describe(error));
    }
    // The answer decides the fate of the receive: true ends it, false keeps it pending for another
    // datagram with its timer still running.
    bool onUdpSocketDidReceiveDataWithTagFromHostPort(LoopUdpSocket& sock, const pf::Data& data, std::int32_t tag,
                                                      const std::string& host, std::uint16_t port) override {
        // Written before add() takes the lock, so whoever has waited for this event also sees the
        // port that belongs to it.
        lastPort = port;
        add("received " + id(sock, tag) + " " + pf::stringFromData(data) + " from " + host);
        // Runs after the event is recorded, so anything a test does here, such as queuing the next
        // receive, comes later in the list.
        if (onReceive) onReceive(sock);
        // The default is to take the datagram, so a test lists only the answers that differ:
        // {false} declines the first one and accepts those after it.
        if (answers.empty()) return true;
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }
    void onUdpSocketDidNotReceiveDataWithTagDueToError(LoopUdpSocket& sock, std::int32_t tag,
                                                       const pf::Error& error) override {
        add("not-received " + id(sock, tag) + " " + describe(error));
    }
    void onUdpSocketDidClose(LoopUdpSocket& sock) override { add("closed " + std::to_string(sock.userData())); }

    std::vector<std::string> events() const {
        // Returns a copy made under the lock, because the callbacks of a moved socket add events
        // from another thread.
        std::lock_guard lock(mutex_);
        return events_;
    }
    // Waits on the main loop until `count` events have come.
    bool waitForEvents(std::size_t count) {
        // The delegate is called from the main loop in these tests, so the wait has to run that
        // loop; sleeping on changed_ would block the very callbacks it waits for.
        return pf::test::runUntil([&] { return events().size() >= count; });
    }
    // For a delegate called on another thread: waits without running the main loop.
    bool waitForEventsOffMain(std::size_t count) {
        // Here the callbacks come from a different thread, which wakes this wait through changed_
        // after each event.
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 5s, [&] { return events_.size() >= count; });
    }

    std::uint16_t lastPort = 0;
    // The thread of the latest callback, which shows whose loop a socket is running on.
    std::thread::id lastThread;

private:
    static std::string id(LoopUdpSocket& sock, std::int32_t tag) {
        return std::to_string(sock.userData()) + "/" + std::to_string(tag);
    }
    // System errors are written by name, as in "NSPOSIXErrorDomain ECONNREFUSED", which keeps
    // expectations readable; errors of other domains keep their number.
    static std::string describe(const pf::Error& error) {
        const std::string code = error.domain() == pf::Error::kPOSIXDomain ? pf::errnoName(static_cast<int>(error.code()))
                                                                            : std::to_string(error.code());
        return error.domain() + " " + code;
    }
    void add(std::string event) {
        std::lock_guard lock(mutex_);
        // Set under the same lock as the event, so the two always belong together.
        lastThread = std::this_thread::get_id();
        events_.push_back(std::move(event));
        changed_.notify_all();
    }

    // Mutable because events() is const and still has to lock.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
};

// A loopback port that nothing uses right now, free for IPv4 and IPv6 alike.
std::uint16_t freePort() {
    // Starts over with another port when the IPv6 side of the chosen number is in use.
    for (;;) {
        const int fd4 = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        auto any4 = pf::SocketAddress::loopbackIPv4(0);
        ::bind(fd4, any4.sockaddrPointer(), any4.length());
        // Binding to port 0 made the system pick a number, and this reads back which one.
        const std::uint16_t port = pf::localAddress(fd4)->port();
        const int fd6 = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        auto any6 = pf::SocketAddress::loopbackIPv6(port);
        // Tried while the IPv4 socket still holds the number. Both are closed before returning, so
        // the caller can bind the port itself.
        const bool free6 = ::bind(fd6, any6.sockaddrPointer(), any6.length()) == 0;
        ::close(fd6);
        ::close(fd4);
        if (free6) return port;
    }
}

// socat capturing every datagram sent to 127.0.0.1:port on its output.
class SocatCapture final {
public:
    SocatCapture()
        : port_(freePort()),
          child_({"socat", "-d", "-d", "-u", "UDP-RECV:" + std::to_string(port_) + ",bind=127.0.0.1", "-"},
                 pf::test::ChildProcess::Output::Capture, pf::test::ChildProcess::Output::Capture) {
        // socat writes this notice once its socket is set up, and the doubled -d makes it print
        // messages of that level. A datagram sent earlier could find no receiver and be lost.
        if (!child_.waitForLine(pf::test::ChildProcess::Stream::Err, "starting data transfer loop", 5s)) {
            throw std::runtime_error("socat did not start");
        }
    }
    std::uint16_t port() const { return port_; }
    std::optional<std::string> nextLine() {
        // The empty pattern accepts whatever line comes next. Lines end at a newline, so tests
        // send "one\n" and expect "one".
        return child_.waitForLine(pf::test::ChildProcess::Stream::Out, "", 5s);
    }

private:
    // Declared before child_ because the command line of the child is built from it.
    std::uint16_t port_;
    pf::test::ChildProcess child_;
};

// One datagram from socat to 127.0.0.1:port, from a port of the system's choosing.
void socatSend(const std::string& text, std::uint16_t port) {
    // The text passes through a shell and printf, so it should be a plain word without spaces,
    // quotes or percent signs.
    ASSERT_EQ(pf::test::runCommand({"socat", "-u", "SYSTEM:printf " + text,
                                    "UDP-SENDTO:127.0.0.1:" + std::to_string(port)}),
              0);
}

pf::Data bytes(const std::string& text) { return pf::dataFromString(text); }

// Mixes three time-outs and two ways of writing the host to show that neither changes the order of
// sending or of the reports.
TEST(LoopUdpSocketTest, SendsReachSocatInOrderAndReportEachTagAfterTheCall) {
    SocatCapture socat;
    auto delegate = std::make_shared<RecordingDelegate>();
    auto sock = LoopUdpSocket::initWithDelegate(delegate, 1);

    // The Client's form (5 s), a time-out of 0 that the send beats, and no time-out.
    EXPECT_TRUE(sock->sendData(bytes("one\n"), "127.0.0.1", socat.port(), 5.0, 10));
    // This send is queued behind the first, and its time-out of 0 must not beat a send that can
    // complete.
    EXPECT_TRUE(sock->sendData(bytes("two\n"), "localhost", socat.port(), 0.0, 11));
    EXPECT_TRUE(sock->sendData(bytes("three\n"), "127.0.0.1", socat.port(), -1.0, 12));
    EXPECT_TRUE(delegate->events().empty()) << "nothing may start inside the queuing call";

    ASSERT_TRUE(delegate->waitForEvents(3));
    EXPECT_THAT(delegate->events(), ElementsAre("sent 1/10", "sent 1/11", "sent 1/12"));
    EXPECT_EQ(socat.nextLine(), "one");
    EXPECT_EQ(socat.nextLine(), "two");
    EXPECT_EQ(socat.nextLine(), "three");
    // The first send bound the socket to a port of the system's choosing.
    EXPECT_NE(sock->localPort(), 0);
}

// Runs the main loop's passes that have something to do; the number of them.
int settle() {
    // The limit of 100 ends the loop even if each pass leaves work for the next one, so such a
    // socket fails a count instead of hanging the test.
    int passes = 0;
    while (passes < 100 && pf::RunLoop::main().runOnce()) ++passes;
    return passes;
}

TEST(LoopUdpSocketTest, IdleSocketSendsAtOnceAndReportsOnTheNextPass) {
    SocatCapture socat;
    auto delegate = std::make_shared<RecordingDelegate>();
    auto sock = LoopUdpSocket::initWithDelegate(delegate, 1);
    // Leaves the loop with nothing to do, so the socket is idle and the passes counted below come
    // from the send alone.
    settle();

    const std::string text = "now\n";
    // Sent by address and as raw bytes, so no host name has to be looked up before the datagram
    // can go out.
    ASSERT_TRUE(sock->sendBytes({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()},
                                pf::SocketAddress::loopbackIPv4(socat.port()), 5.0, 20));
    // On the wire before the loop ran at all; the report waits for the loop.
    EXPECT_EQ(socat.nextLine(), "now");
    EXPECT_TRUE(delegate->events().empty());
    EXPECT_NE(sock->localPort(), 0);
    // One pass for the report; an empty queue asks for no further pass.
    EXPECT_EQ(settle(), 1);
    EXPECT_THAT(delegate->events(), ElementsAre("sent 1/20"));
}

// What follows a datagram sent at once keeps the order a queued datagram would give it.
TEST(LoopUdpSocketTest, SendAtOnceKeepsTheOrderOfReportsAndClosing) {
    // afterFirst runs directly after the first send with no pass of the loop between, which is
    // when the datagram is out but its report is still pending.
    struct Case {
        const char* name;
        bool respondsToDidSend;
        std::function<void(LoopUdpSocket&, std::uint16_t)> afterFirst;
        std::vector<std::string> expected;
    };
    const auto send = [](LoopUdpSocket& s, std::uint16_t port, const char* text, std::int32_t tag) {
        return s.sendData(bytes(text), pf::SocketAddress::loopbackIPv4(port), -1, tag);
    };
    // The four cases differ only in what happens to the pending report: it comes first, holds back
    // the closing, is dropped by close(), or does not exist and holds nothing back.
    const Case cases[] = {
        {"a second send queues behind the first", true,
         [&](LoopUdpSocket& s, std::uint16_t port) { EXPECT_TRUE(send(s, port, "two\n", 2)); },
         {"sent 1/1", "sent 1/2"}},
        {"close-after waits for the report", true, [](LoopUdpSocket& s, std::uint16_t) { s.closeAfterSending(); },
         {"sent 1/1", "closed 1"}},
        {"close drops the report", true, [](LoopUdpSocket& s, std::uint16_t) { s.close(); }, {"closed 1"}},
        {"a delegate without the report closes at once", false,
         [](LoopUdpSocket& s, std::uint16_t) { s.closeAfterSending(); }, {"closed 1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SocatCapture socat;
        auto delegate = std::make_shared<RecordingDelegate>();
        // Set before the socket is made, so the socket meets the delegate in its final form.
        delegate->respondsToDidSend = c.respondsToDidSend;
        auto sock = LoopUdpSocket::initWithDelegate(delegate, 1);
        ASSERT_TRUE(send(*sock, socat.port(), "one\n", 1));
        c.afterFirst(*sock, socat.port());
        EXPECT_TRUE(delegate->events().empty());
        ASSERT_TRUE(delegate->waitForEvents(c.expected.size()));
        // waitForEvents stops as soon as the count is reached; settling lets a surplus event show
        // up before the exact comparison.
        settle();
        EXPECT_EQ(delegate->events(), c.expected);
        // The datagram has left in each case, also where close() dropped its report.
        EXPECT_EQ(socat.nextLine(), "one");
    }
}

TEST(LoopUdpSocketTest, SendFailingAtOnceReportsOnALaterPassAndTheNextOneGoesOut) {
    auto delegate = std::make_shared<RecordingDelegate>();
    auto sock = LoopUdpSocket::initWithDelegate(delegate, 6);
    // Connecting matters: the system passes a port-unreachable answer back to a connected UDP
    // socket, which is how a later call learns of it.
    ASSERT_TRUE(sock->connectToAddress(pf::SocketAddress::loopbackIPv4(freePort()).data()));
    // Succeeds although nobody is there, because sending UDP only hands the datagram to the
    // system.
    ASSERT_TRUE(sock->sendData(bytes("anyone?"), -1, 1));
    ASSERT_TRUE(delegate->waitForEvents(1));
    // Nobody listens: the port-unreachable answer to the first datagram fails the second.
    ASSERT_TRUE(sock->sendData(bytes("still?"), -1, 2));
    EXPECT_EQ(delegate->events().size(), 1u) << "nothing is reported inside the queuing call";
    ASSERT_TRUE(delegate->waitForEvents(2));
    // The failed send has used up the pending error, so this one goes through and shows that a
    // failure does not block the queue.
    ASSERT_TRUE(sock->sendData(bytes("last"), -1, 3));
    ASSERT_TRUE(delegate->waitForEvents(3));
    EXPECT_THAT(delegate->events(),
                ElementsAre("sent 6/1", "not-sent 6/2 NSPOSIXErrorDomain ECONNREFUSED", "sent 6/3"));
}

TEST(LoopUdpSocketTest, RefusedSendsAnswerFalseAndReportNothing) {
    const std::uint16_t port = freePort();
    // `make` builds the socket in the state under test and `send` tries the one call that must be
    // refused.
    struct Case {
        const char* name;
        std::function<std::shared_ptr<LoopUdpSocket>(std::shared_ptr<RecordingDelegate>)> make;
        std::function<bool(LoopUdpSocket&)> send;
    };
    // userData 7 in each of the three makers, so that the closing report reads "closed 7"
    // whichever was used.
    const auto both = [](auto d) { return LoopUdpSocket::initWithDelegate(d, 7); };
    const auto v4only = [](auto d) { return LoopUdpSocket::initWithDelegate(d, 7, true, false); };
    const auto connected = [port](auto d) {
        auto sock = LoopUdpSocket::initWithDelegate(d, 7);
        EXPECT_TRUE(sock->connectToHost("127.0.0.1", port));
        return sock;
    };
    // Covers nothing to send, the wrong form of call for a connected or unconnected socket, a
    // family the socket lacks, an unusable address or host, and a socket already closing. Ten
    // bytes are fewer than the 16 of an IPv4 sockaddr_in.
    const Case cases[] = {
        {"empty data", both, [&](LoopUdpSocket& s) { return s.sendData({}, "127.0.0.1", port, -1, 1); }},
        {"empty data, connected", connected, [&](LoopUdpSocket& s) { return s.sendData({}, -1, 1); }},
        {"connected form, unconnected", both, [&](LoopUdpSocket& s) { return s.sendData(bytes("x"), -1, 1); }},
        {"host form, connected", connected,
         [&](LoopUdpSocket& s) { return s.sendData(bytes("x"), "127.0.0.1", port, -1, 1); }},
        {"address form, connected", connected,
         [&](LoopUdpSocket& s) { return s.sendData(bytes("x"), pf::SocketAddress::loopbackIPv4(port).data(), -1, 1); }},
        {"IPv6 host, IPv4 only", v4only, [&](LoopUdpSocket& s) { return s.sendData(bytes("x"), "::1", port, -1, 1); }},
        {"IPv6 address, IPv4 only", v4only,
         [&](LoopUdpSocket& s) { return s.sendData(bytes("x"), pf::SocketAddress::loopbackIPv6(port).data(), -1, 1); }},
        {"address of 10 bytes", both, [&](LoopUdpSocket& s) { return s.sendData(bytes("x"), pf::Data(10), -1, 1); }},
        {"no host", both, [&](LoopUdpSocket& s) { return s.sendData(bytes("x"), "", port, -1, 1); }},
        {"closing", both,
         [&](LoopUdpSocket& s) {
             // Puts the socket into its closing state; from then on it accepts no further sends,
             // even before it has closed.
             s.closeAfterReceiving();
             return s.sendData(bytes("x"), "127.0.0.1", port, -1, 1);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto delegate = std::make_shared<RecordingDelegate>();
        auto sock = c.make(delegate);
        EXPECT_FALSE(c.send(*sock));
        // Anything the refused send had set off would come before the close report.
        sock->close();
        ASSERT_TRUE(delegate->waitForEvents(1));
        // "closed 7" as the only event proves that the refusal was told by the return value alone.
        EXPECT_THAT(delegate->events(), ElementsAre("closed 7"));
        EXPECT_FALSE(sock->sendData(bytes("x"), "127.0.0.1", port, -1, 1)) << "closed";
    }
}

// A socket bound to 127.0.0.1 with a delegate, for datagrams from socat.
struct BoundReceiver {
    // The delegate is declared before the socket, and so exists when the socket is built with it.
    // userData 2 is the first number in the expected lines, as in "received 2/5".
    BoundReceiver() : delegate(std::make_shared<RecordingDelegate>()), sock(LoopUdpSocket::initWithDelegate(delegate, 2)) {
        // Port 0 leaves the choice to the system; tests read it back with localPort().
        EXPECT_TRUE(sock->bindToAddress("127.0.0.1", 0));
        EXPECT_FALSE(sock->isIPv6()) << "an IPv4-only bind closes the IPv6 socket";
    }
    std::shared_ptr<RecordingDelegate> delegate;
    std::shared_ptr<LoopUdpSocket> sock;
};

TEST(LoopUdpSocketTest, ReceiveRequeuedInsideTheCallbackTakesEveryDatagram) {
    BoundReceiver r;
    // The Client's way: one receive pending at all times.
    r.delegate->onReceive = [](LoopUdpSocket& sock) { sock.receiveWithTimeout(-1.0, 0); };
    // Only the first receive is queued by the test. Each callback queues the next one, so two
    // datagrams are taken with a single call here.
    r.sock->receiveWithTimeout(-1.0, 0);
    socatSend("alpha", r.sock->localPort());
    socatSend("beta", r.sock->localPort());
    ASSERT_TRUE(r.delegate->waitForEvents(2));
    EXPECT_THAT(r.delegate->events(), ElementsAre("received 2/0 alpha from 127.0.0.1", "received 2/0 beta from 127.0.0.1"));
}

TEST(LoopUdpSocketTest, OneReceiveTakesOneDatagramAndTheNextWaitsInTheSystem) {
    BoundReceiver r;
    r.sock->receiveWithTimeout(-1.0, 5);
    socatSend("first", r.sock->localPort());
    ASSERT_TRUE(r.delegate->waitForEvents(1));
    socatSend("second", r.sock->localPort());
    // Nothing takes "second" until a receive is queued; the next one finds it waiting.
    r.sock->receiveWithTimeout(-1.0, 6);
    // Tag 6 must carry the second datagram: the receive with tag 5 ended with the first one and
    // may not take another.
    ASSERT_TRUE(r.delegate->waitForEvents(2));
    EXPECT_THAT(r.delegate->events(), ElementsAre("received 2/5 first from 127.0.0.1", "received 2/6 second from 127.0.0.1"));
}

TEST(LoopUdpSocketTest, DatagramsLongerThanTheBufferAreCut) {
    BoundReceiver r;
    // Four bytes of room keep "abcd" of "abcdefgh". The rest of a datagram is lost, and the
    // receive still counts as a normal one.
    r.sock->setMaxReceiveBufferSize(4);
    r.sock->receiveWithTimeout(-1.0, 0);
    socatSend("abcdefgh", r.sock->localPort());
    ASSERT_TRUE(r.delegate->waitForEvents(1));
    EXPECT_THAT(r.delegate->events(), ElementsAre("received 2/0 abcd from 127.0.0.1"));
}

TEST(LoopUdpSocketTest, ReceiveTimeOutsRunByTheClock) {
    // Made before the socket, so the timers below run on this clock and not on real time.
    pf::ManualClock clock;
    BoundReceiver r;
    // The socket's own domain with code 5 is how a time-out is told, here in the form describe()
    // gives it.
    const std::string timedOut = std::string(kLoopUdpSocketErrorDomain) + " 5";

    // 0 fires on the next pass, without the clock moving.
    r.sock->receiveWithTimeout(0.0, 1);
    ASSERT_TRUE(r.delegate->waitForEvents(1));
    EXPECT_THAT(r.delegate->events(), ElementsAre("not-received 2/1 " + timedOut));

    // Negative never fires; the receive is still there for a datagram much later.
    r.sock->receiveWithTimeout(-1.0, 2);
    pf::RunLoop::main().runOnce();  // the receive starts
    // A million seconds pass without an event, which a timer set by mistake for the negative value
    // would not survive.
    clock.advance(1e6);
    EXPECT_EQ(r.delegate->events().size(), 1u);
    socatSend("late", r.sock->localPort());
    ASSERT_TRUE(r.delegate->waitForEvents(2));
    EXPECT_EQ(r.delegate->events()[1], "received 2/2 late from 127.0.0.1");

    // A positive time-out fires exactly when due.
    r.sock->receiveWithTimeout(2.5, 3);
    pf::RunLoop::main().runOnce();  // the pass on which the receive starts, and its timer with it
    // 2.4 of the 2.5 seconds must leave the receive pending, and the next 0.1 must end it.
    clock.advance(2.4);
    EXPECT_EQ(r.delegate->events().size(), 2u);
    clock.advance(0.1);
    ASSERT_TRUE(r.delegate->waitForEvents(3));
    EXPECT_EQ(r.delegate->events()[2], "not-received 2/3 " + timedOut);
}

TEST(LoopUdpSocketTest, AnswerNoKeepsTheReceiveAndItsTimer) {
    pf::ManualClock clock;
    BoundReceiver r;
    // One "no" and then the default "yes": the first datagram is declined, and the same receive
    // takes the second.
    r.delegate->answers = {false};
    r.sock->receiveWithTimeout(10.0, 4);
    socatSend("declined", r.sock->localPort());
    ASSERT_TRUE(r.delegate->waitForEvents(1));
    socatSend("taken", r.sock->localPort());
    // Both lines carry tag 4, as one receive was offered both datagrams.
    ASSERT_TRUE(r.delegate->waitForEvents(2));
    // Ended by the second datagram, so its timer is gone too.
    clock.advance(20.0);
    EXPECT_THAT(r.delegate->events(),
                ElementsAre("received 2/4 declined from 127.0.0.1", "received 2/4 taken from 127.0.0.1"));

    // Declined, then nothing more: the same receive times out on its first deadline.
    r.delegate->answers = {false};
    r.sock->receiveWithTimeout(10.0, 5);
    socatSend("declined", r.sock->localPort());
    ASSERT_TRUE(r.delegate->waitForEvents(3));
    // Declining did not restart the timer: 10 seconds counted from the start of the receive are
    // enough to end it.
    clock.advance(10.0);
    ASSERT_TRUE(r.delegate->waitForEvents(4));
    EXPECT_EQ(r.delegate->events()[3], "not-received 2/5 " + std::string(kLoopUdpSocketErrorDomain) + " 5");
}

TEST(LoopUdpSocketTest, SendTimeOutOfZeroLosesToACompletedSend) {
    pf::ManualClock clock;
    SocatCapture socat;
    auto delegate = std::make_shared<RecordingDelegate>();
    auto sock = LoopUdpSocket::initWithDelegate(delegate, 3);
    // With 0 the time-out is due as soon as the send starts, so it would win if the send were not
    // tried first.
    ASSERT_TRUE(sock->sendData(bytes("quick\n"), "127.0.0.1", socat.port(), 0.0, 1));
    ASSERT_TRUE(delegate->waitForEvents(1));
    clock.advance(60.0);  // a timer still alive would fire in here
    EXPECT_THAT(delegate->events(), ElementsAre("sent 3/1"));
    EXPECT_EQ(socat.nextLine(), "quick");
}

// Closing after sending lets what is queued go out but shuts the door at once: later sends and
// receives are refused while the two earlier ones finish.
TEST(LoopUdpSocketTest, CloseAfterSendingWaitsForBothSendsThenRefusesReceives) {
    SocatCapture socat;
    auto delegate = std::make_shared<RecordingDelegate>();
    auto sock = LoopUdpSocket::initWithDelegate(delegate, 4);
    ASSERT_TRUE(sock->sendData(bytes("a\n"), "127.0.0.1", socat.port(), -1, 1));
    ASSERT_TRUE(sock->sendData(bytes("b\n"), "127.0.0.1", socat.port(), -1, 2));
    sock->closeAfterSending();
    // The call only marks the socket as closing; two reports are still outstanding.
    EXPECT_FALSE(sock->isClosed());
    sock->receiveWithTimeout(0.0, 9);  // ignored: it would time out at once otherwise
    EXPECT_FALSE(sock->sendData(bytes("c\n"), "127.0.0.1", socat.port(), -1, 3));

    ASSERT_TRUE(delegate->waitForEvents(3));
    // The closing report comes last, and there is no trace of tag 9 or tag 3.
    EXPECT_THAT(delegate->events(), ElementsAre("sent 4/1", "sent 4/2", "closed 4"));
    EXPECT_TRUE(sock->isClosed());
    EXPECT_EQ(socat.nextLine(), "a");
    EXPECT_EQ(socat.nextLine(), "b");
}

TEST(LoopUdpSocketTest, CloseAfterReceivingClosesOnceTheReceiveEnds) {
    BoundReceiver r;
    r.sock->receiveWithTimeout(-1.0, 1);
    // Called while a receive is pending, so the socket stays open until that receive has had its
    // datagram.
    r.sock->closeAfterReceiving();
    socatSend("last", r.sock->localPort());
    ASSERT_TRUE(r.delegate->waitForEvents(2));
    EXPECT_THAT(r.delegate->events(), ElementsAre("received 2/1 last from 127.0.0.1", "closed 2"));
}

TEST(LoopUdpSocketTest, ConnectedSocketTalksOnlyWithItsPeer) {
    auto peerDelegate = std::make_shared<RecordingDelegate>();
    auto peer = LoopUdpSocket::initWithDelegate(peerDelegate, 8);
    ASSERT_TRUE(peer->bindToAddress("127.0.0.1", 0));

    auto delegate = std::make_shared<RecordingDelegate>();
    auto sock = LoopUdpSocket::initWithDelegate(delegate, 9);
    pf::Error error;
    // "localhost" may name both families, and connecting settles on one: the checks below find the
    // IPv4 peer and no IPv6 socket left.
    ASSERT_TRUE(sock->connectToHost("localhost", peer->localPort(), &error)) << error.localizedDescription();
    EXPECT_TRUE(sock->isConnected());
    EXPECT_TRUE(sock->isConnectedToHost("127.0.0.1", peer->localPort()));
    EXPECT_FALSE(sock->isIPv6());

    // Connected sends reach the peer, which learns our address from them.
    peer->receiveWithTimeout(-1.0, 0);
    ASSERT_TRUE(sock->sendData(bytes("hello"), 5.0, 1));
    ASSERT_TRUE(peerDelegate->waitForEvents(1));
    EXPECT_THAT(peerDelegate->events(), ElementsAre("received 8/0 hello from 127.0.0.1"));
    // The peer sees the datagram come from our local port, so that is the port it can reply to.
    EXPECT_EQ(peerDelegate->lastPort, sock->localPort());

    // A stranger's datagram is not taken; the peer's is.
    sock->receiveWithTimeout(-1.0, 2);
    // Sent before the peer's reply, so a socket that took datagrams from anyone would report
    // "stranger" first.
    socatSend("stranger", sock->localPort());
    ASSERT_TRUE(peer->sendData(bytes("reply"), "127.0.0.1", sock->localPort(), -1, 0));
    ASSERT_TRUE(delegate->waitForEvents(2));
    // The receive with tag 2 was still pending when the reply came, so the stranger's datagram did
    // not use it up.
    EXPECT_THAT(delegate->events(), ElementsAre("sent 9/1", "received 9/2 reply from 127.0.0.1"));
}

TEST(LoopUdpSocketTest, SystemErrorsReachTheDelegateAndTheQueueMovesOn) {
    auto delegate = std::make_shared<RecordingDelegate>();
    auto sock = LoopUdpSocket::initWithDelegate(delegate, 6);
    ASSERT_TRUE(sock->connectToAddress(pf::SocketAddress::loopbackIPv4(freePort()).data()));
    // Nobody listens: the port-unreachable answer to the first datagram fails what comes next.
    sock->receiveWithTimeout(-1.0, 1);
    sock->receiveWithTimeout(0.0, 2);
    ASSERT_TRUE(sock->sendData(bytes("anyone?"), -1, 1));
    ASSERT_TRUE(delegate->waitForEvents(3));
    // The error ends just the receive that met it. The second then starts and runs into its own
    // time-out of 0, which shows that the queue went on.
    EXPECT_THAT(delegate->events(),
                ElementsAre("sent 6/1", "not-received 6/1 NSPOSIXErrorDomain ECONNREFUSED",
                            "not-received 6/2 " + std::string(kLoopUdpSocketErrorDomain) + " 5"));
}

TEST(LoopUdpSocketTest, ReceivesAlternateTheFamilyTriedFirst) {
    const std::uint16_t port = freePort();
    auto delegate = std::make_shared<RecordingDelegate>();
    auto sock = LoopUdpSocket::initWithDelegate(delegate, 5);
    // The name stands for both loopback addresses, so both of the socket's families are bound to
    // the same port.
    ASSERT_TRUE(sock->bindToAddress("localhost", port));
    ASSERT_TRUE(sock->isIPv4() && sock->isIPv6());

    auto senderDelegate = std::make_shared<RecordingDelegate>();
    auto sender = LoopUdpSocket::initWithDelegate(senderDelegate, 1);
    // Sent in alternation with IPv4 first, so the expected order starting with IPv6 cannot come
    // from the order of arrival.
    for (const char* text : {"v4-a", "v6-a", "v4-b", "v6-b"}) {
        const bool v4 = std::string(text).starts_with("v4");
        ASSERT_TRUE(sender->sendData(bytes(text), v4 ? "127.0.0.1" : "::1", port, -1, 0));
    }
    ASSERT_TRUE(senderDelegate->waitForEvents(4));  // all four wait in the two sockets now

    // With datagrams waiting on both sides, each receive has a real choice, and the family it
    // tries first decides which one it gets.
    for (int tag = 1; tag <= 4; ++tag) sock->receiveWithTimeout(-1.0, tag);
    ASSERT_TRUE(delegate->waitForEvents(4));
    // IPv6 is tried first and the families take turns afterwards. Within one family the datagrams
    // keep their order, "-a" before "-b".
    EXPECT_THAT(delegate->events(), ElementsAre("received 5/1 v6-a from ::1", "received 5/2 v4-a from 127.0.0.1",
                                                "received 5/3 v6-b from ::1", "received 5/4 v4-b from 127.0.0.1"));
}

TEST(LoopUdpSocketTest, MisuseRaisesWithItsText) {
    const std::uint16_t port = freePort();
    // The last call in each `act` is the one that must raise; the calls before it only bring the
    // socket into the wrong state.
    struct Case {
        const char* reason;
        std::function<void(LoopUdpSocket&)> act;
    };
    const Case cases[] = {
        {"Cannot bind a socket more than once.",
         [](LoopUdpSocket& s) {
             s.bindToPort(0);
             s.bindToPort(0);
         }},
        {"Cannot bind after connecting. If needed, bind first, then connect.",
         [port](LoopUdpSocket& s) {
             s.connectToHost("127.0.0.1", port);
             s.bindToPort(0);
         }},
        {"Cannot connect a socket more than once.",
         [port](LoopUdpSocket& s) {
             s.connectToHost("127.0.0.1", port);
             s.connectToAddress(pf::SocketAddress::loopbackIPv4(port).data());
         }},
        {"The socket is closed.",
         [](LoopUdpSocket& s) {
             s.close();
             s.bindToPort(0);
         }},
        {"The socket is closed.",
         [port](LoopUdpSocket& s) {
             s.close();
             s.connectToHost("127.0.0.1", port);
         }},
        {"Must bind a socket before joining a multicast group.",
         [](LoopUdpSocket& s) { s.joinMulticastGroup("239.255.42.99"); }},
        {"Cannot join a multicast group if connected.",
         [port](LoopUdpSocket& s) {
             s.bindToPort(0);
             s.connectToHost("127.0.0.1", port);
             s.joinMulticastGroup("239.255.42.99");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        // A fresh socket for each case, since binding, connecting and closing cannot be undone.
        auto sock = LoopUdpSocket::init();
        try {
            c.act(*sock);
            // Reached only if the misuse went through without an exception.
            ADD_FAILURE() << "no exception";
        } catch (const pf::Exception& e) {
            EXPECT_EQ(e.name(), kLoopUdpSocketException);
            // The exact text matters, as the exceptions share one name and only the reason tells
            // them apart.
            EXPECT_EQ(e.reason(), c.reason);
        }
    }
}

TEST(LoopUdpSocketTest, BindAndConnectErrors) {
    const std::uint16_t port = freePort();
    // `act` must return false and fill in the error, which is then checked for domain, code and
    // text.
    struct Case {
        const char* name;
        std::function<std::shared_ptr<LoopUdpSocket>()> make;
        std::function<bool(LoopUdpSocket&, pf::Error*)> act;
        std::string domain;
        std::int64_t code;
        std::string description;
    };
    const std::string domain = kLoopUdpSocketErrorDomain;
    // Held without SO_REUSEADDR, so no bind can share it.
    const pf::SocketFd holder(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const auto loopback = pf::SocketAddress::loopbackIPv4(0);
    ASSERT_EQ(::bind(holder.get(), loopback.sockaddrPointer(), loopback.length()), 0);
    // The port stays occupied for as long as `holder` lives, which is to the end of the test.
    const std::uint16_t taken = pf::localAddress(holder.get())->port();
    const std::string v4Gone = "IPv4 is unavailable due to binding/connecting using IPv6 only";
    const std::string v6Gone =
        "IPv6 is unavailable due to binding/connecting using IPv4 only or is not supported on this platform";
    // These are failures of the system or of the arguments, told through the return value and the
    // error; wrong order of calls raises instead, as tested above. A bind refused by the system
    // appears as code -1, and a failed host lookup keeps the lookup's own domain and code.
    const Case cases[] = {
        {"bind IPv6 on IPv4 only", LoopUdpSocket::initIPv4,
         [&](LoopUdpSocket& s, pf::Error* e) { return s.bindToAddress("::1", port, e); }, domain, 3, v6Gone},
        {"bind IPv4 on IPv6 only", LoopUdpSocket::initIPv6,
         [&](LoopUdpSocket& s, pf::Error* e) { return s.bindToAddress("127.0.0.1", port, e); }, domain, 2, v4Gone},
        {"connect IPv6 host on IPv4 only", LoopUdpSocket::initIPv4,
         [&](LoopUdpSocket& s, pf::Error* e) { return s.connectToHost("::1", port, e); }, domain, 3, v6Gone},
        {"connect IPv4 address on IPv6 only", LoopUdpSocket::initIPv6,
         [&](LoopUdpSocket& s, pf::Error* e) {
             return s.connectToAddress(pf::SocketAddress::loopbackIPv4(port).data(), e);
         },
         domain, 2, v4Gone},
        {"address of 10 bytes", LoopUdpSocket::init,
         [&](LoopUdpSocket& s, pf::Error* e) { return s.connectToAddress(pf::Data(10), e); }, domain, 1,
         "remoteAddr parameter is not a valid address"},
        {"port in use", LoopUdpSocket::initIPv4,
         [&](LoopUdpSocket& s, pf::Error* e) { return s.bindToAddress("127.0.0.1", taken, e); }, domain, -1,
         "General CFSocket error"},
        {"no host to connect to", LoopUdpSocket::init,
         [&](LoopUdpSocket& s, pf::Error* e) { return s.connectToHost("", port, e); }, "kCFStreamErrorDomainNetDB",
         EAI_NONAME, gai_strerror(EAI_NONAME)},
        {"IPv6 group on an IPv4 interface", [] {
             auto s = LoopUdpSocket::init();
             // Bound first because joining an unbound socket raises an exception, which would hide
             // the mismatch of families this case is about.
             s->bindToPort(0);
             return s;
         },
         [&](LoopUdpSocket& s, pf::Error* e) { return s.joinMulticastGroup("ff02::1", "127.0.0.1", e); }, domain, 1,
         "Invalid group and/or address, not matching existing socket(s)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto sock = c.make();
        // A new error object for each case, so a value left by an earlier case cannot satisfy the
        // checks.
        pf::Error error;
        EXPECT_FALSE(c.act(*sock, &error));
        EXPECT_EQ(error.domain(), c.domain);
        EXPECT_EQ(error.code(), c.code);
        EXPECT_EQ(error.localizedDescription(), c.description);
    }
}

TEST(LoopUdpSocketTest, MulticastGroupOnLoopbackDeliversToTheMember) {
    const std::uint16_t port = freePort();
    auto delegate = std::make_shared<RecordingDelegate>();
    auto sock = LoopUdpSocket::initWithDelegate(delegate, 4);
    // Multicast needs a bound socket, and the sender must know the port, hence a number chosen
    // beforehand instead of 0.
    ASSERT_TRUE(sock->bindToPort(port));
    pf::Error error;
    // The interface address ties the membership to the loopback. Joining an IPv4 group also leaves
    // the socket without its IPv6 side, as the next check shows.
    ASSERT_TRUE(sock->joinMulticastGroup("239.255.42.99", "127.0.0.1", &error)) << error.localizedDescription();
    EXPECT_FALSE(sock->isIPv6());
    sock->receiveWithTimeout(-1.0, 1);
    // ip-multicast-if sends the datagram out through the loopback as well; otherwise the system's
    // routing would choose the interface, and the member might not hear it.
    ASSERT_EQ(pf::test::runCommand({"socat", "-u", "SYSTEM:printf group",
                                    "UDP-SENDTO:239.255.42.99:" + std::to_string(port) + ",ip-multicast-if=127.0.0.1"}),
              0);
    ASSERT_TRUE(delegate->waitForEvents(1));
    EXPECT_THAT(delegate->events(), ElementsAre("received 4/1 group from 127.0.0.1"));
}

TEST(LoopUdpSocketTest, CloseReportOutlivesTheOwnerButDestructionReportsNothing) {
    auto delegate = std::make_shared<RecordingDelegate>();
    auto silent = LoopUdpSocket::initWithDelegate(delegate, 1);
    // A pending receive gives the socket unfinished business, so the silence after its destruction
    // is not merely for lack of work.
    silent->receiveWithTimeout(-1.0, 0);
    silent.reset();  // destroyed without close: no report

    auto closed = LoopUdpSocket::initWithDelegate(delegate, 2);
    closed->receiveWithTimeout(-1.0, 0);
    closed->close();
    EXPECT_EQ(closed->delegate(), nullptr) << "a closed socket lets go of its delegate";
    // A weak pointer watches the socket without keeping it alive, so it tells when the last owner
    // lets go.
    std::weak_ptr<LoopUdpSocket> watch = closed;
    closed.reset();  // the pending report holds it
    ASSERT_TRUE(delegate->waitForEvents(1));
    // Only the second socket is reported: number 1 was destroyed without a close and left no line.
    EXPECT_THAT(delegate->events(), ElementsAre("closed 2"));
    // Once the report is delivered nothing may hold the socket any longer; the loop is run until
    // the last reference has gone.
    EXPECT_TRUE(pf::test::runUntil([&] { return watch.expired(); }));
}

TEST(LoopUdpSocketTest, MovedSocketWorksOnTheOtherLoopsThread) {
    // Declared first and so destroyed last, which keeps the other loop in existence while the
    // socket and delegate are in use.
    pf::RunLoopThread thread("udp-test");
    auto delegate = std::make_shared<RecordingDelegate>();
    auto sock = LoopUdpSocket::initWithDelegate(delegate, 3);
    ASSERT_TRUE(sock->bindToAddress("127.0.0.1", 0));
    // Read before the move, while the socket still belongs to this thread.
    const std::uint16_t port = sock->localPort();
    sock->receiveWithTimeout(-1.0, 1);  // queued before the move, started after it
    EXPECT_FALSE(sock->moveToRunLoop(nullptr));
    ASSERT_TRUE(sock->moveToRunLoop(&thread.loop()));

    socatSend("moved", port);
    // Waits without running the main loop, so the event can only have come through the other
    // thread's loop.
    ASSERT_TRUE(delegate->waitForEventsOffMain(1));
    EXPECT_THAT(delegate->events(), ElementsAre("received 3/1 moved from 127.0.0.1"));
    EXPECT_NE(delegate->lastThread, std::this_thread::get_id());

    // From now on the socket belongs to the other thread.
    EXPECT_THROW(sock->moveToRunLoop(&pf::RunLoop::main()), pf::Exception);
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    // Closing and dropping this reference happen on the loop that owns the socket. The posted
    // block uses locals of this test by reference, so the test must wait for it to finish.
    thread.loop().post([&] {
        sock->close();
        sock.reset();
        // `done` is set and announced under the mutex, so the waiting test cannot go on and
        // destroy the mutex and condition while this block is still notifying.
        std::lock_guard lock(m);
        done = true;
        cv.notify_all();
    });
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return done; }));
    lock.unlock();
    // The closing report is a second event after "received" and may come on a later pass than the
    // block that called close().
    ASSERT_TRUE(delegate->waitForEventsOffMain(2));
}

} // namespace
} // namespace trevlin
