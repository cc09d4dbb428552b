/*
 * Drives pairs of input and output socket streams over real loopback and local sockets and checks
 * which events arrive, in what order, and what state each stream is left in. Handlers on the main
 * run loop append the events to one list, so a test has to run that loop, by waiting for a count
 * or for a few passes, before it looks at the list. A small server on the same loop plays the
 * peer. A getaddrinfo defined here stands in front of the system's, so that one lookup can be held
 * until after the streams that asked for it are gone.
 */
#include "platform/net/SocketStream.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include "platform/net/SocketSupport.h"
#include "tests/support/PeerWait.h"
#include "tests/support/RunUntil.h"

namespace {

// The resolver holds a lookup of this name until the test lets it go, and then fails it,
// so that the lookup can outlast whatever started it. Every other name is looked up as usual.
constexpr const char* kHeldHost = "held-lookup.test";

// Shared by the lookup thread and the test. Both flags are read and written under the mutex, and
// each change is followed by a notify so that the other side's wait checks again.
struct HeldLookup {
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    bool threadEnded = false;  // the thread that looked it up, with all it did after
};

HeldLookup& heldLookup() {
    // Never deleted, so a lookup thread that is still running while the process exits does not
    // lock a destroyed mutex.
    static auto* held = new HeldLookup;
    return *held;
}

// Reports the end of a thread from its destructor, which works because the one instance is
// thread_local: it is destroyed as its thread exits, after the thread's own function has returned.
struct LookupThreadEnd {
    ~LookupThreadEnd() {
        auto& held = heldLookup();
        std::lock_guard lock(held.mutex);
        held.threadEnded = true;
        held.changed.notify_all();
    }
};

} // namespace

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** res) {
    if (node && std::strcmp(node, kHeldHost) == 0) {
        // Constructed when a thread first gets here, so a thread that looks up other names never
        // sets threadEnded.
        thread_local LookupThreadEnd end;
        (void)end;
        auto& held = heldLookup();
        std::unique_lock lock(held.mutex);
        // The result of the wait is not used: whether the test released the lookup or the time ran
        // out, the answer is EAI_NONAME, so a forgotten release delays the thread but does not
        // hang it.
        held.changed.wait_for(lock, pf::test::kPeerWait, [&] { return held.released; });
        return EAI_NONAME;
    }
    using Fn = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
    // RTLD_NEXT finds the definition that comes after this one in the search order; calling
    // getaddrinfo by name would come straight back here.
    static const auto real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "getaddrinfo"));
    return real(node, service, hints, res);
}

