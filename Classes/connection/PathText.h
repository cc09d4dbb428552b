#pragma once
// The parts of a path or file name as text, the way the desktop's names are read: the last
// component, the extension and the name without it. Pure text work on '/'-separated paths;
// nothing touches the disk. Stateless; any thread.

#include <string_view>

namespace trevlin {

class PathText final {
public:
    PathText() = delete;

    // "/Applications/Mail.app/" gives "Mail.app"; "/" gives "/"; "" gives "".
    static std::string_view lastPathComponent(std::string_view path);
    // What follows the last '.' of the last component, when that '.' is not its first
    // character: "Slide3.jpg" gives "jpg", ".profile" and "Mail" give "".
    static std::string_view pathExtension(std::string_view path);
    // The path without ".<extension>" when pathExtension() is not empty.
    static std::string_view deletingPathExtension(std::string_view path);
};

} // namespace trevlin
