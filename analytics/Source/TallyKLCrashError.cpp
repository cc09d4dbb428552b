/*
 * Turns a result code into a fixed text. The texts are string literals, so callers free nothing
 * and may keep the pointer.
 */
#include "analytics/Source/TallyKLCrashError.h"

namespace tally {

const char* TallyKLCrashErrorText(int error) {
    switch (error) {
    case kKLCrashESuccess: return "No error";
    case kKLCrashEUnknown: return "Unknown error";
    case kKLCrashEOutputError: return "Output file can not be opened (or written to)";
    case kKLCrashENoMemory: return "No memory available";
    case kKLCrashENotSupported: return "Operation not supported";
    case kKLCrashEInvalidArgument: return "Invalid argument";
    case kKLCrashEInternal: return "Internal error";
    case kKLCrashEAccessDenied: return "Access denied";
    case kKLCrashENotFound: return "Not found";
    case kKLCrashEInvalidData: return "The input data is in an unknown or invalid format.";
    // Reached by numbers outside the enum, such as 10, since the parameter is a plain int.
    default: return "Unhandled error code";
    }
}

} // namespace tally
