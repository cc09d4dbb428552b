#pragma once
// One asynchronous request of the analytics' HTTP layer: it builds the request (no cache,
// no cookies, a 20 s idle time-out, an answer read up to kMaxAnswerBytes, redirects followed
// only within the host), runs it on
// the platform's HTTP client with full certificate verification, and reports exactly one outcome to its delegate on the run
// loop it was started in: success (status 200 to 299) or failure (any other status, or a
// connection error). Each outcome also sets or clears the network's last error.
// cancelTask() stops it without an outcome. Start and cancel on the run loop's thread.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "analytics/TallyHTTPResponse.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/http/HttpClient.h"
#include "platform/http/HttpRequest.h"
#include "platform/http/HttpTask.h"

namespace tally {

class TallyHttpAsyncTask;

class TallyHttpAsyncTaskDelegate {
public:
    virtual ~TallyHttpAsyncTaskDelegate() = default;
    virtual void requestDidFail(const std::shared_ptr<TallyHttpAsyncTask>& task, const TallyHTTPResponse& response) = 0;
    virtual void requestDidCancel(const std::shared_ptr<TallyHttpAsyncTask>& task,
                                  const TallyHTTPResponse& response) = 0;
    virtual void requestSuccessful(const std::shared_ptr<TallyHttpAsyncTask>& task,
                                   const TallyHTTPResponse& response) = 0;
};

class TallyHttpAsyncTask final : public std::enable_shared_from_this<TallyHttpAsyncTask> {
    struct Key {};

public:
    static constexpr pf::TimeInterval kDefaultTimeout = 20.0;
    // Answers are cookie chunks of a few kilobytes: of a longer one only this much is read,
    // and its status still decides the outcome (a delivered upload is not sent again).
    static constexpr std::size_t kMaxAnswerBytes = 1024 * 1024;
    static constexpr const char* kLoadFailedDomain = "Failed to load url";
    static constexpr int kLoadFailedCode = 4;

    // Built, not started; the delegate is held until the outcome is reported.
    static std::shared_ptr<TallyHttpAsyncTask> sendMethod(const std::string& method, const std::string& url,
                                                          pf::Data body, const std::map<std::string, std::string>& headerFields,
                                                          std::shared_ptr<TallyHttpAsyncTaskDelegate> delegate);

    TallyHttpAsyncTask(Key, pf::HttpRequest request, std::shared_ptr<TallyHttpAsyncTaskDelegate> delegate);

    const std::string& tag() const { return tag_; }
    void setTag(std::string tag) { tag_ = std::move(tag); }
    const pf::HttpRequest& request() const { return request_; }

    void startInRunLoop(pf::RunLoop& loop);
    // The client tasks run on: the platform's shared one unless a test gives its own
    // (null restores the shared one). The client must outlive the tasks started on it.
    static void setHttpClient(pf::HttpClient* client);
    void cancelTask();

private:
    void finish(bool success, std::optional<pf::Error> error);

    pf::HttpRequest request_;
    std::shared_ptr<TallyHttpAsyncTaskDelegate> delegate_;
    std::shared_ptr<pf::HttpTask> connection_;
    std::optional<pf::HttpResponse> response_;
    pf::Data body_;
    std::string tag_;
};

} // namespace tally
