#pragma once
// Something that names the function an address lies in: an image's symbol table. Frame
// symbolication asks it at crash time, so answers come through a plain callback and nothing
// is allocated.

#include <cstdint>

namespace tally {

// (the symbol's address, its NUL-terminated name, the caller's context). The name lives only
// for the call.
using TallyKLCrashSymbolCallback = void (*)(std::uint64_t address, const char* name, void* context);

class TallyKLCrashSymbolSource {
public:
    virtual ~TallyKLCrashSymbolSource() = default;
    // Calls back with the closest symbol at or below pc and answers 0, or answers an error
    // code without calling back.
    virtual int symbolForAddress(std::uint64_t pc, TallyKLCrashSymbolCallback callback, void* context) const = 0;
};

} // namespace tally
