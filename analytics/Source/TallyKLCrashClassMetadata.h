#pragma once
// The second symbol source of frame symbolication: method implementations found in an image's
// Objective-C class metadata, named "+[Class selector]" or "-[Class selector]".

#include <cstdint>

namespace tally {

// (class method?, class name, method name, implementation address, the caller's context).
using TallyKLCrashMethodCallback = void (*)(bool isMeta, const char* className, const char* methodName,
                                            std::uint64_t implementation, void* context);

class TallyKLCrashMethodSource {
public:
    virtual ~TallyKLCrashMethodSource() = default;
    // Calls back with the method whose implementation is the greatest address not above pc and
    // answers 0, or answers 8 when there is none.
    virtual int findMethod(std::uint64_t pc, TallyKLCrashMethodCallback callback, void* context) const = 0;
};

// An image's class metadata as this system has it: there is no Objective-C runtime on Linux,
// no image carries such metadata, and every search answers "Not found".
class TallyKLCrashClassMetadata final : public TallyKLCrashMethodSource {
public:
    int findMethod(std::uint64_t pc, TallyKLCrashMethodCallback callback, void* context) const override;
};

} // namespace tally
