// The worker pools under the global queues, driven directly with a bound of one worker.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "platform/dispatch/DispatchRuntime.h"
#include "tests/support/ThreadEvent.h"

namespace pf::dispatch_internal {
namespace {

constexpr auto kLimit = std::chrono::seconds(10);  // only reached when something is broken

// Work of its own, as a serial queue's turn is: what a waiting call needs to go on.
struct Turn final : WorkNode {
    pf::test::ThreadEvent done;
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
    pf::test::ThreadEvent waiterWaits, secondWaits, secondGoesOn, idleMarked, blockerRuns;
    const auto poolStopped = std::make_shared<pf::test::ThreadEvent>();
    bool waiterGotTheTurn = false;
    WorkerPool pool("test.pool", 1);
    struct StopAtEnd {
        WorkerPool& pool;
        ~StopAtEnd() { pool.shutdown(); }  // again after the test's own stop: no effect
    } stopAtEnd{pool};

    pool.submit([&] {
        const WorkerWait waiting;
        waiterWaits.signal();
        waiterGotTheTurn = turn.done.wait(kLimit);
    });
    ASSERT_TRUE(waiterWaits.wait(kLimit));

    // A worker that waits for a while raises the bound and starts one more, which stays idle
    // afterwards; both end when the pool stops.
    pool.submit([&] {
        pf::test::signalAtThreadEnd(poolStopped);
        const WorkerWait waiting;
        secondWaits.signal();
        secondGoesOn.wait(kLimit);
    });
    ASSERT_TRUE(secondWaits.wait(kLimit));
    pool.submit([&] {
        pf::test::signalAtThreadEnd(poolStopped);
        idleMarked.signal();
    });
    ASSERT_TRUE(idleMarked.wait(kLimit));
    secondGoesOn.signal();

    // One call up to the pool's stop fills the bound, so the turn stays queued.
    pool.submit([&] {
        blockerRuns.signal();
        poolStopped->wait(kLimit);
    });
    ASSERT_TRUE(blockerRuns.wait(kLimit));
    pool.submit(turn);

    pool.shutdown();
    EXPECT_TRUE(waiterGotTheTurn);
    EXPECT_FALSE(turn.ran);
}

} // namespace
} // namespace pf::dispatch_internal
