#pragma once
// The result codes of the crash reporter's crash-time code (image reader, symbol lookup, log
// writer, exception server). Plain integers so that code running in a signal handler can
// pass them around; 0 is success.

namespace tally {

enum TallyKLCrashError : int {
    kKLCrashESuccess = 0,
    kKLCrashEUnknown = 1,
    kKLCrashEOutputError = 2,
    kKLCrashENoMemory = 3,
    kKLCrashENotSupported = 4,
    kKLCrashEInvalidArgument = 5,
    kKLCrashEInternal = 6,
    kKLCrashEAccessDenied = 7,
    kKLCrashENotFound = 8,
    kKLCrashEInvalidData = 9,
};

// The code's text; "Unhandled error code" for any other value. Async-signal-safe.
const char* TallyKLCrashErrorText(int error);

} // namespace tally
