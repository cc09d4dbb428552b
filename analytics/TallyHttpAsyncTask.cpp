/*
 * Builds a request, runs it on the platform's client and turns the client's callbacks into a
 * single delegate call. sendMethod() only prepares; startInRunLoop() installs handlers that gather
 * response_ and body_ on the given loop, and both the finished and the failed path end in
 * finish(). A non-null delegate_ marks an outcome still owed, which is why finish() and
 * cancelTask() both empty it.
 */
#include "analytics/TallyHttpAsyncTask.h"

#include <atomic>

#include "analytics/TallyNetworkUtil.h"
#include "analytics/TallyUtil.h"
#include "platform/dispatch/Executor.h"

namespace tally {

namespace {
std::atomic<pf::HttpClient*> testClient{nullptr};
} // namespace

void TallyHttpAsyncTask::setHttpClient(pf::HttpClient* client) { testClient = client; }

std::shared_ptr<TallyHttpAsyncTask> TallyHttpAsyncTask::sendMethod(
    const std::string& method, const std::string& url, pf::Data body,
    const std::map<std::string, std::string>& headerFields, std::shared_ptr<TallyHttpAsyncTaskDelegate> delegate) {
    pf::HttpRequest request(url, kDefaultTimeout);
    request.method = method;
    request.maxResponseBytes = kMaxAnswerBytes;
    request.pastTheCap = pf::HttpRequest::PastTheCap::Cut;
    request.body = std::move(body);
    request.cachePolicy = pf::HttpRequest::CachePolicy::ReloadIgnoringLocalCacheData;
    // A redirect keeps the body, which carries the key and identifiers: it may not take them
    // to another host. Anything but a GET follows none: a 301, 302 or 303 turns an upload
    // into a GET without its body, whose 200 would remove a block the server never had.
    request.redirectPolicy =
        method == "GET" ? pf::HttpRequest::RedirectPolicy::SameHost : pf::HttpRequest::RedirectPolicy::None;
    for (const auto& [name, value] : headerFields) request.headers.set(name, value);
    return std::make_shared<TallyHttpAsyncTask>(Key{}, std::move(request), std::move(delegate));
}

// std::make_shared needs a public constructor; the private Key still limits construction to this
// class, so each task is owned by a shared_ptr, as shared_from_this() requires.
TallyHttpAsyncTask::TallyHttpAsyncTask(Key, pf::HttpRequest request, std::shared_ptr<TallyHttpAsyncTaskDelegate> delegate)
    : request_(std::move(request)), delegate_(std::move(delegate)) {}

void TallyHttpAsyncTask::startInRunLoop(pf::RunLoop& loop) {
    // The task keeps itself alive through its handlers until the outcome.
    auto self = shared_from_this();
    pf::HttpHandlers handlers;
    handlers.onResponse = [self](const pf::HttpResponse& response) {
        TallyUtil::logf(2, "Tally: HTTP connection delegate received response[%d]", response.statusCode);
        self->response_ = response;
    };
    handlers.onData = [self](const pf::Data& chunk) { self->body_.insert(self->body_.end(), chunk.begin(), chunk.end()); };
    // A finished exchange is judged by status alone: 204 succeeds, 304 fails with kLoadFailedCode,
    // and an end without any response counts as status 0 and fails too.
    handlers.onFinish = [self] {
        const int status = self->response_ ? self->response_->statusCode : 0;
        const bool success = status >= 200 && status <= 299;
        self->finish(success, success ? std::nullopt : std::optional(pf::Error(kLoadFailedDomain, kLoadFailedCode)));
    };
    handlers.onFailure = [self](const pf::Error& error) { self->finish(false, error); };
    pf::HttpClient* client = testClient.load();
    connection_ = (client ? *client : pf::HttpClient::shared()).start(request_, pf::executorFor(loop), std::move(handlers));
}

// Moving the delegate out first makes the outcome single: a second call, or one after
// cancelTask(), finds null and returns before touching the last error. If the connection breaks
// after the headers came, the delegate gets a failure that carries the received status and partial
// body beside the error.
void TallyHttpAsyncTask::finish(bool success, std::optional<pf::Error> error) {
    auto delegate = std::move(delegate_);
    connection_.reset();
    if (!delegate) return;
    // Set before the delegate is called, so a delegate that reads the last error sees this
    // outcome's.
    TallyNetworkUtil::setLastNetworkOperationError(error);
    auto response = TallyHTTPResponse::make(response_, std::move(body_), success ? std::nullopt : error);
    if (success) {
        delegate->requestSuccessful(shared_from_this(), response);
    } else {
        delegate->requestDidFail(shared_from_this(), response);
    }
}

// Dropping the delegate silences any handler still on its way. With no connection yet, only the
// delegate is released.
void TallyHttpAsyncTask::cancelTask() {
    if (connection_) connection_->cancel();
    connection_.reset();
    delegate_.reset();
}

} // namespace tally
