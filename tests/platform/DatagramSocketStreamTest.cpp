// A stream pair on a datagram socket: no end but a shut-down reading side, errors as they
// come, and streams taken off their run loop and put back.
#include "platform/net/SocketStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <vector>

#include <sys/socket.h>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Timer.h"
#include "platform/net/SocketSupport.h"
#include "tests/support/RunUntil.h"

namespace pf {
namespace {

// Two UDP sockets on loopback connected to each other; the stream pair sits on `near`.
class DatagramStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        Error error;
        near_ = openSocket(AF_INET, SOCK_DGRAM, &error);
        far_ = openSocket(AF_INET, SOCK_DGRAM, &error);
        ASSERT_TRUE(near_.valid() && far_.valid());
        const auto any = SocketAddress::loopbackIPv4(0);
        ASSERT_EQ(::bind(near_.get(), any.sockaddrPointer(), any.length()), 0);
        ASSERT_EQ(::bind(far_.get(), any.sockaddrPointer(), any.length()), 0);
        connectTo(near_.get(), far_.get());
        connectTo(far_.get(), near_.get());
    }
    void TearDown() override {
        if (pair_.input) pair_.input->close();
        if (pair_.output) pair_.output->close();
    }
    static void connectTo(int fd, int peer) {
        const auto at = localAddress(peer);
        ASSERT_TRUE(at);
        ASSERT_EQ(::connect(fd, at->sockaddrPointer(), at->length()), 0);
    }
    void openPair() {
        pair_ = SocketStreamPair::onSocket(near_.get(), false);
        for (SocketStream* s : {static_cast<SocketStream*>(pair_.input.get()),
                                static_cast<SocketStream*>(pair_.output.get())}) {
            s->setEventHandler([this, input = s->isInput()](SocketStream&, StreamEvent e) {
                if (input) inputEvents_.push_back(e);
            });
            s->scheduleInRunLoop(RunLoop::main());
            s->open();
        }
        ASSERT_TRUE(waitFor(StreamEvent::OpenCompleted));
    }
    std::size_t count(StreamEvent event) const { return std::count(inputEvents_.begin(), inputEvents_.end(), event); }
    bool waitFor(StreamEvent event, std::size_t n = 1) {
        return test::runUntil([&] { return count(event) >= n; });
    }
    void sendFromFar(const std::string& bytes) {
        ASSERT_EQ(::send(far_.get(), bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    }
    // Runs a few loop passes: enough for a ready source to fire and its event to arrive.
    void runAFewPasses() {
        int passes = 0;
        std::function<void()> step = [&] {
            if (++passes < 3) RunLoop::main().post(step);
        };
        RunLoop::main().post(step);
        ASSERT_TRUE(test::runUntil([&] { return passes == 3; }));
    }

    SocketFd near_, far_;
    SocketStreamPair pair_;
    std::vector<StreamEvent> inputEvents_;
};

TEST_F(DatagramStreamTest, AnEmptyDatagramIsNoEndOnlyAShutDownReadingSideIs) {
    openPair();
    sendFromFar("");
    ASSERT_TRUE(waitFor(StreamEvent::HasBytesAvailable));
    EXPECT_TRUE(pair_.input->hasBytesAvailable());
    std::uint8_t buffer[16];
    EXPECT_EQ(pair_.input->read(buffer, sizeof buffer), 0);
    EXPECT_EQ(pair_.input->streamStatus(), StreamStatus::Open);

    sendFromFar("next");
    ASSERT_TRUE(waitFor(StreamEvent::HasBytesAvailable, 2));
    EXPECT_EQ(pair_.input->read(buffer, sizeof buffer), 4);
    EXPECT_EQ(count(StreamEvent::EndEncountered), 0u);

    ::shutdown(near_.get(), SHUT_RD);
    ASSERT_TRUE(waitFor(StreamEvent::EndEncountered));
    EXPECT_EQ(pair_.input->streamStatus(), StreamStatus::AtEnd);
}

TEST_F(DatagramStreamTest, ARefusedDatagramIsAnErrorOnTheInputStream) {
    openPair();
    far_.reset();  // nobody listens there any more: the next datagram is refused
    const char byte = 'x';
    ASSERT_EQ(::send(near_.get(), &byte, 1, 0), 1);
    ASSERT_TRUE(waitFor(StreamEvent::ErrorOccurred));
    EXPECT_EQ(pair_.input->streamStatus(), StreamStatus::Error);
    ASSERT_TRUE(pair_.input->streamError());
    EXPECT_EQ(pair_.input->streamError()->domain(), Error::kPOSIXDomain);
    EXPECT_EQ(pair_.input->streamError()->code(), ECONNREFUSED);
}

TEST_F(DatagramStreamTest, AStreamOffItsRunLoopDeliversNothingUntilScheduledAgain) {
    openPair();
    pair_.input->removeFromRunLoop(RunLoop::main());
    sendFromFar("while away");
    runAFewPasses();
    EXPECT_EQ(count(StreamEvent::HasBytesAvailable), 0u);

    pair_.input->scheduleInRunLoop(RunLoop::main());
    EXPECT_TRUE(waitFor(StreamEvent::HasBytesAvailable));
}

TEST(RunLoopFarDeadline, ATimerCenturiesAheadLetsTheLoopSleep) {
    // A deadline too far for a count of nanoseconds must not turn into "due now": the loop
    // would wake at once for ever.
    const auto timer = Timer::scheduled(6.0e10, true, [](Timer&) {}, {}, RunLoop::main());
    const auto before = std::chrono::steady_clock::now();
    const bool ran = RunLoop::main().runOnce(std::chrono::milliseconds(30));
    EXPECT_FALSE(ran);
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(30));
    timer->invalidate();
}

} // namespace
} // namespace pf
