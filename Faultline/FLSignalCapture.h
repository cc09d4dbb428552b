#pragma once
// Catches the seven fatal signals (SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSEGV, SIGSYS, SIGTRAP),
// writes the crash record once, puts the earlier actions back and lets the signal come again,
// so the process dies as it would have and an earlier reporter's handler still runs and
// writes its own log: a faulting instruction faults again when the handler returns (the
// earlier handler then sees the crash's own context), any other signal is raised again. The
// other threads, stopped for the record, stay stopped for an earlier handler that takes them
// as they are (one stop serves both reporters), which is then called directly with the
// crash's context rather than through a fault that might not recur, and go on before any
// other runs. Called by such a handler, it takes the threads that one stopped. The handler
// never touches the alternate stack it runs on (the platform gives its threads one, install()
// the thread calling it); it restores only the actions. A re-raise that fails ends the
// process with 128 + the signal number after resetting the default action, never with
// success. Of threads crashing at once the first records; the others wait in the handler
// (bounded) for it to end the process.
// Installed once per process, from the thread that sets the context up.

#include <csignal>
#include <cstddef>

#include "Faultline/FLContext.h"
#include "Faultline/FLCrashSource.h"

namespace faultline {

class FLSignalCapture final {
public:
    static constexpr int kSignalCount = 7;
    static const int kSignals[kSignalCount];

    // Keeps the earlier actions; the context and the source live for the process.
    static void install(FLContext& context, FLCrashSource& source);
    // Whether any of the seven had a handler before the kit's.
    static bool preexistingHandlers();
    // Whether `action` is the kit's own.
    static bool isKitAction(const struct sigaction& action);

    // The end after a failed re-raise: default action, then exit with 128 + signal.
    [[noreturn]] static void exitAfterFailedReraise(int signal);
};

} // namespace faultline
