#pragma once
// A thread's event loop: calls posted from any thread, readiness callbacks for file
// descriptors, timers and delayed calls, all run on the loop's own thread. Built on epoll
// and an eventfd; between events the thread sleeps in epoll_wait until the next deadline by
// the current Clock (under a manual clock, until the clock is advanced).
//
// RunLoop::main() belongs to the process's initial thread, which is "the main thread";
// every other thread gets its own loop from RunLoop::current() on first use, destroyed when
// the thread ends. RunLoopThread starts a thread that runs its loop until stopped.
//
// Every call may come from any thread except run(), runUntil() and runOnce(), which belong
// to the loop's own thread. No call runs a callback inline: callbacks only run from
// run*(), or, under a manual clock, from ManualClock::advance() on the loop's thread.
//
// Order: due timers and delayed calls fire in deadline order (ties in scheduling order);
// posted calls run first in, first out. Work queued during a pass runs on a later pass, so
// a delay of 0 never runs inside the call that queued it, and nothing can starve the rest.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "platform/dispatch/Clock.h"
#include "platform/values/Value.h"

namespace pf {

class RunLoop final : public std::enable_shared_from_this<RunLoop> {
    struct Key {};  // makes the constructor usable by make_shared only in here

public:
    // Identifies an fd source; never 0.
    using SourceId = std::uint64_t;
    enum class FdEvent { Read, Write };

    static RunLoop& main();
    // The calling thread's loop (main() on the main thread).
    static RunLoop& current();
    static bool isMainThread();
    // Runs `fn` on the main thread and returns once it has run: inline when called on the
    // main thread, else posted to the main loop while the caller blocks (so the main loop
    // must be running, or this waits for ever), and what `fn` throws is passed to the caller.
    // Once the process exits the main loop has stopped for good: `fn` is dropped unrun then
    // and this returns, as a sync onto the main queue does.
    static void performOnMainThreadAndWait(const std::function<void()>& fn);

    RunLoop(Key, pid_t thread);
    ~RunLoop();
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    // True on the loop's own thread.
    bool isCurrent() const;

    // Runs passes until stop(). stop() requested while the loop was not running is kept
    // and ends the next run() or runUntil() at once.
    void run();
    // Runs passes until stop() (returns true) or until `deadline` (uptime by the current
    // clock) has passed (returns false).
    bool runUntil(TimeInterval deadline);
    // One pass: waits at most `maxWait` (real time) for anything to do, then runs what is
    // ready. Returns true when it ran anything. Ignores stop().
    bool runOnce(std::chrono::nanoseconds maxWait = std::chrono::nanoseconds(0));
    void stop();

    // Queues `fn` to run on the loop's thread.
    void post(std::function<void()> fn);

    // Calls `callback` on the loop's thread whenever `fd` is readable (or writable), level
    // triggered; errors and hang-ups count as both. A read and a write source may share an
    // fd, one of each. Remove the source before closing the fd. Throws pf::Exception when
    // the fd cannot be watched (closed, or a regular file) or already has such a source.
    SourceId addSource(int fd, FdEvent event, std::function<void()> callback);
    // After this returns on the loop's thread (also from inside any callback) the callback
    // is not called again; from another thread it may be running at that moment.
    void removeSource(SourceId id);

