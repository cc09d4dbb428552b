/*
 * Turns signal numbers, signal codes and Mach exception types into the fixed strings a crash
 * record shows. The lookups go through constant tables and switches and return pointers to string
 * literals, so a caller has nothing to free, and input that is not known gets a fallback name
 * instead of null.
 */
#include "Faultline/FLCrashNames.h"

#include <csignal>
#include <cstddef>

namespace faultline {
namespace {

constexpr const char* kUnknown = "UNKNOWN";

constexpr const char* kIllCodes[] = {"ILL_NOOP",   "ILL_ILLOPC", "ILL_ILLTRP", "ILL_PRVOPC", "ILL_ILLOPN",
                                     "ILL_ILLADR", "ILL_PRVREG", "ILL_COPROC", "ILL_BADSTK"};
constexpr const char* kBusCodes[] = {"BUS_NOOP", "BUS_ADRALN", "BUS_ADRERR", "BUS_OBJERR"};
constexpr const char* kSegvCodes[] = {"SEGV_NOOP", "SEGV_MAPERR", "SEGV_ACCERR"};

// N is deduced from the array, so the bound follows a table when its length changes. With the four
// bus entries, code 3 gives "BUS_OBJERR", while 4 or -1 gives "UNKNOWN".
template <std::size_t N>
const char* listed(const char* const (&names)[N], int code) {
    return code >= 0 && static_cast<std::size_t>(code) < N ? names[code] : kUnknown;
}

constexpr const char* kMachNames[] = {"EXC_BAD_ACCESS", "EXC_BAD_INSTRUCTION", "EXC_ARITHMETIC", "EXC_EMULATION",
                                      "EXC_SOFTWARE",   "EXC_BREAKPOINT",      "EXC_SYSCALL",    "EXC_MACH_SYSCALL",
                                      "EXC_RPC_ALERT",  "EXC_CRASH",           "EXC_RESOURCE",   "EXC_GUARD"};
constexpr std::int64_t kExcBadAccess = 1;

} // namespace

const char* flSignalName(int signal) {
    switch (signal) {
    case SIGILL: return "SIGILL";
    case SIGTRAP: return "SIGTRAP";
    case SIGABRT: return "SIGABRT";
    case SIGFPE: return "SIGFPE";
    case SIGBUS: return "SIGBUS";
    case SIGSEGV: return "SIGSEGV";
    case SIGSYS: return "SIGSYS";
    default: return kUnknown;
    }
}

const char* flSignalCodeName(int signal, int code) {
    switch (signal) {
    case SIGILL: return listed(kIllCodes, code);
    case SIGBUS: return listed(kBusCodes, code);
    case SIGSEGV: return listed(kSegvCodes, code);
    // abort() and raise() send to their own thread, which Linux reports as SI_TKILL.
    case SIGABRT: return code == 0 || code == SI_TKILL ? "ABORT" : kUnknown;
    default: return kUnknown;
    }
}

const char* flMachExceptionName(std::int64_t type) {
    // Types count from 1 and the table from 0: type 1 reads index 0 and type 12 reads index 11,
    // while 0, 13 and negative values get the fallback. The count is signed so that it compares
    // with the signed type without conversion.
    constexpr auto count = static_cast<std::int64_t>(sizeof kMachNames / sizeof kMachNames[0]);
    return type >= 1 && type <= count ? kMachNames[type - 1] : "EXC_UNKNOWN";
}

const char* flMachExceptionCodeName(std::int64_t type, std::int64_t code) {
    if (type != kExcBadAccess) return kUnknown;
    if (code == 1) return "KERN_INVALID_ADDRESS";
    if (code == 2) return "KERN_PROTECTION_FAILURE";
    return kUnknown;
}

} // namespace faultline
