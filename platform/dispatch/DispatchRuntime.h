#pragma once
// The machinery under dispatch queues and sources, shared by their implementations and not
// meant for other callers: the worker pools behind the global queues, one timer thread for
// delayed blocks and timer sources, and one run-loop thread that watches descriptors for
// read and write sources.
//
// Each piece starts its thread(s) on first use. At process exit every thread is stopped and
// joined (work still queued then is dropped); the objects themselves stay usable, and
// anything submitted afterwards is dropped.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchRingQueue.h"
#include "platform/dispatch/DispatchWorkNode.h"
#include "platform/dispatch/RunLoop.h"

namespace pf::dispatch_internal {

// A block, or a node that is its own work.
struct Work {
    std::function<void()> block;
    WorkNode* node = nullptr;
};

// Runs submitted calls on up to `maxThreads` threads, started as work arrives while none is
// idle. Idle threads sleep on a condition variable. A call waiting in a WorkerWait does not
// count towards the bound, as what it waits for may be queued behind it.
class WorkerPool final {
public:
    WorkerPool(std::string threadName, std::size_t maxThreads);
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void submit(std::function<void()> work);
    // Without allocating in steady state; the node's `via` says as which queue it runs.
    void submit(WorkNode& node);
    // Drops what is still queued and stops the threads once they finish their current call,
    // then joins them (all but the calling thread, should it be one of them).
    void shutdown();

private:
    friend class WorkerWait;
    void waitBegins();
    void waitEnds();
    void workerMain();
    void push(Work work);
    // Under the lock: whether the queued work needs one more worker, and if so counts it
    // as starting.
    bool reserveWorker(std::size_t busy);
    // Without the lock, after reserveWorker(): making a thread takes long enough on a
    // loaded machine that every submitter would otherwise wait behind it.
    void startWorker();

    const std::string threadName_;
    const std::size_t maxThreads_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable started_;

    RingQueue<Work> work_;
    std::vector<std::thread> threads_;
    std::size_t workers_ = 0;         // started or starting
    std::size_t startsUnderWay_ = 0;  // reserved, their threads not yet in threads_
    std::size_t idle_ = 0;
    std::size_t running_ = 0;  // calls under way, waiting ones included
    std::size_t waiting_ = 0;  // calls in a WorkerWait
    bool starting_ = false;
    bool stopping_ = false;
};

// Brackets a wait of the calling pool worker's call on other work (a sync caller waiting for
// its turn on a serial queue), so that its pool may run one more call meanwhile. Does
// nothing on a thread that is no pool's worker.
class WorkerWait final {
public:
    WorkerWait();
    ~WorkerWait();
    WorkerWait(const WorkerWait&) = delete;
    WorkerWait& operator=(const WorkerWait&) = delete;

private:
    WorkerPool* const pool_;
};

// Calls `fire` at an uptime deadline by the current clock, on the timer thread, or, under a
// manual clock, inline in ManualClock::advance() on the advancing thread, so that by the
// time advance() returns everything due has been handed on. Calls fire in deadline order
// (ties in scheduling order), one at a time; they must only hand work on, never block.
class Timers final {
public:
    using Id = std::uint64_t;

    Timers() = default;
    Timers(const Timers&) = delete;
    Timers& operator=(const Timers&) = delete;

    Id schedule(TimeInterval deadline, std::function<void()> fire);
    // After this returns, `id` does not fire (unless it is firing on another thread now).
    void cancel(Id id);
    void shutdown();

private:
    using Slot = std::pair<TimeInterval, Id>;
    void threadMain();
    void fireDue();
    std::optional<TimeInterval> nextDeadline();

    std::mutex firing_;  // held while due calls run, so they run in order
    std::mutex mutex_;
    std::condition_variable wake_;
    std::map<Slot, std::function<void()>> slots_;
    std::map<Id, TimeInterval> deadlines_;
    Id nextId_ = 1;
    bool started_ = false;
    bool stopping_ = false;
    std::thread thread_;
    Clock::Subscription clockSubscription_;
};

// The main loop has stopped for good (the process exits): drops the main queue's work that a
// thread may be waiting on (serial queues' turns, items, syncs from other threads), and any
// such work queued later, so that no thread waits for a loop that never runs again.
void stopMainLoopWork();
// Runs `body` on the main thread as the main queue's and waits for it, passing on what it
// throws; inline on the main thread. Once the main loop has stopped for good, `body` is
// dropped unrun and this returns.
void runOnMainAndWait(const std::function<void()>& body);

WorkerPool& workerPool(DispatchPriority priority);
Timers& timers();
// The loop that watches descriptors for sources; started on first use.
RunLoop& ioLoop();

} // namespace pf::dispatch_internal
