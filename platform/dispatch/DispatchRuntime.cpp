#include "platform/dispatch/DispatchRuntime.h"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <memory>
#include <system_error>

#include "platform/crashtime/ThreadStart.h"
#include "platform/values/Log.h"

namespace pf::dispatch_internal {

namespace {
constinit thread_local WorkerPool* tWorkerPool = nullptr;  // the pool whose worker this is
}

WorkerPool::WorkerPool(std::string threadName, std::size_t maxThreads)
    : threadName_(std::move(threadName)), maxThreads_(maxThreads) {}

void WorkerPool::submit(std::function<void()> work) { push(Work{std::move(work)}); }

void WorkerPool::submit(WorkNode& node) { push(Work{nullptr, &node}); }

void WorkerPool::push(Work work) {
    std::unique_lock lock(mutex_);
    if (stopping_) {
        lock.unlock();
        if (work.node) work.node->discard();
        return;
    }
    work_.push_back(std::move(work));
    // While a worker is still starting, it starts the next one itself, so that a burst costs
    // the caller one thread.
    if (!starting_ && reserveWorker(0)) {
        lock.unlock();
        startWorker();
    } else if (idle_ > 0) {
        wake_.notify_one();
    }
}

bool WorkerPool::reserveWorker(std::size_t busy) {
    // An idle worker already woken for earlier work still counts as idle until it takes
    // that work: each queued call needs an idle worker of its own.
    if (stopping_ || idle_ + busy >= work_.size() || workers_ >= maxThreads_ + waiting_) return false;
    ++workers_;
    ++startsUnderWay_;
    starting_ = true;
    return true;
}

void WorkerPool::startWorker() {
    std::thread thread;
    try {
        thread = std::thread([this] {
            threadDidStart();
            workerMain();
        });
    } catch (const std::system_error& e) {
        // The work still queued waits for a worker that is already there.
        logf(LogLevel::Error, "%s: cannot start a worker: %s", threadName_.c_str(), e.what());
    }
    std::lock_guard lock(mutex_);
    if (thread.joinable()) {
        threads_.push_back(std::move(thread));
    } else {
        --workers_;
        starting_ = false;
    }
    if (--startsUnderWay_ == 0) started_.notify_all();
}

void WorkerPool::shutdown() {
    std::vector<std::thread> threads;
    RingQueue<Work> dropped;
    {
        std::unique_lock lock(mutex_);
        stopping_ = true;
        wake_.notify_all();
        started_.wait(lock, [this] { return startsUnderWay_ == 0; });
        threads.swap(threads_);
        std::swap(dropped, work_);  // nothing is queued after this
    }
    // Dropped before the joins: a worker may be waiting for a serial queue whose turn is here,
    // and dropping the turn hands that queue on.
    while (!dropped.empty()) {
        if (auto work = dropped.pop_front(); work.node) work.node->discard();
    }
    for (auto& t : threads) {
        // A worker that ends the process stops its own pool: it cannot wait for itself.
        if (t.get_id() == std::this_thread::get_id()) {
            t.detach();
        } else {
            t.join();
        }
    }
}

void WorkerPool::waitBegins() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    if (!starting_ && reserveWorker(0)) {
        lock.unlock();
        startWorker();
    } else if (idle_ > 0 && !work_.empty()) {
        wake_.notify_one();
    }
}

void WorkerPool::waitEnds() {
    std::lock_guard lock(mutex_);
    --waiting_;
}

WorkerWait::WorkerWait() : pool_(tWorkerPool) {
    if (pool_) pool_->waitBegins();
}

WorkerWait::~WorkerWait() {
    if (pool_) pool_->waitEnds();
}

void WorkerPool::workerMain() {
    tWorkerPool = this;
    pthread_setname_np(pthread_self(), threadName_.substr(0, 15).c_str());
    std::unique_lock lock(mutex_);
    starting_ = false;
    // This worker takes one call; every other one still queued needs a worker of its own.
    if (reserveWorker(1)) {
        lock.unlock();
        startWorker();
        lock.lock();
    }
    for (;;) {
        ++idle_;
        // Workers started while calls waited stay, but take work only within the bound.
        wake_.wait(lock, [this] { return stopping_ || (!work_.empty() && running_ < maxThreads_ + waiting_); });
        --idle_;
        if (stopping_) return;
        auto work = work_.pop_front();
        ++running_;
        lock.unlock();
        if (work.node) {
            work.node->perform();
        } else {
            work.block();
            work.block = nullptr;  // whatever the call captured dies outside the lock
        }
        lock.lock();
        --running_;
    }
}

