#pragma once
// The reporting client's HTTP layer: a base URL, default header fields added to every
// request (the request's own values win) and the transactions under way, which it keeps
// alive until their completions have run. Completions run on the default-priority global
// queue, never on the client's or a transaction's queue, so a completion may start the next
// request at once. Create with create(); any thread.

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "Faultline/FLWebClient/FLWebClientTransaction.h"
#include "Faultline/FLWebClient/FLWebRequest.h"
#include "Faultline/FLWebClient/FLWebResponse.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/http/HttpClient.h"

namespace faultline {

class FLWebClient final : public std::enable_shared_from_this<FLWebClient> {
    struct Key {};

public:
    using Completion = std::function<void(const FLWebResponse&)>;
    static constexpr const char* kErrorDomain = "FLWebClientErrorDomain";
    static constexpr std::int64_t kUnexpectedStatusError = -1;
    // The server asked for credentials; this layer answers no challenge.
    static constexpr std::int64_t kAuthenticationChallengeError = -2;
    static constexpr const char* kQueueLabel = "com.faultline.rest-client";

    // `http` must outlive the client and its requests.
    static std::shared_ptr<FLWebClient> create(std::string url, pf::HttpClient& http = pf::HttpClient::shared());
    FLWebClient(Key, std::string url, pf::HttpClient& http);

    // A default header field for every later request.
    void addValue(std::string value, std::string_view header);

    // `completion` is required.
    void startRequest(std::shared_ptr<FLWebRequest> request, Completion completion);
    // As startRequest; a response without error whose status is not `expectedStatus` gets
    // the error kUnexpectedStatusError.
    void startRequest(std::shared_ptr<FLWebRequest> request, std::uint32_t expectedStatus, Completion completion);
    void getPath(std::string path, Completion completion);
    void getURL(std::string url, Completion completion);

    static std::string escapeURLString(std::string_view text) { return flEscapeURLString(text); }
    // Nothing when the bytes are not JSON.
    static std::optional<pf::Value> decodeJSON(const pf::Data& data);
    // `path` resolved against `base` as a relative reference (no dot segments are removed).
    static std::string resolve(const std::string& base, const std::string& path);

    const std::string& URL() const { return url_; }

private:
    const std::string url_;
    pf::HttpClient& http_;
    const std::shared_ptr<pf::DispatchQueue> queue_;
    // Below: on queue_ only.
    pf::HttpHeaders customHeaders_;
    std::set<std::shared_ptr<FLWebClientTransaction>> connections_;
};

} // namespace faultline
