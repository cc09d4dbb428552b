// Writes: partial writes against a peer that does not read yet, disconnecting after reads or
// writes, and write time-outs under a manual clock.

#include <signal.h>
#include <sys/socket.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Classes/connection/socket/LoopSocket.h"
#include "platform/dispatch/Clock.h"
#include "platform/net/SocketSupport.h"
#include "platform/values/Crypto.h"
#include "tests/socket/SocketTestSupport.h"

namespace trevlin {
namespace {

using test::Peer;
using test::Recorder;

// Far more than the loopback buffers hold once our send buffer is small.
constexpr std::size_t kLargeWrite = 16 * 1024 * 1024;

// Fills the buffer with a pattern that shows misplaced data. i * 7 alone repeats after 256 bytes,
// so i / 4096 shifts it by one per block: byte 0 is 0, byte 1 is 7, byte 256 is 0 again, but byte
// 4096 is 1. Neighbouring blocks that changed places would therefore alter the digest.
pf::Data largeData() {
    pf::Data data(kLargeWrite);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + i / 4096);
    return data;
}

// Gives each test a recorder, a socket and a scripted peer. What was sent is judged from both
// ends: by the recorder's events and, where the peer drains, by the byte count and SHA-256 it
// prints.
class LoopSocketWriteTest : public ::testing::Test {
protected:
    // Returns after the connect event, so the native socket is there for shrinkSendBuffer and the
    // expected event lists start with that line.
    void connect(const std::vector<std::string>& steps) {
        peer = Peer::listen("127.0.0.1", steps);
        ASSERT_NE(peer->port(), 0);
        ASSERT_TRUE(sock->connectToHost("127.0.0.1", peer->port()));
        ASSERT_TRUE(rec->waitFor("connect 127.0.0.1"));
    }
    // Call it after connect and before the large write: with 16 KiB of buffer against 16 MiB of
    // data, the write cannot be taken in one piece.
    void shrinkSendBuffer() {
        ASSERT_TRUE(pf::setSocketOption(sock->getCFSocket(), SOL_SOCKET, SO_SNDBUF, 16 * 1024, nullptr));
    }

    std::shared_ptr<Recorder> rec = std::make_shared<Recorder>();
    std::shared_ptr<LoopSocket> sock = LoopSocket::initWithDelegate(rec);
    std::unique_ptr<Peer> peer;
};

// The peer reads nothing until our first partial-write report, so the write must go out in
// parts; every byte arrives, in order.
TEST_F(LoopSocketWriteTest, LargeWriteGoesOutInPartsAndArrivesWhole) {
    connect({"wait-signal", "drain"});
    shrinkSendBuffer();
    const pf::Data data = largeData();
    rec->onEvent = [&](LoopSocket&, const std::string& line) {
        // Releases the peer from "wait-signal" to "drain"; without it the write would stall once
        // the buffers are full.
        if (line == "partial-write 1") ::kill(peer->pid(), SIGUSR1);
    };
    sock->writeData(data, -1.0, 1);
    ASSERT_TRUE(rec->waitFor("wrote 1")) << ::testing::PrintToString(rec->events);
    EXPECT_EQ(rec->events, (std::vector<std::string>{"connect 127.0.0.1", "partial-write 1", "wrote 1"}));
    // Ends the stream, so the peer can finish draining and print its totals.
    sock->disconnectAfterWriting();
    ASSERT_TRUE(rec->waitFor("disconnect"));
    // The count shows that nothing is missing; the digest also shows that the order and content
    // are right.
    EXPECT_EQ(peer->line("drained"), "drained " + std::to_string(kLargeWrite) + " " +
                                         pf::hexDigest(pf::DigestAlgorithm::SHA256, data));
}

TEST_F(LoopSocketWriteTest, DisconnectAfterWritingReportsQueuedWritesAndDropsLaterOnes) {
    connect({"drain"});
    sock->writeData(pf::dataFromString("one"), -1.0, 1);
    sock->writeData(pf::dataFromString("two"), -1.0, 2);
    // Marks the end of the queue: tags 1 and 2 are still sent, while the write and the read
    // requested after it leave no event.
    sock->disconnectAfterWriting();
    sock->writeData(pf::dataFromString("three"), -1.0, 3);
    sock->readDataWithTimeout(-1.0, 4);
    ASSERT_TRUE(rec->waitFor("disconnect"));
    EXPECT_EQ(rec->events, (std::vector<std::string>{"connect 127.0.0.1", "wrote 1", "wrote 2", "disconnect"}));
    // 6 is "one" plus "two", so none of "three" reached the peer.
    EXPECT_EQ(peer->line("drained"), "drained 6 " + pf::hexDigest(pf::DigestAlgorithm::SHA256, "onetwo"));
}

TEST_F(LoopSocketWriteTest, DisconnectAfterReadingWaitsForTheQueuedRead) {
    connect({"send:abc", "drain"});
    sock->readDataToLength(3, -1.0, 1);
    // The close waits for the 3-byte read ahead of it, but not for the write that follows, which
    // is why the peer drains 0 bytes.
    sock->disconnectAfterReading();
    sock->writeData(pf::dataFromString("late"), -1.0, 2);
    ASSERT_TRUE(rec->waitFor("disconnect"));
    EXPECT_EQ(rec->events, (std::vector<std::string>{"connect 127.0.0.1", "read 1 abc", "disconnect"}));
    EXPECT_EQ(peer->line("drained"), "drained 0 " + pf::hexDigest(pf::DigestAlgorithm::SHA256, ""));
}

TEST_F(LoopSocketWriteTest, EmptyWritesAreRefused) {
    connect({"drain"});
    sock->writeData(pf::Data(), -1.0, 1);
    sock->writeData(pf::dataFromString("x"), -1.0, 2);
    // The second write serves as a marker: once it is reported, a report for the empty one queued
    // ahead of it would already be in the list.
    ASSERT_TRUE(rec->waitFor("wrote 2"));
    EXPECT_EQ(rec->events, (std::vector<std::string>{"connect 127.0.0.1", "wrote 2"}));
}

// A write the peer never takes times out after 5 s; extended once by 2 s, it closes the
// socket with error 5 at 7 s.
TEST_F(LoopSocketWriteTest, TimeoutAsksTheDelegateAndClosesWithError5) {
    pf::ManualClock clock;
    // No signal is sent in this test, so the peer does not start reading.
    connect({"wait-signal"});
    shrinkSendBuffer();
    sock->writeData(largeData(), 5.0, 1);
    ASSERT_TRUE(rec->waitFor("partial-write 1"));
    // One entry grants one extension: the time-out at 5 s gets 2 s more, and the next finds none
    // left and closes the socket.
    rec->writeExtensions = {2.0};
    clock.advance(5.0);
    EXPECT_EQ(rec->events.back(), "write-timeout 1 5 some");
    // Brings the clock to 6.9 s, just short of the extended limit, so no new event may appear; the
    // last 0.1 s reaches 7 s.
    clock.advance(1.9);
    EXPECT_EQ(rec->events.back(), "write-timeout 1 5 some");
    clock.advance(0.1);
    EXPECT_EQ(rec->events, (std::vector<std::string>{"connect 127.0.0.1", "partial-write 1", "write-timeout 1 5 some",
                                                     "write-timeout 1 7 some",
                                                     "will-disconnect LoopSocketErrorDomain 5", "disconnect"}));
    EXPECT_EQ(rec->disconnectError->localizedDescription(), "Write operation timed out");
}

} // namespace
} // namespace trevlin