namespace pf {
namespace {

// A loopback TCP server on the main loop that accepts one peer.
class LoopbackServer {
public:
    LoopbackServer() {
        Error error;
        listener_ = openSocket(AF_INET, SOCK_STREAM, &error);
        // Port 0 lets the kernel pick a free port, which is read back with localAddress once the
        // socket is bound, so tests running side by side do not collide.
        const auto any = SocketAddress::loopbackIPv4(0);
        EXPECT_EQ(::bind(listener_.get(), any.sockaddrPointer(), any.length()), 0);
        EXPECT_EQ(::listen(listener_.get(), 4), 0);
        port_ = localAddress(listener_.get())->port();
        // The kernel completes a connection in the listen queue before this callback has run. A
        // client can therefore be open while peer_ is still empty, and a test must wait for
        // accepted() before it uses peer(). A further connection would replace the peer held so
        // far.
        source_ = RunLoop::main().addSource(listener_.get(), RunLoop::FdEvent::Read, [this] {
            peer_.reset(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        });
    }
    // The callback captures this, so it has to leave the loop before the members it uses are
    // destroyed.
    ~LoopbackServer() { RunLoop::main().removeSource(source_); }

    std::uint16_t port() const { return port_; }
    bool accepted() const { return peer_.valid(); }
    int peer() const { return peer_.get(); }
    void closePeer() { peer_.reset(); }

    // Waits (with a deadline) for up to `max` bytes from the peer; "" at its end.
    std::string receive(std::size_t max = 4096) {
        pollfd p{peer_.get(), POLLIN, 0};
        // Polls the descriptor directly, for up to 5000 ms, without running the main loop: no
        // stream event is delivered while a test sits here. The timeout text keeps silence apart
        // from the empty string that stands for the end.
        if (::poll(&p, 1, 5000) != 1) return "<timeout>";
        std::string bytes(max, '\0');
        const ssize_t n = ::recv(peer_.get(), bytes.data(), max, 0);
        // Both an orderly end (0) and a receive error (-1) come out as an empty string.
        bytes.resize(n > 0 ? n : 0);
        return bytes;
    }

private:
    SocketFd listener_;
    SocketFd peer_;
    std::uint16_t port_ = 0;
    RunLoop::SourceId source_ = 0;
};

struct Recorded {
    bool input;
    StreamEvent event;
    bool operator==(const Recorded&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Recorded& r) {
    return out << (r.input ? "in:" : "out:") << static_cast<unsigned>(r.event);
}

class SocketStreamTest : public ::testing::Test {
protected:
    // Opens both streams, input first, with handler and loop set beforehand so that the first
    // event has somewhere to go. Assigning pair_ lets go of the previous pair, but events_ is
    // kept, so a test that opens several pairs clears it itself.
    void openPair(SocketStreamPair pair) {
        pair_ = std::move(pair);
        for (SocketStream* s : {static_cast<SocketStream*>(pair_.input.get()),
                                static_cast<SocketStream*>(pair_.output.get())}) {
            s->setEventHandler([this](SocketStream& stream, StreamEvent e) {
                events_.push_back({stream.isInput(), e});
            });
            s->scheduleInRunLoop(RunLoop::main());
            s->open();
        }
    }
    std::size_t count(bool input, StreamEvent event) const {
        return std::count(events_.begin(), events_.end(), Recorded{input, event});
    }
    // n is the total since events_ was last cleared, not the number of new events. To wait for a
    // second event after one has been seen, pass 2; passing 1 again would return at once.
    bool waitFor(bool input, StreamEvent event, std::size_t n = 1) {
        return test::runUntil([&] { return count(input, event) >= n; });
    }
    // Runs three loop passes: enough for a ready source to fire and its event to arrive.
    void runAFewPasses() {
        int passes = 0;
        // The step posts itself again until passes reaches 3, one post for each pass. It captures
        // locals by reference, so this function stays in its wait until the last step has run.
        std::function<void()> step = [&] {
            if (++passes < 3) RunLoop::main().post(step);
        };
        RunLoop::main().post(step);
        ASSERT_TRUE(test::runUntil([&] { return passes == 3; }));
    }

