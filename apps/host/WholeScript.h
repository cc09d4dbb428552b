#pragma once
// Where a host's script comes from: the file given, or standard input when it has its end at
// hand (a file, /dev/null): then it can be read at once. Nothing when standard input is a
// terminal, a pipe or a socket: the host then follows it line by line.

#include <cstddef>
#include <optional>
#include <string>

namespace trevlin::host {

// The longest script read whole: far past any written by hand or by a test.
constexpr std::size_t kLongestScript = 16 << 20;

// Throws std::runtime_error when the file given, or standard input, cannot be read (closed,
// a directory, longer than kLongestScript).
std::optional<std::string> wholeScript(const std::optional<std::string>& path);

} // namespace trevlin::host
