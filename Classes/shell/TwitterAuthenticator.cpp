/*
 * Posts the credentials as a form, signed with the consumer alone, and picks the token pair out of
 * the form-encoded answer. request_ marks a login under way: authenticate() sets it, and cancel()
 * or either callback clears it. Both callbacks clear it before they call the delegate, so the
 * delegate may set a password and start the next login from within that call.
 */
#include "Classes/shell/TwitterAuthenticator.h"

#include "Classes/shell/TwitterUtils.h"
#include "platform/values/Text.h"

namespace trevlin {

std::shared_ptr<TwitterAuthenticator> TwitterAuthenticator::create(pf::Executor executor) {
    return std::shared_ptr<TwitterAuthenticator>(new TwitterAuthenticator(std::move(executor)));
}

TwitterAuthenticator::~TwitterAuthenticator() { TwitterUtils::wipe(password_); }

void TwitterAuthenticator::setPassword(std::string password) {
    // The old text is wiped first, since the assignment may free its buffer without overwriting
    // it.
    TwitterUtils::wipe(password_);
    password_ = std::move(password);
}

void TwitterAuthenticator::authenticate() {
    if (request_) return;
    request_ = std::make_shared<TwitterRequest>(executor_);
    request_->setTwitterConsumer(consumer_);
    request_->setUrl(TwitterConsumer::serviceURL() + kPath);
    request_->setMethod("POST");
    request_->setParameters({{"x_auth_username", username_}, {"x_auth_password", password_}, {"x_auth_mode", "client_auth"}});
    request_->setDelegate(weak_from_this());
    request_->execute();
}

void TwitterAuthenticator::cancel() {
    if (!request_) return;
    request_->cancel();
    request_.reset();
}

void TwitterAuthenticator::twitterRequestDidFinishLoadingData(TwitterRequest&, const pf::Data& data) {
    // Holds the request while its own callback runs, though request_ is cleared next.
    auto keepAlive = request_;
    request_.reset();
    TwitterUtils::wipe(password_);
    std::optional<std::string> token;
    std::optional<std::string> secret;
    for (const std::string& part : pf::splitFields(pf::stringFromData(data), '&')) {
        std::vector<std::string> pieces = pf::splitFields(part, '=');
        // Splitting comes before decoding, so an encoded "=" stays inside its value:
        // "oauth_token=a%3Db" gives the token "a=b". A field without "=" or with two of them is
        // skipped.
        if (pieces.size() != 2) continue;
        std::string key = TwitterRequest::formDecodeString(pieces[0]);
        if (key == "oauth_token") token = TwitterRequest::formDecodeString(pieces[1]);
        if (key == "oauth_token_secret") secret = TwitterRequest::formDecodeString(pieces[1]);
    }
    auto delegate = delegate_.lock();
    if (!delegate) return;
    // An empty half signs nothing the service accepts, and a stored token is never asked for again.
    if (token && secret && !token->empty() && !secret->empty()) {
        delegate->twitterAuthenticatorDidSucceedWithToken(*this, TwitterToken{*token, *secret});
    } else {
        delegate->twitterAuthenticatorDidFailWithError(*this, std::nullopt);
    }
}

// Passes the error on unchanged: empty for a status other than 200, set when the exchange itself
// failed or the URL couldn't be signed.
void TwitterAuthenticator::twitterRequestDidFailWithError(TwitterRequest&, const std::optional<pf::Error>& error) {
    auto keepAlive = request_;
    request_.reset();
    TwitterUtils::wipe(password_);
    if (auto delegate = delegate_.lock()) delegate->twitterAuthenticatorDidFailWithError(*this, error);
}

} // namespace trevlin
