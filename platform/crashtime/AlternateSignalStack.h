#pragma once
// A thread's alternate signal stack: 65,536 usable bytes with a guard page below, mapped when
// the thread installs it and released when the thread ends. Signal handlers registered with
// SA_ONSTACK run on it, so a handler still has room after the thread's own stack overflowed.

#include <cstddef>

namespace pf {

class AlternateSignalStack final {
public:
    static constexpr std::size_t kSize = 65536;

    // Installs a stack for the calling thread unless it already has one of at least kSize
    // bytes, ours or another owner's (a smaller one is replaced). False with errno set.
    static bool installOnCurrentThread();
    // The size of the calling thread's enabled alternate stack, whoever installed it; 0 for none.
    static std::size_t currentThreadStackSize();
};

} // namespace pf
