#pragma once
// A host's --home is checked before the run: one that cannot keep settings (a file, a path
// under a file, a place that cannot be written) would let the whole run go by and lose what
// it stored, with only warnings to show for it.

#include <string>

namespace trevlin::host {

// Makes `home`'s preferences folder when missing. Empty when settings can be kept there,
// else why not (the system's reason).
std::string settingsHomeProblem(const std::string& home);

} // namespace trevlin::host
