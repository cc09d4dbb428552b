/*
 * Splits paths by trimming trailing slashes and finding separators from the right; results are
 * views into the caller's text, which must outlive them.
 */
#include "Classes/connection/PathText.h"

namespace trevlin {
namespace {

// Stops at one character, so "///" becomes "/" and the root survives.
std::string_view withoutTrailingSlashes(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return path;
}

// Position of the extension's '.', or npos.
std::size_t extensionDot(std::string_view path) {
    path = withoutTrailingSlashes(path);
    const std::size_t slash = path.rfind('/');
    const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
    const std::size_t dot = path.rfind('.');
    // The start test also rejects a dot in an earlier component: in "a.b/c" the dot is at 1 and
    // start is 4. A final dot, as in "a.", gives no extension.
    if (dot == std::string_view::npos || dot <= start || dot + 1 == path.size()) return std::string_view::npos;
    return dot;
}

} // namespace

std::string_view PathText::lastPathComponent(std::string_view path) {
    path = withoutTrailingSlashes(path);
    if (path == "/") return path;
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view PathText::pathExtension(std::string_view path) {
    const std::size_t dot = extensionDot(path);
    return dot == std::string_view::npos ? std::string_view() : withoutTrailingSlashes(path).substr(dot + 1);
}

std::string_view PathText::deletingPathExtension(std::string_view path) {
    const std::size_t dot = extensionDot(path);
    // With an extension, trailing slashes go too: "Mail.app/" gives "Mail", but "Mail/" comes back
    // unchanged.
    return dot == std::string_view::npos ? path : path.substr(0, dot);
}

} // namespace trevlin
