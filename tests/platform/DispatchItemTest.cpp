#include "platform/dispatch/DispatchItem.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/DispatchGroup.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/dispatch/RunLoop.h"
#include "tests/support/RunUntil.h"

namespace pf {
namespace {

constexpr TimeInterval kLimit = 10;  // real seconds; only reached when something is broken

// Holds a queue busy until opened, so that posts pile up behind it.
class Gate final {
public:
    explicit Gate(const std::shared_ptr<DispatchQueue>& queue) {
        queue->async([this] { open_.wait(kLimit); });
    }
    void open() { open_.signal(); }

private:
    DispatchSemaphore open_;
};

TEST(DispatchItemTest, ItemsAndBlocksRunInTheOrderPosted) {
    auto queue = DispatchQueue::create("test.item.order");
    std::vector<std::string> order;  // only touched on the queue
    const auto item = DispatchItem::create([&] { order.push_back("item"); });
    Gate gate(queue);
    queue->async([&] { order.push_back("before"); });
    queue->async(item);
    queue->async([&] { order.push_back("after"); });
    gate.open();
    queue->sync([] {});
    EXPECT_EQ(order, (std::vector<std::string>{"before", "item", "after"}));
}

TEST(DispatchItemTest, PostsWhilePendingShareOneRunAndAPostDuringTheRunBringsAnother) {
    auto queue = DispatchQueue::create("test.item.coalesce");
    std::atomic<int> runs{0};
    std::shared_ptr<DispatchItem> item;
    item = DispatchItem::create([&] {
        if (runs.fetch_add(1) == 0) queue->async(item);  // while running: not pending any more
    });
    Gate gate(queue);
    for (int i = 0; i < 3; ++i) queue->async(item);
    EXPECT_TRUE(item->isPending());
    gate.open();
    queue->sync([] {});
    queue->sync([] {});
    EXPECT_EQ(runs, 2);
    EXPECT_FALSE(item->isPending());
}

TEST(DispatchItemTest, APendingItemOutlivesItsOwner) {
    auto queue = DispatchQueue::create("test.item.owner");
    std::atomic<bool> ran{false};
    std::weak_ptr<DispatchItem> watch;
    {
        Gate gate(queue);
        auto item = DispatchItem::create([&] { ran = true; });
        watch = item;
        queue->async(item);
        item.reset();
        EXPECT_FALSE(watch.expired()) << "the queue keeps it until it has run";
        gate.open();
        queue->sync([] {});
    }
    EXPECT_TRUE(ran);
    EXPECT_TRUE(watch.expired()) << "and lets it go afterwards";
}

// Each kind of queue runs the item as itself: a serial queue on a serial target on main
// shows all three, a global queue its worker, the main queue the main thread.
TEST(DispatchItemTest, RunsAsTheQueueItWasPostedTo) {
    auto middle = DispatchQueue::create("test.item.middle", DispatchQueue::main());
    auto leaf = DispatchQueue::create("test.item.leaf", middle);
    struct Seen {
        bool onMainThread = false;
        bool current = false;
        bool targetsCurrent = false;
        std::string label;
    };
    struct Case {
        std::shared_ptr<DispatchQueue> queue;
        std::shared_ptr<DispatchQueue> alsoCurrent;
        bool onMainThread;
    };
    for (const auto& c : {Case{leaf, middle, true}, Case{DispatchQueue::getGlobalQueue(DispatchPriority::Low), nullptr, false},
                          Case{DispatchQueue::main(), nullptr, true}}) {
        std::mutex mutex;
        Seen seen;
        std::atomic<bool> done{false};
        const auto item = DispatchItem::create([&] {
            std::lock_guard lock(mutex);
            seen = {RunLoop::isMainThread(), c.queue->isCurrent(), !c.alsoCurrent || c.alsoCurrent->isCurrent(),
                    DispatchQueue::currentLabel()};
            done = true;
        });
        // Posted from another thread, as a radio's queue would.
        std::thread([&] { c.queue->async(item); }).join();
        ASSERT_TRUE(test::pumpUntil([&] { return done.load(); })) << c.queue->label();
        std::lock_guard lock(mutex);
        EXPECT_EQ(seen.onMainThread, c.onMainThread) << c.queue->label();
        EXPECT_TRUE(seen.current) << c.queue->label();
        EXPECT_TRUE(seen.targetsCurrent) << c.queue->label();
        EXPECT_EQ(seen.label, c.queue->label());
    }
}

// The use it is made for: producers hand work over through a shared count and wake one
// consumer item. Whatever the interleaving, a post made after the last piece of work brings
// a run that sees it: no wake-up is lost.
TEST(DispatchItemTest, NoWakeUpIsLostUnderConcurrentPosts) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 5000;
    auto queue = DispatchQueue::create("test.item.wake");
    std::atomic<int> produced{0};
    std::atomic<int> consumed{0};
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    const auto item = DispatchItem::create([&] {
        if (inside.fetch_add(1) != 0) overlapped = true;
        consumed = produced.load();
        inside.fetch_sub(1);
    });
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t) {
        producers.emplace_back([&] {
            for (int i = 0; i < kPerThread; ++i) {
                produced.fetch_add(1);
                queue->async(item);
                if (i % 7 == 0) queue->async([] {});  // blocks interleaved with the item
            }
        });
    }
    for (auto& p : producers) p.join();
    DispatchGroup group;
    group.async(queue, [] {});
    ASSERT_TRUE(group.wait(kLimit));
    EXPECT_EQ(consumed, kThreads * kPerThread);
    EXPECT_FALSE(overlapped) << "runs on a serial queue follow one another";
}

}  // namespace
}  // namespace pf
