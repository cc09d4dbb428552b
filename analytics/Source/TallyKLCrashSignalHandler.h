#pragma once
// The crash reporter's fatal-signal handling: one trampoline installed per registered signal
// (SA_SIGINFO | SA_ONSTACK, on the registering thread's alternate stack), which runs a chain
// of callbacks. Callbacks are prepended, so the latest registered runs first; the chain ends
// in pass-through entries that hand the signal to whatever action was installed before ours.
// When the chain does not handle a signal, the trampoline raises it again. Threads that a
// crash handler before it holds stopped (pf::ProcessCapture) are taken as they are by the
// crash callback and go on before the signal is handed to an action that would not take them.
//
// Registration is serialised by a mutex and may come from any thread. The trampoline and the
// callbacks run in the signal handler: they allocate nothing and take no locks, and read the
// lists under their reader counts. Installed actions are never removed.

#include <signal.h>
#include <ucontext.h>

#include <string>

namespace tally {

class TallyKLCrashSignalHandler final {
public:
    struct CallbackEntry;

    // The rest of the chain after one entry; invoke() runs it and answers its result.
    class NextHandler final {
    public:
        explicit NextHandler(const void* node) : node_(node) {}
        int invoke(int signo, siginfo_t* info, ucontext_t* context) const;

    private:
        const void* node_;
    };

    // Non-zero when the callback handled the signal. next is null for the chain's last entry.
    using Callback = int (*)(int signo, siginfo_t* info, ucontext_t* context, void* callbackContext, const NextHandler* next);

    struct CallbackEntry {
        Callback callback = nullptr;
        void* context = nullptr;
        bool operator==(const CallbackEntry&) const = default;
    };

    static TallyKLCrashSignalHandler& sharedHandler();

    // Installs the trampoline for signo (once per signal) and prepends {callback, context}.
    // False with a message and the system's reason on failure.
    bool registerHandlerForSignal(int signo, Callback callback, void* context, std::string* error);
    bool registerHandlerWithSignal(int signo, std::string* error);
    // Forgets every callback and saved action; the installed actions stay.
    void resetHandlers();

    static constexpr const char* kAlternateStackFailed = "Could not initialize alternative signal stack";
    static constexpr const char* kRegistrationFailed = "Failed to register signal handler";

private:
    TallyKLCrashSignalHandler() = default;
};

} // namespace tally
