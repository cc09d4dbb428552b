#pragma once
// One entry of a directory listing from the server, its sub-fields in the record's order.
// `type` is "DIRECTORY", "FILE" or "APPLICATION"; `iconFileName` names the icon file the
// server sends into the Client's temporary file directory. A plain value.

#include <string>

namespace trevlin {

struct FileListEntry final {
    std::string fileName;
    std::string path;
    std::string iconFileName;
    std::string creationTime;
    std::string type;

    bool operator==(const FileListEntry&) const = default;
};

} // namespace trevlin
