/*
 * Exercises the dispatch queues from outside, through serial, global and main queues, target
 * chains, queue-specific values, delayed work and thread labels. Most cases submit blocks that
 * capture locals by reference, wait through a group, a semaphore or a closing sync, and check the
 * results afterwards on the test thread. Waits are mostly bounded by one shared limit, so a stuck
 * queue shows up as a failed assertion. Global queues and their workers are shared across the
 * process, so the pool-filling test runs in child processes. Cases involving the main queue rely
 * on the test body running on the main thread.
 */
#include "platform/dispatch/DispatchQueue.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/DispatchGroup.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/values/Exception.h"
#include "platform/dispatch/Executor.h"
#include "platform/dispatch/RunLoop.h"
#include "tests/support/RunUntil.h"

namespace pf {
namespace {

constexpr TimeInterval kLimit = 10;  // real seconds; only reached when something is broken

// Four producers submit 500 numbered blocks each. Order is only promised within one producer,
// since the four interleave freely, so each gets its own list in seen.
TEST(DispatchQueueTest, SerialQueueRunsAsyncWorkFromManyThreadsInOrderOneAtATime) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 500;
    auto queue = DispatchQueue::create("test.serial");
    std::vector<std::vector<int>> seen(kThreads);  // only touched on the queue
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    DispatchGroup group;

    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t) {
        producers.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                // t and i are copied because the block may run after the loop has moved on; the
                // rest is shared by reference and outlives the group wait.
                group.async(queue, [&, t, i] {
                    // fetch_add returns the count before the increment, so anything but 0 means
                    // another block is between this line and the fetch_sub.
                    if (inside.fetch_add(1) != 0) overlapped = true;
                    seen[t].push_back(i);
                    inside.fetch_sub(1);
                });
            }
        });
    }
    // Joining first means all 2000 blocks have been added before the wait starts. Without it the
    // group could be briefly empty and the wait could return early.
    for (auto& p : producers) p.join();
    ASSERT_TRUE(group.wait(kLimit));

    EXPECT_FALSE(overlapped);
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(kPerThread));
        for (int i = 0; i < kPerThread; ++i) ASSERT_EQ(seen[t][i], i) << "producer " << t;
    }
}

// The async block parks on the gate until the opener thread signals, so the sync has unfinished
// work ahead of it and must wait its turn. The opener is needed because this thread is blocked
// inside sync meanwhile.
TEST(DispatchQueueTest, SyncWaitsForEarlierWorkAndPassesExceptionsOn) {
    auto queue = DispatchQueue::create("test.sync");
    DispatchSemaphore gate;
    std::vector<std::string> order;
    queue->async([&] {
        gate.wait();
        order.push_back("async");
    });
    std::thread opener([&] { gate.signal(); });
    queue->sync([&] { order.push_back("sync"); });
    opener.join();
    EXPECT_EQ(order, (std::vector<std::string>{"async", "sync"}));

    // The exception is thrown inside the block and has to surface from the sync call on the
    // calling thread with its type intact.
    EXPECT_THROW(queue->sync([] { throw std::runtime_error("boom"); }), std::runtime_error);
    bool ranAfter = false;
    queue->sync([&] { ranAfter = true; });  // the failed sync gave the queue back
    EXPECT_TRUE(ranAfter);
}

