#pragma once
// How the file browser reads the computer's folder paths: the separator of the server's
// operating system, the components a reported path stands for (one listing each), the
// folder path of each listing, and the folder a file sits in. Pure text work; any thread.

#include <string>
#include <string_view>
#include <vector>

namespace trevlin {

class FileBrowserPath final {
public:
    FileBrowserPath() = delete;

    // "\" for a Windows computer, "/" for a Mac.
    static std::string separator(bool windows);
    // One empty component (the top) followed by the path's own: on Windows the path split
    // at "\" (so "C:\Users" gives "C:", "Users"; a share "\\srv\Docs" gives "\\srv",
    // "Docs"); on a Mac its path components, the first
    // being "/" for an absolute path (empty parts and a trailing "/" give none).
    static std::vector<std::string> components(std::string_view path, bool windows);
    // The folder each component stands for: "" for the top, then the components joined by
    // the separator, with none added after a leading "/" ("/", "/Users", "/Users/ann").
    static std::vector<std::string> folders(const std::vector<std::string>& components, bool windows);
    // The last component of a folder read with either separator: "C:\Users" gives "Users",
    // "/" gives "/", "" gives "", a share's computer "\\srv" gives "\\srv".
    static std::string lastComponent(std::string_view folder);
    // The folder holding `path`, with "\" turned into "/": "C:\a\b.txt" gives "C:/a",
    // "/b.txt" gives "/", "b.txt" gives "".
    static std::string containingFolder(std::string_view path);
};

} // namespace trevlin
