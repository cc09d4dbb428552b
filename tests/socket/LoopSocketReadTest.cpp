// Reads: to a length, to a terminator, everything available, with maxima, into the caller's
// buffer, refused reads and time-outs, against peer.py on loopback.

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Classes/connection/socket/LoopSocket.h"
#include "platform/dispatch/Clock.h"
#include "tests/socket/SocketTestSupport.h"

namespace trevlin {
namespace {

using test::Peer;
using test::Recorder;

class LoopSocketReadTest : public ::testing::Test {
protected:
    // Connects to a peer that runs `steps`; the reads are queued by `queue` before the
    // connection completes.
    void connect(const std::vector<std::string>& steps) {
        peer = Peer::listen("127.0.0.1", steps);
        ASSERT_NE(peer->port(), 0);
        ASSERT_TRUE(sock->connectToHost("127.0.0.1", peer->port()));
    }

    std::shared_ptr<Recorder> rec = std::make_shared<Recorder>();
    std::shared_ptr<LoopSocket> sock = LoopSocket::initWithDelegate(rec);
    std::unique_ptr<Peer> peer;
};

TEST_F(LoopSocketReadTest, LengthReadsThenReadAllTakeTheBytesInOrder) {
    connect({"send:0123456789", "close"});
    sock->readDataToLength(4, -1.0, 1);
    sock->readDataToLength(4, -1.0, 2);
    sock->readDataWithTimeout(-1.0, 3);
    ASSERT_TRUE(rec->waitFor("disconnect"));
    EXPECT_EQ(rec->events, (std::vector<std::string>{"connect 127.0.0.1", "read 1 0123", "read 2 4567", "read 3 89",
                                                     "will-disconnect nil", "disconnect"}));
}

// The peer sends "ab\r" and only after our "go" the "\ncd": the terminator arrives split.
TEST_F(LoopSocketReadTest, TerminatorSplitAcrossReadsCompletesAndKeepsWhatFollows) {
    connect({"send:ab\\r", "expect:go", "send:\\ncd", "expect:end"});
    rec->onEvent = [](LoopSocket& s, const std::string& line) {
        if (line == "partial-read 1 3") s.writeData(pf::dataFromString("go"), -1.0, 10);
    };
    sock->readDataToData(LoopSocket::CRLFData(), -1.0, 1);
    sock->readDataToLength(2, -1.0, 2);
    ASSERT_TRUE(rec->waitFor("read 2 cd"));
    EXPECT_EQ(rec->events, (std::vector<std::string>{"connect 127.0.0.1", "partial-read 1 3", "wrote 10",
                                                     "read 1 ab\r\n", "read 2 cd"}));
    sock->writeData(pf::dataFromString("end"), -1.0, 11);
    ASSERT_TRUE(rec->waitFor("wrote 11"));
    EXPECT_EQ(peer->exitStatus(), 0);
}

// One 1000-byte burst whose first line feed is its 10th byte: the line comes alone, and
// the 990 bytes after it (partly read ahead) all reach the next read.
TEST_F(LoopSocketReadTest, BytesReadAheadOfATerminatorWaitForTheNextRead) {
    connect({"burst:10:1000", "expect:end"});
    sock->readDataToData(LoopSocket::LFData(), -1.0, 1);
    sock->readDataToLength(990, -1.0, 2);
    ASSERT_TRUE(rec->waitFor("read 2 " + std::string(990, 'y')));
    EXPECT_EQ(rec->events[1], "read 1 xxxxxxxxx\n");
    sock->writeData(pf::dataFromString("end"), -1.0, 3);
    ASSERT_TRUE(rec->waitFor("wrote 3"));
    EXPECT_EQ(peer->exitStatus(), 0);
}

TEST_F(LoopSocketReadTest, ReadAllWithAMaximumStopsThere) {
    connect({"burst:300:300", "expect:end"});
    sock->readDataWithTimeout(-1.0, nullptr, 0, 100, 1);
    sock->readDataToLength(200, -1.0, 2);
    ASSERT_TRUE(rec->waitFor("read 2 " + std::string(199, 'x') + "\n"));
    EXPECT_EQ(rec->events[1], "read 1 " + std::string(100, 'x'));
    sock->writeData(pf::dataFromString("end"), -1.0, 3);
    ASSERT_TRUE(rec->waitFor("wrote 3"));
}

// Reaching the maximum without the terminator closes with error 3; the bytes read stay
// available through unreadData during the close.
TEST_F(LoopSocketReadTest, TerminatorReadOverrunningItsMaximumClosesWithError3) {
    connect({"send:abcdefghij", "expect:never"});
    sock->readDataToData(LoopSocket::CRLFData(), -1.0, 8, 1);
    ASSERT_TRUE(rec->waitFor("disconnect"));
    EXPECT_EQ(rec->events, (std::vector<std::string>{"connect 127.0.0.1", "partial-read 1 8",
                                                     "will-disconnect LoopSocketErrorDomain 3", "disconnect"}));
    EXPECT_EQ(rec->disconnectError->localizedDescription(), "Read operation reached set maximum length");
    ASSERT_TRUE(rec->unreadAtDisconnect);
    EXPECT_EQ(test::text(*rec->unreadAtDisconnect), "abcdefghij");
    EXPECT_FALSE(sock->unreadData());  // only during the close
}

TEST_F(LoopSocketReadTest, RefusedReadsVanishWithoutCallbacks) {
    connect({"send:abc", "expect:end"});
    auto small = std::make_shared<pf::Data>(2);
    sock->readDataToLength(0, -1.0, 9);
    sock->readDataToData(LoopSocket::CRLFData(), -1.0, 1, 8);  // maximum below the terminator
    sock->readDataToData(pf::Data(), -1.0, 7);
    sock->readDataWithTimeout(-1.0, small, 3, 6);  // offset past the buffer
    sock->readDataToLength(3, -1.0, small, 3, 5);
    sock->readDataToLength(3, -1.0, 1);
    ASSERT_TRUE(rec->waitFor("read 1 abc"));
    EXPECT_EQ(rec->events, (std::vector<std::string>{"connect 127.0.0.1", "read 1 abc"}));
    sock->writeData(pf::dataFromString("end"), -1.0, 2);
    ASSERT_TRUE(rec->waitFor("wrote 2"));
}

// A read into the caller's buffer at an offset fills it in place, leaves what is before the
// offset alone, and grows the buffer only when the bytes do not fit.
TEST_F(LoopSocketReadTest, CallersBufferIsFilledInPlaceAndGrownOnlyWhenNeeded) {
    struct Case {
        const char* sent;
        const char* buffer;
    };
    for (const Case c : {Case{"abcdef", "XXXXabcdef"}, Case{"abcdefghij", "XXXXabcdefghij"}}) {
        SCOPED_TRACE(c.sent);
        rec = std::make_shared<Recorder>();
        sock = LoopSocket::initWithDelegate(rec);
        connect({std::string("send:") + c.sent, "expect:end"});
        auto buffer = std::make_shared<pf::Data>(pf::dataFromString("XXXX\0\0\0\0\0\0"));
        buffer->resize(10);
        sock->readDataWithTimeout(-1.0, buffer, 4, 1);
        ASSERT_TRUE(rec->waitFor(std::string("read 1 ") + c.sent));
        EXPECT_EQ(test::text(*buffer), c.buffer);
        sock->writeData(pf::dataFromString("end"), -1.0, 2);
        ASSERT_TRUE(rec->waitFor("wrote 2"));
        EXPECT_EQ(peer->exitStatus(), 0);
    }
}

// Under a manual clock: a read of 5 bytes that got 2 times out after 5 s; the delegate
// extends it once by 3 s, and at 8 s the socket closes with error 4, the 2 bytes unread.
TEST_F(LoopSocketReadTest, TimeoutAsksTheDelegateAndClosesWithError4) {
    pf::ManualClock clock;
    connect({"send:ab", "expect:never"});
    sock->readDataToLength(5, 5.0, 1);
    ASSERT_TRUE(rec->waitFor("partial-read 1 2"));
    rec->readExtensions = {3.0};
    clock.advance(4.9);
    EXPECT_EQ(rec->events.back(), "partial-read 1 2");
    clock.advance(0.1);
    EXPECT_EQ(rec->events.back(), "read-timeout 1 5 2");
    clock.advance(2.9);
    EXPECT_EQ(rec->events.back(), "read-timeout 1 5 2");
    clock.advance(0.1);
    EXPECT_EQ(rec->events, (std::vector<std::string>{"connect 127.0.0.1", "partial-read 1 2", "read-timeout 1 5 2",
                                                     "read-timeout 1 8 2", "will-disconnect LoopSocketErrorDomain 4",
                                                     "disconnect"}));
    EXPECT_EQ(rec->disconnectError->localizedDescription(), "Read operation timed out");
    EXPECT_EQ(test::text(rec->unreadAtDisconnect.value_or(pf::Data())), "ab");
}

TEST_F(LoopSocketReadTest, ProgressFollowsTheCurrentLengthRead) {
    connect({"send:ab", "expect:end"});
    std::int32_t tag = 0;
    std::uint32_t done = 0;
    std::uint32_t total = 0;
    EXPECT_TRUE(std::isnan(sock->progressOfReadReturningTag(&tag, &done, &total)));
    sock->readDataToLength(4, -1.0, 7);
    ASSERT_TRUE(rec->waitFor("partial-read 7 2"));
    EXPECT_FLOAT_EQ(sock->progressOfReadReturningTag(&tag, &done, &total), 0.5f);
    EXPECT_EQ(tag, 7);
    EXPECT_EQ(done, 2u);
    EXPECT_EQ(total, 4u);
    sock->writeData(pf::dataFromString("end"), -1.0, 2);
    ASSERT_TRUE(rec->waitFor("wrote 2"));
}

} // namespace
} // namespace trevlin
