#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/MainLoopWatch.h"
#include "platform/dispatch/DispatchRuntime.h"

#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <climits>
#include <limits>
#include <condition_variable>
#include <future>
#include <system_error>

#include "platform/crashtime/ThreadStart.h"
#include "platform/values/Error.h"
#include "platform/values/Exception.h"
#include "platform/values/Log.h"

namespace pf {
namespace {

// The calling thread's id and whether it is the main thread, asked on every hop to the main
// thread: getpid() is a system call each time, so both are kept per thread. A fork's child
// asks again: its one thread, whichever thread forked, is its main thread.
struct ThreadIdentity {
    pid_t tid = 0;
    bool isMain = false;
};
constinit thread_local ThreadIdentity tIdentity;

const ThreadIdentity& threadIdentity() {
    if (tIdentity.tid == 0) {
        const pid_t tid = gettid();
        tIdentity = {tid, tid == getpid()};
    }
    return tIdentity;
}

[[maybe_unused]] const int forgetIdentityInForkedChild = pthread_atfork(nullptr, nullptr, [] { tIdentity = {}; });

pid_t currentThreadId() { return threadIdentity().tid; }

// The main loop's thread: whichever thread is the process's main thread, also after a fork.
constexpr pid_t kMainThread = 0;

// epoll_wait's time-out for a wait of `span`: rounded up to whole milliseconds, so that a
// deadline is never woken for just short of it; -1 for no limit.
int epollTimeout(std::optional<std::chrono::nanoseconds> span) {
    if (!span) return -1;
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(*span).count();
    return static_cast<int>(std::clamp<long long>(ms, 0, INT_MAX));
}

std::optional<std::chrono::nanoseconds> shorter(std::optional<std::chrono::nanoseconds> a,
                                                std::optional<std::chrono::nanoseconds> b) {
    if (!a) return b;
    if (!b) return a;
    return std::min(*a, *b);
}

std::uint64_t packFdData(int fd, std::uint32_t generation) {
    return (static_cast<std::uint64_t>(generation) << 32) | static_cast<std::uint32_t>(fd);
}

// Never destroyed, as the main loop is not: threads' passes may reach it at exit.
std::function<void()>& mainLoopAfterWork() {
    static auto* watch = new std::function<void()>;
    return *watch;
}

} // namespace

void setMainLoopAfterWork(std::function<void()> watch) { mainLoopAfterWork() = std::move(watch); }

RunLoop& RunLoop::main() {
    // Never destroyed: posts and timers may reach it while statics are torn down.
    static auto* loop = new std::shared_ptr<RunLoop>(std::make_shared<RunLoop>(Key{}, kMainThread));
    return **loop;
}

RunLoop& RunLoop::current() {
    if (isMainThread()) return main();
    thread_local std::shared_ptr<RunLoop> loop = std::make_shared<RunLoop>(Key{}, currentThreadId());
    return *loop;
}

bool RunLoop::isMainThread() { return threadIdentity().isMain; }

// As a sync onto the main queue: once the process exits, the main loop never runs again, and a
// waiter left behind would hold up the exit.
void RunLoop::performOnMainThreadAndWait(const std::function<void()>& fn) {
    dispatch_internal::runOnMainAndWait(fn);
}

RunLoop::RunLoop(Key, pid_t thread) : thread_(thread) {
    epollFd_ = epoll_create1(EPOLL_CLOEXEC);
    if (epollFd_ < 0) throw std::system_error(errno, std::generic_category(), "epoll_create1");
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) {
        int err = errno;
        close(epollFd_);
        throw std::system_error(err, std::generic_category(), "eventfd");
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = packFdData(wakeFd_, 0);  // generation 0 is never given to a source
    if (epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_, &ev) < 0) {
        int err = errno;
        close(wakeFd_);
        close(epollFd_);
        throw std::system_error(err, std::generic_category(), "epoll_ctl");
    }
    // Only a raw pointer: the subscription is dropped first thing in the destructor.
    clockSubscription_ = Clock::subscribe([this] { clockChanged(); }, [this] { return nextDeadline(); });
}

RunLoop::~RunLoop() {
    clockSubscription_.reset();
    close(wakeFd_);
    close(epollFd_);
}

bool RunLoop::isCurrent() const { return thread_ == kMainThread ? isMainThread() : currentThreadId() == thread_; }