    // Delayed calls: `fn` runs on this loop's thread `delay` seconds from now. `target`
    // identifies the caller for cancelling, `name` the operation, `argument` tells apart calls
    // of the same name (compared with ==; capture it in `fn` if the call needs it).
    // The shared_ptr form keeps the target alive until the call has run or is cancelled;
    // the weak_ptr form does not, and skips the call when the target is gone by then (a
    // target that is alive when the call starts stays alive until it returns).
    template <class T>
    void performAfter(TimeInterval delay, const std::shared_ptr<T>& target, std::string name,
                      std::function<void()> fn, Value argument = {}) {
        schedulePerform(delay, target.get(), target, {}, std::move(name), std::move(fn),
                        std::move(argument));
    }
    template <class T>
    void performAfter(TimeInterval delay, const std::weak_ptr<T>& target, std::string name,
                      std::function<void()> fn, Value argument = {}) {
        auto alive = target.lock();
        if (!alive) return;
        schedulePerform(delay, alive.get(), {}, std::weak_ptr<void>(alive), std::move(name),
                        std::move(fn), std::move(argument));
    }
    // Cancel pending delayed calls of this loop: every one of `target`; those of `target`
    // with `name`; those of `target` with `name` whose argument equals `argument`. A call
    // already running is not affected; one cancelled from its loop's thread never runs.
    void cancelPerforms(const void* target);
    void cancelPerforms(const void* target, std::string_view name);
    void cancelPerforms(const void* target, std::string_view name, const Value& argument);

private:
    friend class Timer;
    // Position in the deadline order: (deadline, sequence number).
    using SlotKey = std::pair<TimeInterval, std::uint64_t>;
    struct Scheduled {
        std::function<void()> call;
        const void* target = nullptr;  // null for timers, which are cancelled through Timer
        std::string name;
        Value argument;
        std::shared_ptr<void> strongTarget;
        std::weak_ptr<void> weakTarget;
        bool weak = false;
    };
    struct Source {
        int fd;
        FdEvent event;
        std::shared_ptr<std::function<void()>> callback;
    };
    struct FdWatch {
        std::uint32_t generation;
        SourceId read = 0;
        SourceId write = 0;
    };

    void schedulePerform(TimeInterval delay, const void* identity, std::shared_ptr<void> strong,
                         std::weak_ptr<void> weak, std::string name, std::function<void()> fn,
                         Value argument);
    template <class Match>
    void cancelWhere(const Match& match);

    // For Timer: add, move and drop a scheduled entry; the loop's lock is taken inside.
    SlotKey schedule(TimeInterval deadline, Scheduled entry);
    std::optional<SlotKey> reschedule(SlotKey key, TimeInterval deadline);
    void unschedule(SlotKey key);

    bool pass(std::optional<std::chrono::nanoseconds> maxWait);
    bool fireDue();
    bool runPosted();
    bool dispatchFd(std::uint64_t data, std::uint32_t events);
    void invokeSource(int fd, std::uint32_t generation, FdEvent event);
    void updateWatch(int fd, FdWatch& watch, bool isNew);
    std::uint32_t newGeneration();
    void wakeLocked();
    void drainWake();
    bool takeStop();
    void clockChanged();
    bool deadlineReachedLocked() const;
    std::optional<TimeInterval> nextDeadline() const;

    const pid_t thread_;
    int epollFd_ = -1;
    int wakeFd_ = -1;
    int passDepth_ = 0;  // only touched on the loop's thread

    mutable std::mutex mutex_;
    bool wakePending_ = false;
    bool stopRequested_ = false;
    std::optional<TimeInterval> runUntilDeadline_;  // of the innermost runUntil() running
    std::deque<std::function<void()>> posted_;
    std::map<SlotKey, Scheduled> scheduled_;
    std::uint64_t nextSeq_ = 1;
    std::map<SourceId, Source> sources_;
    std::map<int, FdWatch> watches_;
    SourceId nextSourceId_ = 1;
    std::uint32_t nextGeneration_ = 1;

    Clock::Subscription clockSubscription_;
};

// A thread that runs its own RunLoop from construction until destruction (which stops the
// loop and joins the thread; work still queued then is dropped).
class RunLoopThread final {
public:
    // `name` is the thread's name as tools show it (at most 15 bytes are kept).
    explicit RunLoopThread(const std::string& name = "pf.runloop");
    ~RunLoopThread();
    RunLoopThread(const RunLoopThread&) = delete;
    RunLoopThread& operator=(const RunLoopThread&) = delete;

    // The first call waits until the thread has made its loop; the constructor does not,
    // so that starting a thread nobody posts to yet costs its starter no wait. Throws
    // std::system_error, on every call, when the thread could not make its loop (no
    // descriptors left); the thread has ended then.
    RunLoop& loop() const { return *loop_.get(); }

private:
    std::shared_future<std::shared_ptr<RunLoop>> loop_;
    std::thread thread_;
};

} // namespace pf
