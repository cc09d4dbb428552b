/*
 * Runs operations one after another by keeping them in a deque and putting one start block at a
 * time on a dispatch queue. That block starts the front operation; when the operation ends, end()
 * calls back into State::finished(), which pops it and queues the start block of the next. Each
 * operation's mutex guards its flags and blocks, while State's mutex guards the deque and the
 * running flag. The two are never held together, and callbacks run with neither held.
 */
#include "platform/dispatch/OperationQueue.h"

#include <atomic>
#include <utility>

#include "platform/values/Exception.h"

namespace pf {

void Operation::cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
}

bool Operation::isCancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

bool Operation::isExecuting() const {
    std::lock_guard lock(mutex_);
    return executing_;
}

bool Operation::isFinished() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

// A block set after the operation has finished is stored but never called, because end() takes the
// block only once.
void Operation::setCompletionBlock(std::function<void()> block) {
    std::lock_guard lock(mutex_);
    completionBlock_ = std::move(block);
}

void Operation::waitUntilFinished() {
    std::unique_lock lock(mutex_);
    finishedChanged_.wait(lock, [this] { return finished_; });
}

void Operation::start(std::function<void()> onFinished) {
    bool skip;
    {
        std::lock_guard lock(mutex_);
        onFinished_ = std::move(onFinished);
        // The decision is made here, under the lock: a cancel() arriving later sets the flag but
        // no longer keeps main() from running.
        skip = cancelled_;
        executing_ = !skip;
    }
    if (skip) {
        // Still goes through finish(), so the queue moves on and the completion block runs for a
        // cancelled operation too.
        finish();
        return;
    }
    main();
    if (!isAsynchronous()) finish();
}

void Operation::finish() { end(true); }

void Operation::abandon() { end(false); }

void Operation::end(bool ran) {
    std::function<void()> onFinished;
    std::function<void()> completion;
    {
        std::lock_guard lock(mutex_);
        if (finished_) return;
        if (!ran) cancelled_ = true;
        executing_ = false;
        finished_ = true;
        // The callback made in nextLocked() holds a shared_ptr to this very operation. Moving it
        // out breaks that cycle, without which the operation would never be freed.
        onFinished = std::exchange(onFinished_, nullptr);
        completion = std::exchange(completionBlock_, nullptr);
        // Waiters wake before the completion block is called, so waitUntilFinished() may return
        // while that block has yet to run.
        finishedChanged_.notify_all();
    }
    // An operation abandoned unrun drops both, outside the lock.
    if (!ran) return;
    if (onFinished) onFinished();
    if (completion) completion();
}

struct OperationQueue::State : std::enable_shared_from_this<State> {
    explicit State(std::string name) : queue(DispatchQueue::create(std::move(name))) {}

    const std::shared_ptr<DispatchQueue> queue;
    mutable std::mutex mutex;
    std::condition_variable drained;
    std::deque<std::shared_ptr<Operation>> operations;  // the running one first
    // True from the moment a start block is handed out until the deque is empty, including while
    // an asynchronous operation is pending after its main() returned.
    bool running = false;

    // Whether the block that starts an operation ran; if the dispatch queue drops it unrun (its
    // pool stopped at exit), nothing queued here can run any more.
    struct Start {
        std::shared_ptr<State> state;
        std::atomic<bool> ran{false};
        ~Start() {
            if (!ran) state->dropped();
        }
    };

    // Under the lock: the block that starts the next operation, to be queued once the lock is
    // released (a queue that drops it at once comes back here); null when none is left.
    std::function<void()> nextLocked() {
        if (operations.empty()) {
            running = false;
            drained.notify_all();
            return nullptr;
        }
        running = true;
        // Shared because std::function may copy its captures: the destructor's check then happens
        // once, when the last copy of the block is gone.
        auto start = std::make_shared<Start>();
        start->state = shared_from_this();
        return [start = std::move(start), operation = operations.front()] {
            start->ran = true;
            operation->start([self = start->state, operation] { self->finished(operation); });
        };
    }

    void startNext(std::function<void()> start) {
        if (start) queue->async(std::move(start));
    }

    // With A, B and C queued, A's end pops A and queues B's start block while running stays true;
    // after C the deque is empty and running turns false.
    void finished(const std::shared_ptr<Operation>& operation) {
        std::function<void()> next;
        {
            std::lock_guard lock(mutex);
            if (!operations.empty() && operations.front() == operation) operations.pop_front();
            next = nextLocked();
        }
        startNext(std::move(next));
    }

    // Every operation still queued counts as cancelled and finished, unrun, so that waiters go
    // on; nor does its completion block run, as the process is ending.
    void dropped() {
        std::deque<std::shared_ptr<Operation>> gone;
        {
            std::lock_guard lock(mutex);
            gone.swap(operations);
            running = false;
            drained.notify_all();
        }
        for (auto& operation : gone) operation->abandon();
    }
};

OperationQueue::OperationQueue(std::string name) : state_(std::make_shared<State>(std::move(name))) {}

const std::string& OperationQueue::name() const { return state_->queue->label(); }

void OperationQueue::setMaxConcurrentOperationCount(long count) {
    if (count != 1) {
        throw Exception(kInvalidArgumentException,
                        "OperationQueue runs one operation at a time; asked for " + std::to_string(count));
    }
}

void OperationQueue::addOperation(std::shared_ptr<Operation> operation) {
    {
        std::lock_guard lock(operation->mutex_);
        // Tested and set under one lock, so of two threads adding the same operation only one
        // succeeds. The flag is never reset, so a finished operation cannot be added again.
        if (operation->enqueued_) {
            throw Exception(kInvalidArgumentException, "operation is already enqueued on a queue");
        }
        operation->enqueued_ = true;
    }
    std::function<void()> start;
    {
        std::lock_guard lock(state_->mutex);
        state_->operations.push_back(std::move(operation));
        // If one is already running, finished() will reach the new operation in its turn.
        if (!state_->running) start = state_->nextLocked();
    }
    state_->startNext(std::move(start));
}

void OperationQueue::addOperationWithBlock(std::function<void()> block) {
    addOperation(std::make_shared<BlockOperation>(std::move(block)));
}

std::vector<std::shared_ptr<Operation>> OperationQueue::operations() const {
    std::lock_guard lock(state_->mutex);
    return {state_->operations.begin(), state_->operations.end()};
}

std::size_t OperationQueue::operationCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->operations.size();
}

void OperationQueue::cancelAllOperations() {
    // Works on a snapshot, so operations added meanwhile are not cancelled and cancel() overrides
    // run without the queue's lock. Cancelled operations stay in the deque until their turn comes.
    for (auto& operation : operations()) operation->cancel();
}

void OperationQueue::waitUntilAllOperationsAreFinished() {
    if (state_->queue->isCurrent()) {
        throw Exception(kInternalInconsistencyException,
                        "waitUntilAllOperationsAreFinished() from an operation of the same queue would deadlock");
    }
    std::unique_lock lock(state_->mutex);
    state_->drained.wait(lock, [this] { return state_->operations.empty(); });
}

} // namespace pf