TEST(DispatchQueueTest, GlobalQueuesAreSharedPerPriorityAndRunConcurrently) {
    EXPECT_EQ(DispatchQueue::getGlobalQueue(DispatchPriority::High),
              DispatchQueue::getGlobalQueue(DispatchPriority::High));
    // Called with no argument, getGlobalQueue gives a default queue that is distinct from the High
    // one.
    EXPECT_NE(DispatchQueue::getGlobalQueue(DispatchPriority::High), DispatchQueue::getGlobalQueue());
    EXPECT_EQ(DispatchQueue::getGlobalQueue()->kind(), DispatchQueue::Kind::Global);

    // Each block waits for the other: only concurrent workers can finish both. A worker
    // left idle by earlier work, once woken for the first, must not be taken for the second.
    auto global = DispatchQueue::getGlobalQueue(DispatchPriority::Low);
    DispatchGroup group;
    group.async(global, [] {});
    ASSERT_TRUE(group.wait(kLimit));
    DispatchSemaphore first, second;
    std::atomic<bool> firstSawSecond{false}, secondSawFirst{false};
    // Each block signals before it waits. If both waited first, even two workers would sit there
    // until the limit. The wait result is kept, so a timeout is recorded as false.
    group.async(global, [&] {
        first.signal();
        firstSawSecond = second.wait(kLimit);
    });
    group.async(global, [&] {
        second.signal();
        secondSawFirst = first.wait(kLimit);
    });
    ASSERT_TRUE(group.wait(kLimit));
    EXPECT_TRUE(firstSawSecond);
    EXPECT_TRUE(secondSawFirst);
}

// Workers for a burst are started one after another, each by the one before. Four calls
// (the smallest pool) that each wait for all the others finish only if that chain reaches
// a worker per call, with the submitting thread having started just the first.
TEST(DispatchQueueTest, ABurstOfWaitingBlocksGetsAWorkerEach) {
    constexpr int kBurst = 4;
    auto background = DispatchQueue::getGlobalQueue(DispatchPriority::Background);
    std::mutex mutex;
    std::condition_variable arrival;
    int arrived = 0, sawAll = 0;
    DispatchGroup group;
    for (int i = 0; i < kBurst; ++i) {
        // The counters are plain ints guarded by the mutex. wait_for releases it while sleeping,
        // which lets the other blocks arrive, and holds it again on return, so the increment of
        // sawAll is guarded too.
        group.async(background, [&] {
            std::unique_lock lock(mutex);
            ++arrived;
            arrival.notify_all();
            if (arrival.wait_for(lock, std::chrono::duration<double>(kLimit), [&] { return arrived == kBurst; }))
                ++sawAll;
        });
    }
    // Twice the limit each block waits for, so blocks that time out side by side after 10 seconds
    // can still finish and be counted before this wait gives up at 20.
    ASSERT_TRUE(group.wait(kLimit * 2));
    EXPECT_EQ(sawAll, kBurst);
}

