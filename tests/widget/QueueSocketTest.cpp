// QueueSocket against the scripted Python peer (tests/socket/peer.py) on loopback. The socket
// works on its own queue; its delegate calls land on the main queue, where the test waits.

#include <algorithm>
#include <cmath>
#include <csignal>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/net/SocketSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/RunUntil.h"
#include "widget/socket/QueueSocket.h"
#include "tests/widget/QueueSocketTestSupport.h"

using namespace std::chrono_literals;

namespace trevlin {
namespace {

using qtest::Peer;
using qtest::Recorder;
using qtest::text;

class QueueSocketTest : public ::testing::Test {
protected:
    std::shared_ptr<Recorder> rec = std::make_shared<Recorder>();
    // The test's own, so that teardown can let the socket's end finish there (its sources'
    // cancel handlers run on it after the close is reported).
    std::shared_ptr<pf::DispatchQueue> sockQueue = pf::DispatchQueue::create("test.socket");
    // Built from the recorder and the queue above, so both must be declared before it.
    QueueSocketRef sock = QueueSocket::create(rec, pf::DispatchQueue::main(), sockQueue);
    std::unique_ptr<Peer> peer;

    // Sockets still open report their close on the main queue: let those calls run, so that
    // nothing the test made is left waiting there.
    void TearDown() override {
        // These copies keep the accepted sockets alive while they are settled and counted. They
        // also have to be dropped further down, or the sockets would never be destroyed.
        std::vector<QueueSocketRef> open = rec->accepted;
        if (sock) open.push_back(sock);
        // A socket that has already closed may still have its report on the way: it is not
        // counted below, so it is delivered here.
        for (const auto& s : open) Recorder::settle(s);
        // A socket without a delegate queue has nowhere to report to. Counting it would make the
        // wait below last until it fails.
        const auto started = std::count_if(open.begin(), open.end(), [](const auto& s) {
            return !s->isDisconnected() && s->delegateQueue();
        });
        // Each of them reports one disconnect: its own, when a close was already under way,
        // else the one for being destroyed.
        const auto mark = rec->events.size();
        // All three holders must let go, the copies, the recorder's list and the fixture's own
        // reference, because it is the loss of the last one that destroys a socket and brings its
        // report.
        open.clear();
        rec->accepted.clear();
        sock.reset();
        // Only events after the mark count. The prefix matches "disconnect nil", a close with an
        // error and "disconnect (destroyed) nil" alike, so it does not matter how each socket came
        // to its end.
        EXPECT_TRUE(pf::test::pumpUntil([&] {
            return std::count_if(rec->events.begin() + static_cast<std::ptrdiff_t>(mark), rec->events.end(),
                                 [](const std::string& e) { return e.starts_with("disconnect"); }) >= started;
        }));
        sockQueue->sync([] {});
    }

