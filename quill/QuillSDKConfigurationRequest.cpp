#include "quill/QuillSDKConfigurationRequest.h"

#include <cctype>
#include <cstdio>

#include "quill/QuillConfigurationDocument.h"
#include "quill/QuillURL.h"

namespace quill {

namespace {

constexpr double kConfigurationRequestTimeout = 30.0;

// What a query item's value may hold unescaped: unreserved characters and the sub-delimiters
// other than '&', '=' and '+', which would change the query's meaning.
std::string escapeQueryValue(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || std::string_view("-._~!$'()*,;:@/?").find(static_cast<char>(c)) != std::string_view::npos) {
            out += static_cast<char>(c);
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            out += escaped;
        }
    }
    return out;
}

}  // namespace

std::optional<pf::HttpRequest> sdkConfigurationRequest(const std::string& serviceURL,
                                                       const std::optional<std::string>& lastModified,
                                                       const std::string& deviceModel, const std::string& sdkVersion) {
    const auto base = QuillURL::parse(serviceURL);
    if (!base || base->scheme != "https") return std::nullopt;
    pf::HttpRequest request(base->origin() + kQuillConfigurationPath + "?x-pellmark-sdkconfig=" +
                                escapeQueryValue(deviceModel + ";" + sdkVersion),
                            kConfigurationRequestTimeout);
    request.maxResponseBytes = QuillConfigurationDocument::kMaxDocumentBytes;
    request.redirectPolicy = pf::HttpRequest::RedirectPolicy::SameHost;
    if (lastModified) request.headers.set("If-Modified-Since", *lastModified);
    return request;
}

}  // namespace quill
