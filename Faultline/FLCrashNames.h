#pragma once
// The names a crash record gives signals, their codes and Mach exception types. Pure
// functions over static tables: async-signal-safe, any thread. Signals are Linux's numbers.

#include <cstdint>

namespace faultline {

// "SIGABRT", "SIGBUS", "SIGFPE", "SIGILL", "SIGSEGV", "SIGSYS", "SIGTRAP"; else "UNKNOWN".
const char* flSignalName(int signal);
// The si_code's name for the signal ("SEGV_MAPERR", "ABORT" ...); "UNKNOWN" when not listed.
const char* flSignalCodeName(int signal, int code);

// "EXC_BAD_ACCESS" (1) .. "EXC_GUARD" (12); else "EXC_UNKNOWN".
const char* flMachExceptionName(std::int64_t type);
// "KERN_INVALID_ADDRESS" / "KERN_PROTECTION_FAILURE" for a bad access with code 1 / 2; else "UNKNOWN".
const char* flMachExceptionCodeName(std::int64_t type, std::int64_t code);

} // namespace faultline
