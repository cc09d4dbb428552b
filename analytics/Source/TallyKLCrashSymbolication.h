#pragma once
// Names the function a stack frame lies in, from the sources the symbolication strategy
// allows: the image's symbol table and its class metadata. The closer candidate (the greater
// address not above the pc) wins; on a tie the class metadata's name, found last, is kept.
// Runs at crash time: the name is built in a fixed 256-byte buffer, nothing is allocated.

#include <cstdint>

#include "analytics/Source/TallyKLCrashClassMetadata.h"
#include "analytics/Source/TallyKLCrashSymbolSource.h"

namespace tally {

enum TallyKLCrashSymbolStrategy : std::uint32_t {
    kKLCrashSymbolStrategyNone = 0,
    kKLCrashSymbolStrategySymbolTable = 1 << 0,
    kKLCrashSymbolStrategyClassMetadata = 1 << 1,
    kKLCrashSymbolStrategyAll = kKLCrashSymbolStrategySymbolTable | kKLCrashSymbolStrategyClassMetadata,
};

class TallyKLCrashSymbolication final {
public:
    static constexpr std::size_t kMaxNameLength = 255;

    // Calls back with the chosen (address, name) and answers 0; otherwise answers the symbol
    // table's error when neither source found anything, or 6 when no source was searched.
    // Either source may be null (the image has none).
    static int symbolForFrame(const TallyKLCrashSymbolSource* symbols, const TallyKLCrashMethodSource* methods,
                              std::uint32_t strategy, std::uint64_t pc, TallyKLCrashSymbolCallback callback,
                              void* context);
};

} // namespace tally
