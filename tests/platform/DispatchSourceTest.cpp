#include "platform/dispatch/DispatchSource.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/dispatch/DispatchGroup.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/values/Exception.h"

namespace pf {
namespace {

constexpr TimeInterval kLimit = 10;  // real seconds; only reached when something is broken

class SocketPair {
public:
    SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0); }
    ~SocketPair() {
        closeLocal();
        closePeer();
    }
    int local() const { return fds_[0]; }
    void send(const std::string& bytes) const {
        ASSERT_EQ(write(fds_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    void closePeer() { closeFd(fds_[1]); }
    void closeLocal() { closeFd(fds_[0]); }

private:
    static void closeFd(int& fd) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    int fds_[2] = {-1, -1};
};

// Cancels `source` and waits for its cancel handler (which runs `also` first), so that no
// delivery is left queued when the test ends.
void cancelAndWait(DispatchSource& source, bool resumeToo, std::function<void()> also = {}) {
    DispatchSemaphore cancelled;
    source.setCancelHandler([&] {
        if (also) also();
        cancelled.signal();
    });
    source.cancel();
    if (resumeToo) source.resume();  // a suspended source runs its cancel handler once resumed
    ASSERT_TRUE(cancelled.wait(kLimit));
}

// Reads everything readable, so that a level-triggered source goes quiet.
void drainFd(int fd, unsigned long bytes) {
    if (bytes == 0) return;
    std::vector<char> buffer(bytes);
    ASSERT_EQ(read(fd, buffer.data(), bytes), static_cast<ssize_t>(bytes));
}

TEST(DispatchSourceTest, ReadSourceReportsTheBytesReadableAndEndOfFile) {
    SocketPair pair;
    auto queue = DispatchQueue::create("test.read");
    auto source = DispatchSource::makeReadSource(pair.local(), queue);
    DispatchSemaphore event;
    unsigned long data = 0;
    // End of file stays readable, so the handler holds the source until the next case.
    source->setEventHandler([&] {
        data = source->data();
        drainFd(pair.local(), data);
        source->suspend();
        event.signal();
    });

    struct Case {
        const char* name;
        std::function<void()> act;
        unsigned long expected;
    };
    const Case cases[] = {
        {"five bytes", [&] { pair.send("hello"); }, 5},
        {"seven more", [&] { pair.send("goodbye"); }, 7},
        {"peer closed", [&] { pair.closePeer(); }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.act();
        source->resume();
        ASSERT_TRUE(event.wait(kLimit));
        EXPECT_EQ(data, c.expected);
    }
    cancelAndWait(*source, true);
}

TEST(DispatchSourceTest, ReadSourceOnAListeningSocketCountsPendingConnections) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 8), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    int clients[2];
    for (int& client : clients) {
        client = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }

    auto queue = DispatchQueue::create("test.accept");
    auto source = DispatchSource::makeReadSource(listener, queue);
    DispatchSemaphore event;
    unsigned long pending = 0;
    source->setEventHandler([&] {
        pending = source->data();
        for (unsigned long i = 0; i < pending; ++i) {
            int accepted = accept(listener, nullptr, nullptr);
            if (accepted >= 0) close(accepted);
        }
        source->suspend();
        event.signal();
    });
    source->resume();
    ASSERT_TRUE(event.wait(kLimit));
    EXPECT_EQ(pending, 2u);

    cancelAndWait(*source, true, [&] { close(listener); });
    for (int client : clients) close(client);
}

TEST(DispatchSourceTest, WriteSourceFiresWhileThereIsRoomToWrite) {
    SocketPair pair;
    auto queue = DispatchQueue::create("test.write");
    auto source = DispatchSource::makeWriteSource(pair.local(), queue);
    DispatchSemaphore event;
    unsigned long room = 0;
    source->setEventHandler([&] {
        room = source->data();
        source->suspend();
        event.signal();
    });
    source->resume();
    ASSERT_TRUE(event.wait(kLimit));
    EXPECT_GT(room, 0u);
    cancelAndWait(*source, true);
}

TEST(DispatchSourceTest, CancelWhileSuspendedRunsTheCancelHandlerOnlyAfterTheLastResume) {
    SocketPair pair;
    pair.send("ignored");
    auto queue = DispatchQueue::create("test.cancel");
    auto source = DispatchSource::makeReadSource(pair.local(), queue);
    int events = 0, cancels = 0;  // only touched on the queue
    source->setEventHandler([&] { ++events; });
    source->setCancelHandler([&] { ++cancels; });

    source->cancel();  // still suspended from creation
    EXPECT_TRUE(source->isCancelled());
    source->suspend();
    source->resume();
    queue->sync([&] { EXPECT_EQ(cancels, 0); });
    source->resume();
    queue->sync([&] {
        EXPECT_EQ(cancels, 1);
        EXPECT_EQ(events, 0);
    });
    source->cancel();  // a second cancel changes nothing
    queue->sync([&] { EXPECT_EQ(cancels, 1); });
    EXPECT_THROW(source->resume(), Exception);
}

// A resume that cannot start watching leaves the source suspended: a later resume tries
// again, and a cancelled source still runs its cancel handler once resumed.
TEST(DispatchSourceTest, AResumeThatCannotWatchLeavesTheSourceSuspended) {
    SocketPair pair;
    auto queue = DispatchQueue::create("test.failed-resume");
    auto first = DispatchSource::makeReadSource(pair.local(), queue);
    first->resume();
    auto second = DispatchSource::makeReadSource(pair.local(), queue);
    DispatchSemaphore event;
    unsigned long data = 0;
    second->setEventHandler([&] {
        data = second->data();
        event.signal();
    });
    EXPECT_THROW(second->resume(), Exception);  // the descriptor has a read source already

    cancelAndWait(*first, false);
    pair.send("x");
    ASSERT_NO_THROW(second->resume());
    ASSERT_TRUE(event.wait(kLimit));
    queue->sync([&] { EXPECT_EQ(data, 1u); });
    cancelAndWait(*second, false, [&] { drainFd(pair.local(), 1); });

    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    auto unwatchable = DispatchSource::makeReadSource(fileno(file), queue);
    EXPECT_THROW(unwatchable->resume(), Exception);
    cancelAndWait(*unwatchable, true);
    std::fclose(file);
}

TEST(DispatchSourceTest, EventHandlerNeverOverlapsAndTheCancelHandlerComesAfterIt) {
    SocketPair pair;
    auto global = DispatchQueue::getGlobalQueue();  // concurrent: the source must serialise
    auto source = DispatchSource::makeReadSource(pair.local(), global);
    DispatchSemaphore entered, release, cancelled;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::vector<std::string> order;  // handlers are serialised by the source
    source->setEventHandler([&] {
        if (inside.fetch_add(1) != 0) overlapped = true;
        order.push_back("event");
        entered.signal();
        release.wait(kLimit);
        inside.fetch_sub(1);
    });
    source->setCancelHandler([&] {
        order.push_back("cancel");
        cancelled.signal();
    });
    source->resume();
    pair.send("x");
    ASSERT_TRUE(entered.wait(kLimit));
    pair.send("more while the handler runs");
    source->cancel();
    release.signal();
    ASSERT_TRUE(cancelled.wait(kLimit));
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(order, (std::vector<std::string>{"event", "cancel"}));
}

class DispatchTimerSourceTest : public ::testing::Test {
protected:
    ManualClock clock_;
    std::shared_ptr<DispatchQueue> queue_ = DispatchQueue::create("test.timer");
    std::shared_ptr<DispatchSource> timer_ = DispatchSource::makeTimerSource(queue_);
    std::vector<TimeInterval> firedAt_;   // only touched on the queue
    unsigned long fires_ = 0;             // sum of data(), only touched on the queue

    void SetUp() override {
        timer_->setEventHandler([this] {
            firedAt_.push_back(Clock::uptime());
            fires_ += timer_->data();
        });
    }
    void TearDown() override {
        timer_->cancel();
        queue_->sync([] {});
    }
    // Work that advance() handed to the queue has run once this returns. Twice: a fire that
    // came while a handler ran is queued by that handler's end, after the first sync.
    void flush() {
        queue_->sync([] {});
        queue_->sync([] {});
    }
};

TEST_F(DispatchTimerSourceTest, SettingTheTimerAgainMovesTheNextFire) {
    timer_->setTimer(10);
    timer_->resume();
    clock_.advance(5);
    timer_->setTimer(20);  // now due at 1025 instead of 1010
    clock_.advance(10);
    flush();
    EXPECT_TRUE(firedAt_.empty());
    clock_.advance(10);
    flush();
    EXPECT_EQ(firedAt_, std::vector<TimeInterval>{1025.0});
    clock_.advance(100);
    flush();
    EXPECT_EQ(fires_, 1u) << "one-shot";
}

TEST_F(DispatchTimerSourceTest, RepeatingTimerCountsEveryFireAndHoldsThemWhileSuspended) {
    timer_->setTimer(1, 1);
    timer_->resume();
    clock_.advance(3.5);
    flush();
    EXPECT_EQ(fires_, 3u);

    timer_->suspend();
    clock_.advance(2);
    flush();
    EXPECT_EQ(fires_, 3u);
    timer_->resume();  // the missed fires arrive as one call
    flush();
    EXPECT_EQ(fires_, 5u);
    EXPECT_EQ(firedAt_.back(), 1005.5);
}

// A period too short to move the next fire past now still fires once per arming. In a child,
// as firing again from inside each fire would run the stack out.
TEST_F(DispatchTimerSourceTest, RepeatingTimerWithATinyIntervalFiresOncePerArming) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            timer_->setTimer(0, 1e-14);
            timer_->resume();
            flush();
            std::fprintf(stderr, "calls %zu fires %lu\n", firedAt_.size(), fires_);
            clock_.advance(0.001);  // about ten more, at most one per 0.1 ms
            flush();
            std::fprintf(stderr, "then %s\n", fires_ >= 10 && fires_ <= 12 ? "about ten more" : "wrong");
            std::fflush(stderr);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "calls 1 fires 1\nthen about ten more\n");
}

TEST(DispatchSourceTest, SetTimerOnADescriptorSourceThrows) {
    SocketPair pair;
    auto source = DispatchSource::makeReadSource(pair.local(), DispatchQueue::create("test.misuse"));
    EXPECT_THROW(source->setTimer(1), Exception);
}

} // namespace
} // namespace pf
