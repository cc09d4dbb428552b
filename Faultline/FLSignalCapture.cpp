#include "Faultline/FLSignalCapture.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "Faultline/FLCrashRecord.h"
#include "Faultline/FLRawLog.h"
#include "platform/crashtime/AlternateSignalStack.h"
#include "platform/crashtime/ThreadList.h"

namespace faultline {

const int FLSignalCapture::kSignals[kSignalCount] = {SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSEGV, SIGSYS, SIGTRAP};

namespace {

// Written once at install, before any handler can run, then only read.
struct SignalState {
    // Each signal's action before the kit's, as it was: a handler, ignored or the default.
    struct sigaction saved[FLSignalCapture::kSignalCount];
    bool hadHandler[FLSignalCapture::kSignalCount];
    FLContext* context = nullptr;
    FLCrashSource* source = nullptr;
};
SignalState state;

constexpr std::uintptr_t kLowestValidPointer = 4096;

// The thread whose crash is recorded; 0 until one claims it. Threads faulting together would
// otherwise each truncate and write the one record, and run two captures over shared state.
std::atomic<pid_t> claimant{0};
static_assert(std::atomic<pid_t>::is_always_lock_free);

// How long a thread that lost the claim waits for the claimant to end the process.
constexpr time_t kClaimantWaitSeconds = 10;

// The kernel ignores a signal set to SIG_IGN whatever the flags say: SA_SIGINFO beside it
// makes it no function to call.
bool isHandler(const struct sigaction& action) {
    return action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN;
}

// A failed call on a signal, with errno's description (a fixed table: safe in a handler).
void logFailure(const char* format, int signal) { flRawLog(format, {signal, ::strerrordesc_np(errno)}); }

void setAllToDefault() {
    struct sigaction fallback{};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    for (int signal : FLSignalCapture::kSignals) {
        if (::sigaction(signal, &fallback, nullptr) != 0) logFailure("Unable to set default handler for %d (%s)\n", signal);
    }
}

// A signal the app ignored is ignored again: the default action would end the process on
// the next one, which without the kit nothing would have noticed.
void restoreSaved() {
    for (int i = 0; i < FLSignalCapture::kSignalCount; ++i) {
        if (::sigaction(FLSignalCapture::kSignals[i], &state.saved[i], nullptr) != 0) {
            logFailure("Unable to install handler for %d (%s)\n", FLSignalCapture::kSignals[i]);
        }
    }
}

// The action saved for `signal` when it had a handler.
const struct sigaction* savedAction(int signal) {
    for (int i = 0; i < FLSignalCapture::kSignalCount; ++i) {
        if (FLSignalCapture::kSignals[i] == signal) return state.hadHandler[i] ? &state.saved[i] : nullptr;
    }
    return nullptr;
}

// A fault the kernel raised for an instruction that runs again when the handler returns.
bool refaults(int signal, const siginfo_t* info) {
    const bool fault = signal == SIGSEGV || signal == SIGBUS || signal == SIGFPE || signal == SIGILL;
    return fault && info != nullptr && info->si_code > 0 && info->si_code != SI_KERNEL;
}

// Another thread is recording its crash: this one touches neither the record nor the actions.
// The claimant's capture stops it here and its re-raise ends the process; should that not
// come, this thread's signal takes its default action.
[[noreturn]] void awaitClaimant(int signal) {
    timespec left{kClaimantWaitSeconds, 0};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
    struct sigaction fallback{};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    sigset_t own;
    sigemptyset(&own);
    sigaddset(&own, signal);
    ::sigprocmask(SIG_UNBLOCK, &own, nullptr);
    ::raise(signal);
    FLSignalCapture::exitAfterFailedReraise(signal);
}

void handleSignal(int signal, siginfo_t* info, void* machineContext) {
    const int savedErrno = errno;
    const pid_t self = pf::currentThreadId();
    pid_t owner = 0;
    const bool first = claimant.compare_exchange_strong(owner, self, std::memory_order_acq_rel);
    // The claimant entering again (a fault in here, or its own re-raise) goes on down the chain.
    if (!first && owner != self) awaitClaimant(signal);
    errno = 0;
    sigset_t all;
    sigfillset(&all);
    if (::sigprocmask(SIG_UNBLOCK, &all, nullptr) != 0) {
        flRawLog("Unable to unmask signals - we risk infinite recursion here.");
    }
    flRawLog("signal %d, info %p, uapVoid %p\n", {signal, info, machineContext});
    if (first) {
        const bool infoValid = reinterpret_cast<std::uintptr_t>(info) >= kLowestValidPointer;
        const bool contextValid = reinterpret_cast<std::uintptr_t>(machineContext) >= kLowestValidPointer;
        FLSignalInfo signalInfo;
        if (infoValid) {
            signalInfo = {info->si_signo, info->si_code, reinterpret_cast<std::uint64_t>(info->si_addr)};
        }
        FLCrashRecord::write(*state.context,
                             {infoValid ? &signalInfo : nullptr, savedErrno, FLSignalCapture::preexistingHandlers(),
                              contextValid ? machineContext : nullptr},
                             *state.source);
    }
    // Only now: a thread faulting while the record is written must find the kit's handler and
    // wait there, not the default action that would end the process before the record is whole.
    setAllToDefault();
    // The alternate stack stays as it is: this handler is running on it.
    restoreSaved();
    errno = savedErrno;
    // The stopped threads stay stopped for an earlier handler that takes them as they are and
    // lets them go itself (one stop serves both reporters); any other may wait on one of
    // them, or never return, so they go on before it runs. Without one the default action
    // ends the process: woken first, they would only slow its end.
    const struct sigaction* earlier = savedAction(signal);
    const bool keepStopped = earlier == nullptr || state.source->threadsTakenBy(*earlier);
    if (!keepStopped) state.source->resumeThreads();
    const bool infoValid = reinterpret_cast<std::uintptr_t>(info) >= kLowestValidPointer;
    // Returning lets the instruction fault again into the earlier handler, which so sees the
    // crash's own registers and stack rather than this handler's.
    if (infoValid && refaults(signal, info) && !keepStopped) return;
    // Threads kept stopped are not left to a fault that might not come again (the record's
    // callback may have mended its cause): they would wait on for a handler that never runs.
    // Nor does a raise from here serve: the earlier handler would see the raise's registers,
    // on this alternate stack, not the crashed code's. It is called with the crash's own
    // context instead; should it return, the fault comes again or abort() raises once more.
    if (earlier != nullptr && infoValid && reinterpret_cast<std::uintptr_t>(machineContext) >= kLowestValidPointer) {
        if (earlier->sa_flags & SA_SIGINFO) {
            earlier->sa_sigaction(signal, info, machineContext);
        } else {
            earlier->sa_handler(signal);
        }
        state.source->resumeThreads();
        return;
    }
    // Otherwise the earlier handler runs within raise(), on this thread.
    if (::raise(signal) != 0) {
        flRawLog("Unable to re-raise signal %d", {signal});
        FLSignalCapture::exitAfterFailedReraise(signal);
    }
    state.source->resumeThreads();
}

} // namespace

void FLSignalCapture::install(FLContext& context, FLCrashSource& source) {
    state.context = &context;
    state.source = &source;
    // The platform gives its own threads a stack for handlers; the starting thread, most often
    // the main one, has none unless it is given one here, and its overflow would go unrecorded.
    if (!pf::AlternateSignalStack::installOnCurrentThread()) {
        flRawLog("Unable to setup stack %s\n", {::strerrordesc_np(errno)});
    }
    source.takeThreadsIn(handleSignal);
    struct sigaction action{};
    action.sa_sigaction = handleSignal;
    action.sa_flags = SA_ONSTACK | SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < kSignalCount; ++i) {
        struct sigaction previous{};
        if (::sigaction(kSignals[i], &action, &previous) != 0) {
            logFailure("Unable to install handler for %d (%s)\n", kSignals[i]);
            continue;
        }
        state.hadHandler[i] = isHandler(previous);
        state.saved[i] = previous;
    }
}

bool FLSignalCapture::preexistingHandlers() {
    for (bool had : state.hadHandler) {
        if (had) return true;
    }
    return false;
}

bool FLSignalCapture::isKitAction(const struct sigaction& action) {
    return (action.sa_flags & SA_SIGINFO) != 0 && action.sa_sigaction == handleSignal;
}

void FLSignalCapture::exitAfterFailedReraise(int signal) {
    struct sigaction fallback{};
    fallback.sa_handler = SIG_DFL;
    ::sigaction(signal, &fallback, nullptr);
    ::_exit(128 + signal);
}

} // namespace faultline
