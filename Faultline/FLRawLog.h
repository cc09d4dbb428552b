#pragma once
// The kit's raw error log: a fixed text written to standard error with one write(), verbatim,
// whatever the debug mode. Async-signal-safe; any thread.

namespace faultline {

// A missing text is written as "(NULL)".
void flRawLog(const char* text);

} // namespace faultline
