#pragma once
// A host's last step: what it wrote to standard output (its help, a crash log, the run's
// records) must have reached it. A full disk or a closed file otherwise ends the program
// with 0, and a caller takes the missing lines for a quiet run.

#include <string>

namespace trevlin::host {

// Flushes standard output. When that or an earlier write failed, says so on standard error
// ("PROGRAM: write error", with the reason when it is known) and answers 1, or `status` when
// that already tells a failure. Otherwise answers `status`.
int finishStandardOutput(const char* program, int status);

// Writes `text` as the program's whole output, then finishes as above; the reason of a
// failed write is known then.
int writeStandardOutput(const char* program, const std::string& text, int status = 0);

} // namespace trevlin::host
