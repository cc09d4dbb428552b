// The stream under the frame channels when the peer goes while output waits for room: the
// write's error ends the stream, and an owner that closes it from its end handler (as every
// owner does) must find it whole when the handler returns.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include "Classes/connection/DispatchStream.h"
#include "tests/support/RunUntil.h"

namespace trevlin::test {
namespace {

TEST(DispatchStreamTest, AWriteErrorEndsTheStreamOnceAndTheEndHandlerMayCloseIt) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
    const int small = 4096;
    ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    const auto stream = DispatchStream::create(pf::SocketFd(fds[0]), pf::DispatchQueue::main());

    std::vector<std::optional<pf::Error>> ends;
    bool cleanedUp = false;
    stream->startReading([](std::span<const std::uint8_t>) {},
                         [&, s = stream.get()](const std::optional<pf::Error>& error) {
                             ends.push_back(error);
                             s->close([&] { cleanedUp = true; });
                         });
    const std::vector<std::uint8_t> output(256 * 1024, 'x');
    ASSERT_FALSE(stream->write(output));
    ASSERT_GT(stream->queuedBytes(), 0u);

    // The peer stops receiving, then takes what it was sent: the socket has room again, and
    // the stream's next send fails, while its read side stays quiet.
    ASSERT_EQ(::shutdown(fds[1], SHUT_RD), 0);
    std::uint8_t sink[65536];
    while (::read(fds[1], sink, sizeof sink) > 0) {
    }

    ASSERT_TRUE(pf::test::runUntil([&] { return cleanedUp; }));
    ASSERT_EQ(ends.size(), 1u);
    ASSERT_TRUE(ends[0]);
    EXPECT_EQ(ends[0]->code(), EPIPE);
    EXPECT_FALSE(stream->isOpen());
    ::close(fds[1]);
}

// An owner that ends its side lets go of the stream at once: the queued output still goes
// out, or the peer goes first, and either way the cleanup runs once and the stream is freed.
TEST(DispatchStreamTest, ClosingAfterWritesOutlivesTheOwnersHold) {
    struct Case {
        const char* name;
        bool peerReads;
    };
    for (const Case& c : {Case{"peer reads it all", true}, Case{"peer goes", false}}) {
        SCOPED_TRACE(c.name);
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
        const int small = 4096;
        ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        auto stream = DispatchStream::create(pf::SocketFd(fds[0]), pf::DispatchQueue::main());
        stream->startReading([](std::span<const std::uint8_t>) {}, [](const std::optional<pf::Error>&) {});
        const std::vector<std::uint8_t> output(256 * 1024, 'x');
        ASSERT_FALSE(stream->write(output));
        ASSERT_GT(stream->queuedBytes(), 0u);

        int cleanups = 0;
        stream->closeAfterWrites([&] { ++cleanups; });
        const std::weak_ptr<DispatchStream> weak = stream;
        stream.reset();
        if (!c.peerReads) ::close(fds[1]);

        std::size_t received = 0;
        // True once the peer has read to the end (at once for a peer that went).
        const auto drained = [&] {
            if (!c.peerReads) return true;
            std::uint8_t sink[65536];
            for (;;) {
                const ssize_t n = ::read(fds[1], sink, sizeof sink);
                if (n <= 0) return n == 0;
                received += static_cast<std::size_t>(n);
            }
        };
        bool atEnd = false;
        EXPECT_TRUE(pf::test::runUntil([&] {
            atEnd = atEnd || drained();
            return atEnd && cleanups > 0 && weak.expired();
        }));
        EXPECT_EQ(cleanups, 1);
        if (c.peerReads) {
            EXPECT_EQ(received, output.size());
            ::close(fds[1]);
        }
    }
}

// A peer that reads steadily but never lets the queue run dry (it takes what the app makes,
// as a server pinging and reading the answers does) leaves output waiting all the time: the
// bytes already sent must not be kept with it.
TEST(DispatchStreamTest, OutputAlreadySentIsNotKeptWhileTheQueueNeverEmpties) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
    const int small = 4096;
    ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    const auto stream = DispatchStream::create(pf::SocketFd(fds[0]), pf::DispatchQueue::main());
    stream->startReading([](std::span<const std::uint8_t>) {}, [](const std::optional<pf::Error>&) {});

    const std::vector<std::uint8_t> chunk(64 * 1024, 'x');
    constexpr std::size_t kInFlight = 4;  // chunks made and not yet read by the peer
    std::size_t written = 0;
    for (std::size_t i = 0; i < kInFlight; ++i) {
        ASSERT_FALSE(stream->write(chunk));
        written += chunk.size();
    }
    std::size_t received = 0;
    std::size_t mostBuffered = 0;
    while (written < (std::size_t{64} << 20)) {
        // The peer takes a chunk's worth; the app makes a chunk more.
        const std::size_t target = written - (kInFlight - 1) * chunk.size();
        ASSERT_TRUE(pf::test::runUntil([&] {
            std::uint8_t sink[65536];
            ssize_t n;
            while (received < target && (n = ::read(fds[1], sink, std::min(sizeof sink, target - received))) > 0) {
                received += static_cast<std::size_t>(n);
            }
            return received >= target;
        })) << "after " << received << " bytes";
        ASSERT_GT(stream->queuedBytes(), 0u) << "the queue ran dry";
        ASSERT_FALSE(stream->write(chunk));
        written += chunk.size();
        mostBuffered = std::max(mostBuffered, stream->bufferedBytes());
    }
    EXPECT_LE(mostBuffered, 4 * kInFlight * chunk.size()) << "of " << written << " bytes written";
    stream->close({});
    ::close(fds[1]);
}

} // namespace
} // namespace trevlin::test
