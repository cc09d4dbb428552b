/*
 * Builds a signed POST for a status or a follow and turns its outcome into a success or failure
 * call to the delegate. Both public calls go through start(), which sets up the request and
 * executes it; the answer comes back through the two request callbacks. The API object owns the
 * request, which knows it only weakly, so dropping the API object also ends an exchange under way.
 */
#include "Classes/shell/TwitterAPI.h"

#include "Classes/JSON/PJsonParser.h"
#include "platform/values/Text.h"

namespace trevlin {

std::shared_ptr<TwitterAPI> TwitterAPI::create(pf::Executor executor) {
    return std::shared_ptr<TwitterAPI>(new TwitterAPI(std::move(executor)));
}

bool TwitterAPI::tweetMessage(const std::string& message) {
    return start(kStatusPost, kStatusPath, {{"status", message}});
}

bool TwitterAPI::followUser(const std::string& accountName) {
    // Encoding keeps the name a single path segment: "a/b" goes in as "a%2Fb".
    std::string path = pf::formatC(kFollowPathFormat, TwitterRequest::formEncodeString(accountName).c_str());
    return start(kFollow, path, {});
}

bool TwitterAPI::start(MessageType type, const std::string& path, TwitterRequest::Parameters parameters) {
    // request_ is never reset, so this guard also holds after the answer. True means only that a
    // request was started: a URL that can't be signed still fails through the delegate.
    if (request_) return false;
    request_ = std::make_shared<TwitterRequest>(executor_);
    request_->setTwitterConsumer(consumer_);
    request_->setToken(token_);
    request_->setUrl(TwitterConsumer::serviceURL() + path);
    request_->setMethod("POST");
    request_->setParameters(std::move(parameters));
    request_->setMessageTypeID(type);
    request_->setDelegate(weak_from_this());
    request_->execute();
    return true;
}

void TwitterAPI::twitterRequestDidFinishLoadingData(TwitterRequest& request, const pf::Data&) {
    if (auto delegate = delegate_.lock()) delegate->twitterMessageDidSucceed(request.messageTypeID());
}

void TwitterAPI::twitterRequestDidFailWithError(TwitterRequest& request, const std::optional<pf::Error>& error) {
    auto delegate = delegate_.lock();
    if (!delegate) return;
    if (error) {
        delegate->twitterMessageDidFailWithError(request.messageTypeID(), *error);
        return;
    }
    // No error object means a status other than 200. With 403 and a first message "Duplicate", the
    // delegate gets code 403 and that text.
    std::string description = firstErrorMessage(request.responseBody()).value_or(kGenericFailure);
    delegate->twitterMessageDidFailWithError(
        request.messageTypeID(),
        pf::Error(TwitterRequest::kErrorDomain, request.statusCode(),
                  {{pf::Error::kLocalizedDescriptionKey, description}}));
}

// A step that finds another shape leaves a null pointer, which the later steps pass on to the
// nullopt return.
std::optional<std::string> TwitterAPI::firstErrorMessage(const pf::Data& body) {
    PJsonParser parser;
    std::optional<JsonValue> value = parser.objectWithString(pf::stringFromData(body));
    const JsonObject* object = value ? value->asObject() : nullptr;
    const JsonValue* errors = object ? object->find("errors") : nullptr;
    const JsonArray* list = errors ? errors->asArray() : nullptr;
    const JsonObject* first = list && !list->empty() ? list->front().asObject() : nullptr;
    const JsonValue* message = first ? first->find("message") : nullptr;
    if (!message || !message->asString() || message->asString()->empty()) return std::nullopt;
    return *message->asString();
}

} // namespace trevlin
