#pragma once
// A counting semaphore: signal() adds one, wait() takes one, blocking while there is none.
// Time-outs are measured by the current pf::Clock, so under a ManualClock a timed wait ends
// only when the clock is advanced past its deadline (from another thread).
// All calls are thread-safe; the semaphore must outlive every call on it.

#include <condition_variable>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>

#include "platform/dispatch/Clock.h"

namespace pf {

// A time-out that never expires.
inline constexpr TimeInterval kDispatchForever = std::numeric_limits<TimeInterval>::infinity();

class DispatchSemaphore final {
public:
    explicit DispatchSemaphore(long value = 0);
    DispatchSemaphore(const DispatchSemaphore&) = delete;
    DispatchSemaphore& operator=(const DispatchSemaphore&) = delete;

    // Returns true when a waiting thread was woken.
    bool signal();
    // Takes one unit, waiting at most `timeout` seconds (kDispatchForever: without limit;
    // 0: only what is there now). Returns false when the time-out passed first.
    bool wait(TimeInterval timeout = kDispatchForever);

private:
    std::mutex mutex_;
    std::condition_variable available_;
    long value_;
    long waiters_ = 0;
    std::optional<Clock::Subscription> clockSubscription_;  // made by the first timed wait
};

// Waits on `cv` (whose mutex `lock` holds) until `done()` holds or `timeout` seconds by the
// current clock have passed; returns done(). The first timed wait fills `subscription` so
// that clock changes wake `cv`; it must live until no wait can be running (it is reset
// without the mutex held, as its callback takes it). For the dispatch types' timed waits.
bool waitWithTimeout(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                     TimeInterval timeout, const std::function<bool()>& done,
                     std::optional<Clock::Subscription>& subscription);

} // namespace pf
