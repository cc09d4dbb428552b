#include "platform/dispatch/Timer.h"

#include <algorithm>
#include <cmath>

namespace pf {
namespace {
constexpr TimeInterval kMinimumRepeat = 0.0001;

// NaN compares false either way, so it is caught here as no interval at all, like one at or
// below zero: left in, it would make a NaN deadline, which the loop cannot order.
TimeInterval usableInterval(TimeInterval interval, bool repeats) {
    if (!(interval > 0)) interval = 0;
    return repeats ? std::max(interval, kMinimumRepeat) : interval;
}
} // namespace

std::shared_ptr<Timer> Timer::scheduled(TimeInterval interval, bool repeats, Callback callback,
                                        Value userInfo, RunLoop& loop) {
    auto timer = std::make_shared<Timer>(Key{}, interval, repeats, std::move(callback),
                                         std::move(userInfo), loop.weak_from_this());
    std::lock_guard lock(timer->mutex_);
    timer->scheduleLocked(Clock::uptime() + timer->interval_);
    return timer;
}

Timer::Timer(Key, TimeInterval interval, bool repeats, Callback callback, Value userInfo,
             std::weak_ptr<RunLoop> loop)
    : interval_(usableInterval(interval, repeats)),
      repeats_(repeats),
      callback_(std::move(callback)),
      userInfo_(std::move(userInfo)),
      loop_(std::move(loop)) {}

// Lock order: the timer's lock, then the loop's; the loop never calls back while holding its own.
void Timer::scheduleLocked(TimeInterval deadline) {
    fireDate_ = deadline;
    auto loop = loop_.lock();
    if (!loop) {
        valid_ = false;
        return;
    }
    RunLoop::Scheduled entry;
    entry.call = [self = shared_from_this()] { self->fire(); };
    slot_ = loop->schedule(deadline, std::move(entry));
}

void Timer::invalidate() {
    std::optional<RunLoop::SlotKey> slot;
    {
        std::lock_guard lock(mutex_);
        valid_ = false;
        slot = std::exchange(slot_, std::nullopt);
    }
    // Outside our lock: dropping the loop's entry may release the last reference to us.
    if (slot) {
        if (auto loop = loop_.lock()) loop->unschedule(*slot);
    }
}

bool Timer::isValid() const {
    std::lock_guard lock(mutex_);
    return valid_;
}

TimeInterval Timer::fireDate() const {
    std::lock_guard lock(mutex_);
    return fireDate_;
}

void Timer::setFireDate(TimeInterval uptime) {
    std::lock_guard lock(mutex_);
    if (!valid_ || std::isnan(uptime)) return;
    fireDate_ = uptime;
    if (firing_) {
        movedWhileFiring_ = true;
        return;
    }
    auto loop = loop_.lock();
    if (!loop || !slot_) return;
    slot_ = loop->reschedule(*slot_, uptime);
}

void Timer::fire() {
    TimeInterval due;
    {
        std::lock_guard lock(mutex_);
        if (!valid_) return;
        slot_.reset();  // the loop has already taken the entry out
        firing_ = true;
        movedWhileFiring_ = false;
        due = fireDate_;
    }
    callback_(*this);
    std::lock_guard lock(mutex_);
    firing_ = false;
    if (!valid_) return;
    if (movedWhileFiring_) {
        scheduleLocked(fireDate_);
    } else if (repeats_) {
        const TimeInterval now = Clock::uptime();
        TimeInterval next = due + interval_;
        if (next <= now) next = due + (std::floor((now - due) / interval_) + 1) * interval_;
        // A due date far in the past (or at minus infinity) loses the step to rounding.
        if (!(next > now)) next = now + interval_;
        scheduleLocked(next);
    } else {
        valid_ = false;
    }
}

} // namespace pf
