#pragma once
// The process's notion of time: uptime (monotonic seconds, what every timer, delayed call and
// time-out is measured in) and the wall clock (seconds since 1970 and since 2001-01-01).
//
// The current clock is the system clock unless a ManualClock is alive, in which case time
// stands still until a test advances it. Everything that waits for an uptime deadline
// (run loops, queues, semaphores) must wait through this header so that advancing or
// replacing the clock wakes it:
//
//   - Clock::subscribe() registers a callback that runs after every change of the current
//     clock (a manual clock advancing, a manual clock installed or removed).
//   - Clock::waitUntil() blocks on the caller's condition variable until an uptime deadline
//     by the current clock; under a manual clock it waits without a time-out and relies on
//     the caller's subscription to notify the condition variable (taking the same mutex
//     first, so no wake-up is lost).
//
//   std::mutex m; std::condition_variable cv;
//   auto sub = Clock::subscribe([&] { std::lock_guard l(m); cv.notify_all(); });
//   std::unique_lock l(m);
//   while (!ready && !Clock::waitUntil(cv, l, deadline)) {}
//
// Subscribers' callbacks run while the clock changes, on the changing thread; a callback
// must not wait for another thread that might be changing the clock itself.
// All calls are thread-safe.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "platform/values/Value.h"

namespace pf {

// Seconds, as a double, like every duration in the platform's API.
using TimeInterval = double;

class Clock final {
public:
    // Monotonic seconds since an arbitrary origin; never goes back.
    static TimeInterval uptime();
    static TimeInterval timeIntervalSince1970();
    static TimeInterval timeIntervalSinceReferenceDate();
    static Date now();
    // True while a ManualClock is installed.
    static bool isManual();

    // The real-time span until `deadline` (uptime), or nothing when the current clock is
    // manual (only an advance can bring the deadline nearer). Zero when already due.
    static std::optional<std::chrono::nanoseconds> realTimeUntil(TimeInterval deadline);

    // Blocks on `cv` (whose mutex `lock` holds) until `deadline` by the current clock has
    // passed, or until `cv` is notified, or spuriously. Returns true when the deadline has
    // passed on return. Loop around it with the caller's own condition.
    static bool waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                          TimeInterval deadline);

    // A registration for clock changes; unregisters on destruction. Once destruction (or
    // reset()) returns, the callbacks are not running and will not run again; destroying it
    // from inside its own callback is allowed.
    class Subscription final {
    public:
        Subscription() = default;
        Subscription(Subscription&& other) noexcept;
        Subscription& operator=(Subscription&& other) noexcept;
        ~Subscription();
        void reset();

    private:
        friend class Clock;
        explicit Subscription(std::uint64_t id) : id_(id) {}
        std::uint64_t id_ = 0;
    };

    // `changed` runs on the thread that changed the clock, after the change, with no clock
    // lock held. `nextDeadline`, when given, reports the subscriber's earliest pending
    // deadline (or nothing); a manual clock advancing by a span stops at each such deadline
    // on the way, so that everything fires at its own time and in deadline order.
    [[nodiscard]] static Subscription subscribe(
        std::function<void()> changed,
        std::function<std::optional<TimeInterval>()> nextDeadline = {});
};

// A clock for tests: installed as the current clock for its lifetime (restoring the one
// before it when destroyed; destroy in reverse order of creation), it moves only when told.
// Starts at uptime 1000 s and wall time 2020-01-01 00:00:00 UTC unless given otherwise.
class ManualClock final {
public:
    explicit ManualClock(TimeInterval uptime = 1000.0, TimeInterval since1970 = 1577836800.0);
    ~ManualClock();
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    // Moves uptime and wall time forward by `delta` (>= 0), stopping at every subscriber's
    // deadline on the way and notifying subscribers at each stop and at the end. A run loop
    // on the calling thread fires what is due inline at each stop, unless the call comes
    // from inside one of that loop's own callbacks (then, as on a thread that was busy, due
    // work runs on the loop's next pass). Loops on other threads are woken.
    void advance(TimeInterval delta);

    TimeInterval uptime() const;
    TimeInterval timeIntervalSince1970() const;

private:
    friend class Clock;
    void moveTo(TimeInterval uptime);
    // Under the clock's lock, after the current clock or its time changed: the reading that
    // Clock::uptime() takes without the lock.
    static void publishCurrent();

    // Guarded by the clock's own lock, shared by all clocks.
    TimeInterval uptime_;
    TimeInterval wallOffset_;
    ManualClock* previous_;
};

} // namespace pf
