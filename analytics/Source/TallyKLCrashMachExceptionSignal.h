#pragma once
// The signal (and signal code) that stands for a Mach exception in a crash log. Linux signal
// numbers; EXC_EMULATION has no Linux signal (there is no SIGEMT on x86_64 or arm64) and so
// no mapping.

#include <cstdint>
#include <optional>
#include <span>

namespace tally {

struct TallyKLCrashSignalMapping {
    int signal = 0;
    int code = 0;
    bool operator==(const TallyKLCrashSignalMapping&) const = default;
};

// Nothing without two codes (code 0, then the address) or for a type outside 1 to 6.
std::optional<TallyKLCrashSignalMapping> TallyKLCrashSignalForMachException(std::int32_t exceptionType,
                                                                           std::span<const std::uint64_t> codes);

} // namespace tally
