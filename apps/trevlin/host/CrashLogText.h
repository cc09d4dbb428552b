#pragma once
// `trevlin --crash-log FILE`: a crash log read back as the text crash log layout, so that a
// user (and the demonstration) can read what the crash reporter wrote.

#include <ostream>
#include <string>

namespace trevlin::host {

// Prints the log's text to `out` and answers 0, or names the file and the reason on `err`
// and answers 1.
int printCrashLog(const std::string& path, std::ostream& out, std::ostream& err);

} // namespace trevlin::host
