#pragma once
// The upload of a batch of event-log files to the analytics URL: one multipart POST whose
// parts are the files (field and file name: the file's name), and a chain of retries that
// runs again only after answers that may succeed later (not 4xx, not a transport error).
// The settings client hands one of these to the analytics controller. Hold it in a
// shared_ptr (a retry chain keeps it alive). Any thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Faultline/FLWebClient/FLWebClient.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/values/Error.h"

namespace faultline {

class FLEventLogUploader final : public std::enable_shared_from_this<FLEventLogUploader> {
public:
    using Completion = std::function<void(std::optional<pf::Error>)>;
    static constexpr const char* kErrorDomain = "FLClientErrorDomain";
    static constexpr std::int64_t kMissingURLError = -3;
    static constexpr std::int64_t kUnreadableFileError = -4;
    static constexpr std::int64_t kRejectedError = -5;
    static constexpr std::int64_t kRetryableError = -6;
    static constexpr const char* kEventsMimeType = "application/vnd.faultline.ios.events";
    // A file past this is removed unread and left out of the upload, as crash records past it are.
    static constexpr std::size_t kMaxFileBytes = 4 * 1024 * 1024;

    FLEventLogUploader(std::shared_ptr<FLWebClient> client, std::string apiKey)
        : client_(std::move(client)), apiKey_(std::move(apiKey)) {}

    // One attempt. An empty list (once files past kMaxFileBytes are dropped) completes at
    // once; an unreadable file completes with kUnreadableFileError and sends nothing.
    void submitEventLogFiles(const std::vector<std::string>& paths, const std::optional<std::string>& url,
                             Completion completion) const;
    // Retries kRetryableError after each interval in turn (times 0.9 to 1.1 at random), on
    // `queue`; the completion gets the last result.
    void submitEventLogFiles(std::vector<std::string> paths, std::optional<std::string> url,
                             std::vector<pf::TimeInterval> retryIntervals,
                             std::shared_ptr<pf::DispatchQueue> queue, Completion completion,
                             std::size_t numFailures = 0) const;

    static bool shouldRetryError(const std::optional<pf::Error>& error);
    static pf::TimeInterval retryDelayFromIntervals(const std::vector<pf::TimeInterval>& intervals,
                                                    std::size_t numFailures);

private:
    const std::shared_ptr<FLWebClient> client_;
    const std::string apiKey_;
};

} // namespace faultline
