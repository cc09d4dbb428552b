// QueueUdpSocket on loopback against plain datagram sockets. The socket works on its own
// queue; its reports land on the main queue, where the test waits for them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>

#include "NWKestrelManager/QueueUdpSocket.h"
#include "NWKestrelManager/QueueUdpSocketInternal.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "tests/kestrel/UdpTestPeer.h"
#include "tests/support/AllDescriptorsTaken.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/RunUntil.h"
#include "tests/support/ScopedEnv.h"

using namespace std::chrono_literals;

namespace kestrel {
namespace {

using test::UdpTestPeer;

// Drives QueueUdpSocket over loopback and checks both what it reports and what really travels.
// Recorder turns delegate calls into text lines in order of arrival, and the fixture gives one to
// a socket whose delegate queue is the main queue. A test starts an operation, pumps the main
// queue until an awaited line appears, then often compares the whole list, so that order,
// duplicates and unexpected reports show too. UdpTestPeer objects play the other end. Where
// loopback would rarely produce a condition, a test replaces the send call or the clock to force
// it.
class Recorder final : public QueueUdpSocketDelegate {
public:
    // Needs no lock: the reports are appended on the main queue, and the tests read the list on
    // the thread that pumps that queue.
    std::vector<std::string> events;

    void udpSocketDidConnectToAddress(const QueueUdpSocketRef&, const pf::Data& address) override {
        events.push_back("connected " + QueueUdpSocket::hostFromAddress(address));
    }
    void udpSocketDidNotConnect(const QueueUdpSocketRef&, const pf::Error& error) override {
        events.push_back("not-connected " + error.localizedDescription());
    }
    void udpSocketDidSendDataWithTag(const QueueUdpSocketRef&, long tag) override {
        events.push_back("sent " + std::to_string(tag));
    }
    // The line holds the tag and the error's domain alone. The whole error goes to lastError,
    // which the next failed send overwrites, so a test reads code or message after waiting for the
    // failure it means.
    void udpSocketDidNotSendDataWithTagDueToError(const QueueUdpSocketRef&, long tag, const pf::Error& error) override {
        events.push_back("not-sent " + std::to_string(tag) + " " + error.domain());
        lastError = error;
    }
    void udpSocketDidReceiveDataFromAddressWithFilterContext(const QueueUdpSocketRef&, const pf::Data& data,
                                                             const pf::Data& address, const std::any& context) override {
        std::string line = "received " + pf::stringFromData(data);
        // The context is what a receive filter stored. The any_cast throws for another type, so a
        // filter used with this recorder must store a std::string, not a string literal.
        if (context.has_value()) line += " [" + std::any_cast<std::string>(context) + "]";
        events.push_back(line);
        senders.push_back(address);
    }
    void udpSocketDidCloseWithError(const QueueUdpSocketRef&, const std::optional<pf::Error>& error) override {
        // A close without an error reads "closed nil"; one caused by EBADF reads "closed
        // NSPOSIXErrorDomain 9".
        events.push_back(error ? "closed " + error->domain() + " " + std::to_string(error->code()) : "closed nil");
    }

    // Compares whole lines, so "sent 1" is found neither in "sent 10" nor in "not-sent 1
    // NSPOSIXErrorDomain".
    bool has(const std::string& line) const { return std::find(events.begin(), events.end(), line) != events.end(); }
    // Looks at lines already recorded as well as new ones, so waiting for a text that an earlier
    // step produced returns at once. A test that repeats a line must clear events or use a fresh
    // tag first. It gives up after 60 seconds.
    bool waitFor(const std::string& line) {
        return pf::test::pumpUntil([&] { return has(line); }, 60s);
    }
    // Matches from the start of the line: "sent" picks "sent 1" and leaves out "not-sent 1".
    std::vector<std::string> starting(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& e : events)
            if (e.starts_with(prefix)) out.push_back(e);
        return out;
    }
    // Grows in step with the "received" lines, one address for each datagram, in the same order.
    // Clearing events does not clear it.
    std::vector<pf::Data> senders;
    std::optional<pf::Error> lastError;
};

// GoogleTest builds a new fixture for each test, so a test starts with an unbound socket and an
// empty recorder. The fixture must hold the recorder itself, because the socket keeps its delegate
// weakly.
class QueueUdpSocketTest : public ::testing::Test {
protected:
    std::shared_ptr<Recorder> rec = std::make_shared<Recorder>();
    QueueUdpSocketRef sock = QueueUdpSocket::create(rec, pf::DispatchQueue::main());

