/*
 * Cuts an http or https URL at its delimiters and checks each part on the way, so that resolve and
 * origin can build on a scheme and host known to be present.
 */
#include "quill/QuillURL.h"

#include <algorithm>
#include <cctype>

namespace quill {

namespace {

// The unsigned char parameter matters: std::tolower is undefined for the negative values a plain
// char may hold.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

bool hostCharacter(unsigned char c) { return std::isalnum(c) || c == '.' || c == '-'; }

}  // namespace

std::optional<QuillURL> QuillURL::parse(const std::string& text) {
    const auto schemeEnd = text.find("://");
    if (schemeEnd == std::string::npos) return std::nullopt;
    QuillURL url;
    url.scheme = lower(text.substr(0, schemeEnd));
    if (url.scheme != "http" && url.scheme != "https") return std::nullopt;
    const auto authorityStart = schemeEnd + 3;
    const auto authorityEnd = text.find_first_of("/?#", authorityStart);
    const std::string authority = text.substr(authorityStart, authorityEnd - authorityStart);
    const auto colon = authority.find(':');
    url.host = lower(authority.substr(0, colon));
    // An '@' fails here, or in the port check when a colon comes before it: user:pw@host splits
    // into host user and port pw@host.
    if (url.host.empty() || !std::all_of(url.host.begin(), url.host.end(), hostCharacter)) return std::nullopt;
    if (colon != std::string::npos) {
        url.port = authority.substr(colon + 1);
        if (url.port.empty() || url.port.size() > 5 ||
            !std::all_of(url.port.begin(), url.port.end(), [](unsigned char c) { return std::isdigit(c); })) {
            return std::nullopt;
        }
    }
    if (authorityEnd != std::string::npos && text[authorityEnd] == '/') {
        const auto pathEnd = text.find_first_of("?#", authorityEnd);
        url.path = text.substr(authorityEnd, pathEnd - authorityEnd);
    } else {
        url.path = "/";
    }
    return url;
}

std::optional<std::string> QuillURL::resolve(const std::string& segment, const std::string& base) {
    const auto url = parse(base);
    if (!url) return std::nullopt;
    return url->origin() + url->path.substr(0, url->path.rfind('/') + 1) + segment;
}

std::string QuillURL::origin() const { return scheme + "://" + host + (port.empty() ? "" : ":" + port); }

}  // namespace quill
