#pragma once
// Writes the crash record: the crash marker, then a schema line and twenty section lines in
// the JSON-lines dialect of FLRecordStream, from the crashing thread, without allocation or
// locks. Every line is always written (a failed query leaves an empty object), so the line
// count check at the next launch fails only for a record cut short. Sections of the context
// that are not ready yet are written empty. Files are created 0600: they hold identifiers
// and user data.

#include <cstdint>

#include "Faultline/FLContext.h"
#include "Faultline/FLCrashSource.h"

namespace faultline {

struct FLSignalInfo {
    int number = 0;
    int code = 0;
    std::uint64_t address = 0;
};

struct FLCrashInput {
    const FLSignalInfo* signal = nullptr;  // absent for a crash that came another way
    int savedErrno = 0;
    bool preexistingHandlers = false;
    const void* machineContext = nullptr;  // the signal's ucontext_t
};

class FLCrashRecord final {
public:
    static constexpr int kExpectedLines = 21;

    // Then calls the context's crash-complete callback. False when the record file could not
    // be opened.
    static bool write(const FLContext& context, const FLCrashInput& input, FLCrashSource& source);
};

} // namespace faultline
