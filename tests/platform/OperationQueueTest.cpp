/*
 * Checks that an operation queue runs its work one operation at a time and in order, and that its
 * count, cancellation and completion blocks agree with that. The tests use semaphores to hold an
 * operation at a known point, act on the queue meanwhile, then let it go and wait for the queue to
 * empty. Vectors filled by operations have no lock: they rely on operations not overlapping and
 * are read after that wait.
 */
#include "platform/dispatch/OperationQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/values/Exception.h"

namespace pf {
namespace {

constexpr TimeInterval kLimit = 10;  // real seconds; only reached when something is broken

// Holds the queue after main() until the test finishes it.
class LaterOperation final : public Operation {
public:
    explicit LaterOperation(std::vector<std::string>& log) : log_(log) {}
    // This keeps the operation executing after main() returns, until finish() is called.
    bool isAsynchronous() const override { return true; }
    void finishNow() { finish(); }
    // Signalled at the end of main(), so a test that has waited on it knows the operation is under
    // way.
    DispatchSemaphore started;

protected:
    void main() override {
        log_.push_back("later started");
        started.signal();
    }

private:
    std::vector<std::string>& log_;
};

TEST(OperationQueueTest, RunsOperationsOneAtATimeInOrder) {
    OperationQueue queue("test.operations");
    queue.setMaxConcurrentOperationCount(1);
    std::vector<int> order;  // operations never overlap
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    for (int i = 0; i < 100; ++i) {
        queue.addOperationWithBlock([&, i] {
            // fetch_add returns the previous value, so 0 means nobody else was inside; an
            // overlapping block would see 1 or more.
            if (inside.fetch_add(1) != 0) overlapped = true;
            order.push_back(i);
            inside.fetch_sub(1);
        });
    }
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(queue.operationCount(), 0u);
    EXPECT_FALSE(overlapped);
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(order[i], i);
}

TEST(OperationQueueTest, AsynchronousOperationHoldsTheQueueUntilItFinishes) {
    OperationQueue queue;
    std::vector<std::string> log;
    auto later = std::make_shared<LaterOperation>(log);
    std::thread::id completedOn;
    later->setCompletionBlock([&] { completedOn = std::this_thread::get_id(); });
    queue.addOperation(later);
    queue.addOperationWithBlock([&] { log.push_back("next"); });

    ASSERT_TRUE(later->started.wait(kLimit));
    EXPECT_TRUE(later->isExecuting());
    // The count includes the executing operation as well as the one queued behind it.
    EXPECT_EQ(queue.operationCount(), 2u);
    EXPECT_EQ(queue.operations().front(), later);

    later->finishNow();  // from this thread: the completion block runs here
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(log, (std::vector<std::string>{"later started", "next"}));
    EXPECT_TRUE(later->isFinished());
    EXPECT_FALSE(later->isExecuting());
    EXPECT_EQ(completedOn, std::this_thread::get_id());
}

TEST(OperationQueueTest, CancelledOperationsSkipTheirWorkButStillComplete) {
    OperationQueue queue;
    // These hold the first operation inside its block while the test cancels the queue.
    DispatchSemaphore entered, release;
    std::vector<std::string> ran;
    auto running = std::make_shared<BlockOperation>([&] {
        entered.signal();
        release.wait(kLimit);
        ran.push_back("running");
    });
    queue.addOperation(running);
    std::vector<std::shared_ptr<Operation>> waiting;
    DispatchSemaphore completed;
    for (int i = 0; i < 3; ++i) {
        auto op = std::make_shared<BlockOperation>([&] { ran.push_back("waiting"); });
        op->setCompletionBlock([&] { completed.signal(); });
        waiting.push_back(op);
        queue.addOperation(op);
    }
    // Cancelling before this point could catch the first operation before it started, and its work
    // would then be skipped like the others'.
    ASSERT_TRUE(entered.wait(kLimit));
    queue.cancelAllOperations();
    release.signal();
    queue.waitUntilAllOperationsAreFinished();

    EXPECT_EQ(ran, std::vector<std::string>{"running"});  // a running operation is not stopped
    EXPECT_TRUE(running->isCancelled());
    for (auto& op : waiting) {
        EXPECT_TRUE(op->isCancelled());
        EXPECT_TRUE(op->isFinished());
    }
    // Each wait takes one signal, so three are needed: a cancelled operation still runs its
    // completion block.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(completed.wait(kLimit));
    EXPECT_EQ(queue.operationCount(), 0u);
}

TEST(OperationQueueTest, MisuseThrows) {
    OperationQueue queue;
    EXPECT_THROW(queue.setMaxConcurrentOperationCount(4), Exception);

    auto op = std::make_shared<BlockOperation>([] {});
    queue.addOperation(op);
    // Nothing waits between the two calls, so the operation may be queued, running or finished by
    // now; adding it again throws in each case.
    EXPECT_THROW(queue.addOperation(op), Exception);

    std::string reason;
    // A block that waits for its own queue would be waiting for itself, so the queue throws
    // instead. The exception is caught inside the block and its reason is kept for the check after
    // the outer wait.
    queue.addOperationWithBlock([&] {
        try {
            queue.waitUntilAllOperationsAreFinished();
        } catch (const Exception& e) {
            reason = e.reason();
        }
    });
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_NE(reason.find("deadlock"), std::string::npos);
}

} // namespace
} // namespace pf
