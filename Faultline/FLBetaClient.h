#pragma once
// The beta update check: asks the server's update endpoint whether a newer test build
// exists. Completions run where FLWebClient delivers. Any thread.

#include <functional>
#include <optional>
#include <string>

#include "Faultline/FLSettingsClient.h"

namespace faultline {

class FLBetaClient final : public FLClientBase {
public:
    static constexpr const char* kErrorDomain = "FLBetaErrorDomain";
    using Completion = std::function<void(std::optional<pf::Dictionary>, std::optional<pf::Error>)>;

    explicit FLBetaClient(pf::HttpClient& http = pf::HttpClient::shared()) : FLClientBase("", {}, http) {}

    void setDelegate(std::weak_ptr<FLSettingsClientDelegate> delegate);
    // The endpoint with the build's query; "&" joins it to a query the endpoint has already.
    std::string appendUpdateQueryParamsToURL(const std::string& url) const;
    void getUpdateWithURL(const std::string& url, Completion completion);

private:
    std::weak_ptr<FLSettingsClientDelegate> facts_;
};

} // namespace faultline
