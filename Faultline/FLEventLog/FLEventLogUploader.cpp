/*
 * Sends event-log files in one POST and reduces the answer to success or an error that steers a
 * retry chain. The single attempt checks the URL, reads the files into the request and gives its
 * completion the verdict of resultOf. The retrying overload wraps that attempt: its completion
 * either schedules another one on the queue or hands the last result to the caller. The object
 * holds only the client and the API key, so a chain's paths, intervals and failure count travel in
 * the captures.
 */
#include "Faultline/FLEventLog/FLEventLogUploader.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "platform/storage/FileUtil.h"
#include "platform/values/Log.h"

namespace faultline {
namespace {

// An answer's status decides, whatever its body: an accepted upload whose body did not read
// would otherwise be sent again, and a refused one retried for good. A 401 or 407 that asks
// for credentials is a refusal as well: none are ever given.
std::optional<pf::Error> resultOf(const FLWebResponse& response) {
    if (response.error && response.error->domain() == FLWebClient::kErrorDomain &&
        response.error->code() == FLWebClient::kAuthenticationChallengeError) {
        return pf::Error(FLEventLogUploader::kErrorDomain, FLEventLogUploader::kRejectedError);
    }
    // Passed on unchanged: under a domain other than kErrorDomain it ends the retry chain.
    if (auto failed = response.errorBesidesBody()) return failed;
    if (response.statusCode >= 400 && response.statusCode <= 499) {
        return pf::Error(FLEventLogUploader::kErrorDomain, FLEventLogUploader::kRejectedError);
    }
    if (response.statusCode >= 200 && response.statusCode <= 299) return std::nullopt;
    // What is left, such as 302 or 503, may be retried; 429 may not, being a 4xx.
    return pf::Error(FLEventLogUploader::kErrorDomain, FLEventLogUploader::kRetryableError);
}

} // namespace

void FLEventLogUploader::submitEventLogFiles(const std::vector<std::string>& paths,
                                             const std::optional<std::string>& url, Completion completion) const {
    // Checked before the empty list, so a call with neither URL nor files still gets
    // kMissingURLError.
    if (!url) {
        pf::Log::write(pf::LogLevel::Debug, "[Faultline] [Client] submision URL invalid");
        completion(pf::Error(kErrorDomain, kMissingURLError));
        return;
    }
    if (paths.empty()) {
        completion(std::nullopt);
        return;
    }
    auto request = FLWebRequest::requestWithMethod("POST", "");
    request->setURL(*url);
    request->addValue(apiKey_, "X-FAULTLINE-API-KEY");
    bool anyPart = false;
    for (const auto& path : paths) {
        // A pipe in a file's place would hold the maintenance queue until something wrote to it.
        pf::Error error;
        auto bytes = pf::FileUtil::readRegularFile(path, kMaxFileBytes, &error);
        if (!bytes && error.domain() == pf::Error::kPOSIXDomain && error.code() == EFBIG) {
            // It would never go out, and its fragment with it: dropped as damaged.
            pf::Log::write(pf::LogLevel::Debug, "[Faultline] [Client] Event log too large to submit, removed: " + path);
            std::error_code removal;
            std::filesystem::remove(path, removal);
            continue;
        }
        // One unreadable file ends the whole attempt before anything is sent, and its code is not
        // retryable. Oversized files met earlier in the loop have already been through removal.
        if (!bytes) {
            completion(pf::Error(kErrorDomain, kUnreadableFileError));
            return;
        }
        const std::string name = std::filesystem::path(path).filename().string();
        request->addData(std::move(*bytes), kEventsMimeType, name, name);
        anyPart = true;
    }
    // Without this, a batch of oversized files alone would post a request with no parts.
    if (!anyPart) {
        completion(std::nullopt);
        return;
    }
    client_->startRequest(std::move(request), [completion = std::move(completion)](const FLWebResponse& response) {
        completion(resultOf(response));
    });
}

// numFailures counts the failed attempts so far and is also the index of the next interval. With
// intervals {10, 60} the attempts run with 0, 1 and 2, after waits of about 10 and 60 seconds, and
// the third result is final whatever it is.
void FLEventLogUploader::submitEventLogFiles(std::vector<std::string> paths, std::optional<std::string> url,
                                             std::vector<pf::TimeInterval> retryIntervals,
                                             std::shared_ptr<pf::DispatchQueue> queue, Completion completion,
                                             std::size_t numFailures) const {
    auto self = shared_from_this();
    // The lambda copies paths and url instead of moving them, because the same call reads them by
    // reference.
    submitEventLogFiles(paths, url, [self, paths, url, retryIntervals, queue, completion,
                                     numFailures](std::optional<pf::Error> error) mutable {
        // The bound keeps the lookup in retryDelayFromIntervals in range; with no intervals the
        // first result is final.
        if (shouldRetryError(error) && numFailures < retryIntervals.size()) {
            // A file the attempt removed as too large would make the retry fail as unreadable.
            std::erase_if(paths, [](const std::string& path) {
                std::error_code looked;
                return !std::filesystem::exists(std::filesystem::symlink_status(path, looked));
            });
            const pf::TimeInterval delay = retryDelayFromIntervals(retryIntervals, numFailures);
            pf::logf(pf::LogLevel::Debug, "[Faultline] submitEventLogFilesAtPath retryable error found: {%s} retrying in %fs",
                     error->localizedDescription().c_str(), delay);
            // Keeps a reference for the call to after, whose argument moves `queue` into the
            // block.
            auto next = queue;
            next->after(delay, [self, paths = std::move(paths), url = std::move(url),
                                retryIntervals = std::move(retryIntervals), queue = std::move(queue),
                                completion = std::move(completion), numFailures]() mutable {
                self->submitEventLogFiles(std::move(paths), std::move(url), std::move(retryIntervals),
                                          std::move(queue), std::move(completion), numFailures + 1);
            });
            // The completion now belongs to the next attempt; falling through would call a
            // moved-from function.
            return;
        }
        if (numFailures >= retryIntervals.size()) {
            pf::logf(pf::LogLevel::Debug, "[Faultline] submitEventLogFilesAtPath giving up after %zu unsuccesful retries.",
                     numFailures);
        } else if (!error && numFailures > 0) {
            pf::logf(pf::LogLevel::Debug, "[Faultline] submitEventLogFilesAtPath successful after %zu retries.",
                     numFailures);
        }
        completion(std::move(error));
    });
}

bool FLEventLogUploader::shouldRetryError(const std::optional<pf::Error>& error) {
    return error && error->domain() == kErrorDomain && error->code() == kRetryableError;
}

// Needs numFailures below the size, or at() throws. An interval of 10 gives 9 to 11: a drand48
// value of 0.5 makes the factor 0.9 + 0.2 * 0.5 = 1.0, so the delay is about 10.
pf::TimeInterval FLEventLogUploader::retryDelayFromIntervals(const std::vector<pf::TimeInterval>& intervals,
                                                             std::size_t numFailures) {
    const double min = static_cast<float>(0.9);
    const double max = static_cast<float>(1.1);
    return intervals.at(numFailures) * (min + (max - min) * drand48());
}

} // namespace faultline