    // Connects to a peer listening on `host` that runs `steps`.
    void connect(const std::vector<std::string>& steps, const std::string& host = "127.0.0.1") {
        peer = Peer::listen(host, steps);
        ASSERT_NE(peer->port, 0);
        pf::Error error;
        // A negative time-out sets no limit, here and in the reads and writes below. The empty
        // text names no interface.
        ASSERT_TRUE(sock->connectToHost(host, peer->port, -1.0, "", &error)) << error.localizedDescription();
        ASSERT_TRUE(rec->waitFor("connect " + host));
    }
};

// ---- connecting and accepting ----

class QueueSocketFamilyTest : public QueueSocketTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(QueueSocketFamilyTest, ConnectsReadsToTerminatorAndKeepsTheRestForTheNextRead) {
    const std::string host = GetParam();
    // The backslashes are doubled so that the peer's script receives the escapes and turns them
    // into CR and LF itself.
    connect({"send:ab\\r\\ncd", "expect:ok", "close"}, host);
    EXPECT_TRUE(sock->isConnected());
    EXPECT_EQ(sock->connectedHost(), host);
    EXPECT_EQ(sock->connectedPort(), peer->port);
    sock->readDataToData(QueueSocket::CRLFData(), -1, 1);
    // Asks for whatever is there. The first read stops after "ab\r\n", and the "cd" that came with
    // it is kept by the socket and answers this one without further traffic.
    sock->readData(-1, 2);
    sock->writeData(pf::dataFromString("ok"), -1, 3);
    ASSERT_TRUE(rec->waitFor("read 2 cd"));
    EXPECT_NE(peer->line("done expect"), "");
    // Code 7 is the close by the remote side; the peer's "close" step brings it about once it has
    // its "ok".
    ASSERT_TRUE(rec->waitFor("disconnect QueueSocketErrorDomain 7"));
    // Reads and writes progress independently: only the order within each side is fixed.
    EXPECT_EQ(rec->events.size(), 5u);
    EXPECT_EQ(rec->events[0], "connect " + host);
    EXPECT_EQ(std::find(rec->events.begin(), rec->events.end(), "read 1 ab\r\n") + 1,
              std::find(rec->events.begin(), rec->events.end(), "read 2 cd"));
    EXPECT_TRUE(rec->has("wrote 3"));
    EXPECT_TRUE(sock->isDisconnected());
}

TEST_P(QueueSocketFamilyTest, AcceptsAChildThatReadsAndWrites) {
    const std::string host = GetParam();
    pf::Error error;
    ASSERT_TRUE(sock->acceptOnInterface(host, 0, &error)) << error.localizedDescription();
    // The listener was opened on port 0, so the system chose the port and the peer can learn it
    // only from localPort().
    peer = Peer::connect(host, sock->localPort(), {"send:hi", "expect:ok", "close"});
    ASSERT_TRUE(rec->waitFor("accept"));
    const QueueSocketRef child = rec->accepted.at(0);
    EXPECT_EQ(child->connectedHost(), host);
    child->readDataToLength(2, -1, 1);
    child->writeData(pf::dataFromString("ok"), -1, 2);
    ASSERT_TRUE(rec->waitFor("read 1 hi"));
    EXPECT_NE(peer->line("done close"), "");
    ASSERT_TRUE(rec->waitFor("disconnect QueueSocketErrorDomain 7"));
    EXPECT_TRUE(rec->has("wrote 2"));
    EXPECT_FALSE(sock->isDisconnected());  // the listener keeps listening
}

// Each parameterised test runs once per address, so the "::1" runs need a machine with IPv6
// loopback.
INSTANTIATE_TEST_SUITE_P(Loopback, QueueSocketFamilyTest, ::testing::Values("127.0.0.1", "::1"));

TEST_F(QueueSocketTest, AcceptingOnBothFamiliesGivesBothTheSamePort) {
    ASSERT_TRUE(sock->acceptOnInterface("localhost", 0));
    const std::uint16_t port = sock->localPort();
    auto v6 = Peer::connect("::1", port, {"send:6", "close"});
    ASSERT_TRUE(rec->waitFor("accept"));
    auto v4 = Peer::connect("127.0.0.1", port, {"send:4", "close"});
    ASSERT_TRUE(pf::test::pumpUntil([&] { return rec->accepted.size() == 2; }));
    // Both children read with the same tag, so in "read 7 6" the 7 is the tag and the 6 the byte
    // received. The waits below thus do not depend on which child is first in the list.
    for (const auto& child : rec->accepted) child->readDataToLength(1, -1, 7);
    ASSERT_TRUE(rec->waitFor("read 7 6"));
    ASSERT_TRUE(rec->waitFor("read 7 4"));
}

// A connection accepted while no delegate queue is set has no owner: it must be ended, not leaked.
TEST_F(QueueSocketTest, ClosesAnAcceptedConnectionThatNobodyCanOwn) {
    ASSERT_TRUE(sock->acceptOnInterface("127.0.0.1", 0));
    // The synchronous form has taken effect when it returns, so the connection made next is sure
    // to find no delegate queue.
    sock->synchronouslySetDelegateQueue(nullptr);
    peer = Peer::connect("127.0.0.1", sock->localPort(), {"drain"});
    // The peer answers with the byte count and the SHA-256 of what it got. A count of 0 means it
    // saw the end of the stream without a single byte, so the connection was closed and not left
    // open.
    EXPECT_EQ(peer->line("drained"), "drained 0 e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_TRUE(rec->accepted.empty());
}

struct RefusedCase {
    const char* name;
    std::function<bool(QueueSocket&, pf::Error*)> call;
    // In the table below 2 goes with an argument that cannot be used and 1 with a socket whose own
    // settings rule the call out.
    int code;
    const char* text;
};

TEST_F(QueueSocketTest, RefusesBadConnectAndAcceptCallsBeforeStarting) {
    // The data still starts as a valid IPv4 address of 16 bytes; only its length, neither 16 nor
    // 28, is wrong.
    const pf::Data twentyBytes = [] {
        pf::Data data = pf::SocketAddress::loopbackIPv4(1).data();
        data.resize(20);
        return data;
    }();
    const std::vector<RefusedCase> cases{
        {"empty host", [](QueueSocket& s, pf::Error* e) { return s.connectToHost("", 80, -1, "", e); }, 2,
         "Invalid host parameter (nil or \"\"). Should be a domain name or IP address string."},
        {"20 bytes of IPv4", [&](QueueSocket& s, pf::Error* e) { return s.connectToAddress(twentyBytes, -1, "", e); },
         2, "A valid IPv4 or IPv6 address was not given"},
        {"unknown interface",
         [](QueueSocket& s, pf::Error* e) { return s.connectToHost("127.0.0.1", 80, -1, "nosuch0", e); }, 2,
         "Unknown interface. Specify valid interface by name (e.g. \"en1\") or IP address."},
        {"IPv6 address with IPv6 off",
         [](QueueSocket& s, pf::Error* e) {
             // All cases share one socket, so the setting is put back before returning. The result
             // is kept in `ok` first, since the call has to happen while IPv6 is off.
             s.setIPv6Enabled(false);
             const bool ok = s.connectToAddress(pf::SocketAddress::loopbackIPv6(1).data(), -1, "", e);
             s.setIPv6Enabled(true);
             return ok;
         },
         2, "IPv6 has been disabled and an IPv6 address was passed."},
        {"both families off",
         [](QueueSocket& s, pf::Error* e) {
             s.setIPv4Enabled(false);
             s.setIPv6Enabled(false);
             const bool ok = s.acceptOnInterface("", 0, e);
             s.setIPv4Enabled(true);
             s.setIPv6Enabled(true);
             return ok;
         },
         1, "Both IPv4 and IPv6 have been disabled. Must enable at least one protocol first."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pf::Error error;
        EXPECT_FALSE(c.call(*sock, &error));
        EXPECT_EQ(error.domain(), QueueSocket::kErrorDomain);
        EXPECT_EQ(error.code(), c.code);
        EXPECT_EQ(error.localizedDescription(), c.text);
        // A refused call must leave the socket unstarted; that is also what lets the next case use
        // it again.
        EXPECT_TRUE(sock->isDisconnected());
    }
    // Created without a delegate or a queue, which is refused even though the address itself is
    // fine.
    auto orphan = QueueSocket::create();
    pf::Error error;
    EXPECT_FALSE(orphan->connectToHost("127.0.0.1", 80, -1, "", &error));
    EXPECT_EQ(error.localizedDescription(), "Attempting to connect without a delegate. Set a delegate first.");
    sock->disconnect();  // never started: no message
    // Lets a report that might be on its way arrive before the list is checked. Refusals are told
    // through the return value and the error, not through the delegate.
    Recorder::settle(sock);
    EXPECT_TRUE(rec->events.empty());
}

TEST_F(QueueSocketTest, ASecondConnectWhileTheFirstRunsIsRefused) {
    peer = Peer::listen("127.0.0.1", {"expect:never"});
    // There is no wait for the connection: the refusal below covers a socket still connecting and
    // one already connected, so either state gives the same answer.
    ASSERT_TRUE(sock->connectToHost("127.0.0.1", peer->port));
    pf::Error error;
    EXPECT_FALSE(sock->connectToHost("127.0.0.1", peer->port, -1, "", &error));
    EXPECT_EQ(error.code(), 1);
    EXPECT_EQ(error.localizedDescription(),
              "Attempting to connect while connected or accepting connections. Disconnect first.");
}

TEST_F(QueueSocketTest, ARefusedConnectionClosesWithTheConnectError) {
    // A port held by a socket that does not listen: refused, and never our own source port.
    pf::SocketFd held(::socket(AF_INET, SOCK_STREAM, 0));
    const auto any = pf::SocketAddress::loopbackIPv4(0);
    ASSERT_EQ(::bind(held.get(), any.sockaddrPointer(), any.length()), 0);
    const std::uint16_t port = pf::localAddress(held.get())->port();
    ASSERT_TRUE(sock->connectToHost("127.0.0.1", port));
    // The system's own error number is passed on as the code, in the POSIX domain and not in the
    // socket's own.
    ASSERT_TRUE(rec->waitFor("disconnect NSPOSIXErrorDomain " + std::to_string(ECONNREFUSED)));
    EXPECT_EQ(rec->disconnectError->userInfo().at("NSLocalizedFailureReason"), "Error in connect() function");
}

TEST_F(QueueSocketTest, AConnectThatTakesTooLongClosesWithError3) {
    pf::ManualClock clock;
    // A listener whose queue is full drops further handshakes, so the connect hangs.
    pf::SocketFd listener(::socket(AF_INET, SOCK_STREAM, 0));
    const auto loopback = pf::SocketAddress::loopbackIPv4(0);
    ASSERT_EQ(::bind(listener.get(), loopback.sockaddrPointer(), loopback.length()), 0);
    ASSERT_EQ(::listen(listener.get(), 0), 0);
    const auto target = pf::SocketAddress::loopbackIPv4(pf::localAddress(listener.get())->port());
    std::vector<pf::SocketFd> fillers;
    // Three connections are more than a backlog of 0 has room for. Their connect calls must return
    // at once, as the later ones get no answer, and the results do not matter.
    for (int i = 0; i < 3; ++i) {
        fillers.push_back(pf::openSocket(AF_INET, SOCK_STREAM, nullptr));
        ::connect(fillers.back().get(), target.sockaddrPointer(), target.length());
    }
    ASSERT_TRUE(sock->connectToAddress(target.data(), 2.0));
    clock.advance(1.9);
    // Waits for the socket queue, so that a time-out fired too early, at 1.9 s of the 2.0 s, would
    // show in the check that follows.
    sock->performBlock([] {});
    EXPECT_FALSE(sock->isDisconnected());
    clock.advance(0.1);
    ASSERT_TRUE(rec->waitFor("disconnect QueueSocketErrorDomain 3")) << ::testing::PrintToString(rec->events);
    EXPECT_EQ(rec->disconnectError->localizedDescription(), "Attempt to connect to host timed out");
    // The time-out is the whole story: no "connect" came before it and no second close after it.
    EXPECT_EQ(rec->events.size(), 1u);
}

// ---- reading ----

TEST_F(QueueSocketTest, ATerminatorSplitAcrossTwoArrivalsCompletesOneRead) {
    connect({"send:ab\\r", "wait-signal", "send:\\ncd", "expect:never"});
    sock->readDataToData(QueueSocket::CRLFData(), -1, 1);
    // The three bytes are "ab\r". The peer holds back the "\n" until it is signalled, so the
    // terminator is certain to be split; the socket must join the "\r" it already has with the
    // byte that comes next.
    ASSERT_TRUE(rec->waitFor("partial-read 1 3"));
    peer->signal();
    ASSERT_TRUE(rec->waitFor("read 1 ab\r\n"));
    // The second arrival was "\ncd". The read above ends at the "\n", and the remaining two bytes
    // must still be there for this one.
    sock->readDataToLength(2, -1, 2);
    ASSERT_TRUE(rec->waitFor("read 2 cd"));
}

TEST_F(QueueSocketTest, ALengthReadGathersPartialArrivals) {
    connect({"send:abc", "wait-signal", "send:defgh", "expect:never"});
    sock->readDataToLength(8, -1, 4);
    ASSERT_TRUE(rec->waitFor("partial-read 4 3"));
    // With 3 of the 8 bytes in and the peer waiting for its signal, the progress cannot change
    // while it is checked.
    const auto progress = sock->progressOfRead();
    EXPECT_EQ(progress.tag, 4);
    EXPECT_EQ(progress.bytesDone, 3u);
    EXPECT_DOUBLE_EQ(progress.fraction, 3.0 / 8.0);
    peer->signal();
    ASSERT_TRUE(rec->waitFor("read 4 abcdefgh"));
    // Once no read is under way there is nothing to measure, and the fraction is NaN, which is why
    // it is tested with isnan and not compared.
    EXPECT_TRUE(std::isnan(sock->progressOfRead().fraction));
}

TEST_F(QueueSocketTest, BoundedReads) {
    struct Case {
        const char* name;
        std::function<void(QueueSocket&)> read;
        std::vector<std::string> after;  // events after connecting
    };
    // The peer sends the 7 bytes "abcdefg". Four of them without CRLF use up the maximum of 4 and
    // close the socket with code 6; "c" ends at byte 3 and fits. A maximum of 5 splits the seven
    // into "abcde" and "fg".
    const std::vector<Case> cases{
        {"terminator not within the maximum",
         [](QueueSocket& s) { s.readDataToData(QueueSocket::CRLFData(), -1, 1, 4); },
         {"partial-read 1 4", "disconnect QueueSocketErrorDomain 6"}},
        {"terminator within the maximum",
         [](QueueSocket& s) { s.readDataToData(pf::dataFromString("c"), -1, 1, 4); }, {"read 1 abc"}},
        {"available bytes up to a maximum",
         [](QueueSocket& s) {
             s.readData(-1, 1, 5);
             s.readData(-1, 2);
         },
         {"read 1 abcde", "read 2 fg"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The event list is compared in full below, so each case needs an empty one.
        rec = std::make_shared<Recorder>();
        sock = QueueSocket::create(rec, pf::DispatchQueue::main());
        connect({"send:abcdefg", "expect:never"});
        c.read(*sock);
        ASSERT_TRUE(rec->waitFor(c.after.back()));
        std::vector<std::string> expected{"connect 127.0.0.1"};
        expected.insert(expected.end(), c.after.begin(), c.after.end());
        EXPECT_EQ(rec->events, expected);
        // Only the case that runs into the maximum closes its socket; the others leave no error to
        // look at.
        if (rec->disconnectError) {
            EXPECT_EQ(rec->disconnectError->localizedDescription(), "Read operation reached set maximum length");
        }
    }
}

TEST_F(QueueSocketTest, EndOfFileLetsQueuedReadsTakeWhatArrivedFirst) {
    connect({"send:abcd", "close"});
    // Data and end of stream are both sent before the first read is queued, so the socket has to
    // hand out the four bytes before it acts on the close.
    EXPECT_NE(peer->line("done close"), "");
    sock->readDataToLength(2, -1, 1);
    sock->readDataToLength(2, -1, 2);
    // The first two reads use up "abcd". This one finds nothing left, so it gets no report of its
    // own and the socket closes with code 7.
    sock->readDataToLength(2, -1, 3);
    ASSERT_TRUE(rec->waitFor("disconnect QueueSocketErrorDomain 7"));
    EXPECT_EQ(rec->events, (std::vector<std::string>{"connect 127.0.0.1", "read 1 ab", "read 2 cd",
                                                     "disconnect QueueSocketErrorDomain 7"}));
    EXPECT_EQ(rec->disconnectError->localizedDescription(), "Socket closed by remote peer");
}

TEST_F(QueueSocketTest, AHalfDuplexSocketKeepsWritingAfterThePeersEnd) {
    // With this off, the peer's end closes only the reading side and is reported as "read-closed"
    // instead of a disconnect.
    sock->setAutoDisconnectOnClosedReadStream(false);
    connect({"shutdown", "drain"});
    sock->readData(-1, 1);
    ASSERT_TRUE(rec->waitFor("read-closed"));
    sock->writeData(pf::dataFromString("bye"), -1, 2);
    // Now it is this side that ends the connection, after "bye" has gone out, so the close carries
    // no error. The peer's count of 3 shows that nothing was lost.
    sock->disconnectAfterWriting();
    ASSERT_TRUE(rec->waitFor("disconnect nil"));
    EXPECT_EQ(peer->line("drained").substr(0, 10), "drained 3 ");
    EXPECT_TRUE(rec->has("wrote 2"));
}

// Time runs on a manual clock: the delegate extends the read once by 5 s, then lets it end.
TEST_F(QueueSocketTest, AReadTimeOutAsksTheDelegateAndClosesWithError4) {
    pf::ManualClock clock;
    connect({"send:ab", "expect:never"});
    sock->readDataToLength(4, 2.0, 1);
    ASSERT_TRUE(rec->waitFor("partial-read 1 2"));
    // Set before the clock reaches the time-out, because the delegate is asked at that moment.
    // There is one entry, so the second time it has no more time to give.
    rec->readExtensions = {5.0};
    clock.advance(2.0);
    ASSERT_TRUE(rec->waitFor("read-timeout 1 2 2"));
    sock->performBlock([] {});  // the extension has reached the socket queue
    clock.advance(4.9);
    // The clock stands at 2.0 + 4.9 = 6.9 s, just short of the extended limit of 7 s. The false
    // condition makes this wait the full 50 ms, enough for an early time-out to show itself.
    pf::test::runUntil([] { return false; }, 50ms);
    EXPECT_EQ(rec->events.back(), "read-timeout 1 2 2");
    clock.advance(0.1);
    ASSERT_TRUE(rec->waitFor("disconnect QueueSocketErrorDomain 4"));
    // A time-out entry gives the tag, the seconds elapsed so far and the bytes received: "1 7 2"
    // is tag 1 after 2 + 5 seconds with the two bytes of "ab". The elapsed time includes the
    // extension.
    EXPECT_EQ(rec->events, (std::vector<std::string>{"connect 127.0.0.1", "partial-read 1 2", "read-timeout 1 2 2",
                                                     "read-timeout 1 7 2", "disconnect QueueSocketErrorDomain 4"}));
    EXPECT_EQ(rec->disconnectError->localizedDescription(), "Read operation timed out");
}

// ---- writing ----

TEST_F(QueueSocketTest, AWriteLargerThanTheSendBufferCompletesOnceAfterPartialWrites) {
    pf::Data big(8 * 1024 * 1024);
    // The second term shifts the pattern as it goes on. With i * 7 alone the bytes would repeat
    // every 256, and blocks of that size that changed places would leave the hash as it was.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(big.data(), big.size(), digest);
    std::string hex;
    for (unsigned char byte : digest) {
        static const char* digits = "0123456789abcdef";
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    // The peer reads nothing until signalled, so the buffers between the two sides fill up and the
    // large write has to stop partway.
    connect({"wait-signal", "drain"});
    sock->writeData(big, -1, 1);
    sock->writeData(pf::dataFromString("!"), -1, 2);
    ASSERT_TRUE(rec->waitFor("partial-write 1"));
    EXPECT_FALSE(rec->has("wrote 1"));
    EXPECT_GT(sock->progressOfWrite().bytesDone, 0u);
    peer->signal();
    ASSERT_TRUE(rec->waitFor("wrote 2"));
    // The peer reports what it drained after the stream has ended, so the close has to come before
    // its line is read.
    sock->disconnect();
    // The peer sees one stream, not two writes. The expected digest therefore covers the 8 MiB
    // followed by the "!", 8388609 bytes in all.
    big.push_back('!');
    SHA256(big.data(), big.size(), digest);
    hex.clear();
    for (unsigned char byte : digest) {
        static const char* digits = "0123456789abcdef";
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    EXPECT_EQ(peer->line("drained"), "drained " + std::to_string(big.size()) + " " + hex);
    ASSERT_TRUE(rec->waitFor("disconnect nil"));
    EXPECT_EQ(rec->events, (std::vector<std::string>{"connect 127.0.0.1", "partial-write 1", "wrote 1", "wrote 2",
                                                     "disconnect nil"}));
}

TEST_F(QueueSocketTest, DisconnectAfterWritingFinishesQueuedWritesAndDropsLaterOnes) {
    connect({"drain"});
    sock->writeData(pf::dataFromString("hello"), -1, 1);
    sock->writeData(pf::dataFromString("world"), -1, 2);
    sock->writeData(pf::Data{}, -1, 4);  // empty: refused
    sock->disconnectAfterWriting();
    // Comes after the request to close, so it is dropped without a report, as is the empty write
    // with tag 4. What reaches the peer is "hello" and "world", 5 + 5 = 10 bytes.
    sock->writeData(pf::dataFromString("late"), -1, 3);
    ASSERT_TRUE(rec->waitFor("disconnect nil"));
    EXPECT_EQ(rec->events, (std::vector<std::string>{"connect 127.0.0.1", "wrote 1", "wrote 2", "disconnect nil"}));
    EXPECT_EQ(peer->line("drained").substr(0, 11), "drained 10 ");
}

TEST_F(QueueSocketTest, AWriteTimeOutIsExtendedOnceThenClosesWithError5) {
    pf::ManualClock clock;
    connect({"wait-signal", "drain"});
    // The peer is never signalled, so it never starts reading and 16 MiB cannot all leave; the
    // write is bound to run into its limit.
    sock->writeData(pf::Data(16 * 1024 * 1024, 'x'), 3.0, 1);
    ASSERT_TRUE(rec->waitFor("partial-write 1"));
    // A single extension: the delegate is asked at 3 s and grants 2 more, then is asked again at 3
    // + 2 = 5 s with nothing left to grant, and the socket closes.
    rec->writeExtensions = {2.0};
    clock.advance(3.0);
    ASSERT_TRUE(rec->waitFor("write-timeout 1 3"));
    sock->performBlock([] {});  // the extension has reached the socket queue
    clock.advance(2.0);
    ASSERT_TRUE(rec->waitFor("disconnect QueueSocketErrorDomain 5"));
    EXPECT_TRUE(rec->has("write-timeout 1 5"));
    EXPECT_EQ(rec->disconnectError->localizedDescription(), "Write operation timed out");
}

// ---- life cycle ----

TEST_F(QueueSocketTest, DestroyingAConnectedSocketReportsANullSocket) {
    connect({"drain"});
    // This drops the last reference to the connected socket. Its report arrives when the object no
    // longer exists, so the delegate gets a null socket, and the close counts as one without
    // error.
    sock.reset();
    ASSERT_TRUE(rec->waitFor("disconnect (destroyed) nil"));
    EXPECT_EQ(peer->line("drained").substr(0, 10), "drained 0 ");
}

// A synchronous query from the socket queue, or from a marked queue that targets it, would wait
// on a queue the caller already holds: it must run inline.
TEST_F(QueueSocketTest, QueriesFromTheSocketQueueRunInline) {
    // Starts as true although the socket never connected, so a false afterwards proves that the
    // block ran and the query came back.
    bool connected = true;
    sock->performBlock([&] { connected = sock->isConnected(); });
    EXPECT_FALSE(connected);
    auto socketQueue = pf::DispatchQueue::create("socket");
    auto target = QueueSocket::create(rec, pf::DispatchQueue::main(), socketQueue);
    auto marked = pf::DispatchQueue::create("marked", socketQueue);
    // Work on `marked` also occupies the socket queue it targets, but the queue it runs on is
    // another one. The mark lets the socket recognise that it must not wait there.
    target->markSocketQueueTargetQueue(marked);
    bool enabled = false;
    marked->sync([&] { enabled = target->isIPv4Enabled(); });
    EXPECT_TRUE(enabled);
    // Undoes the mark while the socket and both queues are still alive.
    target->unmarkSocketQueueTargetQueue(marked);
}

} // namespace
} // namespace trevlin
