#pragma once
// Posts a status or follows an account with the stored access token. Each object serves
// one request: a second tweetMessage() or followUser() does nothing, before or after the
// answer. The delegate (not owned) hears on the request's executor. Create with create().
//
// A failure carries an error whose description is the service's own first error message
// when the answer is JSON of the form {"errors":[{"message":...}]}, else a generic text.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Classes/shell/TwitterRequest.h"

namespace trevlin {

class TwitterAPIDelegate {
public:
    virtual ~TwitterAPIDelegate() = default;
    virtual void twitterMessageDidSucceed(std::int32_t messageType) = 0;
    virtual void twitterMessageDidFailWithError(std::int32_t messageType, const pf::Error& error) = 0;
};

class TwitterAPI final : public TwitterRequestDelegate, public std::enable_shared_from_this<TwitterAPI> {
public:
    enum MessageType : std::int32_t { kStatusPost = 0, kFollow = 1 };
    static constexpr const char* kStatusPath = "/1/statuses/update.xml";
    static constexpr const char* kFollowPathFormat = "/1/friendships/create/%s.xml";
    static constexpr const char* kGenericFailure = "The request to Twitter failed.";

    static std::shared_ptr<TwitterAPI> create(pf::Executor executor);

    void setConsumer(TwitterConsumer consumer) { consumer_ = std::move(consumer); }
    void setToken(TwitterToken token) { token_ = std::move(token); }
    const std::optional<TwitterToken>& token() const { return token_; }
    void setDelegate(std::weak_ptr<TwitterAPIDelegate> delegate) { delegate_ = std::move(delegate); }

    // Each answers whether it started a request.
    bool tweetMessage(const std::string& message);
    bool followUser(const std::string& accountName);

    void twitterRequestDidFinishLoadingData(TwitterRequest& request, const pf::Data& data) override;
    void twitterRequestDidFailWithError(TwitterRequest& request, const std::optional<pf::Error>& error) override;

    // The service's first error message in an answer body, if it has one.
    static std::optional<std::string> firstErrorMessage(const pf::Data& body);

private:
    explicit TwitterAPI(pf::Executor executor) : executor_(std::move(executor)) {}
    bool start(MessageType type, const std::string& path, TwitterRequest::Parameters parameters);

    pf::Executor executor_;
    TwitterConsumer consumer_;
    std::optional<TwitterToken> token_;
    std::weak_ptr<TwitterAPIDelegate> delegate_;
    std::shared_ptr<TwitterRequest> request_; // kept after the answer: one request per object
};

} // namespace trevlin