void RunLoop::run() {
    while (!takeStop()) pass(std::nullopt);
}

bool RunLoop::runUntil(TimeInterval deadline) {
    std::optional<TimeInterval> outer;
    {
        std::lock_guard lock(mutex_);
        outer = std::exchange(runUntilDeadline_, deadline);
    }
    bool stopped = false;
    for (;;) {
        if (takeStop()) {
            stopped = true;
            break;
        }
        auto span = Clock::realTimeUntil(deadline);
        if (span && span->count() == 0) break;
        pass(span);
    }
    std::lock_guard lock(mutex_);
    runUntilDeadline_ = outer;
    return stopped;
}

bool RunLoop::runOnce(std::chrono::nanoseconds maxWait) { return pass(maxWait); }

void RunLoop::stop() {
    std::lock_guard lock(mutex_);
    stopRequested_ = true;
    wakeLocked();
}

bool RunLoop::takeStop() {
    std::lock_guard lock(mutex_);
    return std::exchange(stopRequested_, false);
}

void RunLoop::post(std::function<void()> fn) {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(fn));
    wakeLocked();
}

void RunLoop::wakeLocked() {
    // The loop's own thread is not asleep in it: its next pass looks at the queues before it
    // waits, so only other threads need the eventfd.
    if (wakePending_ || isCurrent()) return;
    wakePending_ = true;
    const std::uint64_t one = 1;
    // Cannot fail short of a broken fd: the counter is far from overflowing, as the loop
    // resets it on every wake.
    [[maybe_unused]] auto n = write(wakeFd_, &one, sizeof one);
}

void RunLoop::drainWake() {
    std::uint64_t count;
    [[maybe_unused]] auto n = read(wakeFd_, &count, sizeof count);
    std::lock_guard lock(mutex_);
    wakePending_ = false;
}

bool RunLoop::pass(std::optional<std::chrono::nanoseconds> maxWait) {
    ++passDepth_;
    std::optional<std::chrono::nanoseconds> wait = maxWait;
    {
        std::lock_guard lock(mutex_);
        if (!posted_.empty()) {
            wait = std::chrono::nanoseconds(0);
        } else if (!scheduled_.empty()) {
            wait = shorter(wait, Clock::realTimeUntil(scheduled_.begin()->first.first));
        }
    }

    epoll_event events[64];
    int n = epoll_wait(epollFd_, events, 64, epollTimeout(wait));
    if (n < 0 && errno != EINTR) {
        logf(LogLevel::Error, "RunLoop: epoll_wait failed: %s", errnoName(errno).c_str());
    }
    bool ran = false;
    for (int i = 0; i < n; ++i) {
        if (static_cast<int>(events[i].data.u64 & 0xffffffffu) == wakeFd_ && (events[i].data.u64 >> 32) == 0) {
            drainWake();
        } else {
            ran |= dispatchFd(events[i].data.u64, events[i].events);
        }
    }
    ran |= fireDue();
    ran |= runPosted();
    --passDepth_;
    // Only the main loop reads the watcher: the main thread sets it while other loops run.
    if (ran && this == &main()) {
        if (auto& watch = mainLoopAfterWork()) watch();
    }
    return ran;
}

// One call at a time, so that a call which runs the loop itself (a script, a modal wait)
// still lets the calls queued behind it run; calls posted meanwhile wait for the next pass.
bool RunLoop::runPosted() {
    std::size_t budget;
    {
        std::lock_guard lock(mutex_);
        budget = posted_.size();
    }
    bool ran = false;
    for (; budget > 0; --budget) {
        std::function<void()> fn;
        {
            std::lock_guard lock(mutex_);
            if (posted_.empty()) break;
            fn = std::move(posted_.front());
            posted_.pop_front();
        }
        fn();
        ran = true;
    }
    return ran;
}

// ---- fd sources ----

RunLoop::SourceId RunLoop::addSource(int fd, FdEvent event, std::function<void()> callback) {
    std::lock_guard lock(mutex_);
    auto found = watches_.find(fd);
    const bool isNew = found == watches_.end();
    FdWatch watch = isNew ? FdWatch{newGeneration()} : found->second;
    SourceId& slot = event == FdEvent::Read ? watch.read : watch.write;
    if (slot != 0) {
        throw Exception(kInvalidArgumentException,
                        "fd " + std::to_string(fd) + " already has a " +
                            (event == FdEvent::Read ? "read" : "write") + " source");
    }
    const SourceId id = nextSourceId_++;
    slot = id;
    updateWatch(fd, watch, isNew);  // throws before anything is recorded
    watches_[fd] = watch;
    sources_.emplace(id, Source{fd, event, std::make_shared<std::function<void()>>(std::move(callback))});
    return id;
}

