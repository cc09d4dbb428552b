#pragma once
// How a crash reporter arms itself: which fault handlers (0 POSIX signals; 1 asks for the
// Mach exception server, which this system does not have; anything else none, only the
// uncaught-exception handler), and which symbol sources its logs use (bit 0 the images'
// symbol tables, bit 1 class metadata). Immutable.

#include <cstdint>

namespace tally {

struct TallyKLCrashReporterConfig {
    std::uint32_t signalHandlerType = 0;
    std::uint32_t symbolicationStrategy = 0;

    static constexpr std::uint32_t kSignalHandlerTypeBSD = 0;
    static constexpr std::uint32_t kSignalHandlerTypeMach = 1;

    static TallyKLCrashReporterConfig defaultConfiguration() { return {}; }
};

} // namespace tally
