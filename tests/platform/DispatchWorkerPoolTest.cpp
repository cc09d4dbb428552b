// The worker pools under the global queues, driven directly with a bound of one worker.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/dispatch/DispatchRuntime.h"

namespace pf::dispatch_internal {
namespace {

constexpr auto kLimit = std::chrono::seconds(10);  // only reached when something is broken

// Set once, waited for with a deadline.
struct Event {
    std::mutex mutex;
    std::condition_variable cv;
    bool set = false;
    void signal() {
        std::lock_guard lock(mutex);
        set = true;
        cv.notify_all();
    }
    bool wait() {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, kLimit, [this] { return set; });
    }
};

// Signals `ended` as its thread ends: for an idle worker, once its pool stops.
struct SignalsAtThreadEnd {
    std::shared_ptr<Event> ended;
    ~SignalsAtThreadEnd() {
        if (ended) ended->signal();
    }
};
thread_local SignalsAtThreadEnd tSignalsAtThreadEnd;

// Work of its own, as a serial queue's turn is: what a waiting call needs to go on.
struct Turn final : WorkNode {
    Event done;
    bool ran = false;
    void run() override {
        ran = true;
        done.signal();
    }
    void discard() override { done.signal(); }
};

// A call that waits (as a sync caller does for its serial queue) on a turn still queued behind
// the pool's bound when the pool stops: the stop must drop that turn, which lets the call go
// on, before it waits for its workers, or it waits for good.
TEST(DispatchWorkerPoolTest, StopDropsQueuedWorkBeforeWaitingForWorkersThatWaitOnIt) {
    Turn turn;
    Event waiterWaits, secondWaits, secondGoesOn, idleMarked, blockerRuns;
    const auto poolStopped = std::make_shared<Event>();
    bool waiterGotTheTurn = false;
    WorkerPool pool("test.pool", 1);
    struct StopAtEnd {
        WorkerPool& pool;
        ~StopAtEnd() { pool.shutdown(); }  // again after the test's own stop: no effect
    } stopAtEnd{pool};

    pool.submit([&] {
        const WorkerWait waiting;
        waiterWaits.signal();
        waiterGotTheTurn = turn.done.wait();
    });
    ASSERT_TRUE(waiterWaits.wait());

    // A worker that waits for a while raises the bound and starts one more, which stays idle
    // afterwards; both end when the pool stops.
    pool.submit([&] {
        tSignalsAtThreadEnd.ended = poolStopped;
        const WorkerWait waiting;
        secondWaits.signal();
        secondGoesOn.wait();
    });
    ASSERT_TRUE(secondWaits.wait());
    pool.submit([&] {
        tSignalsAtThreadEnd.ended = poolStopped;
        idleMarked.signal();
    });
    ASSERT_TRUE(idleMarked.wait());
    secondGoesOn.signal();

    // One call up to the pool's stop fills the bound, so the turn stays queued.
    pool.submit([&] {
        blockerRuns.signal();
        poolStopped->wait();
    });
    ASSERT_TRUE(blockerRuns.wait());
    pool.submit(turn);

    pool.shutdown();
    EXPECT_TRUE(waiterGotTheTurn);
    EXPECT_FALSE(turn.ran);
}

} // namespace
} // namespace pf::dispatch_internal