std::uint32_t RunLoop::newGeneration() {
    if (nextGeneration_ == 0) nextGeneration_ = 1;  // 0 marks the loop's own wake-up fd
    return nextGeneration_++;
}

void RunLoop::updateWatch(int fd, FdWatch& watch, bool isNew) {
    epoll_event ev{};
    ev.events = (watch.read ? EPOLLIN : 0u) | (watch.write ? EPOLLOUT : 0u);
    ev.data.u64 = packFdData(fd, watch.generation);
    int op = isNew ? EPOLL_CTL_ADD : (ev.events ? EPOLL_CTL_MOD : EPOLL_CTL_DEL);
    if (epoll_ctl(epollFd_, op, fd, &ev) == 0) return;
    int err = errno;
    if (op == EPOLL_CTL_DEL) return;  // the fd was closed first; epoll forgot it by itself
    throw Exception(kInvalidArgumentException,
                    "cannot watch fd " + std::to_string(fd) + ": " + errnoName(err));
}

void RunLoop::removeSource(SourceId id) {
    std::lock_guard lock(mutex_);
    auto it = sources_.find(id);
    if (it == sources_.end()) return;
    const int fd = it->second.fd;
    sources_.erase(it);
    auto w = watches_.find(fd);
    if (w == watches_.end()) return;
    if (w->second.read == id) w->second.read = 0;
    if (w->second.write == id) w->second.write = 0;
    try {
        updateWatch(fd, w->second, false);
    } catch (const Exception& e) {
        logf(LogLevel::Warning, "RunLoop: %s", e.what());  // closed fd: nothing left to watch
    }
    if (!w->second.read && !w->second.write) watches_.erase(w);
}

bool RunLoop::dispatchFd(std::uint64_t data, std::uint32_t events) {
    const int fd = static_cast<int>(data & 0xffffffffu);
    const auto generation = static_cast<std::uint32_t>(data >> 32);
    const bool failed = events & (EPOLLERR | EPOLLHUP);
    bool ran = false;
    if (events & EPOLLIN || failed) {
        invokeSource(fd, generation, FdEvent::Read);
        ran = true;
    }
    if (events & EPOLLOUT || failed) {
        invokeSource(fd, generation, FdEvent::Write);
        ran = true;
    }
    return ran;
}

void RunLoop::invokeSource(int fd, std::uint32_t generation, FdEvent event) {
    std::shared_ptr<std::function<void()>> callback;
    {
        std::lock_guard lock(mutex_);
        auto w = watches_.find(fd);
        // A different generation means the fd was removed and watched anew in this pass.
        if (w == watches_.end() || w->second.generation != generation) return;
        SourceId id = event == FdEvent::Read ? w->second.read : w->second.write;
        auto s = sources_.find(id);
        if (s == sources_.end()) return;
        callback = s->second.callback;
    }
    (*callback)();
}

// ---- timers and delayed calls ----

RunLoop::SlotKey RunLoop::schedule(TimeInterval deadline, Scheduled entry) {
    std::lock_guard lock(mutex_);
    SlotKey key{deadline, nextSeq_++};
    scheduled_.emplace(key, std::move(entry));
    wakeLocked();  // the loop may be asleep until a later deadline
    return key;
}

std::optional<RunLoop::SlotKey> RunLoop::reschedule(SlotKey key, TimeInterval deadline) {
    std::lock_guard lock(mutex_);
    auto node = scheduled_.extract(key);
    if (node.empty()) return std::nullopt;
    SlotKey moved{deadline, nextSeq_++};
    node.key() = moved;
    scheduled_.insert(std::move(node));
    wakeLocked();
    return moved;
}

void RunLoop::unschedule(SlotKey key) {
    decltype(scheduled_)::node_type node;  // destroyed after the lock is released
    std::lock_guard lock(mutex_);
    node = scheduled_.extract(key);
}

