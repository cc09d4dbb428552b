#pragma once
// The kit's raw error log: one line to standard error with one write(), whatever the debug
// mode, its %d, %u, %x, %p and %s filled from the values given. Async-signal-safe; any thread.

#include <initializer_list>

#include "platform/crashtime/SafeFormat.h"

namespace faultline {

// A missing text is written as "(NULL)"; a line is cut at 512 bytes.
void flRawLog(const char* format, std::initializer_list<pf::SafeFormatArg> values = {});

} // namespace faultline