Timers::Id Timers::schedule(TimeInterval deadline, std::function<void()> fire) {
    bool subscribe = false;
    Id id;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return 0;
        id = nextId_++;
        slots_.emplace(Slot{deadline, id}, std::move(fire));
        deadlines_.emplace(id, deadline);
        if (!started_) {
            started_ = true;
            subscribe = true;
            thread_ = std::thread([this] {
                threadDidStart();
                threadMain();
            });
        }
        wake_.notify_all();
    }
    if (subscribe) {
        auto subscription = Clock::subscribe(
            [this] {
                fireDue();
                // A manual clock's advance fires what is due right here; the thread, waiting
                // on that clock without a time-out, only needs waking for the real clock.
                if (Clock::isManual()) return;
                std::lock_guard lock(mutex_);
                wake_.notify_all();
            },
            [this] { return nextDeadline(); });
        std::lock_guard lock(mutex_);
        clockSubscription_ = std::move(subscription);
    }
    return id;
}

void Timers::cancel(Id id) {
    std::lock_guard lock(mutex_);
    auto it = deadlines_.find(id);
    if (it == deadlines_.end()) return;
    slots_.erase(Slot{it->second, id});
    deadlines_.erase(it);
}

void Timers::shutdown() {
    Clock::Subscription subscription;
    std::map<Slot, std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        subscription = std::move(clockSubscription_);
        wake_.notify_all();
    }
    subscription.reset();
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(mutex_);
    dropped.swap(slots_);
    deadlines_.clear();
}

std::optional<TimeInterval> Timers::nextDeadline() {
    std::lock_guard lock(mutex_);
    if (slots_.empty()) return std::nullopt;
    return slots_.begin()->first.first;
}

void Timers::fireDue() {
    std::lock_guard firing(firing_);
    for (;;) {
        std::function<void()> fire;
        {
            std::lock_guard lock(mutex_);
            if (stopping_ || slots_.empty()) return;
            auto first = slots_.begin();
            if (first->first.first > Clock::uptime()) return;
            fire = std::move(first->second);
            deadlines_.erase(first->first.second);
            slots_.erase(first);
        }
        fire();
    }
}

void Timers::threadMain() {
    pthread_setname_np(pthread_self(), "pf.dispatch.tmr");
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (slots_.empty()) {
            wake_.wait(lock);
            continue;
        }
        if (Clock::waitUntil(wake_, lock, slots_.begin()->first.first)) {
            lock.unlock();
            fireDue();
            lock.lock();
        }
    }
}

namespace {

// Asked once: each ask reads /sys.
std::size_t threadsPerPriority() {
    static const std::size_t threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 4, 16);
    return threads;
}

// Never freed: blocks and sources may reach it while statics are torn down.
struct Runtime {
    std::array<WorkerPool, 4> pools{
        WorkerPool("pf.dispatch.hi", threadsPerPriority()),
        WorkerPool("pf.dispatch.def", threadsPerPriority()),
        WorkerPool("pf.dispatch.low", threadsPerPriority()),
        WorkerPool("pf.dispatch.bg", threadsPerPriority()),
    };
    Timers timers;
    std::mutex ioMutex;
    std::unique_ptr<RunLoopThread> ioThread;
    std::shared_ptr<RunLoop> ioLoop;  // outlives its thread, so late removals still work

    void shutdown() {
        // First: a worker waiting on the main loop would hold up its pool's join for good.
        stopMainLoopWork();
        timers.shutdown();
        for (auto& pool : pools) pool.shutdown();
        std::unique_ptr<RunLoopThread> io;
        {
            std::lock_guard lock(ioMutex);
            io = std::move(ioThread);
        }
        io.reset();
    }
};

// Stops the threads at exit so that nothing runs while the process tears down.
struct ShutdownAtExit {
    Runtime* runtime;
    ~ShutdownAtExit() { runtime->shutdown(); }
};

Runtime& runtime() {
    RunLoop::main();  // constructed first, so it is still there while the threads stop
    static auto* rt = new Runtime;
    static ShutdownAtExit guard{rt};
    return *rt;
}

} // namespace

WorkerPool& workerPool(DispatchPriority priority) {
    return runtime().pools[static_cast<std::size_t>(priority)];
}

Timers& timers() { return runtime().timers; }

RunLoop& ioLoop() {
    auto& rt = runtime();
    std::lock_guard lock(rt.ioMutex);
    if (!rt.ioLoop) {
        rt.ioThread = std::make_unique<RunLoopThread>("pf.dispatch.io");
        rt.ioLoop = rt.ioThread->loop().shared_from_this();
    }
    return *rt.ioLoop;
}

} // namespace pf::dispatch_internal
