/*
 * Runs one HTTP exchange from start to completion. startWithCompletionHandler moves onto the
 * transaction's queue, startConnection wires four handlers to the HTTP task, and these fill
 * response_ as status and bytes arrive. A normal finish, a failure and a refused credential
 * challenge meet in complete(), which decodes the collected bytes and hands the response over.
 */
#include "Faultline/FLWebClient/FLWebClientTransaction.h"

#include <cassert>

#include "Faultline/FLWebClient/FLWebClient.h"
#include "platform/dispatch/Executor.h"
#include "platform/values/Plist.h"

namespace faultline {

std::shared_ptr<FLWebClientTransaction> FLWebClientTransaction::transactionWithRequest(
    std::shared_ptr<FLWebRequest> request, pf::HttpClient& http) {
    return std::make_shared<FLWebClientTransaction>(std::move(request), http);
}

FLWebClientTransaction::FLWebClientTransaction(std::shared_ptr<FLWebRequest> request, pf::HttpClient& http)
    : request_(std::move(request)), http_(http), queue_(pf::DispatchQueue::create(kQueueLabel)) {}

void FLWebClientTransaction::startWithCompletionHandler(CompletionHandler handler) {
    // The handler is stored inside the queued block, so the member is written on the queue, and
    // before startConnection() can lead to complete(), which asserts that it is set.
    queue_->async([self = shared_from_this(), handler = std::move(handler)]() mutable {
        self->completionHandler_ = std::move(handler);
        self->startConnection();
    });
}

void FLWebClientTransaction::startConnection() {
    assert(!connection_ && "_connection == nil");
    pf::HttpRequest request = request_->URLRequest();
    response_.requestURL = request.url;
    pf::HttpHandlers handlers;
    auto self = shared_from_this();
    handlers.onResponse = [self](const pf::HttpResponse& r) { self->didReceiveResponse(r); };
    handlers.onData = [self](const pf::Data& d) { self->response_.appendData(d); };
    handlers.onFinish = [self] { self->complete(); };
    handlers.onFailure = [self](const pf::Error& e) { self->didFail(e); };
    connection_ = http_.start(std::move(request), pf::executorFor(queue_), std::move(handlers));
}

void FLWebClientTransaction::didReceiveResponse(const pf::HttpResponse& response) {
    // A challenged answer leaves statusCode at 0 beside the error. A 401 without WWW-Authenticate
    // goes on as an ordinary answer with its status and body.
    const bool challenged = (response.statusCode == 401 && response.headers.value("WWW-Authenticate")) ||
                            (response.statusCode == 407 && response.headers.value("Proxy-Authenticate"));
    if (challenged) {
        connection_->cancel();
        didFail(pf::Error(FLWebClient::kErrorDomain, FLWebClient::kAuthenticationChallengeError));
        return;
    }
    response_.statusCode = static_cast<std::uint32_t>(response.statusCode);
    response_.responseHeaders = response.headers;
    const std::string type = response.headers.value("Content-Type").value_or("");
    // A substring match, so parameters do no harm: "application/json; charset=utf-8" counts as
    // JSON. With other types the body stays raw bytes.
    if (type.find(kPlistContentType) != std::string::npos) {
        contentType_ = kPlistContentType;
    } else if (type.find(kJSONContentType) != std::string::npos) {
        contentType_ = kJSONContentType;
    } else {
        contentType_.reset();
    }
}

void FLWebClientTransaction::didFail(const pf::Error& error) {
    response_.error = error;
    complete();
}

std::optional<pf::Value> FLWebClientTransaction::objectFromReceivedData() {
    const pf::Data& bytes = response_.responseData;
    if (bytes.empty()) return std::nullopt;
    if (contentType_ == kJSONContentType) return FLWebClient::decodeJSON(bytes);
    if (contentType_ == kPlistContentType) {
        pf::Error parseError;
        auto plist = pf::Plist::propertyListWithData(bytes, nullptr, &parseError);
        // An error that ended the request outranks the parse error, which may only follow from
        // bytes cut short.
        if (!plist && !response_.error) response_.error = parseError;
        return plist;
    }
    return pf::Value(bytes);
}

void FLWebClientTransaction::complete() {
    assert(completionHandler_ && "_completionHandler");
    response_.body = objectFromReceivedData();
    // The handler moves to a local and the task is let go before the call, so the transaction
    // holds neither while the caller's code runs.
    auto handler = std::move(completionHandler_);
    completionHandler_ = nullptr;
    connection_.reset();
    handler(response_);
}

} // namespace faultline
