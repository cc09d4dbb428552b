/*
 * Checks the lookups that turn a signal number, or a signal with its code, into the constant's
 * name. Both answer null where they have no name, so known and unnamed inputs are tested alike.
 */
#include "platform/crashtime/SignalNames.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

namespace pf {
namespace {

TEST(SignalNames, LinuxNumbersByName) {
    const struct {
        int signo;
        const char* name;
    } cases[] = {
        {SIGABRT, "SIGABRT"}, {SIGBUS, "SIGBUS"},   {SIGFPE, "SIGFPE"}, {SIGILL, "SIGILL"},
        {SIGSEGV, "SIGSEGV"}, {SIGTRAP, "SIGTRAP"}, {SIGSYS, "SIGSYS"}, {SIGUSR1, "SIGUSR1"},
    };
    for (const auto& c : cases) {
        // Ends the test on null, since building a std::string from it below would be undefined.
        ASSERT_NE(signalName(c.signo), nullptr) << c.name;
        EXPECT_EQ(std::string(signalName(c.signo)), c.name);
    }
    EXPECT_EQ(signalName(0), nullptr);
    EXPECT_EQ(signalName(SIGRTMIN + 1), nullptr);
}

// The code alone is ambiguous: SEGV_MAPERR and BUS_ADRALN are both 1, so the signal decides the
// name. SI_TKILL tells how a signal was sent, not which fault raised it, and gets no name.
TEST(SignalNames, CodesArePerSignal) {
    const struct {
        int signo;
        int code;
        const char* name;  // nullptr: no name
    } cases[] = {
        {SIGSEGV, SEGV_MAPERR, "SEGV_MAPERR"}, {SIGSEGV, SEGV_ACCERR, "SEGV_ACCERR"},
        {SIGBUS, BUS_ADRERR, "BUS_ADRERR"},    {SIGFPE, FPE_INTDIV, "FPE_INTDIV"},
        {SIGILL, ILL_ILLOPN, "ILL_ILLOPN"},    {SIGTRAP, TRAP_BRKPT, "TRAP_BRKPT"},
        {SIGTRAP, TRAP_TRACE, "TRAP_TRACE"},   {SIGBUS, SEGV_MAPERR, "BUS_ADRALN"},  // same number, other signal
        {SIGABRT, 0, nullptr},                 {SIGABRT, SI_TKILL, nullptr},
        {SIGSEGV, 99, nullptr},
    };
    for (const auto& c : cases) {
        const char* name = signalCodeName(c.signo, c.code);
        if (!c.name) {
            EXPECT_EQ(name, nullptr) << c.signo << "/" << c.code;
        } else {
            ASSERT_NE(name, nullptr) << c.name;
            EXPECT_EQ(std::string(name), c.name);
        }
    }
}

} // namespace
} // namespace pf
