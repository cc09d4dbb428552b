#pragma once
// The analytics' public face, as the app's start-up calls it: switch the analytics' own
// crash reporter on or off, then start the session once with the application key.
//
// The facade keeps no state: it reads and writes TallyGlobalVariableStorage. The first
// startSession() in a process (or after shutdown()) keeps the key and begins the session,
// which ends by itself at the application's termination notification; every later call only
// logs kStartSessionCalledAlready at the analytics' default level and returns. Exceptions
// raised while starting are caught and logged here; they never reach the caller.
// The key is never logged. Call from the main thread.

#include <string>

namespace tally {

class Tally final {
public:
    static constexpr const char* kStartSessionCalledAlready =
        "Tally: startSession has been called already. It should only be called once. Returning.";

    Tally() = delete;

    // Whether the analytics' crash reporter is wanted; read by startSession().
    static void setCrashReportingEnabled(bool enabled);
    static void startSession(const std::string& apiKey);

    // Ends the session and drops the settings object; a fresh one accepts a new start.
    static void shutdown();
};

} // namespace tally
