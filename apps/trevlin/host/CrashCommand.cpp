#include "apps/trevlin/host/CrashCommand.h"

#include <iostream>
#include <stdexcept>
#include <string>

#include "analytics/TallyImpl.h"
#include "platform/crashtime/DeliberateFault.h"

namespace trevlin::host {

namespace {

// The analytics makes its session on its own queue as the app starts. The next launch takes
// the crash log up only into a session that was on disk when the app crashed, so a crash
// asked for at once waits for that session first.
void letTheAnalyticsSessionSettle() {
    if (const auto runner = tally::TallyImpl::existingInstance()) runner->queue()->sync([] {});
}

} // namespace

void CrashCommand::install(ScriptRunner& runner) {
    runner.addCommand(kName, [](const std::string& rest) -> ScriptRunner::CommandResult {
        if (rest == kException) {
            letTheAnalyticsSessionSettle();
            std::cout << "crash: uncaught exception" << std::endl;
            throw std::logic_error("crash command");
        }
        const int signo = pf::deliberateFaultSignal(rest.c_str());
        if (signo == 0)
            return {false, "crash: SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSEGV, SIGTRAP or exception, got: " + rest};
        letTheAnalyticsSessionSettle();
        std::cout << "crash: " << rest << std::endl;
        pf::raiseDeliberateFault(signo);
        return {false, "crash: the app survived " + rest};
    });
}

} // namespace trevlin::host
