/*
 * Answers each method search with the not-found code, without calling the callback.
 */
#include "analytics/Source/TallyKLCrashClassMetadata.h"

#include "analytics/Source/TallyKLCrashError.h"

namespace tally {

int TallyKLCrashClassMetadata::findMethod(std::uint64_t, TallyKLCrashMethodCallback, void*) const {
    return kKLCrashENotFound;
}

} // namespace tally
