/*
 * Implements the functions of Avahi's poll table on a RunLoop. Avahi gets a heap record for each
 * watch or time-out and passes it back to update or free it; the record holds the loop sources or
 * the timer that currently stand for it. Their callbacks capture the raw record, so freeing one
 * first withdraws its sources or timer and only then deletes it.
 */
#include "platform/dnssd/DnsSdAvahiPoll.h"

#include <memory>
#include <utility>

#include <sys/time.h>

#include "platform/dispatch/Timer.h"

// Avahi's opaque handle types, defined here as the adapter's own records.
struct AvahiWatch {
    pf::RunLoop* loop;
    int fd;
    AvahiWatchEvent wanted;
    AvahiWatchEvent happened;
    AvahiWatchCallback callback;
    void* userdata;
    // 0 means that no source is registered; the loop's ids are never 0.
    pf::RunLoop::SourceId readSource;
    pf::RunLoop::SourceId writeSource;
};

struct AvahiTimeout {
    pf::RunLoop* loop;
    AvahiTimeoutCallback callback;
    void* userdata;
    std::shared_ptr<pf::Timer> timer;
};

namespace pf {
namespace {

RunLoop& loopOf(const AvahiPoll* api) { return static_cast<DnsSdAvahiPoll*>(api->userdata)->loop(); }

void dispatch(AvahiWatch* w, AvahiWatchEvent event) {
    // Stored first, so that watchGetEvents() gives the same event when asked from inside the
    // callback.
    w->happened = event;
    // May free `w`; nothing touches it afterwards.
    w->callback(w, w->fd, event, w->userdata);
}

void setWatchEvents(AvahiWatch* w, AvahiWatchEvent events) {
    w->wanted = events;
    const bool wantRead = events & AVAHI_WATCH_IN;
    const bool wantWrite = events & AVAHI_WATCH_OUT;
    // Only differences between wanted and registered events reach the loop: going from IN to IN
    // and OUT keeps the read source and adds a write source.
    if (wantRead && !w->readSource) {
        w->readSource = w->loop->addSource(w->fd, RunLoop::FdEvent::Read, [w] { dispatch(w, AVAHI_WATCH_IN); });
    } else if (!wantRead && w->readSource) {
        w->loop->removeSource(std::exchange(w->readSource, 0));
    }
    if (wantWrite && !w->writeSource) {
        w->writeSource = w->loop->addSource(w->fd, RunLoop::FdEvent::Write, [w] { dispatch(w, AVAHI_WATCH_OUT); });
    } else if (!wantWrite && w->writeSource) {
        w->loop->removeSource(std::exchange(w->writeSource, 0));
    }
}

AvahiWatch* watchNew(const AvahiPoll* api, int fd, AvahiWatchEvent event, AvahiWatchCallback callback,
                     void* userdata) {
    auto* w = new AvahiWatch{&loopOf(api), fd, AvahiWatchEvent(0), AvahiWatchEvent(0), callback, userdata, 0, 0};
    setWatchEvents(w, event);
    return w;
}

void watchUpdate(AvahiWatch* w, AvahiWatchEvent event) { setWatchEvents(w, event); }

AvahiWatchEvent watchGetEvents(AvahiWatch* w) { return w->happened; }

void watchFree(AvahiWatch* w) {
    setWatchEvents(w, AvahiWatchEvent(0));
    delete w;
}

void armTimeout(AvahiTimeout* t, const timeval* tv) {
    // Dropping our reference alone would not stop the timer: the loop's entry keeps it alive, and
    // it would still fire with `t`.
    if (t->timer) t->timer->invalidate();
    t->timer.reset();
    if (!tv) return;
    timeval now{};
    gettimeofday(&now, nullptr);
    // The microsecond part may be negative: from 10 s 900000 us to 12 s 100000 us gives 2 - 0.8 =
    // 1.2 seconds. An instant already past comes out below zero and is raised to 0, which fires on
    // a later pass, not inside this call.
    const double delay = static_cast<double>(tv->tv_sec - now.tv_sec) +
                         static_cast<double>(tv->tv_usec - now.tv_usec) / 1e6;
    t->timer = Timer::scheduled(
        delay > 0 ? delay : 0, false,
        [t](Timer&) {
            // Cleared before the callback, which may arm `t` again: a reset afterwards would drop
            // the new timer or touch a freed `t`. The loop's running call still holds the Timer
            // meanwhile.
            t->timer.reset();
            t->callback(t, t->userdata);  // may free `t`
        },
        {}, *t->loop);
}

AvahiTimeout* timeoutNew(const AvahiPoll* api, const timeval* tv, AvahiTimeoutCallback callback, void* userdata) {
    auto* t = new AvahiTimeout{&loopOf(api), callback, userdata, nullptr};
    armTimeout(t, tv);
    return t;
}

void timeoutUpdate(AvahiTimeout* t, const timeval* tv) { armTimeout(t, tv); }

void timeoutFree(AvahiTimeout* t) {
    armTimeout(t, nullptr);
    delete t;
}

} // namespace

DnsSdAvahiPoll::DnsSdAvahiPoll(RunLoop& loop) : loop_(loop) {
    // loopOf() casts this back to find the loop, so the object must stay at this address while
    // avahi uses the table.
    api_.userdata = this;
    api_.watch_new = watchNew;
    api_.watch_update = watchUpdate;
    api_.watch_get_events = watchGetEvents;
    api_.watch_free = watchFree;
    api_.timeout_new = timeoutNew;
    api_.timeout_update = timeoutUpdate;
    api_.timeout_free = timeoutFree;
}

} // namespace pf
