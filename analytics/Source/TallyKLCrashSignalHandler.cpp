#include "analytics/Source/TallyKLCrashSignalHandler.h"

#include <cerrno>
#include <cstring>
#include <mutex>

#include "analytics/Source/TallyKLCrashAsyncSafeList.h"
#include "platform/crashtime/AlternateSignalStack.h"
#include "platform/crashtime/ProcessCapture.h"

namespace tally {

namespace {

struct PreviousAction {
    int signo = 0;
    struct sigaction action{};
    bool operator==(const PreviousAction& other) const { return signo == other.signo; }
};

using CallbackList = TallyKLCrashAsyncSafeList<TallyKLCrashSignalHandler::CallbackEntry>;
using PreviousList = TallyKLCrashAsyncSafeList<PreviousAction>;

// Built before main and never destroyed: a signal can arrive during exit.
CallbackList& callbacks() {
    static auto* list = new CallbackList;
    return *list;
}
PreviousList& previousActions() {
    static auto* list = new PreviousList;
    return *list;
}
std::mutex registrationMutex;

int dispatch(int signo, siginfo_t* info, ucontext_t* context, const CallbackList::Node* after) {
    CallbackList& list = callbacks();
    list.enter();
    int result = 0;
    if (const auto* entry = list.next(after)) {
        const TallyKLCrashSignalHandler::NextHandler next(entry);
        const bool last = list.next(entry) == nullptr;
        result = entry->value.callback(signo, info, context, entry->value.context, last ? nullptr : &next);
    }
    list.leave();
    return result;
}

// Hands the signal to the action installed before ours.
int passThrough(int signo, siginfo_t* info, ucontext_t* context, void*, const TallyKLCrashSignalHandler::NextHandler* next) {
    if (next && next->invoke(signo, info, context) != 0) return 1;
    PreviousList& list = previousActions();
    list.enter();
    const PreviousList::Node* found = nullptr;
    for (const auto* n = list.next(nullptr); n; n = list.next(n)) {
        if (n->value.signo == signo) {
            found = n;
            break;
        }
    }
    // Threads a capture still holds go on before an action that would not take them as they
    // are (it may wait on one of them, or never return) and before the signal is swallowed.
    // The default action ends the process: woken first, they would only slow its end.
    const bool toDefault = !found || (!(found->value.action.sa_flags & SA_SIGINFO) && found->value.action.sa_handler == SIG_DFL);
    if (!toDefault && !pf::ProcessCapture::takesHeldThreads(found->value.action)) pf::ProcessCapture::shared().release();
    int result = 0;
    if (found) {
        const struct sigaction& old = found->value.action;
        if (old.sa_flags & SA_SIGINFO) {
            old.sa_sigaction(signo, info, context);
            result = 1;
        } else if (old.sa_handler == SIG_IGN) {
            result = 1;
        } else if (old.sa_handler != SIG_DFL) {
            old.sa_handler(signo);
            result = 1;
        }
    }
    list.leave();
    return result;
}

void trampoline(int signo, siginfo_t* info, void* context) {
    if (dispatch(signo, info, static_cast<ucontext_t*>(context), nullptr) == 0) ::raise(signo);
}

void describe(std::string* error, const char* message) {
    if (error) *error = std::string(message) + ": " + std::strerror(errno);
}

} // namespace

int TallyKLCrashSignalHandler::NextHandler::invoke(int signo, siginfo_t* info, ucontext_t* context) const {
    return dispatch(signo, info, context, static_cast<const CallbackList::Node*>(node_));
}

TallyKLCrashSignalHandler& TallyKLCrashSignalHandler::sharedHandler() {
    static TallyKLCrashSignalHandler handler;
    return handler;
}

bool TallyKLCrashSignalHandler::registerHandlerForSignal(int signo, Callback callback, void* context, std::string* error) {
    if (!registerHandlerWithSignal(signo, error)) return false;
    callbacks().prepend({callback, context});
    return true;
}

bool TallyKLCrashSignalHandler::registerHandlerWithSignal(int signo, std::string* error) {
    std::lock_guard lock(registrationMutex);
    if (!pf::AlternateSignalStack::installOnCurrentThread()) {
        describe(error, kAlternateStackFailed);
        return false;
    }
    callbacks().append({passThrough, nullptr});
    PreviousList& list = previousActions();
    list.enter();
    bool installed = false;
    for (const auto* n = list.next(nullptr); n && !installed; n = list.next(n)) installed = n->value.signo == signo;
    list.leave();
    if (installed) return true;

    // Its chain takes held threads as they are (the crash callback's capture) and lets them go
    // before any action that would not.
    pf::ProcessCapture::declareHoldingHandler(trampoline);
    struct sigaction action{};
    action.sa_sigaction = trampoline;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    PreviousAction previous;
    previous.signo = signo;
    if (::sigaction(signo, &action, &previous.action) != 0) {
        describe(error, kRegistrationFailed);
        return false;
    }
    list.append(previous);
    return true;
}

void TallyKLCrashSignalHandler::resetHandlers() {
    std::lock_guard lock(registrationMutex);
    callbacks().removeAll();
    previousActions().removeAll();
}

} // namespace tally
