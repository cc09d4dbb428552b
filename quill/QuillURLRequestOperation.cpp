/*
 * Sends one event over HTTP and decides after each failure whether to try again. main only posts
 * send to the main run loop; from there an answer goes to answered and a failure to failed, which
 * either schedules another send or, like answered and cancel, calls end. ended_ keeps the outcome
 * single: end sets it under mutex_, and send and failed stop when they find it set. Handlers are
 * called with the mutex released, so they may call record() or the setters.
 */
#include "quill/QuillURLRequestOperation.h"

#include <algorithm>
#include <cmath>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Executor.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/net/ReachabilityFlagsProvider.h"
#include "platform/values/Log.h"
#include "quill/CollaborationAppEvent.h"
#include "quill/QuillURL.h"

namespace quill {

namespace {

// libcurl's codes as the URL loading system names them.
constexpr int kCurlCouldNotResolveProxy = 5;
constexpr int kCurlCouldNotResolveHost = 6;
constexpr int kCurlCouldNotConnect = 7;
constexpr int kCurlTimedOut = 28;
constexpr int kCurlGotNothing = 52;
constexpr int kCurlSendError = 55;
constexpr int kCurlReceiveError = 56;
constexpr int kCurlPeerFailedVerification = 60;

// These reach the completion handler as codes in kQuillURLErrorDomain, and isRetryable sorts
// failures by them.
constexpr int kTimedOut = -1001;
constexpr int kCannotFindHost = -1003;
constexpr int kCannotConnectToHost = -1004;
constexpr int kNetworkConnectionLost = -1005;
constexpr int kDNSLookupFailed = -1006;
constexpr int kServerCertificateUntrusted = -1202;

pf::Error urlError(int code, const std::string& description) {
    return pf::Error(kQuillURLErrorDomain, code, {{pf::Error::kLocalizedDescriptionKey, description}});
}

}  // namespace

QuillURLRequestOperation::QuillURLRequestOperation(QuillEventRecord record, pf::HttpClient& http)
    : http_(http), record_(std::move(record)) {}

void QuillURLRequestOperation::setAutoRetry(bool autoRetry) {
    std::lock_guard lock(mutex_);
    autoRetry_ = autoRetry;
}

void QuillURLRequestOperation::setAutoRetryDelay(double seconds) {
    std::lock_guard lock(mutex_);
    autoRetryDelay_ = seconds;
}

void QuillURLRequestOperation::setCompletionHandler(CompletionHandler handler) {
    std::lock_guard lock(mutex_);
    completionHandler_ = std::move(handler);
}

void QuillURLRequestOperation::setAttemptHandler(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    attemptHandler_ = std::move(handler);
}

QuillEventRecord QuillURLRequestOperation::record() const {
    std::lock_guard lock(mutex_);
    return record_;
}

// The callbacks hold this pointer, so the operation outlives its request and any waiting retry.
std::shared_ptr<QuillURLRequestOperation> QuillURLRequestOperation::self() {
    return std::static_pointer_cast<QuillURLRequestOperation>(shared_from_this());
}

int QuillURLRequestOperation::urlErrorCode(const pf::Error& error, const std::string& url) {
    if (error.domain() != pf::HttpClient::kErrorDomain) return static_cast<int>(error.code());
    switch (error.code()) {
        case kCurlTimedOut: return kTimedOut;
        case kCurlPeerFailedVerification: return kServerCertificateUntrusted;
        case kCurlCouldNotResolveProxy: return kDNSLookupFailed;
        case kCurlGotNothing:
        case kCurlSendError:
        case kCurlReceiveError: return kNetworkConnectionLost;
        case kCurlCouldNotResolveHost:
        case kCurlCouldNotConnect: {
            // Without a network at all the system reports no connection, not a host at fault.
            const auto parsed = QuillURL::parse(url);
            const auto flags =
                parsed ? pf::ReachabilityFlagsProvider::shared()->flagsForHostName(parsed->host) : std::nullopt;
            // Missing flags, from a URL that does not parse or a provider with nothing to say,
            // count as no network too.
            if (!flags || (*flags & pf::kReachabilityFlagReachable) == 0) return kNotConnectedErrorCode;
            return error.code() == kCurlCouldNotResolveHost ? kCannotFindHost : kCannotConnectToHost;
        }
        default: return static_cast<int>(error.code());
    }
}

bool QuillURLRequestOperation::isRetryable(int code) {
    return code == kTimedOut || code == kCannotFindHost || code == kCannotConnectToHost ||
           code == kNetworkConnectionLost || code == kDNSLookupFailed || code == kNotConnectedErrorCode;
}

void QuillURLRequestOperation::main() {
    // Returning from main does not finish the operation, as it is asynchronous; it goes on
    // executing until end calls finish.
    pf::RunLoop::main().post([self = self()] { self->send(); });
}

void QuillURLRequestOperation::send() {
    pf::HttpRequest request;
    std::function<void()> attemptHandler;
    {
        std::lock_guard lock(mutex_);
        if (ended_) return;
        attemptHandler = attemptHandler_;
        // An expired record leaves request.url empty, which is the signal tested after the lock,
        // and its attempt is not counted.
        if (pf::Clock::timeIntervalSince1970() - record_.createdAt > kMaxEventAge) {
            // Too old to matter any more.
        } else {
            ++record_.attempts;
            request = collaborationPostRequest(record_.url, record_.body);
        }
    }
    if (request.url.empty()) {
        // kExpiredErrorCode has the same value as kTimedOut, which is retryable; the age test in
        // failed is what keeps the event from being sent again.
        failed(kExpiredErrorCode, "the event expired");
        return;
    }
    // Runs after the count went up, so a handler that calls record() sees this attempt included.
    if (attemptHandler) attemptHandler();
    auto response = std::make_shared<std::optional<pf::HttpResponse>>();
    pf::HttpHandlers handlers;
    handlers.onResponse = [response](const pf::HttpResponse& r) { *response = r; };
    handlers.onFinish = [self = self(), response] {
        if (*response) {
            self->answered(**response);
        } else {
            // A finish without a response counts as a lost connection and so can be retried.
            self->failed(kNetworkConnectionLost, "no answer");
        }
    };
    handlers.onFailure = [self = self(), url = request.url](const pf::Error& error) {
        self->failed(urlErrorCode(error, url), error.localizedDescription());
    };
    auto task = http_.start(std::move(request), pf::executorFor(pf::RunLoop::main()), std::move(handlers));
    std::lock_guard lock(mutex_);
    task_ = std::move(task);
}

void QuillURLRequestOperation::answered(const pf::HttpResponse& response) {
    std::optional<pf::Error> error;
    // No status is retried: a 503 ends the operation with both the response and an error, a 204
    // with the response alone.
    if (response.statusCode >= 400) {
        error = pf::Error(kHTTPResponseErrorDomain, response.statusCode,
                          {{pf::Error::kLocalizedDescriptionKey,
                            "The server returned a " + std::to_string(response.statusCode) + " error"}});
    }
    end(response, error);
}

void QuillURLRequestOperation::failed(int code, const std::string& description) {
    pf::Log::write(pf::LogLevel::Info, "error " + description + " code: " + std::to_string(code));
    double delay = 0;
    bool again = false;
    {
        std::lock_guard lock(mutex_);
        if (ended_) return;
        task_.reset();
        // attempts already includes the try that just failed, so after the sixth there is no
        // other.
        again = autoRetry_ && isRetryable(code) && record_.attempts < kMaxAttempts &&
                           pf::Clock::timeIntervalSince1970() - record_.createdAt <= kMaxEventAge;
        if (again) {
            // With the default of 5 seconds the waits are 5, 10, 20, 40 and 80; starting from 60
            // they are 60, 120, 240 and then 300, where the cap cuts 480.
            delay = std::min(autoRetryDelay_ * std::pow(2.0, std::max(0, record_.attempts - 1)), kMaxAutoRetryDelay);
        }
    }
    if (again) {
        // Registered under this object so that cancelPerforms in cancel can drop the waiting
        // retry.
        pf::RunLoop::main().performAfter(delay, self(), "retry", [self = self()] { self->send(); });
        return;
    }
    end(std::nullopt, urlError(code, description));
}

void QuillURLRequestOperation::end(const std::optional<pf::HttpResponse>& response,
                                   const std::optional<pf::Error>& error) {
    CompletionHandler handler;
    {
        std::lock_guard lock(mutex_);
        if (ended_) return;
        ended_ = true;
        handler = std::move(completionHandler_);
        task_.reset();
    }
    // One cancelled before its queue started it is finished by the queue when it gets there.
    if (isExecuting()) finish();
    if (handler) handler(response, error);
}

void QuillURLRequestOperation::cancel() {
    pf::Operation::cancel();
    std::shared_ptr<pf::HttpTask> task;
    {
        std::lock_guard lock(mutex_);
        if (ended_) return;
        // Taken under the lock but cancelled outside it: a callback into failed would need mutex_
        // itself.
        task = std::move(task_);
    }
    if (task) task->cancel();
    pf::RunLoop::main().cancelPerforms(this);
    // Ending here, without waiting for the task, also covers an operation that has none because it
    // is between two attempts; a late failure then finds ended_ set.
    end(std::nullopt, urlError(kCancelledErrorCode, "cancelled"));
}

}  // namespace quill
