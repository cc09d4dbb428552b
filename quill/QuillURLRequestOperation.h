#pragma once
// One diagnostic event's POST as an operation of the event service's queue. The request runs
// on the main run loop. With auto-retry, network failures (no connection, time-out, host not
// found or not answering, a connection lost) are tried again after a delay that doubles each
// time, at most kMaxAttempts times in all, and never once the event is older than
// kMaxEventAge; any other failure (a certificate that does not verify among them) and every
// answer end it. A cancelled operation ends at once through the failure path with
// kCancelledErrorCode, whether or not it had started.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/dispatch/OperationQueue.h"
#include "platform/http/HttpClient.h"
#include "platform/values/Data.h"

namespace quill {

inline constexpr const char* kQuillURLErrorDomain = "NSURLErrorDomain";
inline constexpr const char* kHTTPResponseErrorDomain = "HTTPResponseErrorDomain";

// What the pending-event file keeps of an event: where it goes, what it says, when it was
// logged and how often it was tried. No request objects, no handlers.
struct QuillEventRecord {
    std::string url;
    pf::Data body;
    double createdAt = 0;  // seconds since 1970
    int attempts = 0;
};

class QuillURLRequestOperation final : public pf::Operation {
public:
    static constexpr double kDefaultAutoRetryDelay = 5.0;
    static constexpr double kMaxAutoRetryDelay = 300.0;
    static constexpr int kMaxAttempts = 6;
    static constexpr double kMaxEventAge = 7 * 24 * 3600.0;
    static constexpr int kCancelledErrorCode = -999;
    static constexpr int kNotConnectedErrorCode = -1009;
    static constexpr int kExpiredErrorCode = -1001;

    // Response (when one came) and the error (domain kQuillURLErrorDomain or
    // kHTTPResponseErrorDomain for a status of 400 or more); on the main run loop.
    using CompletionHandler =
        std::function<void(const std::optional<pf::HttpResponse>&, const std::optional<pf::Error>&)>;

    QuillURLRequestOperation(QuillEventRecord record, pf::HttpClient& http);

    void setAutoRetry(bool autoRetry);
    void setAutoRetryDelay(double seconds);
    void setCompletionHandler(CompletionHandler handler);
    // Called as each attempt starts, so the pending file keeps the count; on the main run loop.
    void setAttemptHandler(std::function<void()> handler);
    QuillEventRecord record() const;

    bool isAsynchronous() const override { return true; }
    void cancel() override;

    // The URL loading system's code for an HTTP client failure (retry decisions use these).
    static int urlErrorCode(const pf::Error& error, const std::string& url);
    static bool isRetryable(int urlErrorCode);

protected:
    void main() override;

private:
    void send();
    void answered(const pf::HttpResponse& response);
    void failed(int code, const std::string& description);
    void end(const std::optional<pf::HttpResponse>& response, const std::optional<pf::Error>& error);
    std::shared_ptr<QuillURLRequestOperation> self();

    pf::HttpClient& http_;
    mutable std::mutex mutex_;
    QuillEventRecord record_;
    bool autoRetry_ = false;
    double autoRetryDelay_ = kDefaultAutoRetryDelay;
    bool ended_ = false;
    std::shared_ptr<pf::HttpTask> task_;
    CompletionHandler completionHandler_;
    std::function<void()> attemptHandler_;
};

}  // namespace quill
