/*
 * Sends one GET per check and hands back either the answer's dictionary or an error. Versions, API
 * key and identification come from a weakly held delegate; once it is gone, the request still goes
 * out with fallback values.
 */
#include "Faultline/FLBetaClient.h"

#include "Faultline/FLDebugLog.h"
#include "platform/values/Crypto.h"

namespace faultline {

// Hides the base's method, which is not virtual: a call through FLClientBase would leave facts_
// empty. facts_ keeps the derived type for the version calls that FLClientDelegate lacks.
void FLBetaClient::setDelegate(std::weak_ptr<FLSettingsClientDelegate> delegate) {
    FLClientBase::setDelegate(delegate);
    facts_ = std::move(delegate);
}

std::string FLBetaClient::appendUpdateQueryParamsToURL(const std::string& url) const {
    const auto facts = facts_.lock();
    // With build 42 and version 1.3, "/check" becomes
    // "/check?build_version=42&display_version=1.3&instance=..."; without a delegate build_version
    // is 0 and display_version is left out.
    std::string full = url + (url.find('?') == std::string::npos ? "?" : "&");
    full += "build_version=" + FLWebClient::escapeURLString(facts ? facts->bundleVersion() : "0");
    const std::string shortVersion = facts ? facts->shortBundleVersion() : std::string();
    if (!shortVersion.empty()) full += "&display_version=" + FLWebClient::escapeURLString(shortVersion);
    const std::string instance = instanceIdentifier();
    if (!instance.empty()) full += "&instance=" + FLWebClient::escapeURLString(instance);
    return full + "&source=" + sourceString();
}

void FLBetaClient::getUpdateWithURL(const std::string& url, Completion completion) {
    const std::string full = appendUpdateQueryParamsToURL(url);
    auto request = FLWebRequest::requestWithMethod("GET", "");
    request->setURL(full);
    flDebugLog("[Faultline] Beta Update-Check url string: '" + full + "'");
    if (const auto identification = identificationData()) {
        request->addValue(pf::hexString(pf::ByteView(*identification)), "X-FAULTLINE-D");
    }
    const auto facts = facts_.lock();
    request->addValue(facts ? facts->APIKey() : std::string(), "X-FAULTLINE-API-KEY");
    webClient()->startRequest(request, [completion = std::move(completion)](const FLWebResponse& response) {
        flDebugLog("[Faultline] Beta update-check response: {status: " + std::to_string(response.statusCode) + "}");
        // The completion gets exactly one of its two arguments. A transport error passes through
        // as it is; an unsuccessful status or a body that is no dictionary becomes code -1.
        if (response.error) return completion(std::nullopt, response.error);
        const auto* body = response.body ? response.body->asDictionary() : nullptr;
        if (!response.wasSuccessful() || !body) return completion(std::nullopt, pf::Error(kErrorDomain, -1));
        completion(*body, std::nullopt);
    });
}

} // namespace faultline
