#pragma once
// One run of an FLWebRequest: sends it through the platform's HTTP client, gathers status,
// header fields and bytes on a serial queue of its own, decodes the body by its content
// type and calls the completion once, on that queue. It keeps itself alive until the
// request has ended. A challenge for credentials (401 or 407 with its challenge field) is
// never answered: the request ends at once with FLWebClient::kAuthenticationChallengeError.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Faultline/FLWebClient/FLWebRequest.h"
#include "Faultline/FLWebClient/FLWebResponse.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/http/HttpClient.h"

namespace faultline {

class FLWebClientTransaction final : public std::enable_shared_from_this<FLWebClientTransaction> {
public:
    using CompletionHandler = std::function<void(const FLWebResponse&)>;
    static constexpr const char* kQueueLabel = "com.faultline.web-transaction";
    static constexpr const char* kJSONContentType = "application/json";
    static constexpr const char* kPlistContentType = "application/x-plist";

    static std::shared_ptr<FLWebClientTransaction> transactionWithRequest(std::shared_ptr<FLWebRequest> request,
                                                                          pf::HttpClient& http);
    FLWebClientTransaction(std::shared_ptr<FLWebRequest> request, pf::HttpClient& http);

    // Asynchronous; `handler` runs on the transaction's queue. Start a transaction once.
    void startWithCompletionHandler(CompletionHandler handler);

    const std::shared_ptr<FLWebRequest>& request() const { return request_; }

private:
    void startConnection();
    void didReceiveResponse(const pf::HttpResponse& response);
    void didFail(const pf::Error& error);
    std::optional<pf::Value> objectFromReceivedData();
    void complete();

    const std::shared_ptr<FLWebRequest> request_;
    pf::HttpClient& http_;
    const std::shared_ptr<pf::DispatchQueue> queue_;
    // Below: on queue_ only.
    FLWebResponse response_;
    std::optional<std::string> contentType_;
    std::shared_ptr<pf::HttpTask> connection_;
    CompletionHandler completionHandler_;
};

} // namespace faultline