    SocketStreamPair pair_;
    std::vector<Recorded> events_;
};

TEST_F(SocketStreamTest, EachStreamOpensOnceAndBytesFlowBothWays) {
    LoopbackServer server;
    for (const char* host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        events_.clear();
        openPair(SocketStreamPair::toHost(host, server.port()));
        EXPECT_EQ(pair_.input->streamStatus(), StreamStatus::Opening);
        EXPECT_TRUE(events_.empty());  // nothing inside open()

        ASSERT_TRUE(waitFor(false, StreamEvent::HasSpaceAvailable));
        ASSERT_TRUE(waitFor(true, StreamEvent::OpenCompleted));
        ASSERT_TRUE(test::runUntil([&] { return server.accepted(); }));
        // Compares the whole list, so a repeated or additional event fails as surely as a missing
        // one. The input stream reports its opening before the output stream does.
        EXPECT_EQ(events_, (std::vector<Recorded>{{true, StreamEvent::OpenCompleted},
                                                  {false, StreamEvent::OpenCompleted},
                                                  {false, StreamEvent::HasSpaceAvailable}}));
        EXPECT_EQ(pair_.output->streamStatus(), StreamStatus::Open);
        EXPECT_EQ(pair_.output->peerAddress(), SocketAddress::loopbackIPv4(server.port()));
        EXPECT_TRUE(setNoDelay(pair_.output->nativeSocket(), true, nullptr));

        const std::string ping = "PING\x04";
        EXPECT_EQ(pair_.output->write(reinterpret_cast<const std::uint8_t*>(ping.data()), ping.size()),
                  static_cast<ssize_t>(ping.size()));
        EXPECT_EQ(server.receive(), ping);

        ASSERT_EQ(::send(server.peer(), "hello", 5, 0), 5);
        ASSERT_TRUE(waitFor(true, StreamEvent::HasBytesAvailable));
        EXPECT_TRUE(pair_.input->hasBytesAvailable());
        std::uint8_t buffer[16];
        // Takes 3 of the 5 bytes, "hel", and leaves "lo" in the socket to bring the second event.
        EXPECT_EQ(pair_.input->read(buffer, 3), 3);
        // Bytes left over bring another event; none after everything was read.
        ASSERT_TRUE(waitFor(true, StreamEvent::HasBytesAvailable, 2));
        EXPECT_EQ(pair_.input->read(buffer + 3, sizeof buffer - 3), 2);
        EXPECT_EQ(std::string(buffer, buffer + 5), "hello");
        // A read with nothing waiting gives 0 and leaves the stream Open. The same 0 is returned
        // at the end of the stream, so a caller has to look at the status to tell the two apart.
        EXPECT_EQ(pair_.input->read(buffer, sizeof buffer), 0);
        EXPECT_EQ(pair_.input->streamStatus(), StreamStatus::Open);
        // Gives a surplus event time to arrive; without these passes the two counts below would
        // hold simply because the loop had not run.
        runAFewPasses();
        EXPECT_EQ(count(true, StreamEvent::HasBytesAvailable), 2u);
        EXPECT_EQ(count(false, StreamEvent::HasSpaceAvailable), 1u);

        pair_.input->close();
        pair_.output->close();
        EXPECT_EQ(server.receive(), "");  // the socket is closed once both streams are
        // Makes accepted() false again. Otherwise the second host's wait would be satisfied at
        // once by the first host's connection.
        server.closePeer();
    }
}

TEST_F(SocketStreamTest, ARefusedConnectionIsAnErrorOnBothStreams) {
    std::uint16_t port;
    {
        // Lives only to obtain a port number: once the block ends its listener is closed, and a
        // connection to that port is refused.
        LoopbackServer closed;
        port = closed.port();
    }
    openPair(SocketStreamPair::toHost("127.0.0.1", port));
    ASSERT_TRUE(waitFor(true, StreamEvent::ErrorOccurred));
    ASSERT_TRUE(waitFor(false, StreamEvent::ErrorOccurred));
    // One error for each stream and nothing else, so neither of them reported an opening first.
    EXPECT_EQ(events_.size(), 2u);
    for (SocketStream* s : {static_cast<SocketStream*>(pair_.input.get()),
                            static_cast<SocketStream*>(pair_.output.get())}) {
        EXPECT_EQ(s->streamStatus(), StreamStatus::Error);
        ASSERT_TRUE(s->streamError());
        EXPECT_EQ(s->streamError()->domain(), Error::kPOSIXDomain);
        EXPECT_EQ(s->streamError()->code(), ECONNREFUSED);
        EXPECT_EQ(s->nativeSocket(), -1);
    }
    std::uint8_t byte = 0;
    EXPECT_EQ(pair_.output->write(&byte, 1), -1);
}

TEST_F(SocketStreamTest, AnUnknownHostNameFailsWithTheResolverError) {
    // The .invalid domain is reserved and never resolves, so this fails in the resolver, before
    // there is an address to connect to.
    openPair(SocketStreamPair::toHost("no-such-host.invalid", 80));
    ASSERT_TRUE(waitFor(false, StreamEvent::ErrorOccurred));
    ASSERT_TRUE(pair_.output->streamError());
    EXPECT_EQ(pair_.output->streamError()->domain(), kNetDBErrorDomain);
}

TEST_F(SocketStreamTest, ThePeerClosingEndsTheInputStream) {
    LoopbackServer server;
    openPair(SocketStreamPair::toHost("127.0.0.1", server.port()));
    // Both halves matter: send needs the accepted peer, and the input stream must have opened
    // before its later events are judged.
    ASSERT_TRUE(test::runUntil([&] { return server.accepted() && count(true, StreamEvent::OpenCompleted); }));
    ASSERT_EQ(::send(server.peer(), "bye", 3, 0), 3);
    server.closePeer();
    ASSERT_TRUE(waitFor(true, StreamEvent::HasBytesAvailable));
    std::uint8_t buffer[8];
    // The three bytes were sent before the close, so they are delivered first; the end is
    // announced only after they have been read.
    EXPECT_EQ(pair_.input->read(buffer, sizeof buffer), 3);
    ASSERT_TRUE(waitFor(true, StreamEvent::EndEncountered));
    EXPECT_EQ(pair_.input->streamStatus(), StreamStatus::AtEnd);
    EXPECT_EQ(pair_.input->read(buffer, sizeof buffer), 0);
}

TEST_F(SocketStreamTest, AWriteTheSocketCannotTakeWholeBringsHasSpaceOnceDrained) {
    LoopbackServer server;
    openPair(SocketStreamPair::toHost("127.0.0.1", server.port()));
    ASSERT_TRUE(waitFor(false, StreamEvent::HasSpaceAvailable));
    ASSERT_TRUE(test::runUntil([&] { return server.accepted(); }));

    // 16 << 20 is 16777216 bytes, more than the socket buffers are expected to take while the peer
    // reads nothing, so the first write comes back short.
    const std::vector<std::uint8_t> big(16 << 20, 0x5A);
    const ssize_t written = pair_.output->write(big.data(), big.size());
    ASSERT_GE(written, 0);
    ASSERT_LT(static_cast<std::size_t>(written), big.size());
    // The kernel may still move bytes on to the peer's buffer: write until nothing is taken.
    int attempts = 0;
    ssize_t taken;
    // Leaves off at 0 (socket full), at -1 (failure, caught by the assertion below) or after 10000
    // successful rounds. The main loop does not run in between, so the HasSpaceAvailable count is
    // still 1 afterwards.
    while ((taken = pair_.output->write(big.data(), big.size())) > 0 && ++attempts < 10000) {
    }
    ASSERT_EQ(taken, 0);
    EXPECT_EQ(count(false, StreamEvent::HasSpaceAvailable), 1u);

    std::size_t drained = 0;
    // Reads on the same loop that delivers the stream's events, hence MSG_DONTWAIT: a blocking
    // receive here would stall both. The callback refers to locals of this test and is removed
    // before they go.
    auto drain = RunLoop::main().addSource(server.peer(), RunLoop::FdEvent::Read, [&] {
        char sink[65536];
        const ssize_t n = ::recv(server.peer(), sink, sizeof sink, MSG_DONTWAIT);
        if (n > 0) drained += n;
    });
    EXPECT_TRUE(waitFor(false, StreamEvent::HasSpaceAvailable, 2));
    EXPECT_TRUE(pair_.output->hasSpaceAvailable());
    RunLoop::main().removeSource(drain);
    EXPECT_GT(drained, 0u);
}

TEST_F(SocketStreamTest, AReadOfNoBytesLeavesTheStreamOpenAndTheBytesWaiting) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    SocketFd peer(fds[1]);
    // The pair is told to close fds[0] when done, so the test itself owns only fds[1].
    openPair(SocketStreamPair::onSocket(fds[0], true));
    ASSERT_EQ(::send(peer.get(), "abc", 3, 0), 3);
    ASSERT_TRUE(waitFor(true, StreamEvent::HasBytesAvailable));