// Every worker of the default pool syncs onto one serial queue while its turn on that pool
// is queued behind them; all the syncs still finish. In a child, whose pool is fresh and
// whose stuck workers a failure leaves behind go with it.
TEST(DispatchQueueTest, SyncCallersFillingThePoolStillGetTheQueue) {
    // The threadsafe style runs the test binary anew for the child instead of only forking, so no
    // pool threads or held locks are carried over.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Has to match the size of the default pool. With 2 cores this gives 4, with 8 it gives 8,
    // with 64 it gives 16; an unknown core count is reported as 0 and also gives 4.
    const int pool = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 4u, 16u));
    struct Case {
        const char* name;
        bool fromSerialQueues;  // one block each on pool + 1 serial queues, else pool global blocks
    };
    const Case cases[] = {
        {"global blocks, the queue's async work queued while they run", false},
        {"one serial queue more than the pool, the queue held by the main thread meanwhile", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The statement runs in the child and exits with 0 only if the pool filled up, the group
        // finished and each block got its sync. _Exit skips static destructors, so stuck workers
        // cannot hold up the exit.
        EXPECT_EXIT(
            {
                auto shared = DispatchQueue::create("test.shared");
                std::mutex mutex;
                std::condition_variable changed;
                int arrived = 0;
                bool go = false;
                std::atomic<int> synced{0};
                const auto arrive = [&] {
                    std::unique_lock lock(mutex);
                    ++arrived;
                    // Blocks waiting for go and the thread waiting for arrivals share this
                    // condition variable, so waking just one could pick the wrong waiter.
                    changed.notify_all();
                    // Global blocks stay here, keeping their workers occupied until go is set.
                    // Blocks from serial queues go straight on to the sync, where the main thread
                    // is holding the queue.
                    if (!c.fromSerialQueues) changed.wait_for(lock, std::chrono::duration<double>(kLimit), [&] { return go; });
                };
                const auto allArrived = [&] {
                    std::unique_lock lock(mutex);
                    // Tests for at least pool, not for all blocks: with a pool of 8 the serial
                    // case submits 9, and the ninth cannot start while the other 8 occupy the
                    // workers.
                    return changed.wait_for(lock, std::chrono::duration<double>(kLimit), [&] { return arrived >= pool; });
                };
                DispatchGroup group;
                const int blocks = c.fromSerialQueues ? pool + 1 : pool;
                std::vector<std::shared_ptr<DispatchQueue>> queues;
                for (int i = 0; i < blocks; ++i) {
                    queues.push_back(c.fromSerialQueues ? DispatchQueue::create("test.q" + std::to_string(i))
                                                        : DispatchQueue::getGlobalQueue());
                    group.async(queues.back(), [&] {
                        arrive();
                        shared->sync([&] { ++synced; });
                    });
                }
                bool ready = false;
                if (c.fromSerialQueues) {
                    // Waiting inside the sync keeps shared held until the pool is full, so the
                    // workers' own syncs pile up behind it.
                    shared->sync([&] { ready = allArrived(); });
                } else {
                    ready = allArrived();
                    // Queued while all workers are occupied, so the turn of shared on the pool
                    // cannot start yet. Setting go before this would let the syncs through without
                    // that contention.
                    shared->async([] {});
                    // go changes under the mutex so that a block between checking it and falling
                    // asleep cannot miss the wakeup.
                    std::lock_guard lock(mutex);
                    go = true;
                    changed.notify_all();
                }
                const bool finished = group.wait(kLimit);
                std::fprintf(stderr, "ready %d finished %d synced %d of %d\n", ready, finished, synced.load(), blocks);
                std::fflush(stderr);
                std::_Exit(ready && finished && synced == blocks ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

// Keys are told apart by address, not by value, so three equal ints serve as three different keys.
const int kKeyA = 0, kKeyB = 0, kKeyC = 0;

// The chain is leaf to mid to root. kKeyA is set only on root and kKeyB on both mid and leaf,
// which shows both a lookup that climbs and one that stops early.
TEST(DispatchQueueTest, SpecificsAreFoundAlongTheTargetChain) {
    int a = 1, b = 2, innerB = 3;
    auto root = DispatchQueue::create("test.root");
    auto mid = DispatchQueue::create("test.mid", root);
    auto leaf = DispatchQueue::create("test.leaf", mid);
    auto other = DispatchQueue::create("test.other");
    root->setSpecific(&kKeyA, &a);
    mid->setSpecific(&kKeyB, &b);
    leaf->setSpecific(&kKeyB, &innerB);

    struct Seen {
        void* a = nullptr;
        void* b = nullptr;
        void* c = nullptr;
        // otherCurrent starts as true, the opposite of what is expected, so a look that never ran
        // cannot pass.
        bool current = false, rootCurrent = false, otherCurrent = true;
    };
    auto look = [&](Seen& seen, const std::shared_ptr<DispatchQueue>& queue) {
        seen.a = DispatchQueue::getSpecificCurrent(&kKeyA);
        seen.b = DispatchQueue::getSpecificCurrent(&kKeyB);
        seen.c = DispatchQueue::getSpecificCurrent(&kKeyC);
        // current() names the queue the block was submitted to, while isCurrent() also holds for
        // the queues it targets: in a block on leaf, current() is leaf and root->isCurrent() is
        // true.
        seen.current = DispatchQueue::current() == queue;
        seen.rootCurrent = root->isCurrent();
        seen.otherCurrent = other->isCurrent();
    };

    // Both ways a block can run: drained by the target chain, and inline under sync.
    Seen viaAsync, viaSync, onMid;
    DispatchGroup group;
    group.async(leaf, [&] { look(viaAsync, leaf); });
    ASSERT_TRUE(group.wait(kLimit));
    leaf->sync([&] { look(viaSync, leaf); });
    mid->sync([&] { look(onMid, mid); });

    for (const Seen* seen : {&viaAsync, &viaSync}) {
        EXPECT_EQ(seen->a, &a);
        EXPECT_EQ(seen->b, &innerB);  // the nearer queue wins
        EXPECT_EQ(seen->c, nullptr);
        EXPECT_TRUE(seen->current);
        EXPECT_TRUE(seen->rootCurrent);
        EXPECT_FALSE(seen->otherCurrent);
    }
    // Lookup goes from the running queue towards its target and not back down, so a block on mid
    // does not see the value set on leaf.
    EXPECT_EQ(onMid.b, &b);
    EXPECT_TRUE(onMid.current);

    // Setting null removes the entry. getSpecific on leaf then finds nothing, as it does not
    // follow the target, while the lookup from a running block carries on to mid and finds b.
    leaf->setSpecific(&kKeyB, nullptr);
    EXPECT_EQ(leaf->getSpecific(&kKeyB), nullptr);
    leaf->sync([&] { EXPECT_EQ(DispatchQueue::getSpecificCurrent(&kKeyB), &b); });
    EXPECT_EQ(DispatchQueue::getSpecificCurrent(&kKeyA), nullptr);  // main thread, no queue has it
}

TEST(DispatchQueueTest, SyncOntoAQueueAlreadyHeldThrowsInsteadOfDeadlocking) {
    auto root = DispatchQueue::create("test.root");
    auto leaf = DispatchQueue::create("test.leaf", root);
    // The main thread counts as already holding the main queue, so from there a queue that targets
    // main cannot be synced onto either.
    auto onMain = DispatchQueue::create("test.on-main", DispatchQueue::main());

    struct Case {
        const char* name;
        std::shared_ptr<DispatchQueue> runOn;   // null: straight from the main thread
        std::shared_ptr<DispatchQueue> syncOnto;
        bool viaAsync;
    };
    const Case cases[] = {
        {"self, drained", leaf, leaf, true},
        {"self, inside sync", leaf, leaf, false},
        {"target of the current queue", leaf, root, true},
        {"target reached from inside sync", leaf, root, false},
        {"main queue from the main thread", nullptr, DispatchQueue::main(), false},
        {"queue targeting main from the main thread", nullptr, onMain, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string reason;
        // If sync returns without throwing, reason stays empty and both searches below fail. The
        // catch sits inside the block, so the exception does not have to cross the queue that runs
        // it.
        auto attempt = [&] {
            try {
                c.syncOnto->sync([] {});
            } catch (const Exception& e) {
                reason = e.reason();
            }
        };
        if (!c.runOn) {
            attempt();
        } else if (c.viaAsync) {
            DispatchGroup group;
            group.async(c.runOn, attempt);
            ASSERT_TRUE(group.wait(kLimit));
        } else {
            c.runOn->sync(attempt);
        }
        EXPECT_NE(reason.find("deadlock"), std::string::npos) << reason;
        // The message must name the queue being synced onto, which in the target cases is root and
        // not the leaf the block runs on.
        EXPECT_NE(reason.find(c.syncOnto->label()), std::string::npos) << reason;
    }

    // Nothing stayed held: each queue still takes work.
    bool ran = false;
    // The block on leaf also holds root, so the work it adds to root runs only after it returns.
    // The empty sync that follows waits for that work, which makes reading ran safe from a race.
    leaf->sync([&] { root->async([&] { ran = true; }); });
    root->sync([] {});
    EXPECT_TRUE(ran);
}

TEST(DispatchQueueTest, MainQueueRunsOnTheMainThreadThroughTheMainLoop) {
    std::atomic<bool> done{false};
    bool onMainThread = false, currentIsMain = false;
    std::string label;
    // Goes through a worker first, so the block reaches the main queue from another thread.
    DispatchQueue::getGlobalQueue()->async([&] {
        DispatchQueue::main()->async([&] {
            onMainThread = RunLoop::isMainThread();
            currentIsMain = DispatchQueue::current() == DispatchQueue::main();
            label = DispatchQueue::currentLabel();
            // Set last: the atomic store makes the plain variables written above visible to
            // whoever sees done as true.
            done = true;
        });
    });
    // The main thread has to keep its loop running here, since a plain blocking wait would stop
    // the very thread the block needs.
    ASSERT_TRUE(test::runUntil([&] { return done.load(); }));
    EXPECT_TRUE(onMainThread);
    EXPECT_TRUE(currentIsMain);
    EXPECT_EQ(label, DispatchQueue::main()->label());

    // A sync from a worker, and a serial queue targeting main, both land on the main thread.
    auto onMain = DispatchQueue::create("test.on-main", DispatchQueue::main());
    // Each block adds 1 if it ran on the main thread and 0 if not, so 3 means the sync onto main,
    // the sync onto onMain and the async all landed there.
    std::atomic<int> onMainCount{0};
    std::atomic<bool> finished{false};
    DispatchQueue::getGlobalQueue()->async([&] {
        DispatchQueue::main()->sync([&] { onMainCount += RunLoop::isMainThread(); });
        onMain->sync([&] { onMainCount += RunLoop::isMainThread(); });
        onMain->async([&] {
            onMainCount += RunLoop::isMainThread();
            finished = true;
        });
    });
    ASSERT_TRUE(test::runUntil([&] { return finished.load(); }));
    EXPECT_EQ(onMainCount, 3);
}

TEST(DispatchQueueTest, AfterWaitsForTheManualClockAndKeepsDeadlineOrder) {
    ManualClock clock;
    auto queue = DispatchQueue::create("test.after");
    std::vector<int> ran;  // only touched on the queue
    // Submitted with the later deadline first, so the expected order 1, 3 can only come from the
    // deadlines.
    queue->after(3, [&] { ran.push_back(3); });
    queue->after(1, [&] { ran.push_back(1); });

    // advance() hands due work to the queue before it returns; a sync then flushes it.
    clock.advance(0.99);
    queue->sync([&] { EXPECT_TRUE(ran.empty()); });
    // Brings the total to 1, exactly the first deadline, so a block is due at its deadline and not
    // only past it. The next step goes to 6, well beyond the second.
    clock.advance(0.01);
    queue->sync([&] { EXPECT_EQ(ran, std::vector<int>{1}); });
    clock.advance(5);
    queue->sync([&] { EXPECT_EQ(ran, (std::vector<int>{1, 3})); });
}

TEST(DispatchQueueTest, LabelIsPublishedForTheThreadOnlyWhileABlockRuns) {
    auto queue = DispatchQueue::create("test.labelled");
    std::string own, byTid;
    pid_t tid = 0;
    DispatchGroup group;
    group.async(queue, [&] {
        tid = gettid();
        own = DispatchQueue::currentLabel();
        // Looks the label up by thread id and copies it into a string while the block is still
        // running, because the label is withdrawn when the block ends.
        const char* seen = DispatchQueue::labelOfThread(tid);
        byTid = seen ? seen : "";
    });
    ASSERT_TRUE(group.wait(kLimit));
    EXPECT_EQ(own, "test.labelled");
    EXPECT_EQ(byTid, "test.labelled");
    EXPECT_EQ(DispatchQueue::currentLabel(), nullptr);

    queue->sync([&] { EXPECT_STREQ(DispatchQueue::labelOfThread(gettid()), "test.labelled"); });
    // The label must also be gone from the calling thread once its sync has returned.
    EXPECT_EQ(DispatchQueue::labelOfThread(gettid()), nullptr);
}

TEST(DispatchQueueTest, ExecutorRunsCallsOnTheQueue) {
    auto queue = DispatchQueue::create("test.executor");
    Executor executor = executorFor(queue);
    DispatchSemaphore ran;
    bool onQueue = false;
    executor([&] {
        onQueue = queue->isCurrent();
        // Signalled after onQueue is written, so the test thread reads the finished value once its
        // wait succeeds.
        ran.signal();
    });
    ASSERT_TRUE(ran.wait(kLimit));
    EXPECT_TRUE(onQueue);
}

} // namespace
} // namespace pf
