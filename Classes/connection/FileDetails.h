#pragma once
// The size and duration texts the server reports for one file, each absent when the server
// sent it empty. A plain value.

#include <optional>
#include <string>

namespace trevlin {

struct FileDetails final {
    std::optional<std::string> filesize;
    std::optional<std::string> duration;

    bool operator==(const FileDetails&) const = default;
};

} // namespace trevlin
