#pragma once
// Texts the kernel makes as they are read (/proc, /sys), read with plain reads and looked at
// in place. A stream per file, and a string per line and field, cost a start more than the
// kernel's own work for these files did.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pf {

namespace SystemText {

// The whole text, up to `maxSize` bytes; nothing when it cannot be read, with the reason's
// errno in `failure` (ENOENT when the file is not there).
std::optional<std::string> read(const std::string& path, std::size_t maxSize = 1 << 20, int* failure = nullptr);
// The text's first line without its end; empty when it cannot be read.
std::string firstLine(const std::string& path);

// Calls `visit` with each line of `text`, without its end, until it returns false.
template <class Visit>
void forEachLine(std::string_view text, Visit&& visit) {
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        if (!visit(text.substr(0, end))) return;
        if (end == std::string_view::npos) return;
        text.remove_prefix(end + 1);
    }
}

// Fills `fields` with the first `count` fields of `line` that spaces or tabs separate; the
// number found.
std::size_t blankFields(std::string_view line, std::string_view* fields, std::size_t count);

} // namespace SystemText

} // namespace pf