    std::uint8_t buffer[8];
    // A receive of zero bytes returns 0, just as it does at the end of a stream. The stream must
    // not take this 0 for the peer's end.
    EXPECT_EQ(pair_.input->read(buffer, 0), 0);
    EXPECT_EQ(pair_.input->streamStatus(), StreamStatus::Open);
    // The bytes are still announced and read; the peer never ended anything.
    ASSERT_TRUE(waitFor(true, StreamEvent::HasBytesAvailable, 2));
    EXPECT_EQ(count(true, StreamEvent::EndEncountered), 0u);
    ASSERT_EQ(pair_.input->read(buffer, sizeof buffer), 3);
    EXPECT_EQ(std::string(buffer, buffer + 3), "abc");
    EXPECT_EQ(pair_.input->streamStatus(), StreamStatus::Open);
}

TEST_F(SocketStreamTest, NoEventArrivesAfterClose) {
    LoopbackServer server;
    openPair(SocketStreamPair::toHost("127.0.0.1", server.port()));
    ASSERT_TRUE(waitFor(false, StreamEvent::HasSpaceAvailable));
    ASSERT_TRUE(waitFor(true, StreamEvent::OpenCompleted));
    ASSERT_TRUE(test::runUntil([&] { return server.accepted(); }));
    const auto before = events_.size();

    // Bytes and an end are both pending when the input stream closes, and the loop has not run
    // since. Had close() left a source or a queued event behind, runAFewPasses would bring it out.
    ASSERT_EQ(::send(server.peer(), "late", 4, 0), 4);
    server.closePeer();
    pair_.input->close();
    pair_.input->close();  // idempotent
    std::uint8_t byte = 0;
    // The peer has closed, but its kernel side has not yet refused anything, so this first byte is
    // still accepted by the local socket.
    EXPECT_EQ(pair_.output->write(&byte, 1), 1);  // the other stream still works
    runAFewPasses();
    EXPECT_EQ(events_.size(), before);
    EXPECT_EQ(pair_.input->streamStatus(), StreamStatus::Closed);
    EXPECT_EQ(pair_.input->nativeSocket(), -1);
    std::uint8_t buffer[8];
    EXPECT_EQ(pair_.input->read(buffer, sizeof buffer), -1);
}

TEST_F(SocketStreamTest, APairOnAnExistingSocketClosesItOnlyWhenAskedTo) {
    for (bool closeWhenDone : {false, true}) {
        SCOPED_TRACE(closeWhenDone);
        events_.clear();
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        SocketFd other(fds[1]);
        openPair(SocketStreamPair::onSocket(fds[0], closeWhenDone));
        ASSERT_TRUE(waitFor(true, StreamEvent::OpenCompleted));
        ASSERT_TRUE(waitFor(false, StreamEvent::OpenCompleted));
        EXPECT_EQ(pair_.input->nativeSocket(), fds[0]);
        ASSERT_EQ(::send(other.get(), "x", 1, 0), 1);
        ASSERT_TRUE(waitFor(true, StreamEvent::HasBytesAvailable));
        pair_.input->close();
        pair_.output->close();
        // F_GETFD fails on a number that is no longer an open descriptor, so this tells whether
        // the pair closed it, without touching the connection.
        const bool stillOpen = fcntl(fds[0], F_GETFD) != -1;
        EXPECT_EQ(stillOpen, !closeWhenDone);
        // With closeWhenDone false the descriptor remains the caller's to close.
        if (stillOpen) ::close(fds[0]);
    }
}

TEST_F(SocketStreamTest, AServiceIsReachedThroughItsAddressesWithItsPort) {
    LoopbackServer server;
    DnsSdResolvedService service;
    service.port = server.port();
    service.hostName = "unused.invalid";
    // The address carries port 0 and the host name cannot resolve, so the connection succeeds only
    // if the listed address is used with service.port put in.
    service.addresses = {SocketAddress::loopbackIPv4(0)};
    openPair(SocketStreamPair::toService(service));
    ASSERT_TRUE(waitFor(false, StreamEvent::OpenCompleted));
    EXPECT_EQ(pair_.output->peerAddress(), SocketAddress::loopbackIPv4(server.port()));
}

TEST_F(SocketStreamTest, DroppingTheStreamsWhileConnectingDeliversNothing) {
    LoopbackServer server;
    openPair(SocketStreamPair::toHost("127.0.0.1", server.port()));
    // openPair does not run the loop, so the streams are destroyed before any event of theirs
    // could have been delivered.
    pair_ = {};
    runAFewPasses();
    EXPECT_TRUE(events_.empty());
}

// The lookup of a host name runs on a thread of its own: its answer may come after the
// streams and the loop they were scheduled on have gone, and must then go nowhere.
TEST(SocketStreamLookup, AnAnswerAfterTheStreamsAndTheirLoopAreGoneIsDropped) {
    // In this style the child runs the test binary afresh for this one test, so it does not
    // inherit a process in which earlier tests have started threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The exit code tells how far the child got: 2 if the streams were not dropped in time, 3 if
    // the lookup thread did not end, 0 if it did. The inner block closes before released is set,
    // so the loop's thread object is already destroyed when the lookup gets its answer.
    EXPECT_EXIT(
        {
            {
                RunLoopThread thread("test.lookup");
                std::promise<void> dropped;
                thread.loop().post([&] {
                    // The pair is local to this task, so the streams are destroyed on their own
                    // loop's thread, with the lookup still held.
                    auto pair = SocketStreamPair::toHost(kHeldHost, 9);
                    pair.input->open();
                    pair.output->open();
                    pair.input->close();
                    pair.output->close();
                    dropped.set_value();
                });
                if (dropped.get_future().wait_for(test::kPeerWait) != std::future_status::ready) std::exit(2);
            }
            auto& held = heldLookup();
            std::unique_lock lock(held.mutex);
            held.released = true;
            held.changed.notify_all();
            std::exit(held.changed.wait_for(lock, test::kPeerWait, [&] { return held.threadEnded; }) ? 0 : 3);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace pf
