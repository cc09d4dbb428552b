#pragma once
// Dispatch queues: the main queue, four global concurrent queues by priority, and labelled
// serial queues that run their work in order, one block at a time, on their target queue's
// threads (a global queue unless another target is given).
//
// - The main queue is drained by RunLoop::main(): its blocks run on the main thread and
//   interleave with everything else posted to the main loop.
// - Global queues run blocks on a worker pool of a few threads per priority, started when
//   first needed; idle workers sleep. The pools are stopped and joined at process exit.
// - Serial queues hand themselves to their target as one drain at a time, so a chain of
//   serial queues shares the exclusivity of its last serial member.
// - Work still pending when the pools stop at exit is dropped unrun; the thread that drops it
//   no longer counts as the queue's, so what a dropped block's captures finish in their
//   destructors may sync onto the queue (it runs there and then).
// - The main loop does not run again once the process exits. Then a serial queue's turn
//   waiting on it is dropped as above, and a sync onto the main queue (or through a serial
//   queue on it) from another thread returns without running its block, rather than wait for
//   good and hold up the exit; from the main thread, outside any queue's block, such a sync
//   runs there and then, as what the dropped work's captures finish may need.
//
// async() never runs the block inline. async() of a DispatchItem is the same without
// allocating in steady state (see DispatchItem.h); a serial queue hands itself to its target
// without allocating as well. sync() runs it on the calling thread once the queue
// (and every serial queue on its target chain) is free and held by the caller; a sync onto
// a queue the caller already holds (the current queue, one it is draining through, or the
// main queue from the main thread) would deadlock and throws pf::Exception instead.
// after() is timed by the current pf::Clock, so a ManualClock drives it.
//
// Queues are held by shared_ptr; a queue with work pending stays alive until it has run.
// While a block runs, the queue's label is published for the thread (currentLabel(),
// labelOfThread()) where crash-time code can read it without locks or allocation.
// Every call is thread-safe.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchRingQueue.h"
#include "platform/dispatch/DispatchWorkNode.h"

namespace pf {

enum class DispatchPriority { High, Default, Low, Background };

class DispatchItem;

class DispatchQueue final : public std::enable_shared_from_this<DispatchQueue> {
    struct Key {};  // the constructor is for this class's factories only

public:
    enum class Kind { Main, Global, Serial };

    // The same object on every call; never destroyed.
    static const std::shared_ptr<DispatchQueue>& main();
    static const std::shared_ptr<DispatchQueue>& getGlobalQueue(
        DispatchPriority priority = DispatchPriority::Default);
    // A serial queue on `target` (null: the default-priority global queue). A chain of
    // targets must end in the main queue or a global queue; the target is fixed for life.
    static std::shared_ptr<DispatchQueue> create(std::string label,
                                                 std::shared_ptr<DispatchQueue> target = nullptr);

    DispatchQueue(Key, Kind kind, std::string label, std::shared_ptr<DispatchQueue> target,
                  DispatchPriority priority);
    ~DispatchQueue();
    DispatchQueue(const DispatchQueue&) = delete;
    DispatchQueue& operator=(const DispatchQueue&) = delete;

    Kind kind() const { return kind_; }
    const std::string& label() const { return label_; }
    // Null for the main and global queues.
    const std::shared_ptr<DispatchQueue>& target() const { return target_; }

    void async(std::function<void()> block);
    // Runs `item` here unless it is already pending (then its coming run serves this post).
    void async(const std::shared_ptr<DispatchItem>& item);
    // Blocks until `block` has run on the calling thread with the queue held. An exception
    // thrown by the block is passed to the caller after the queue is released.
    void sync(const std::function<void()>& block);
    // Runs `block` on this queue `delay` seconds from now (by the current clock).
    void after(TimeInterval delay, std::function<void()> block);

    // Queue-specific data: `key` is any unique address, a null `value` removes it.
    void setSpecific(const void* key, void* value);
    void* getSpecific(const void* key) const;
    // Looks `key` up on the current queue, then along its target chain; null when no queue
    // on the chain has it, or when the thread runs no queue's work.
    static void* getSpecificCurrent(const void* key);

    // The queue whose block the calling thread is running (the innermost, when syncs nest);
    // the main queue on the main thread outside any other queue's block; else null.
    static std::shared_ptr<DispatchQueue> current();
    // True when the calling thread runs this queue's work, directly or as the target of the
    // queue whose block it runs (for the main queue: on the main thread).
    bool isCurrent() const;

    // The label of the queue whose block the calling thread runs, or null. Async-signal-safe.
    static const char* currentLabel() noexcept;
    // The same for thread `tid` of this process, read from a fixed table without locks; the
    // pointer stays valid while that block runs. Async-signal-safe.
    static const char* labelOfThread(pid_t tid) noexcept;

private:
    struct Item;
    struct SyncWaiter;
    // A serial queue's turn on its target, one at a time.
    struct DrainNode final : dispatch_internal::WorkNode {
        DispatchQueue* queue = nullptr;
        std::shared_ptr<DispatchQueue> keepAlive;  // while the turn is pending or running
        void run() override;
        void discard() override;
    };

    // Queues `node` to run here, as async() does a block.
    void post(dispatch_internal::WorkNode& node);
    void enqueueSerial(Item item);

    // Serial queues: take and give back exclusivity for a sync caller.
    void acquire();
    void release();
    void submitDrain();
    void drain();
    // The target dropped the queue's turn (its pool stopped at exit).
    void dropTurn();
    // The serial queues and the main queue that a sync onto this queue must hold, innermost
    // first.
    std::vector<DispatchQueue*> exclusiveChain();

    const Kind kind_;
    const std::string label_;
    const std::shared_ptr<DispatchQueue> target_;
    const DispatchPriority priority_;

    mutable std::mutex specificsMutex_;
    std::vector<std::pair<const void*, void*>> specifics_;

    // Serial queues only: pending work, and whether a drain or a sync caller holds the queue.
    std::mutex mutex_;
    dispatch_internal::RingQueue<Item> pending_;
    bool held_ = false;
    DrainNode drainNode_;
};

// Runs `block` exactly once per token across all threads; later callers wait until the
// first call has returned.
class DispatchOnceToken final {
public:
    void perform(const std::function<void()>& block) { std::call_once(flag_, block); }

private:
    std::once_flag flag_;
};

} // namespace pf
