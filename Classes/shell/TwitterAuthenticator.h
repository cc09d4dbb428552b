#pragma once
// xAuth login: exchanges a user name and password for an access token. The delegate (not
// owned) hears once per authenticate(), on the request's executor: success only when the
// answer holds both "oauth_token" and "oauth_token_secret", neither empty. Create with create().
// Neither the password nor the token is logged, and the password is wiped once the login has
// answered (either way): a new login needs it set again.

#include <memory>
#include <optional>
#include <string>

#include "Classes/shell/TwitterRequest.h"

namespace trevlin {

class TwitterAuthenticator;

class TwitterAuthenticatorDelegate {
public:
    virtual ~TwitterAuthenticatorDelegate() = default;
    virtual void twitterAuthenticatorDidSucceedWithToken(TwitterAuthenticator& authenticator, const TwitterToken& token) = 0;
    // `error` is empty when the service answered but not with a token.
    virtual void twitterAuthenticatorDidFailWithError(TwitterAuthenticator& authenticator,
                                                      const std::optional<pf::Error>& error) = 0;
};

class TwitterAuthenticator final : public TwitterRequestDelegate,
                                   public std::enable_shared_from_this<TwitterAuthenticator> {
public:
    static constexpr const char* kPath = "/oauth/access_token";

    static std::shared_ptr<TwitterAuthenticator> create(pf::Executor executor);
    ~TwitterAuthenticator() override;

    void setConsumer(TwitterConsumer consumer) { consumer_ = std::move(consumer); }
    void setUsername(std::string username) { username_ = std::move(username); }
    void setPassword(std::string password);
    void setDelegate(std::weak_ptr<TwitterAuthenticatorDelegate> delegate) { delegate_ = std::move(delegate); }

    // Does nothing while a login runs.
    void authenticate();
    void cancel();

    void twitterRequestDidFinishLoadingData(TwitterRequest& request, const pf::Data& data) override;
    void twitterRequestDidFailWithError(TwitterRequest& request, const std::optional<pf::Error>& error) override;

private:
    explicit TwitterAuthenticator(pf::Executor executor) : executor_(std::move(executor)) {}

    pf::Executor executor_;
    TwitterConsumer consumer_;
    std::string username_;
    std::string password_;
    std::weak_ptr<TwitterAuthenticatorDelegate> delegate_;
    std::shared_ptr<TwitterRequest> request_; // while running
};

} // namespace trevlin