void RunLoop::schedulePerform(TimeInterval delay, const void* identity, std::shared_ptr<void> strong,
                              std::weak_ptr<void> weak, std::string name, std::function<void()> fn,
                              Value argument) {
    const TimeInterval deadline = Clock::uptime() + std::max(0.0, delay);
    Scheduled entry;
    entry.call = std::move(fn);
    entry.target = identity;
    entry.name = std::move(name);
    entry.argument = std::move(argument);
    entry.weak = !strong;
    entry.strongTarget = std::move(strong);
    entry.weakTarget = std::move(weak);
    schedule(deadline, std::move(entry));
}

template <class Match>
void RunLoop::cancelWhere(const Match& match) {
    std::vector<Scheduled> cancelled;  // targets may be released here: outside the lock
    std::lock_guard lock(mutex_);
    for (auto it = scheduled_.begin(); it != scheduled_.end();) {
        if (it->second.target && match(it->second)) {
            cancelled.push_back(std::move(it->second));
            it = scheduled_.erase(it);
        } else {
            ++it;
        }
    }
}

void RunLoop::cancelPerforms(const void* target) {
    cancelWhere([&](const Scheduled& s) { return s.target == target; });
}

void RunLoop::cancelPerforms(const void* target, std::string_view name) {
    cancelWhere([&](const Scheduled& s) { return s.target == target && s.name == name; });
}

void RunLoop::cancelPerforms(const void* target, std::string_view name, const Value& argument) {
    cancelWhere([&](const Scheduled& s) {
        return s.target == target && s.name == name && s.argument == argument;
    });
}

bool RunLoop::fireDue() {
    const TimeInterval now = Clock::uptime();
    std::uint64_t limit;
    {
        std::lock_guard lock(mutex_);
        limit = nextSeq_;  // what is scheduled while firing waits for a later pass
    }
    bool ran = false;
    for (;;) {
        Scheduled entry;
        {
            std::lock_guard lock(mutex_);
            auto it = scheduled_.begin();
            while (it != scheduled_.end() && it->first.first <= now && it->first.second >= limit) ++it;
            if (it == scheduled_.end() || it->first.first > now) break;
            entry = std::move(it->second);
            scheduled_.erase(it);
        }
        ran = true;
        if (entry.weak) {
            auto alive = entry.weakTarget.lock();
            if (alive) entry.call();
        } else {
            entry.call();
        }
    }
    return ran;
}

// The earliest deadline still ahead: a call already due may be held back for the next pass
// (queued by a call of this pass), and reporting it would hide the later deadlines a
// manual clock's advance must stop at.
std::optional<TimeInterval> RunLoop::nextDeadline() const {
    const TimeInterval now = Clock::uptime();
    std::lock_guard lock(mutex_);
    const auto next = scheduled_.upper_bound({now, std::numeric_limits<std::uint64_t>::max()});
    if (next == scheduled_.end()) return std::nullopt;
    return next->first.first;
}

void RunLoop::clockChanged() {
    if (isCurrent() && passDepth_ == 0) {
        ++passDepth_;
        fireDue();
        --passDepth_;
        return;
    }
    std::lock_guard lock(mutex_);
    // Under a manual clock a loop on another thread sleeps without a time-out, so only a
    // deadline of its own that has come is worth waking it for; the real clock's return
    // always is, to wait by real time again.
    if (Clock::isManual() && !deadlineReachedLocked()) return;
    wakeLocked();
}

bool RunLoop::deadlineReachedLocked() const {
    const TimeInterval now = Clock::uptime();
    return (!scheduled_.empty() && scheduled_.begin()->first.first <= now) ||
           (runUntilDeadline_ && *runUntilDeadline_ <= now);
}

// ---- RunLoopThread ----

RunLoopThread::RunLoopThread(const std::string& name) {
    std::promise<std::shared_ptr<RunLoop>> started;
    loop_ = started.get_future().share();
    thread_ = std::thread([started = std::move(started), name]() mutable {
        threadDidStart();
        pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
        std::shared_ptr<RunLoop> loop;
        try {
            loop = RunLoop::current().shared_from_this();
        } catch (...) {
            // Out of descriptors, say: loop() tells the caller instead of the process ending.
            started.set_exception(std::current_exception());
            return;
        }
        started.set_value(loop);
        loop->run();
    });
}

RunLoopThread::~RunLoopThread() {
    try {
        loop().stop();
    } catch (const std::exception&) {
        // No loop was made: the thread has ended by itself.
    }
    thread_.join();
}

} // namespace pf
