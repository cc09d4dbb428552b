/*
 * Sends requests through transactions and hands their responses to completions. The serial queue
 * guards the default headers and the set of live transactions; a finished transaction hops to a
 * global queue for the completion, then back to be dropped from the set. The path and URL helpers,
 * like the status-checking overload, all end in the first startRequest.
 */
#include "Faultline/FLWebClient/FLWebClient.h"

#include <string_view>

#include "platform/values/Json.h"

namespace faultline {

std::shared_ptr<FLWebClient> FLWebClient::create(std::string url, pf::HttpClient& http) {
    return std::make_shared<FLWebClient>(Key{}, std::move(url), http);
}

FLWebClient::FLWebClient(Key, std::string url, pf::HttpClient& http)
    : url_(std::move(url)), http_(http), queue_(pf::DispatchQueue::create(kQueueLabel)) {
    customHeaders_.set("Accept", "application/json, application/x-plist");
}

void FLWebClient::addValue(std::string value, std::string_view header) {
    // Waits for the queue, so requests started afterwards carry the header. Calling this from the
    // client's own queue would deadlock.
    queue_->sync([&] { customHeaders_.set(header, std::move(value)); });
}

void FLWebClient::startRequest(std::shared_ptr<FLWebRequest> request, Completion completion) {
    queue_->async([self = shared_from_this(), request = std::move(request), completion = std::move(completion)] {
        // A URL set beforehand, as getURL does, is kept; otherwise the path is resolved against
        // the base.
        if (!request->URL()) request->setURL(resolve(self->url_, request->path()));
        request->addHeaders(self->customHeaders_);
        auto transaction = FLWebClientTransaction::transactionWithRequest(request, self->http_);
        // Inserted before the start, so the set already holds the transaction when its completion
        // runs.
        self->connections_.insert(transaction);
        transaction->startWithCompletionHandler([self, transaction, completion](const FLWebResponse& response) {
            pf::DispatchQueue::getGlobalQueue()->async([self, transaction, completion, response] {
                completion(response);
                // Queued only after the completion returns, and on the client's queue because the
                // set is touched only there.
                self->queue_->async([self, transaction] { self->connections_.erase(transaction); });
            });
        });
    });
}

void FLWebClient::startRequest(std::shared_ptr<FLWebRequest> request, std::uint32_t expectedStatus,
                               Completion completion) {
    startRequest(std::move(request), [expectedStatus, completion = std::move(completion)](const FLWebResponse& response) {
        if (!completion) return;
        // An error already present is passed on unchanged, so a status mismatch never hides it.
        if (response.error || response.statusCode == expectedStatus) return completion(response);
        FLWebResponse unexpected = response;
        unexpected.error = pf::Error(kErrorDomain, kUnexpectedStatusError);
        completion(unexpected);
    });
}

void FLWebClient::getPath(std::string path, Completion completion) {
    startRequest(FLWebRequest::requestWithMethod("GET", std::move(path)), std::move(completion));
}

void FLWebClient::getURL(std::string url, Completion completion) {
    auto request = FLWebRequest::requestWithMethod("GET", url);
    request->setURL(std::move(url));
    startRequest(std::move(request), std::move(completion));
}

std::optional<pf::Value> FLWebClient::decodeJSON(const pf::Data& data) {
    return pf::Json::parse(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

// If the base's host is followed by /a/b?q, the path c becomes /a/c and the path /c stays /c on
// that host.
std::string FLWebClient::resolve(const std::string& base, const std::string& path) {
    if (path.find("://") != std::string::npos) return path;
    const auto schemeEnd = base.find("://");
    // Skipping the three characters of the separator finds the slash that starts the path. Without
    // one, npos makes the origin the whole base.
    const auto authorityEnd = schemeEnd == std::string::npos ? std::string::npos : base.find('/', schemeEnd + 3);
    const std::string origin = base.substr(0, authorityEnd);
    if (!path.empty() && path.front() == '/') return origin + path;
    if (authorityEnd == std::string::npos) return origin + "/" + path;
    // The query or fragment is cut first, as a slash inside it would mislead the rfind below.
    const std::string basePath = base.substr(0, base.find_first_of("?#", authorityEnd));
    return basePath.substr(0, basePath.rfind('/') + 1) + path;
}

} // namespace faultline
