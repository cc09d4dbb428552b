/*
 * Keeps a count under a mutex and lets threads sleep until it is positive or a deadline on the
 * current clock has passed; the timed wait is a free function that works with any condition
 * variable.
 */
#include "platform/dispatch/DispatchSemaphore.h"

#include <algorithm>
#include <cmath>

namespace pf {

bool waitWithTimeout(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, TimeInterval timeout,
                     const std::function<bool()>& done, std::optional<Clock::Subscription>& subscription) {
    if (std::isinf(timeout)) {
        cv.wait(lock, done);
        return true;
    }
    if (done()) return true;
    const TimeInterval deadline = Clock::uptime() + std::max(0.0, timeout);
    if (!subscription) {
        // A manual clock's advance must wake us: notify under our mutex so no wake-up is lost.
        subscription = Clock::subscribe([&cv, mutex = lock.mutex()] {
            std::lock_guard guard(*mutex);
            cv.notify_all();
        });
    }
    while (!done()) {
        // A time-out still asks done() once more, so a signal that came in together with the
        // deadline counts as success.
        if (Clock::waitUntil(cv, lock, deadline)) return done();
    }
    return true;
}

DispatchSemaphore::DispatchSemaphore(long value) : value_(value) {}

bool DispatchSemaphore::signal() {
    std::lock_guard lock(mutex_);
    ++value_;
    if (waiters_ == 0) return false;
    available_.notify_one();
    return true;
}

bool DispatchSemaphore::wait(TimeInterval timeout) {
    std::unique_lock lock(mutex_);
    ++waiters_;
    const bool taken = waitWithTimeout(available_, lock, timeout, [this] { return value_ > 0; },
                                           clockSubscription_);
    --waiters_;
    // Still under the lock that saw value_ above zero, so two woken waiters cannot take the same
    // unit.
    if (taken) --value_;
    return taken;
}

} // namespace pf
