/*
 * Builds the conditional GET for the configuration document, or nothing when the service URL does
 * not parse or is not https.
 */
#include "quill/QuillSDKConfigurationRequest.h"

#include "quill/QuillConfigurationDocument.h"
#include "quill/QuillURL.h"
#include "platform/values/PercentEncoding.h"

namespace quill {

namespace {

constexpr double kConfigurationRequestTimeout = 30.0;

// What a query item's value may hold unescaped: unreserved characters and the sub-delimiters
// other than '&', '=' and '+', which would change the query's meaning.
std::string escapeQueryValue(const std::string& text) { return pf::percentEncoded(text, "!$'()*,;:@/?"); }

}  // namespace

std::optional<pf::HttpRequest> sdkConfigurationRequest(const std::string& serviceURL,
                                                       const std::optional<std::string>& lastModified,
                                                       const std::string& deviceModel, const std::string& sdkVersion) {
    const auto base = QuillURL::parse(serviceURL);
    if (!base || base->scheme != "https") return std::nullopt;
    // Only the origin of the service URL is used; a path or query in it is dropped. The semicolon
    // between model and version stays as it is, while an ampersand in the model becomes %26 and
    // cannot start a second query item.
    pf::HttpRequest request(base->origin() + kQuillConfigurationPath + "?x-pellmark-sdkconfig=" +
                                escapeQueryValue(deviceModel + ";" + sdkVersion),
                            kConfigurationRequestTimeout);
    request.maxResponseBytes = QuillConfigurationDocument::kMaxDocumentBytes;
    request.redirectPolicy = pf::HttpRequest::RedirectPolicy::SameHost;
    // Lets the server answer 304 without a body when the document has not changed since.
    if (lastModified) request.headers.set("If-Modified-Since", *lastModified);
    return request;
}

}  // namespace quill
