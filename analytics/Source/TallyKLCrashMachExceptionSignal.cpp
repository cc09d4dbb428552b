/*
 * Translates a Mach exception type and its first code into a Linux signal and signal code. Only
 * the bad-access and software types look at codes[0]; the others map by type alone.
 */
#include "analytics/Source/TallyKLCrashMachExceptionSignal.h"

#include <csignal>

namespace tally {

namespace {

enum : std::int32_t {
    kBadAccess = 1,
    kBadInstruction = 2,
    kArithmetic = 3,
    kEmulation = 4,
    kSoftware = 5,
    kBreakpoint = 6,
};
constexpr std::uint64_t kKernInvalidAddress = 1;
constexpr std::uint64_t kUnixBadSyscall = 0x10000;
constexpr std::uint64_t kUnixBadPipe = 0x10001;
constexpr std::uint64_t kUnixKill = 0x10003;

} // namespace

std::optional<TallyKLCrashSignalMapping> TallyKLCrashSignalForMachException(std::int32_t exceptionType,
                                                                           std::span<const std::uint64_t> codes) {
    // This comes before the type is looked at, so even an arithmetic exception, whose codes are
    // not read, gets no mapping when it has a single code.
    if (codes.size() < 2) return std::nullopt;
    switch (exceptionType) {
    case kBadAccess:
        // Code 1 gives SIGSEGV; any other code, such as 2 for a protection failure, gives SIGBUS.
        return codes[0] == kKernInvalidAddress ? TallyKLCrashSignalMapping{SIGSEGV, SEGV_MAPERR}
                                               : TallyKLCrashSignalMapping{SIGBUS, BUS_ADRERR};
    case kBadInstruction: return TallyKLCrashSignalMapping{SIGILL, 0};
    case kArithmetic: return TallyKLCrashSignalMapping{SIGFPE, 0};
    case kEmulation: return std::nullopt;
    case kSoftware:
        switch (codes[0]) {
        case kUnixBadSyscall: return TallyKLCrashSignalMapping{SIGSYS, 0};
        case kUnixBadPipe: return TallyKLCrashSignalMapping{SIGPIPE, 0};
        case kUnixKill: return TallyKLCrashSignalMapping{SIGKILL, 0};
        // An unlisted software code still yields a signal: type 5 with code 0x10002 becomes
        // SIGABRT.
        default: return TallyKLCrashSignalMapping{SIGABRT, 0};
        }
    case kBreakpoint: return TallyKLCrashSignalMapping{SIGTRAP, TRAP_BRKPT};
    default: return std::nullopt;
    }
}

} // namespace tally
