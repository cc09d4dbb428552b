/*
 * Splits a reported folder path into components, joins them back into one folder path per
 * component, and finds a path's last name or its parent. Both lists start with an empty entry for
 * the top, so index i means the same level in each.
 */
#include "Classes/modules/FileBrowserPath.h"

#include "Classes/connection/PathText.h"
#include "Classes/connection/Utils.h"

namespace trevlin {

namespace {

constexpr std::string_view kSharePrefix = "\\\\";

// Two backslashes alone are no share: a name has to follow them.
bool isSharePath(std::string_view path) { return path.starts_with(kSharePrefix) && path.size() > kSharePrefix.size(); }

} // namespace

std::string FileBrowserPath::separator(bool windows) { return windows ? "\\" : "/"; }

std::vector<std::string> FileBrowserPath::components(std::string_view path, bool windows) {
    std::vector<std::string> out{std::string()};
    if (path.empty()) return out;
    if (windows) {
        // A network share keeps its leading two backslashes on its first component: the
        // computer's folder is \\server, not \server.
        std::size_t start = 0;
        // The first search starts past a share's two backslashes while start stays 0, so
        // "\\srv\Docs" is cut at index 5 and its first part is "\\srv".
        std::size_t at = path.find('\\', isSharePath(path) ? kSharePrefix.size() : 0);
        for (; at != std::string_view::npos; at = path.find('\\', start)) {
            out.emplace_back(path.substr(start, at - start));
            start = at + 1;
        }
        // The rest goes in even when empty: "C:\" gives "", "C:", "", and folders() turns that
        // last part into "C:\".
        out.emplace_back(path.substr(start));
        return out;
    }
    if (path.front() == '/') out.emplace_back("/");
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) out.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

std::vector<std::string> FileBrowserPath::folders(const std::vector<std::string>& components, bool windows) {
    const std::string sep = separator(windows);
    std::vector<std::string> out;
    std::string sofar;
    for (std::size_t i = 0; i < components.size(); ++i) {
        if (i > 0) {
            // No separator goes before the first component or after a bare "/": "", "/", "Users",
            // "ann" grow to "", "/", "/Users", "/Users/ann".
            if (sofar != sep && i != 1 && components[i] != sep) sofar += sep;
            sofar += components[i];
        }
        out.push_back(sofar);
    }
    return out;
}

std::string FileBrowserPath::lastComponent(std::string_view folder) {
    // A share's computer (\\server) is the component it was made from.
    if (isSharePath(folder) && folder.find_first_of("\\/", kSharePrefix.size()) == std::string_view::npos) {
        return std::string(folder);
    }
    return std::string(PathText::lastPathComponent(Utils::normalizePath(folder)));
}

std::string FileBrowserPath::containingFolder(std::string_view path) {
    std::string normal = Utils::normalizePath(path);
    while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    const auto slash = normal.rfind('/');
    if (slash == std::string::npos) return {};
    // The only slash is the leading one, so the parent is the root itself.
    if (slash == 0) return "/";
    return normal.substr(0, slash);
}

} // namespace trevlin
