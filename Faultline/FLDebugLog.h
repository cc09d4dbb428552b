#pragma once
// The kit's debug mode, one flag for the process, and the log lines written only while it is
// on. Any thread.

#include <string>

namespace faultline {

bool flDebugMode();
void flSetDebugMode(bool on);
// Writes `line` (which begins "[Faultline]") in debug mode only.
void flDebugLog(const std::string& line);

} // namespace faultline
