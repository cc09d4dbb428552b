#pragma once
// Where a host's script comes from: the file given, or standard input when it is redirected
// from a file (then it can be read at once). Nothing when standard input is a terminal or a
// pipe: the host then follows it line by line.

#include <optional>
#include <string>

namespace trevlin::host {

// Throws std::runtime_error when the file given cannot be read.
std::optional<std::string> wholeScript(const std::optional<std::string>& path);

} // namespace trevlin::host
