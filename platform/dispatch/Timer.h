#pragma once
// A one-shot or repeating timer scheduled on a RunLoop, firing on that loop's thread.
//
// The loop holds the timer while it is valid; the caller's shared_ptr is only needed to
// invalidate it or change its fire date. A one-shot timer becomes invalid once it has
// fired (unless its callback moved its fire date); a repeating one stays valid until
// invalidate(). A repeating timer first fires one interval after it was scheduled, then at
// whole intervals from there; if it fell behind (the loop was busy or the clock jumped) it
// fires once and resumes at the next whole interval still ahead, never in a burst.
//
// Fire dates are uptimes by the current Clock. The calls are thread-safe, but meant for the
// loop's thread: from another thread, a call racing with the firing takes effect just
// before or just after it.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/values/Value.h"

namespace pf {

class Timer final : public std::enable_shared_from_this<Timer> {
    struct Key {};

public:
    using Callback = std::function<void(Timer&)>;

    // Schedules a timer on `loop` that first fires `interval` seconds from now. A repeating
    // interval below 0.1 ms is raised to 0.1 ms; NaN counts as 0.
    static std::shared_ptr<Timer> scheduled(TimeInterval interval, bool repeats, Callback callback,
                                            Value userInfo = {}, RunLoop& loop = RunLoop::current());
    // The same with a target the timer does not keep alive: a timer whose target is gone
    // invalidates itself instead of calling it.
    template <class T>
    static std::shared_ptr<Timer> scheduled(TimeInterval interval, const std::weak_ptr<T>& target,
                                            void (T::*method)(Timer&), Value userInfo, bool repeats,
                                            RunLoop& loop = RunLoop::current()) {
        return scheduled(
            interval, repeats,
            [target, method](Timer& timer) {
                if (auto alive = target.lock()) {
                    ((*alive).*method)(timer);
                } else {
                    timer.invalidate();
                }
            },
            std::move(userInfo), loop);
    }

    Timer(Key, TimeInterval interval, bool repeats, Callback callback, Value userInfo,
          std::weak_ptr<RunLoop> loop);
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // Stops the timer for good and lets the loop release it; allowed inside its own callback.
    void invalidate();
    bool isValid() const;

    // The uptime of the next firing.
    TimeInterval fireDate() const;
    // Moves the next firing to `uptime` (at once if already past); repeats continue from there.
    // Inside the callback it replaces the usual next firing, also for a one-shot timer.
    // NaN is refused: the timer keeps its fire date.
    void setFireDate(TimeInterval uptime);

    // The repeat interval; 0 for a one-shot timer.
    TimeInterval timeInterval() const { return repeats_ ? interval_ : 0.0; }
    const Value& userInfo() const { return userInfo_; }

private:
    void scheduleLocked(TimeInterval deadline);
    void fire();

    const TimeInterval interval_;
    const bool repeats_;
    const Callback callback_;
    const Value userInfo_;
    const std::weak_ptr<RunLoop> loop_;

    mutable std::mutex mutex_;
    bool valid_ = true;
    bool firing_ = false;
    bool movedWhileFiring_ = false;
    TimeInterval fireDate_ = 0;
    std::optional<RunLoop::SlotKey> slot_;
};

} // namespace pf
