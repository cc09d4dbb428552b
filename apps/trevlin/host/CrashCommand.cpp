#include "apps/trevlin/host/CrashCommand.h"

#include <iostream>
#include <stdexcept>
#include <string>

#include "platform/crashtime/DeliberateFault.h"

namespace trevlin::host {

void CrashCommand::install(ScriptRunner& runner) {
    runner.addCommand(kName, [](const std::string& rest) -> ScriptRunner::CommandResult {
        if (rest == kException) {
            std::cout << "crash: uncaught exception" << std::endl;
            throw std::logic_error("crash command");
        }
        const int signo = pf::deliberateFaultSignal(rest.c_str());
        if (signo == 0)
            return {false, "crash: SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSEGV, SIGTRAP or exception, got: " + rest};
        std::cout << "crash: " << rest << std::endl;
        pf::raiseDeliberateFault(signo);
        return {false, "crash: the app survived " + rest};
    });
}

} // namespace trevlin::host
