#pragma once
// The little URL handling the SDK's web services need: the parts of an http(s) URL, and a
// relative path resolved against a base as browsers do for a plain segment.

#include <optional>
#include <string>

namespace quill {

struct QuillURL {
    std::string scheme;  // lower case
    std::string host;    // lower case
    std::string port;    // empty when not given
    std::string path;    // "/" when not given; query and fragment are left out

    // Nothing unless `text` is an absolute http or https URL with a host and no user part.
    static std::optional<QuillURL> parse(const std::string& text);
    // `segment` (no slashes) resolved against `base`: it replaces the last path segment.
    static std::optional<std::string> resolve(const std::string& segment, const std::string& base);

    std::string origin() const;  // scheme://host[:port]
};

}  // namespace quill
