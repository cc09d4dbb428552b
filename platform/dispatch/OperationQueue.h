#pragma once
// Serial operation queues: operations run one at a time, in the order added, each on a
// worker of the queue's own serial dispatch queue. An operation may block its worker (for
// example up to a time-out); an asynchronous operation returns from main() at once and
// holds the queue until it calls finish(), from any thread.
//
// An operation is added to one queue once. Cancelling does not stop a running operation
// (it may look at isCancelled()); one cancelled before it starts finishes without running
// main(). Completion blocks run once, on the thread that finished the operation, after the
// queue has moved on to the next one.
//
// The queue's state is shared with its running work: operations still queued run even if
// the OperationQueue object is destroyed first. Operations still queued when the dispatch
// pools stop at exit (or added after) never run: they finish cancelled, without their
// completion blocks, so waiters go on. All calls are thread-safe.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"

namespace pf {

class Operation : public std::enable_shared_from_this<Operation> {
public:
    Operation() = default;
    virtual ~Operation() = default;
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

    virtual void cancel();
    bool isCancelled() const;
    bool isExecuting() const;
    bool isFinished() const;
    // True for operations that call finish() themselves, after main() returned.
    virtual bool isAsynchronous() const { return false; }

    void setCompletionBlock(std::function<void()> block);
    // Blocks until the operation finished; not from the queue that runs it.
    void waitUntilFinished();

protected:
    // The work; an asynchronous operation starts it here and calls finish() when it is done.
    virtual void main() = 0;
    // Marks the operation finished; later calls do nothing. Synchronous operations are
    // finished by the queue when main() returns.
    void finish();

private:
    friend class OperationQueue;
    // Runs on the queue's worker; `onFinished` is called once when the operation finishes.
    void start(std::function<void()> onFinished);
    // Its queue can no longer run it: finished and cancelled, without its completion block.
    void abandon();
    // Finishes it once; `ran` false drops its blocks unrun.
    void end(bool ran);

    mutable std::mutex mutex_;
    std::condition_variable finishedChanged_;
    bool enqueued_ = false;
    bool cancelled_ = false;
    bool executing_ = false;
    bool finished_ = false;
    std::function<void()> completionBlock_;
    std::function<void()> onFinished_;
};

// An operation that runs one block.
class BlockOperation final : public Operation {
public:
    explicit BlockOperation(std::function<void()> block) : block_(std::move(block)) {}

protected:
    void main() override { block_(); }

private:
    const std::function<void()> block_;
};

class OperationQueue final {
public:
    // `name` labels the queue's dispatch queue (crash reports show it).
    explicit OperationQueue(std::string name = "pf.operation-queue");
    OperationQueue(const OperationQueue&) = delete;
    OperationQueue& operator=(const OperationQueue&) = delete;

    const std::string& name() const;
    // Only serial queues exist: any count but 1 throws pf::Exception.
    void setMaxConcurrentOperationCount(long count);
    long maxConcurrentOperationCount() const { return 1; }

    // Throws pf::Exception when the operation was added to a queue before.
    void addOperation(std::shared_ptr<Operation> operation);
    void addOperationWithBlock(std::function<void()> block);

    // The operations not yet finished, the running one first.
    std::vector<std::shared_ptr<Operation>> operations() const;
    std::size_t operationCount() const;
    void cancelAllOperations();
    // Blocks until every operation added so far, and any added meanwhile, has finished.
    // Throws pf::Exception when called from one of this queue's own operations.
    void waitUntilAllOperationsAreFinished();

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace pf
