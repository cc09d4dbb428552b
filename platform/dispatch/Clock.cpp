/*
 * Answers time queries from the system clocks or from the manual clock on top of a linked stack,
 * and tells subscribers when the current clock changes. Installing, destroying or moving a manual
 * clock updates its state under clockMutex(), publishes the current uptime in an atomic, releases
 * the mutex and then runs the callbacks. Those work from a snapshot of the registry, each under
 * its own subscriber's mutex, so a callback may read the clock, subscribe or unsubscribe. The
 * deadlines that subscribers report split ManualClock::advance() into stops.
 */
#include "platform/dispatch/Clock.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <vector>

namespace pf {
namespace {

TimeInterval readClock(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Which clock is current, and the manual clocks' readings; a leaf lock.
std::mutex& clockMutex() {
    static std::mutex m;
    return m;
}
// Top of the stack of live manual clocks, linked through previous_; guarded by clockMutex().
ManualClock* gManual = nullptr;
// gManual's uptime, or NaN while there is none: written under clockMutex, read without it, so
// that a reading of either clock (one for every record sent) takes no lock. Reading it a
// moment late only orders the reading before the clock's change.
constexpr TimeInterval kNoManualClock = std::numeric_limits<TimeInterval>::quiet_NaN();
std::atomic<TimeInterval> gManualUptime{kNoManualClock};

struct Subscriber {
    // Held while a callback runs, so that unsubscribing waits for it; recursive so that a
    // callback may unsubscribe itself or change the clock again.
    std::recursive_mutex mutex;
    // Cleared by reset() under `mutex`. A snapshot may still hold a subscriber that has left the
    // map, and this flag keeps its callbacks from running then.
    bool active = true;
    std::function<void()> changed;
    std::function<std::optional<TimeInterval>()> nextDeadline;
};

struct Subscribers {
    std::mutex mutex;
    // Starts at 1, because a Subscription whose id is 0 holds no registration.
    std::uint64_t nextId = 1;
    std::map<std::uint64_t, std::shared_ptr<Subscriber>> byId;

    std::vector<std::shared_ptr<Subscriber>> snapshot() {
        std::lock_guard lock(mutex);
        std::vector<std::shared_ptr<Subscriber>> all;
        all.reserve(byId.size());
        for (auto& [id, s] : byId) all.push_back(s);
        return all;
    }
};

Subscribers& subscribers() {
    static auto* s = new Subscribers;  // outlives every static that might unsubscribe
    return *s;
}

void notifyChanged() {
    for (auto& s : subscribers().snapshot()) {
        std::lock_guard lock(s->mutex);
        if (s->active) s->changed();
    }
}

// Both bounds are exclusive: a deadline at `after` has already been reached, and one at `before`
// is left to the caller's own last move.
std::optional<TimeInterval> earliestDeadlineWithin(TimeInterval after, TimeInterval before) {
    std::optional<TimeInterval> earliest;
    for (auto& s : subscribers().snapshot()) {
        std::lock_guard lock(s->mutex);
        if (!s->active || !s->nextDeadline) continue;
        auto d = s->nextDeadline();
        if (d && *d > after && *d < before && (!earliest || *d < *earliest)) earliest = d;
    }
    return earliest;
}

} // namespace

[[gnu::hot]] TimeInterval Clock::uptime() {
    const TimeInterval manual = gManualUptime.load(std::memory_order_acquire);
    return std::isnan(manual) ? readClock(CLOCK_MONOTONIC) : manual;
}

TimeInterval Clock::timeIntervalSince1970() {
    if (!std::isnan(gManualUptime.load(std::memory_order_acquire))) {
        // The wall time needs two fields that belong together, hence the lock. The clock may have
        // been destroyed since the check above, so gManual is tested again and the system clock
        // answers if it is gone.
        std::lock_guard lock(clockMutex());
        if (gManual) return gManual->uptime_ + gManual->wallOffset_;
    }
    return readClock(CLOCK_REALTIME);
}

TimeInterval Clock::timeIntervalSinceReferenceDate() {
    return timeIntervalSince1970() - Date::kReferenceDateSince1970;
}

Date Clock::now() { return Date::fromUnixTime(timeIntervalSince1970()); }

bool Clock::isManual() {
    std::lock_guard lock(clockMutex());
    return gManual != nullptr;
}

std::optional<std::chrono::nanoseconds> Clock::realTimeUntil(TimeInterval deadline) {
    const TimeInterval manual = gManualUptime.load(std::memory_order_acquire);
    if (!std::isnan(manual)) {
        if (manual >= deadline) return std::chrono::nanoseconds(0);
        return std::nullopt;
    }
    const TimeInterval now = readClock(CLOCK_MONOTONIC);
    if (now >= deadline) return std::chrono::nanoseconds(0);
    // Rounded up, so that a wait of this length never ends just short of the deadline; a
    // deadline centuries ahead is held to what the count can take (about 292 years).
    constexpr double kLongest = 9.0e18;
    return std::chrono::nanoseconds(static_cast<std::int64_t>(std::min(std::ceil((deadline - now) * 1e9), kLongest)));
}

bool Clock::waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                      TimeInterval deadline) {
    // The caller's mutex stays held from this reading until the wait releases it. A clock change
    // after the reading therefore cannot notify too early, provided the subscribed callback takes
    // that mutex first.
    auto span = realTimeUntil(deadline);
    if (span && span->count() == 0) return true;
    if (span) {
        cv.wait_for(lock, *span);
    } else {
        cv.wait(lock);
    }
    // Read afresh, since a manual clock may have been installed, moved or removed during the wait.
    return uptime() >= deadline;
}

Clock::Subscription Clock::subscribe(std::function<void()> changed,
                                     std::function<std::optional<TimeInterval>()> nextDeadline) {
    auto s = std::make_shared<Subscriber>();
    s->changed = std::move(changed);
    s->nextDeadline = std::move(nextDeadline);
    auto& all = subscribers();
    std::lock_guard lock(all.mutex);
    std::uint64_t id = all.nextId++;
    all.byId.emplace(id, std::move(s));
    return Subscription(id);
}

Clock::Subscription::Subscription(Subscription&& other) noexcept : id_(other.id_) { other.id_ = 0; }

Clock::Subscription& Clock::Subscription::operator=(Subscription&& other) noexcept {
    if (this != &other) {
        // Without this the registration held so far would stay in the map with nothing left to
        // remove it.
        reset();
        id_ = other.id_;
        other.id_ = 0;
    }
    return *this;
}

Clock::Subscription::~Subscription() { reset(); }

void Clock::Subscription::reset() {
    if (id_ == 0) return;
    std::shared_ptr<Subscriber> s;
    {
        // The registry's mutex is released before the subscriber's is taken. A callback running on
        // another thread may itself need the registry, and holding both here would deadlock the
        // two.
        auto& all = subscribers();
        std::lock_guard lock(all.mutex);
        auto it = all.byId.find(id_);
        s = std::move(it->second);
        all.byId.erase(it);
    }
    id_ = 0;
    std::lock_guard lock(s->mutex);  // waits for a callback running on another thread
    s->active = false;
}

// The wall clock is kept as a fixed offset from uptime, so moving uptime moves both. With the
// defaults the offset is 1577836800 - 1000 = 1577835800, and at uptime 1005 the wall time reads
// 1577836805.
ManualClock::ManualClock(TimeInterval uptime, TimeInterval since1970)
    : uptime_(uptime), wallOffset_(since1970 - uptime) {
    {
        std::lock_guard lock(clockMutex());
        previous_ = gManual;
        gManual = this;
        publishCurrent();
    }
    notifyChanged();
}

ManualClock::~ManualClock() {
    {
        std::lock_guard lock(clockMutex());
        if (gManual == this) {
            gManual = previous_;
        } else {
            // Destroyed out of order: the clock above is relinked past this one, so that it does
            // not later restore a pointer to a dead clock.
            for (ManualClock* c = gManual; c; c = c->previous_) {
                if (c->previous_ == this) {
                    c->previous_ = previous_;
                    break;
                }
            }
        }
        publishCurrent();
    }
    notifyChanged();
}

void ManualClock::publishCurrent() {
    gManualUptime.store(gManual ? gManual->uptime_ : kNoManualClock, std::memory_order_release);
}

TimeInterval ManualClock::uptime() const {
    std::lock_guard lock(clockMutex());
    return uptime_;
}

TimeInterval ManualClock::timeIntervalSince1970() const {
    std::lock_guard lock(clockMutex());
    return uptime_ + wallOffset_;
}

void ManualClock::moveTo(TimeInterval uptime) {
    bool isCurrent;
    {
        std::lock_guard lock(clockMutex());
        // Never moves back, even if a callback has already taken the clock beyond this target. A
        // clock that is not on top keeps its new time but publishes and notifies nothing.
        uptime_ = std::max(uptime_, uptime);
        isCurrent = gManual == this;
        if (isCurrent) publishCurrent();
    }
    if (isCurrent) notifyChanged();
}

// From 1000, advance(10) with deadlines at 1003 and 1010 stops at 1003, finds nothing more
// strictly before 1010, and ends with the move to 1010. Deadlines are asked for again after each
// stop, so one that a callback adds at 1005 gets its own stop. Each stop lies strictly later than
// the last.
void ManualClock::advance(TimeInterval delta) {
    const TimeInterval target = uptime() + std::max(0.0, delta);
    for (;;) {
        auto stop = earliestDeadlineWithin(uptime(), target);
        if (!stop) break;
        moveTo(*stop);
    }
    moveTo(target);
}

} // namespace pf
