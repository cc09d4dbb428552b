#include "platform/dispatch/DispatchGroup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/values/Exception.h"
#include "platform/dispatch/RunLoop.h"
#include "tests/support/RunUntil.h"

namespace pf {
namespace {

constexpr TimeInterval kLimit = 10;  // real seconds; only reached when something is broken

TEST(DispatchGroupTest, WaitTimesOutWhileAMemberIsOutThenSucceeds) {
    DispatchGroup group;
    EXPECT_TRUE(group.wait(0));  // empty
    group.enter();
    EXPECT_FALSE(group.wait(0));
    EXPECT_FALSE(group.wait(0.02));  // a real, short deadline
    group.leave();
    EXPECT_TRUE(group.wait(0));
    EXPECT_THROW(group.leave(), Exception);
}

TEST(DispatchGroupTest, NotifyRunsOnceAfterTheLastMemberLeaves) {
    DispatchGroup group;
    DispatchSemaphore gate;
    std::atomic<int> finished{0};
    int finishedAtNotify = -1;
    bool notifiedOnMain = false;
    auto global = DispatchQueue::getGlobalQueue();
    for (int i = 0; i < 3; ++i) {
        group.async(global, [&] {
            gate.wait();
            ++finished;
        });
    }
    std::atomic<int> notified{0};
    group.notify(DispatchQueue::main(), [&] {
        finishedAtNotify = finished;
        notifiedOnMain = RunLoop::isMainThread();
        ++notified;
    });
    for (int i = 0; i < 3; ++i) gate.signal();
    ASSERT_TRUE(test::runUntil([&] { return notified.load() == 1; }));
    EXPECT_EQ(finishedAtNotify, 3);
    EXPECT_TRUE(notifiedOnMain);

    // On an empty group the block is queued at once.
    group.notify(DispatchQueue::main(), [&] { ++notified; });
    ASSERT_TRUE(test::runUntil([&] { return notified.load() == 2; }));
}

TEST(DispatchSemaphoreTest, WaitTakesWhatWasSignalledAndTimesOutOtherwise) {
    DispatchSemaphore semaphore(1);
    EXPECT_TRUE(semaphore.wait(0));
    EXPECT_FALSE(semaphore.wait(0));
    EXPECT_FALSE(semaphore.wait(0.02));  // a real, short deadline
    EXPECT_FALSE(semaphore.signal());    // nobody waiting
    EXPECT_TRUE(semaphore.wait(kDispatchForever));

    std::thread signaller([&] { semaphore.signal(); });
    EXPECT_TRUE(semaphore.wait(kLimit));
    signaller.join();
}

TEST(DispatchSemaphoreTest, TimedWaitUnderAManualClockEndsOnlyWhenTheClockPassesTheDeadline) {
    ManualClock clock;
    DispatchSemaphore semaphore, waiting;
    std::atomic<bool> returned{false};
    bool result = true;
    TimeInterval returnedAt = 0;
    std::thread waiter([&] {
        waiting.signal();
        result = semaphore.wait(10);
        returnedAt = Clock::uptime();
        returned = true;
    });
    ASSERT_TRUE(waiting.wait(kLimit));
    // The waiter takes its deadline at some uptime from 1000 on; step until it gives up.
    // Each step wakes it, so this ends as soon as its deadline has passed.
    for (int step = 0; step < 100000 && !returned; ++step) {
        clock.advance(0.5);
        std::this_thread::yield();
    }
    waiter.join();
    EXPECT_FALSE(result);
    EXPECT_GE(returnedAt, 1010.0);
}

TEST(DispatchSemaphoreTest, SignalWakesAWaiterBlockedUnderAManualClock) {
    ManualClock clock;
    DispatchSemaphore semaphore;
    bool result = false;
    std::thread waiter([&] { result = semaphore.wait(10); });
    semaphore.signal();
    waiter.join();
    EXPECT_TRUE(result);
    EXPECT_EQ(clock.uptime(), 1000.0);
}

} // namespace
} // namespace pf
