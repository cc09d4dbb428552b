#pragma once
// Drives Avahi's client library from a pf::RunLoop: the AvahiPoll table Avahi asks for,
// with its watches as the loop's fd sources and its time-outs as pf::Timers. Nothing here
// starts a thread; every Avahi callback runs on the loop's thread.
//
// Avahi's time-outs are wall-clock instants (gettimeofday); they become delays on the
// loop's uptime clock, so under a ManualClock they fire only when the clock is advanced.
// Owned by whoever owns the AvahiClient made on it, and must outlive that client (free the
// client first: it frees its watches and time-outs through this table). Loop thread only.

#include <avahi-common/watch.h>

#include "platform/dispatch/RunLoop.h"

namespace pf {

class DnsSdAvahiPoll final {
public:
    explicit DnsSdAvahiPoll(RunLoop& loop);
    DnsSdAvahiPoll(const DnsSdAvahiPoll&) = delete;
    DnsSdAvahiPoll& operator=(const DnsSdAvahiPoll&) = delete;

    const AvahiPoll* api() const { return &api_; }
    RunLoop& loop() const { return loop_; }

private:
    RunLoop& loop_;
    AvahiPoll api_{};
};

} // namespace pf