    // Every report made so far has reached the delegate.
    void settle() {
        // The empty block returns once the socket queue has run what was queued before it, so
        // those reports are by then posted to the main queue. The marker posted next runs behind
        // them. In the other order a report could still land after the marker.
        sock->performBlock([] {});
        bool reached = false;
        pf::DispatchQueue::main()->async([&reached] { reached = true; });
        pf::test::pumpUntil([&reached] { return reached; });
    }
    // Returns the error of a bind that must fail. Should the bind succeed, the expectation fails
    // and the returned error is still the default one.
    pf::Error bindError(std::uint16_t port, const std::string& interface = "") {
        pf::Error error;
        EXPECT_FALSE(sock->bindToPort(port, interface, &error));
        return error;
    }
    // Port 0 lets the kernel pick a free port, which is returned. The IPv4 interface leaves the
    // socket without an IPv6 side, which the test of an address without a socket relies on.
    std::uint16_t bindLoopback() {
        pf::Error error;
        EXPECT_TRUE(sock->bindToPort(0, "127.0.0.1", &error)) << error.localizedDescription();
        EXPECT_TRUE(sock->beginReceiving(&error)) << error.localizedDescription();
        return sock->localPort();
    }
};

// Both families count as available before a bind narrows them. The absence of a "closed nil" line
// means something only after settle(), when a report posted by close() would have arrived.
TEST_F(QueueUdpSocketTest, FreshSocketIsClosedAndClosingItReportsNothing) {
    EXPECT_TRUE(sock->isClosed());
    EXPECT_TRUE(sock->isIPv4());
    EXPECT_TRUE(sock->isIPv6());
    EXPECT_EQ(sock->localPort(), 0);
    sock->close();
    settle();
    EXPECT_TRUE(rec->events.empty());
}

TEST_F(QueueUdpSocketTest, BindRules) {
    pf::Error error;
    ASSERT_TRUE(sock->bindToPort(0, &error)) << error.localizedDescription();
    EXPECT_FALSE(sock->isClosed());
    EXPECT_NE(sock->localPort(), 0);
    // With both families bound, localPort() answers with the IPv4 port. The IPv6 port is checked
    // on its own for being nonzero, since the two need not be equal.
    EXPECT_EQ(sock->localPort(), sock->localPort_IPv4());
    EXPECT_NE(sock->localPort_IPv6(), 0);
    EXPECT_EQ(bindError(0).localizedDescription(), "Cannot bind a socket more than once.");

    sock->close();
    settle();
    EXPECT_TRUE(rec->has("closed nil"));
    // The refusal of a second bind holds while the socket is open: after close() the same object
    // can be bound again.
    EXPECT_TRUE(sock->bindToPort(0, &error)) << error.localizedDescription();
}

TEST_F(QueueUdpSocketTest, BindRefusals) {
    // The rows break one precondition of a bind and meet the others, so the message tells which
    // check refused it.
    struct Case {
        const char* name;
        bool ipv4Enabled, ipv6Enabled, withDelegate, withDelegateQueue;
        const char* interface;
        const char* message;
    };
    const Case cases[] = {
        {"no delegate", true, true, false, true, "", "Attempting to use socket without a delegate. Set a delegate first."},
        {"no delegate queue", true, true, true, false, "",
         "Attempting to use socket without a delegate queue. Set a delegate queue first."},
        {"both disabled", false, false, true, true, "",
         "Both IPv4 and IPv6 have been disabled. Must enable at least one protocol first."},
        {"IPv4 off, IPv4 interface", false, true, true, true, "127.0.0.1",
         "IPv4 has been disabled and specified interface doesn't support IPv6."},
        {"IPv6 off, IPv6 interface", true, false, true, true, "::1",
         "IPv6 has been disabled and specified interface doesn't support IPv4."},
        {"unknown interface", true, true, true, true, "no-such-if0",
         "Unknown interface. Specify valid interface by name (e.g. \"en1\") or IP address."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new socket for each row, because the family switches set for one row would carry over
        // to the next. An empty weak_ptr stands for a missing delegate.
        auto s = QueueUdpSocket::create(c.withDelegate ? std::weak_ptr<QueueUdpSocketDelegate>(rec)
                                                       : std::weak_ptr<QueueUdpSocketDelegate>(),
                                        c.withDelegateQueue ? pf::DispatchQueue::main() : nullptr);
        s->setIPv4Enabled(c.ipv4Enabled);
        s->setIPv6Enabled(c.ipv6Enabled);
        pf::Error error;
        EXPECT_FALSE(s->bindToPort(0, c.interface, &error));
        EXPECT_EQ(error.localizedDescription(), c.message);
        // A refused bind must leave nothing half open behind it.
        EXPECT_TRUE(s->isClosed());
    }
}

TEST_F(QueueUdpSocketTest, FamilyChoiceFollowsPreferenceAndListOrder) {
    // "localhost" gives 127.0.0.1 then ::1 without a lookup; a peer on each tells which was used.
    UdpTestPeer peer4("127.0.0.1");
    // Takes the same port number as peer4: a send to a host name carries one port for whichever
    // family is chosen, so the peer that gets the text shows the choice.
    UdpTestPeer peer6("::1", peer4.port());
    enum Pref { Neutral, Prefer4, Prefer6, Only6, Only4 };
    struct Case {
        const char* name;
        Pref pref;
        bool expectIPv4;
    };
    const Case cases[] = {
        {"neutral: first in list", Neutral, true},
        {"prefer IPv4", Prefer4, true},
        {"prefer IPv6", Prefer6, false},
        {"IPv4 disabled", Only6, false},
        {"IPv6 disabled", Only4, true},
    };
    // Runs on across the cases because their sockets report to the same recorder. If tags began
    // again at 1, the first case's "sent 1" would satisfy the wait of the second.
    long tag = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = QueueUdpSocket::create(rec, pf::DispatchQueue::main());
        if (c.pref == Prefer4) s->setPreferIPv4();
        if (c.pref == Prefer6) s->setPreferIPv6();
        if (c.pref == Only6) s->setIPv4Enabled(false);
        if (c.pref == Only4) s->setIPv6Enabled(false);
        const std::string text = std::string("to ") + c.name;
        // No bind comes first: sending opens the socket by itself, and the family preferences set
        // above must be in place before that.
        s->sendData(pf::dataFromString(text), "localhost", peer4.port(), -1, ++tag);
        ASSERT_TRUE(rec->waitFor("sent " + std::to_string(tag))) << ::testing::PrintToString(rec->events);
        EXPECT_EQ((c.expectIPv4 ? peer4 : peer6).receive(), text);
    }
}

TEST_F(QueueUdpSocketTest, DeactivatedFamilyRefusesAnAddressOfIt) {
    pf::Error error;
    // Binding to an IPv6 address switches IPv4 off for this socket. The send below then finds an
    // address of the wrong family, and it fails in the choice of address, before anything could
    // reach port 9.
    ASSERT_TRUE(sock->bindToAddress(pf::SocketAddress::loopbackIPv6(0).data(), &error)) << error.localizedDescription();
    EXPECT_FALSE(sock->isIPv4());
    sock->sendData(pf::dataFromString("x"), "127.0.0.1", 9, -1, 7);
    ASSERT_TRUE(rec->waitFor("not-sent 7 QueueUdpSocketErrorDomain"));
    EXPECT_EQ(rec->lastError.value().localizedDescription(),
              "IPv4 has been deactivated due to bind/connect, and DNS lookup found no IPv6 address(es).");
}

TEST_F(QueueUdpSocketTest, AddressOfAFamilyWithoutSocketFailsOnlyThatPacket) {
    const std::uint16_t port = bindLoopback();
    UdpTestPeer peer6("::1");
    UdpTestPeer peer4;
    // The address is given ready-made, so no lookup can reject it; the socket finds it has no IPv6
    // descriptor to send from. The failure of tag 1 must not hold up tag 2 behind it.
    sock->sendData(pf::dataFromString("x"), peer6.address().data(), -1, 1);
    sock->sendData(pf::dataFromString("y"), peer4.address().data(), -1, 2);
    ASSERT_TRUE(rec->waitFor("sent 2")) << ::testing::PrintToString(rec->events);
    EXPECT_EQ(rec->events, (std::vector<std::string>{"not-sent 1 QueueUdpSocketErrorDomain", "sent 2"}));
    std::uint16_t from = 0;
    EXPECT_EQ(peer4.receive(5000, &from), "y");
    // The source port is the one bound at the start, so the packet left from the original socket
    // and not from one opened anew after the failure.
    EXPECT_EQ(from, port);
    EXPECT_FALSE(sock->isClosed());
    ASSERT_TRUE(peer4.sendTo(port, "back"));
    EXPECT_TRUE(rec->waitFor("received back"));
}

TEST_F(QueueUdpSocketTest, ThreePacketsLeaveInOrder) {
    UdpTestPeer peer;
    for (long tag : {1, 2, 3})
        sock->sendData(pf::dataFromString("packet " + std::to_string(tag)), peer.address().data(), -1, tag);
    ASSERT_TRUE(rec->waitFor("sent 3"));
    EXPECT_EQ(rec->starting("sent"), (std::vector<std::string>{"sent 1", "sent 2", "sent 3"}));
    // The reports show the order in which the socket finished the packets; reading them at the
    // peer shows that the texts went out in that order too.
    for (const char* expected : {"packet 1", "packet 2", "packet 3"}) EXPECT_EQ(peer.receive(), expected);
}

TEST_F(QueueUdpSocketTest, SendFailuresOfOnePacket) {
    UdpTestPeer peer;
    sock->sendData({}, peer.address().data(), -1, 1);  // empty: ignored without a report
    sock->sendData(pf::dataFromString("unresolvable"), "no-such-host.invalid", peer.port(), -1, 2);
    sock->sendData(pf::dataFromString("nowhere"), pf::Data(), -1, 3);
    sock->sendData(pf::dataFromString("after"), peer.address().data(), -1, 4);
    ASSERT_TRUE(rec->waitFor("sent 4"));
    // Comparing the whole list also proves that tag 1 left no line. The two failures differ in
    // domain: a failed lookup keeps the resolver's, a missing destination gets the socket's own.
    EXPECT_EQ(rec->events, (std::vector<std::string>{"not-sent 2 kCFStreamErrorDomainNetDB",
                                                     "not-sent 3 QueueUdpSocketErrorDomain", "sent 4"}));
    // Tag 3 failed last, so its error is the one lastError holds.
    EXPECT_EQ(rec->lastError.value().localizedDescription(), "You must specify destination of packet for a non-connected socket");
    EXPECT_EQ(peer.receive(), "after");
}

TEST_F(QueueUdpSocketTest, ConnectRules) {
    UdpTestPeer peer;
    UdpTestPeer stranger;
    pf::Error error;
    ASSERT_TRUE(sock->connectToAddress(peer.address().data(), &error)) << error.localizedDescription();
    ASSERT_TRUE(rec->waitFor("connected 127.0.0.1"));
    EXPECT_TRUE(sock->isConnected());
    EXPECT_EQ(sock->connectedPort(), peer.port());
    // Refused even though the address is the one already connected to.
    EXPECT_FALSE(sock->connectToAddress(peer.address().data(), &error));
    EXPECT_EQ(error.localizedDescription(), "Cannot connect a socket more than once.");
    EXPECT_FALSE(sock->bindToPort(0, &error));
    // Connecting binds the socket implicitly.
    EXPECT_EQ(error.localizedDescription(), "Cannot bind a socket more than once.");

    // A given address goes to the peer all the same; a host name is refused.
    sock->sendData(pf::dataFromString("to peer"), stranger.address().data(), -1, 1);
    sock->sendData(pf::dataFromString("by name"), "localhost", stranger.port(), -1, 2);
    // Sends are handled in order, so once tag 2 has failed, tag 1 has been dealt with as well.
    ASSERT_TRUE(rec->waitFor("not-sent 2 QueueUdpSocketErrorDomain"));
    EXPECT_EQ(rec->lastError.value().localizedDescription(), "Cannot specify destination of packet for connected socket");
    EXPECT_EQ(peer.receive(), "to peer");

    // Only the peer is heard.
    ASSERT_TRUE(sock->beginReceiving(&error));
    const std::uint16_t local = sock->localPort();
    // The stranger sends first. When the peer's later datagram has been delivered, an earlier one
    // let through would have been recorded before it, so the absence checked below is not a matter
    // of timing.
    stranger.sendTo(local, "from stranger");
    peer.sendTo(local, "from peer");
    ASSERT_TRUE(rec->waitFor("received from peer"));
    settle();
    EXPECT_FALSE(rec->has("received from stranger"));
}

TEST_F(QueueUdpSocketTest, SendBeforeConnectGoesFirst) {
    UdpTestPeer before;
    UdpTestPeer peer;
    // This send opens the socket, and the connect is queued behind it. If the connect overtook it,
    // "before" would go to the connected peer, since a connected socket ignores the address given
    // with a packet.
    sock->sendData(pf::dataFromString("before"), before.address().data(), -1, 1);
    pf::Error error;
    ASSERT_TRUE(sock->connectToHost("127.0.0.1", peer.port(), &error)) << error.localizedDescription();
    sock->sendData(pf::dataFromString("after"), -1, 2);
    ASSERT_TRUE(rec->waitFor("sent 2"));
    EXPECT_EQ(rec->events, (std::vector<std::string>{"sent 1", "connected 127.0.0.1", "sent 2"}));
    EXPECT_EQ(before.receive(), "before");
    EXPECT_EQ(peer.receive(), "after");
}

TEST_F(QueueUdpSocketTest, FilteredSendIsReportedSentButNotSent) {
    UdpTestPeer peer;
    for (bool asynchronous : {true, false}) {
        SCOPED_TRACE(asynchronous ? "asynchronous" : "synchronous");
        // Both rounds use tags 1 and 2. Without the clearing, "sent 2" from the first round would
        // end the second round's wait at once.
        rec->events.clear();
        sock->setSendFilter([](const pf::Data& data, const pf::Data&, long) { return pf::stringFromData(data) != "drop"; },
                            pf::DispatchQueue::create("test.filter"), asynchronous);
        sock->sendData(pf::dataFromString("drop"), peer.address().data(), -1, 1);
        sock->sendData(pf::dataFromString("keep"), peer.address().data(), -1, 2);
        ASSERT_TRUE(rec->waitFor("sent 2"));
        EXPECT_EQ(rec->events, (std::vector<std::string>{"sent 1", "sent 2"}));
        // Had "drop" gone out, it would be the first datagram in the peer's buffer and this read
        // would return it instead.
        EXPECT_EQ(peer.receive(), "keep");
    }
}

TEST_F(QueueUdpSocketTest, CloseAfterSending) {
    UdpTestPeer peer;
    sock->sendData(pf::dataFromString("one"), peer.address().data(), -1, 1);
    sock->sendData(pf::dataFromString("two"), peer.address().data(), -1, 2);
    // Called while the two sends may still be queued. The close must wait for both, which the
    // position of "closed nil" at the end of the list shows.
    sock->closeAfterSending();
    ASSERT_TRUE(rec->waitFor("closed nil"));
    EXPECT_EQ(rec->events, (std::vector<std::string>{"sent 1", "sent 2", "closed nil"}));

    // With nothing queued it closes at once.
    rec->events.clear();
    // Opens the socket again. Closing a socket that is not open reports nothing, so without this
    // the wait below would run out.
    ASSERT_TRUE(sock->bindToPort(0));
    sock->closeAfterSending();
    ASSERT_TRUE(rec->waitFor("closed nil"));
    EXPECT_TRUE(sock->isClosed());
}

TEST_F(QueueUdpSocketTest, ReceivingBeforeBindIsRefused) {
    pf::Error error;
    // The refusal comes back through the return value and the error argument at once, not through
    // the delegate.
    EXPECT_FALSE(sock->beginReceiving(&error));
    EXPECT_EQ(error.localizedDescription(),
              "Must bind socket before you can receive data. You can do this explicitly via bind, or implicitly via "
              "connect or by sending data.");
}

TEST_F(QueueUdpSocketTest, ContinuousReceivingDeliversABurstInOrderWithSenders) {
    UdpTestPeer peer;
    const std::uint16_t port = bindLoopback();
    for (int i = 0; i < 20; ++i) peer.sendTo(port, "d" + std::to_string(i));
    // Loopback keeps the order of one sender's datagrams, so the arrival of the last is enough to
    // wait for. The comparison below then catches gaps and swaps among the twenty.
    ASSERT_TRUE(rec->waitFor("received d19"));
    std::vector<std::string> expected;
    for (int i = 0; i < 20; ++i) expected.push_back("received d" + std::to_string(i));
    EXPECT_EQ(rec->events, expected);
    EXPECT_EQ(QueueUdpSocket::portFromAddress(rec->senders.front()), peer.port());
}

// A read of 0 bytes means an empty datagram on a UDP socket, not the end of the stream as on TCP.
// Each empty one must reach the delegate, as the line "received " with nothing after the space.
TEST_F(QueueUdpSocketTest, EmptyDatagramIsDeliveredAndNeverCloses) {
    UdpTestPeer peer;
    const std::uint16_t port = bindLoopback();
    peer.sendTo(port, "");
    peer.sendTo(port, "");
    peer.sendTo(port, "after");
    ASSERT_TRUE(rec->waitFor("received after"));
    EXPECT_EQ(rec->events, (std::vector<std::string>{"received ", "received ", "received after"}));
    EXPECT_FALSE(sock->isClosed());
}

// Which family each receive step reads, as a run of steps over (bytes waiting on IPv4, on
// IPv6). Linux reports one waiting datagram per readiness event and the socket reads it at
// once, so both counts are above 0 only in a gap the test cannot time; the rule is shown here.
TEST(QueueUdpSocketReceiveChoice, FamiliesTakeTurnsWhileBothHaveData) {
    // The bytes waiting on each family when the step begins, and the family that must be read, "4"
    // or "6".
    struct Step {
        unsigned long available4, available6;
        const char* family;
    };
    struct Case {
        const char* name;
        std::uint32_t flags;
        // Matters for the connected rows: there the descriptor that exists decides, and the byte
        // counts do not. With an IPv4 socket, (0, 5) still reads "4".
        bool hasIPv4Socket;
        std::vector<Step> steps;
    };
    // In the third row, (5, 5) reads IPv6 and leaves the turn to IPv4. The two (5, 0) steps read
    // IPv4 without using that turn up, so the next (5, 5) reads IPv4 as well. The turn is then
    // IPv6's, and (0, 5) leaves it so for the last step.
    const std::vector<Case> cases = {
        {"both waiting: IPv6 first, then turns", 0, true, {{5, 5, "6"}, {5, 5, "4"}, {5, 5, "6"}, {5, 5, "4"}}},
        {"a turn already owed to IPv4", udp::kFlipFlop, true, {{5, 5, "4"}, {5, 5, "6"}}},
        {"one family alone keeps the turn", 0, true, {{5, 5, "6"}, {5, 0, "4"}, {5, 0, "4"}, {5, 5, "4"}, {0, 5, "6"}, {5, 5, "6"}}},
        {"connected reads IPv4", udp::kConnected, true, {{0, 5, "4"}, {5, 5, "4"}}},
        {"connected over IPv6", udp::kConnected, false, {{5, 5, "6"}, {0, 5, "6"}}},
    };
    for (const auto& c : cases) {
        // Copied once for each case and carried through its steps, because the function records in
        // it whose turn is next. That is why the same input (5, 5) gives "6" and then "4"; a copy
        // made for each step would give "6" both times.
        std::uint32_t flags = c.flags;
        std::string got, want;
        for (const auto& step : c.steps) {
            got += udp::chooseIPv4ForReceive(flags, c.hasIPv4Socket, step.available4, step.available6) ? "4" : "6";
            want += step.family;
        }
        // Comparing the joined strings shows the whole run on a failure, for instance "6666"
        // against "6464".
        EXPECT_EQ(got, want) << c.name;
    }
}

TEST_F(QueueUdpSocketTest, ReceiveOnceTakesOneDatagramAtATime) {
    UdpTestPeer peer;
    pf::Error error;
    ASSERT_TRUE(sock->bindToPort(0, "127.0.0.1", &error));
    const std::uint16_t port = sock->localPort();
    peer.sendTo(port, "first");
    peer.sendTo(port, "second");
    // Both datagrams are sent before reading begins, so a socket that read on after the first
    // would find the second waiting.
    ASSERT_TRUE(sock->receiveOnce(&error));
    ASSERT_TRUE(rec->waitFor("received first"));
    // Gives a second delivery the chance to show itself before the list is compared.
    settle();
    EXPECT_EQ(rec->events, (std::vector<std::string>{"received first"}));
    ASSERT_TRUE(sock->receiveOnce(&error));
    ASSERT_TRUE(rec->waitFor("received second"));
}

TEST_F(QueueUdpSocketTest, ReceiveFilterRefusalsKeepAOneShotReading) {
    UdpTestPeer peer;
    for (bool asynchronous : {true, false}) {
        SCOPED_TRACE(asynchronous ? "asynchronous" : "synchronous");
        // Hides the fixture's recorder, so that each round starts with an empty list of its own.
        auto rec = std::make_shared<Recorder>();
        auto s = QueueUdpSocket::create(rec, pf::DispatchQueue::main());
        s->setReceiveFilter(
            [](const pf::Data& data, const pf::Data&, std::any& context) {
                // Set for refused datagrams too, but the delegate sees it only with an accepted
                // one, as the "[ctx]" after the text.
                context = std::string("ctx");
                return pf::stringFromData(data).starts_with("ok");
            },
            pf::DispatchQueue::create("test.filter"), asynchronous);
        // The second refused one is longer than the maximum: what is cut off it must not cut
        // the next one short.
        s->setMaxReceiveIPv4BufferSize(8);
        // Of the four texts, "no 2 long" has 9 bytes and exceeds the maximum of 8. Both refused
        // ones must leave the one-shot read pending; "ok 3" then uses it up and "ok 4" stays
        // unread.
        ASSERT_TRUE(s->bindToPort(0, "127.0.0.1"));
        const std::uint16_t port = s->localPort();
        for (const char* text : {"no 1", "no 2 long", "ok 3", "ok 4"}) peer.sendTo(port, text);
        ASSERT_TRUE(s->receiveOnce());
        ASSERT_TRUE(rec->waitFor("received ok 3 [ctx]"));
        // settle() drains the queue of the fixture's sock, not that of s. This empties the queue
        // of s first, so that its reports are ahead of the marker settle() posts to the main
        // queue.
        s->performBlock([] {});
        settle();
        EXPECT_EQ(rec->events, (std::vector<std::string>{"received ok 3 [ctx]"}));
        s->close();
    }
}

// What is cut off a long datagram is gone with it: the datagram queued behind it is read
// whole up to the maximum, not to what the long one's count left over.
TEST_F(QueueUdpSocketTest, LongDatagramIsCutAtTheMaximum) {
    UdpTestPeer peer;
    sock->setMaxReceiveIPv4BufferSize(8);
    ASSERT_TRUE(sock->bindToPort(0, "127.0.0.1"));
    peer.sendTo(sock->localPort(), "0123456789ab");
    // Exactly 8 bytes, the maximum. The 12 bytes before it are cut to "01234567", which leaves 4
    // of their count over; a read sized by that remainder would return "abcd" here.
    peer.sendTo(sock->localPort(), "abcdefgh");
    ASSERT_TRUE(sock->beginReceiving());
    ASSERT_TRUE(rec->waitFor("received abcdefgh"));
    EXPECT_EQ(rec->events, (std::vector<std::string>{"received 01234567", "received abcdefgh"}));
}

TEST_F(QueueUdpSocketTest, WouldBlockWaitsForWriteReadinessAndRetries) {
    UdpTestPeer peer;
    // The kernel rarely refuses a loopback datagram for lack of room: the first attempt is
    // made to meet a full socket.
    auto attempts = std::make_shared<int>(0);
    // Fails the first attempt the way a full socket would and hands later ones to the real sendto.
    // It reads the address through the pointer, so it suits packets sent to a given address. The
    // counter is shared, so the test sees the count kept inside the callable.
    sock->setSendCall([attempts](int fd, const pf::Data& bytes, const pf::SocketAddress* to) -> ssize_t {
        if ((*attempts)++ == 0) {
            errno = EAGAIN;
            return -1;
        }
        return ::sendto(fd, bytes.data(), bytes.size(), 0, to->sockaddrPointer(), to->length());
    });
    sock->sendData(pf::dataFromString("retried"), peer.address().data(), -1, 1);
    ASSERT_TRUE(rec->waitFor("sent 1"));
    EXPECT_EQ(peer.receive(), "retried");
    // One refusal and one success: the packet was tried again and did not go out twice.
    EXPECT_EQ(*attempts, 2);
}

// A packet the socket keeps refusing for lack of room ends at its time-out, and the next one
// goes out. Until then the socket retries on write readiness and reports nothing.
TEST_F(QueueUdpSocketTest, ASendThatStaysBlockedTimesOut) {
    // Time for the send time-out stands still until the test advances it, so however long the
    // retries below take, the packet cannot expire early. It is in place before the sends that
    // start the timer.
    pf::ManualClock clock;
    UdpTestPeer peer;
    // Atomic because the send call counts on the socket's queue while the test polls the value
    // from the main thread.
    auto attempts = std::make_shared<std::atomic<int>>(0);
    sock->setSendCall([attempts](int fd, const pf::Data& bytes, const pf::SocketAddress* to) -> ssize_t {
        if (pf::stringFromData(bytes) == "stuck") {
            ++*attempts;
            errno = EAGAIN;
            return -1;
        }
        return ::sendto(fd, bytes.data(), bytes.size(), 0, to->sockaddrPointer(), to->length());
    });
    sock->sendData(pf::dataFromString("stuck"), peer.address().data(), 5.0, 1);
    sock->sendData(pf::dataFromString("next"), peer.address().data(), -1, 2);
    // A second attempt proves that the socket retries after a refusal. The list must still be
    // empty then: "stuck" has not failed yet, and "next" waits behind it.
    ASSERT_TRUE(pf::test::pumpUntil([&] { return *attempts >= 2; }, 60s));
    settle();
    EXPECT_TRUE(rec->events.empty());

    // Exactly the time-out given with the first packet, so reaching the deadline is enough to
    // expire it. The second packet can go out once the first has been given up.
    clock.advance(5.0);
    ASSERT_TRUE(rec->waitFor("sent 2"));
    EXPECT_EQ(rec->events, (std::vector<std::string>{"not-sent 1 QueueUdpSocketErrorDomain", "sent 2"}));
    EXPECT_EQ(rec->lastError.value().code(), QueueUdpSocket::SendTimeoutError);
    EXPECT_EQ(rec->lastError.value().localizedDescription(), "Send operation timed out");
    EXPECT_EQ(peer.receive(), "next");
}

TEST_F(QueueUdpSocketTest, SendErrorsFailThePacketOrCloseTheSocket) {
    struct Case {
        int err;
        bool closes;
    };
    // Errors that concern one packet or the way to its destination fail that packet alone. EBADF
    // and EINVAL speak of the descriptor or the call itself, and they close the socket.
    const Case cases[] = {{EHOSTUNREACH, false}, {ENETUNREACH, false}, {ENOBUFS, false}, {ECONNREFUSED, false},
                          {EHOSTDOWN, false},    {EMSGSIZE, false},    {EPERM, false},   {EACCES, false},
                          {EBADF, true},         {EINVAL, true}};
    UdpTestPeer peer;
    for (const auto& c : cases) {
        SCOPED_TRACE(pf::errnoName(c.err));
        auto rec = std::make_shared<Recorder>();
        auto s = QueueUdpSocket::create(rec, pf::DispatchQueue::main());
        s->setSendCall([err = c.err](int fd, const pf::Data& bytes, const pf::SocketAddress* to) -> ssize_t {
            // Picks the packet by its text and not by the attempt number, so "next" goes through
            // the real sendto, also after the socket has closed and opened again.
            if (pf::stringFromData(bytes) == "refused") {
                errno = err;
                return -1;
            }
            return ::sendto(fd, bytes.data(), bytes.size(), 0, to->sockaddrPointer(), to->length());
        });
        s->sendData(pf::dataFromString("refused"), peer.address().data(), -1, 1);
        s->sendData(pf::dataFromString("next"), peer.address().data(), -1, 2);
        const std::string errnoLine = "NSPOSIXErrorDomain " + std::to_string(c.err);
        // The closing rows do not read their "next" from the shared peer. They stand last in the
        // table for that reason to hold: a row after them that does read would get the leftover
        // instead of its own packet.
        if (c.closes) {
            // The packet gets no report of its own; the next one starts the socket afresh.
            ASSERT_TRUE(rec->waitFor("sent 2"));
            EXPECT_EQ(rec->events, (std::vector<std::string>{"closed " + errnoLine, "sent 2"}));
        } else {
            ASSERT_TRUE(rec->waitFor("sent 2"));
            EXPECT_EQ(rec->events, (std::vector<std::string>{"not-sent 1 NSPOSIXErrorDomain", "sent 2"}));
            EXPECT_EQ(rec->lastError.value().code(), c.err);
            EXPECT_EQ(peer.receive(), "next");
            EXPECT_FALSE(s->isClosed());
        }
    }
}

// One datagram too long for UDP fails alone: the socket keeps its port, the send queued after
// it and the datagram waiting to be read.
TEST_F(QueueUdpSocketTest, ADatagramTooLongFailsAloneAndTheSocketStays) {
    UdpTestPeer peer;
    pf::Error error;
    ASSERT_TRUE(sock->bindToPort(0, "127.0.0.1", &error)) << error.localizedDescription();
    ASSERT_TRUE(peer.sendTo(sock->localPort(), "waiting"));  // nothing receives yet
    // UDP over IPv4 carries at most 65,507 bytes (65,535 less 20 for the IP header and 8 for the
    // UDP header), so the kernel itself refuses 70,000 with EMSGSIZE. No replaced send call is
    // needed.
    sock->sendData(pf::Data(70000, 'x'), peer.address().data(), -1, 1);
    sock->sendData(pf::dataFromString("next"), peer.address().data(), -1, 2);
    ASSERT_TRUE(rec->waitFor("sent 2"));
    ASSERT_EQ(rec->events, (std::vector<std::string>{"not-sent 1 NSPOSIXErrorDomain", "sent 2"}));
    EXPECT_EQ(rec->lastError.value().code(), EMSGSIZE);
    EXPECT_EQ(peer.receive(), "next");

    // A datagram lives in the buffer of the descriptor it arrived on. Delivering "waiting" now
    // shows that this descriptor outlived the failure; a socket closed and opened again would have
    // lost it.
    ASSERT_TRUE(sock->beginReceiving(&error)) << error.localizedDescription();
    EXPECT_TRUE(rec->waitFor("received waiting"));
}

// A connected socket whose peer was away for a moment hears of it from the ICMP refusal at its
// next read: the socket stays, and the peer back on its port is heard and answered.
TEST_F(QueueUdpSocketTest, ARefusalMetByAReadKeepsTheConnectedSocket) {
    auto peer = std::make_unique<UdpTestPeer>();
    const std::uint16_t port = peer->port();
    pf::Error error;
    ASSERT_TRUE(sock->connectToAddress(peer->address().data(), &error)) << error.localizedDescription();
    ASSERT_TRUE(rec->waitFor("connected 127.0.0.1"));
    ASSERT_TRUE(sock->beginReceiving(&error)) << error.localizedDescription();
    // Frees the port, so the next datagram sent there is answered by an ICMP refusal.
    peer.reset();
    sock->sendData(pf::dataFromString("to nobody"), -1, 1);
    // The send itself succeeds, since the refusal comes back after it and stays with the
    // descriptor as a pending error for a later call.
    ASSERT_TRUE(rec->waitFor("sent 1"));

    peer = std::make_unique<UdpTestPeer>("127.0.0.1", port);
    // A connected socket hears only the address and port it is connected to, so a peer on another
    // port would make the rest of the test meaningless.
    ASSERT_EQ(peer->port(), port);
    ASSERT_TRUE(peer->sendTo(sock->localPort(), "back"));
    // Ends on either outcome, so a socket that closed fails the test at once instead of after 60
    // seconds. The next line tells the two apart.
    ASSERT_TRUE(pf::test::pumpUntil([&] { return rec->has("received back") || !rec->starting("closed").empty(); }, 60s));
    EXPECT_EQ(rec->starting("closed"), std::vector<std::string>{});
    sock->sendData(pf::dataFromString("again"), -1, 2);
    EXPECT_EQ(peer->receive(), "again");
}

TEST_F(QueueUdpSocketTest, MulticastJoinOnLoopbackKeepsOneFamily) {
    pf::Error error;
    EXPECT_FALSE(sock->joinMulticastGroup("239.255.43.21", "127.0.0.1", &error));
    EXPECT_EQ(error.localizedDescription(), "Must bind a socket before joining a multicast group.");
    ASSERT_TRUE(sock->bindToPort(0, &error));
    // The refused join costs nothing: the socket stays bound, and the valid join after it goes
    // through.
    EXPECT_FALSE(sock->joinMulticastGroup("not-a-group", "127.0.0.1", &error));
    EXPECT_EQ(error.localizedDescription(), "Unknown group. Specify valid group IP address.");
    // The group and the interface are both IPv4 addresses, so the join settles on that family, and
    // the socket gives up its IPv6 side, which the bind above had opened.
    ASSERT_TRUE(sock->joinMulticastGroup("239.255.43.21", "127.0.0.1", &error)) << error.localizedDescription();
    EXPECT_TRUE(sock->isIPv4());
    EXPECT_FALSE(sock->isIPv6());
    EXPECT_TRUE(sock->leaveMulticastGroup("239.255.43.21", "127.0.0.1", &error)) << error.localizedDescription();
}

// Marks the process that may use up its descriptors. The test below checks that the variable is
// present, not what it holds.
constexpr const char* kNoDescriptorsChild = "TREVLIN_UDP_INTERFACE_NO_DESCRIPTORS_CHILD";

// With no descriptor left the interfaces cannot be listed: the caller hears the system's
// reason, not that the interface does not exist. The IPv6 join names its interface by the
// index it looks up in the listing: refused there, it must not join wherever the kernel picks.
TEST_F(QueueUdpSocketTest, InterfaceLookupsChildProcess) {
    // Taking up the descriptors affects the whole process, so an ordinary run skips this test and
    // leaves it to a child that runs nothing else.
    if (!std::getenv(kNoDescriptorsChild)) GTEST_SKIP() << "runs only as a child of QueueUdpSocketTest.AnInterface*";
    pf::Error error;
    // The sockets that join groups must have their descriptors before these run out. The one named
    // fresh stays unbound, since its bind is itself under test.
    ASSERT_TRUE(sock->bindToPort(0, &error)) << error.localizedDescription();
    auto fresh = QueueUdpSocket::create(rec, pf::DispatchQueue::main());
    auto ipv6 = QueueUdpSocket::create(rec, pf::DispatchQueue::main());
    ASSERT_TRUE(ipv6->bindToAddress(pf::SocketAddress::loopbackIPv6(0).data(), &error)) << error.localizedDescription();
    pf::Error bindFailure, joinFailure, join6Failure;
    // Start as true, so a result reads as a refusal only if the call returned false.
    bool bound = true, joined = true, joined6 = true;
    {
        // Holds the descriptors until the end of this block. The results are kept in variables and
        // checked after it, when the process can open files again.
        const pf::test::AllDescriptorsTaken taken;
        bound = fresh->bindToPort(0, "lo", &bindFailure);
        joined = sock->joinMulticastGroup("239.255.43.21", "lo", &joinFailure);
        joined6 = ipv6->joinMulticastGroup("ff02::1:3", "loopback", &join6Failure);
    }
    for (const auto& [what, ok, failure] : {std::tuple{"bind", bound, bindFailure}, {"join", joined, joinFailure},
                                            {"IPv6 join", joined6, join6Failure}}) {
        SCOPED_TRACE(what);
        EXPECT_FALSE(ok);
        EXPECT_EQ(failure.domain(), pf::Error::kPOSIXDomain) << failure.localizedDescription();
        // EMFILE is the process's own limit on open descriptors. An answer of "Unknown interface"
        // would blame a name that is perfectly valid.
        EXPECT_EQ(failure.code(), EMFILE);
    }
    // The same names work now, so the failures above came from the lack of descriptors and not
    // from the arguments.
    EXPECT_TRUE(fresh->bindToPort(0, "lo", &error)) << "found once descriptors are free: " << error.localizedDescription();
    EXPECT_TRUE(ipv6->joinMulticastGroup("ff02::1:3", "loopback", &error)) << error.localizedDescription();
}

TEST(QueueUdpSocketInterfaces, AnInterfaceLookupTheSystemRefusedReportsTheSystemsError) {
    // Must be set before the child starts, because the child takes its environment at that moment.
    const pf::test::ScopedEnv asChild(kNoDescriptorsChild, "1");
    // Runs this same test program again through /proc/self/exe, with a filter that picks the one
    // test meant for the child.
    pf::test::ChildProcess child({"/proc/self/exe", "--gtest_filter=QueueUdpSocketTest.InterfaceLookupsChildProcess"},
                                 pf::test::ChildProcess::Output::Capture, pf::test::ChildProcess::Output::Inherit);
    const auto output = child.readToEnd(pf::test::ChildProcess::Stream::Out, 60s);
    EXPECT_EQ(child.waitForExit(60s), std::optional<int>(0));
    ASSERT_TRUE(output);
    // Exit status 0 is not proof enough: a skipped test, or a filter that matches nothing after a
    // renaming, ends with 0 too. The OK line shows that the test ran and passed.
    EXPECT_NE(output->find("[       OK ] QueueUdpSocketTest.InterfaceLookupsChildProcess"), std::string::npos)
        << *output;
}

TEST_F(QueueUdpSocketTest, BroadcastNeedsIPv4) {
    pf::Error error;
    ASSERT_TRUE(sock->bindToAddress(pf::SocketAddress::loopbackIPv6(0).data(), &error));
    // Emptied first, so the code 0 below shows that a refusal for want of IPv4 returns false
    // without filling in an error.
    error = pf::Error();
    EXPECT_FALSE(sock->enableBroadcast(true, &error));
    EXPECT_EQ(error.code(), 0);

    auto s = QueueUdpSocket::create(rec, pf::DispatchQueue::main());
    // Works before a bind, on a socket that still has both families.
    EXPECT_TRUE(s->enableBroadcast(true, &error));
}

TEST_F(QueueUdpSocketTest, PauseHoldsDatagramsUntilReceivingBeginsAgain) {
    UdpTestPeer peer;
    const std::uint16_t port = bindLoopback();
    sock->pauseReceiving();
    peer.sendTo(port, "held");
    // Meanwhile the datagram waits in the kernel's buffer. Beginning again must deliver it, so a
    // pause must not discard what arrives during it.
    settle();
    EXPECT_TRUE(rec->events.empty());
    ASSERT_TRUE(sock->beginReceiving());
    ASSERT_TRUE(rec->waitFor("received held"));
}

TEST_F(QueueUdpSocketTest, DescriptorsAreShownOffTheSocketQueueOnly) {
    EXPECT_EQ(sock->socketFD(), -1);  // no sockets yet
    pf::Error error;
    // Binding to the IPv6 loopback address alone leaves no IPv4 descriptor, so socketFD() has to
    // fall back on the IPv6 one.
    ASSERT_TRUE(sock->bindToPort(0, "::1", &error)) << error.localizedDescription();
    EXPECT_EQ(sock->socket4FD(), -1);
    const int fd6 = sock->socket6FD();
    ASSERT_GE(fd6, 0);
    EXPECT_EQ(sock->socketFD(), fd6);
    sockaddr_in6 bound{};
    socklen_t length = sizeof bound;
    // Asks the kernel for the descriptor's port, which shows that the number handed out is really
    // this socket's descriptor.
    ASSERT_EQ(::getsockname(fd6, reinterpret_cast<sockaddr*>(&bound), &length), 0);
    EXPECT_EQ(ntohs(bound.sin6_port), sock->localPort());

    // Starts at 0, so the -1 expected below can only have come from the call made on the socket
    // queue.
    int onQueue = 0;
    sock->performBlock([&] { onQueue = sock->socketFD(); });
    EXPECT_EQ(onQueue, -1);
    sock->close();
    EXPECT_EQ(sock->socketFD(), -1);
}

TEST_F(QueueUdpSocketTest, UserDataIsKeptUntilReplaced) {
    auto held = std::make_shared<std::string>("owner's");
    const std::weak_ptr<std::string> weak = held;
    sock->setUserData(held);
    held.reset();
    // The cast must name the type that was stored, since userData() does not carry it. After
    // held.reset() the text lives on through the socket's reference alone.
    EXPECT_EQ(*std::static_pointer_cast<std::string>(sock->userData()), "owner's");
    sock->setUserData(nullptr);
    EXPECT_EQ(sock->userData(), nullptr);
    // Replacing the data lets go of the old object at once, not when the socket is destroyed.
    EXPECT_TRUE(weak.expired());
}

TEST_F(QueueUdpSocketTest, DelegateIsNotKeptAlive) {
    // An owner that is its socket's delegate goes away with its last reference.
    struct Owner final : QueueUdpSocketDelegate {
        QueueUdpSocketRef socket;
    };
    auto owner = std::make_shared<Owner>();
    // The owner holds the socket, and the socket refers back to it as its delegate. If that second
    // reference were a strong one, the two would keep each other alive and the weak pointer below
    // would not expire.
    owner->socket = QueueUdpSocket::create(owner, pf::DispatchQueue::main());
    std::weak_ptr<Owner> weak = owner;
    owner.reset();
    EXPECT_TRUE(weak.expired());
}

} // namespace
} // namespace kestrel
