#pragma once
// The host's "crash SIGNAL" command: it crashes the app for real, on purpose, with one of the
// fatal signals the crash reporter catches (SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSEGV,
// SIGTRAP) brought about by a real fault, or "exception" for an uncaught C++ exception.
// The next launch finds the crash log and sends it with the analytics' next report.

#include "apps/host/ScriptRunner.h"

namespace trevlin::host {

class CrashCommand final {
public:
    static constexpr const char* kName = "crash";
    static constexpr const char* kException = "exception";

    // Adds "crash" to `runner`.
    static void install(ScriptRunner& runner);
};

} // namespace trevlin::host
