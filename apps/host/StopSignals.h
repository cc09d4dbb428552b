#pragma once
// Ends a host's run cleanly when the person presses Ctrl-C, the process is asked to stop, or
// its terminal or output goes away (SIGINT, SIGTERM, SIGHUP, SIGPIPE), so that what the run
// must put back (settings given for this run only, the widget leaving the screen) still
// happens. The handler only writes the signal's number to a pipe; the main run loop reads it
// and calls `stop`. One at a time per process; main thread only.

#include <functional>

#include "platform/dispatch/RunLoop.h"

namespace trevlin::host {

class StopSignals final {
public:
    explicit StopSignals(std::function<void(int signal)> stop);
    // The signals' default actions come back.
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Readable from a stop signal's arrival until the main loop has handled it; -1 while no
    // StopSignals is installed. A command that blocks the main thread polls it beside its own
    // descriptor: a signal that came just before such a wait is seen as well as one during it.
    static int pendingFd();

private:
    void readSignal();

    std::function<void(int)> stop_;
    int pipe_[2] = {-1, -1};
    pf::RunLoop::SourceId source_{};
};

} // namespace trevlin::host
