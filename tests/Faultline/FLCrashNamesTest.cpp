/*
 * Checks the tables that turn signal numbers, signal codes and Mach exception values into names.
 * The two table tests walk rows of input and expected text and compare the characters, not the
 * pointers. The last test covers a platform without Mach exceptions: the install call refuses, and
 * the record line is still written, with an empty object.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "Faultline/FLCrashNames.h"
#include "Faultline/FLMachException.h"
#include "tests/Faultline/RecordFile.h"

namespace faultline {
namespace {

TEST(FLCrashNamesTest, SignalsAndTheirCodes) {
    struct Case {
        int signal;
        int code;
        const char* name;
        const char* codeName;
    };
    // Code 0 has its own name for SIGABRT and SIGILL. SI_TKILL is what raise() gives on Linux, so
    // it must read ABORT too. An unknown code leaves the signal's name intact, and an unknown
    // signal makes both UNKNOWN.
    const Case cases[] = {
        {SIGABRT, 0, "SIGABRT", "ABORT"},
        {SIGABRT, SI_TKILL, "SIGABRT", "ABORT"},
        {SIGABRT, 1, "SIGABRT", "UNKNOWN"},
        {SIGILL, 0, "SIGILL", "ILL_NOOP"},
        {SIGILL, ILL_ILLOPC, "SIGILL", "ILL_ILLOPC"},
        {SIGILL, ILL_BADSTK, "SIGILL", "ILL_BADSTK"},
        {SIGILL, 9, "SIGILL", "UNKNOWN"},
        {SIGBUS, BUS_ADRALN, "SIGBUS", "BUS_ADRALN"},
        {SIGBUS, BUS_OBJERR, "SIGBUS", "BUS_OBJERR"},
        {SIGBUS, 4, "SIGBUS", "UNKNOWN"},
        {SIGSEGV, SEGV_MAPERR, "SIGSEGV", "SEGV_MAPERR"},
        {SIGSEGV, SEGV_ACCERR, "SIGSEGV", "SEGV_ACCERR"},
        {SIGSEGV, -1, "SIGSEGV", "UNKNOWN"},
        {SIGFPE, FPE_INTDIV, "SIGFPE", "UNKNOWN"},
        {SIGTRAP, 1, "SIGTRAP", "UNKNOWN"},
        {SIGSYS, 1, "SIGSYS", "UNKNOWN"},
        {SIGTERM, 0, "UNKNOWN", "UNKNOWN"},
        {SIGUSR1, 0, "UNKNOWN", "UNKNOWN"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(flSignalName(c.signal), c.name) << c.signal;
        EXPECT_STREQ(flSignalCodeName(c.signal, c.code), c.codeName) << c.signal << " " << c.code;
    }
}

TEST(FLCrashNamesTest, MachExceptionTypesAndCodes) {
    struct Case {
        std::int64_t type;
        std::int64_t code;
        const char* name;
        const char* codeName;
    };
    // A code has meaning only within its type: 1 is KERN_INVALID_ADDRESS for type 1 but UNKNOWN
    // for types 2 and 6. Types 0, 13 and -1 check both ends of the range.
    const Case cases[] = {
        {1, 1, "EXC_BAD_ACCESS", "KERN_INVALID_ADDRESS"},
        {1, 2, "EXC_BAD_ACCESS", "KERN_PROTECTION_FAILURE"},
        {1, 3, "EXC_BAD_ACCESS", "UNKNOWN"},
        {2, 1, "EXC_BAD_INSTRUCTION", "UNKNOWN"},
        {5, 0x10003, "EXC_SOFTWARE", "UNKNOWN"},
        {6, 1, "EXC_BREAKPOINT", "UNKNOWN"},
        {10, 0, "EXC_CRASH", "UNKNOWN"},
        {12, 0, "EXC_GUARD", "UNKNOWN"},
        {0, 0, "EXC_UNKNOWN", "UNKNOWN"},
        {13, 0, "EXC_UNKNOWN", "UNKNOWN"},
        {-1, 1, "EXC_UNKNOWN", "UNKNOWN"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(flMachExceptionName(c.type), c.name) << c.type;
        EXPECT_STREQ(flMachExceptionCodeName(c.type, c.code), c.codeName) << c.type << " " << c.code;
    }
}

TEST(FLMachExceptionTest, InstallIsUnsupportedAndTheLineStaysEmpty) {
    // The fields start nonzero, so the zeros expected below can only come from the install call,
    // which clears the state even as it refuses.
    FLMachExceptionState state{78, 3};
    EXPECT_EQ(flMachExceptionInstall(state, 0), FLMachInstallResult::Unsupported);
    EXPECT_EQ(state.mask, 0u);
    EXPECT_EQ(state.savedCount, 0u);

    test::RecordFile file;
    FLRecordStream stream(file.fd());
    flWriteMachExceptionLine(stream);
    EXPECT_EQ(file.contents(), "{\"mach_exception\":{}}\n");
}

} // namespace
} // namespace faultline
