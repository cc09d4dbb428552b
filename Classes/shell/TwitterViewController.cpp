/*
 * Runs login and posting as a chain of callbacks around token_. viewDidLoad() takes the token from
 * the store or raises the login alert; the alert's answer leads to authenticate(), whose result
 * either sets token_ and turns the buttons on or brings the alert back. A tap goes through
 * FBTweet() to a new API object held in tweetAPI_ or followAPI_, and a non-null pointer there
 * marks that kind of request as running. Both answer handlers empty the pointer first, because
 * tweetAnswered() posts the waiting text only when tweetAPI_ is null.
 */
#include "Classes/shell/TwitterViewController.h"

#include "Classes/shell/TwitterUtils.h"
#include "platform/ui/Button.h"
#include "platform/ui/TextView.h"
#include "platform/ui/View.h"
#include "platform/values/Log.h"

namespace trevlin {

// The authenticator is created from the member, not the parameter, which has been moved from by
// then. This relies on executor_ being declared before authenticator_.
TwitterViewController::TwitterViewController(pf::Executor executor)
    : executor_(std::move(executor)), authenticator_(TwitterAuthenticator::create(executor_)) {}

void TwitterViewController::loadView() {
    auto root = std::make_shared<pf::View>(pf::Rect{{0, 0}, {320, 460}});
    txtMessage_ = std::make_shared<pf::TextView>(pf::Rect{{20, 20}, {280, 120}});
    firstButton_ = std::make_shared<pf::Button>(pf::Rect{{20, 160}, {280, 40}});
    secondButton_ = std::make_shared<pf::Button>(pf::Rect{{20, 210}, {280, 40}});
    root->addSubview(txtMessage_);
    root->addSubview(firstButton_);
    root->addSubview(secondButton_);
    setView(root);
}

void TwitterViewController::viewDidLoad() {
    auto self = sharedAs<TwitterViewController>();
    firstButton_->addTarget(self, &TwitterViewController::buttonTweetAndFollow, pf::ControlEventTouchUpInside);
    secondButton_->addTarget(self, &TwitterViewController::buttonTweet, pf::ControlEventTouchUpInside);
    txtMessage_->becomeFirstResponder();
    firstButton_->setEnabled(false);
    secondButton_->setEnabled(false);
    // Titles are set once here, but buttonTweet() reads the flag at every tap, so a mode changed
    // after loading would leave a "Tweet Only" button that follows.
    firstButton_->setTitle(secondButtonFollows_ ? kFollowAndTweetTitle : kTweetAndFollowTitle);
    secondButton_->setTitle(secondButtonFollows_ ? kFollowOnlyTitle : kTweetOnlyTitle);
    txtMessage_->setText(kDefaultMessage);
    consumer_ = TwitterConsumer::fromSettings();
    token_ = tokenStore_.load();
    if (token_) {
        isLoggedIn_ = true;
        updateButtons();
    } else {
        loginIfNeeded();
    }
}

void TwitterViewController::updateButtons() {
    firstButton_->setEnabled(isLoggedIn_);
    secondButton_->setEnabled(isLoggedIn_);
}

void TwitterViewController::loginIfNeeded() {
    if (!isLoggedIn_) promptForAccount();
}

void TwitterViewController::promptForAccount() {
    auto alert = std::make_shared<pf::AlertView>(kLoginTitle, "", sharedAs<TwitterViewController>(), kCancelTitle,
                                                 std::vector<std::string>{kLoginButtonTitle});
    alert->setAlertViewStyle(pf::AlertViewStyle::LoginAndPasswordInput);
    alert->setTag(kLoginAlertTag);
    alert->show();
}

void TwitterViewController::alertViewClickedButtonAtIndex(pf::AlertView& alert, int buttonIndex) {
    // Index 1 is the login button, the one title passed besides Cancel. Any other answer leaves
    // the fields unread and starts no login.
    if (alert.tag() != kLoginAlertTag || buttonIndex != 1) return;
    username_ = alert.textFieldAtIndex(0)->text();
    // Wiped before the assignment, which could otherwise free or partly overwrite the old buffer
    // and leave an earlier password's bytes in memory.
    TwitterUtils::wipe(password_);
    password_ = alert.textFieldAtIndex(1)->text();
    authenticate();
}

void TwitterViewController::authenticate() {
    authenticator_->setConsumer(consumer_);
    authenticator_->setUsername(username_);
    authenticator_->setPassword(password_);
    authenticator_->setDelegate(sharedAs<TwitterViewController>());
    authenticator_->authenticate();
}

void TwitterViewController::twitterAuthenticatorDidSucceedWithToken(TwitterAuthenticator&, const TwitterToken& token) {
    TwitterUtils::wipe(password_);
    token_ = token;
    // A failed save doesn't undo the login: token_ still serves this screen, and what is lost is
    // finding the new token in the keychain later.
    if (!tokenStore_.save(token)) pf::logf(pf::LogLevel::Warning, "Twitter: the access token could not be stored");
    isLoggedIn_ = true;
    updateButtons();
}

void TwitterViewController::twitterAuthenticatorDidFailWithError(TwitterAuthenticator&,
                                                                 const std::optional<pf::Error>& error) {
    TwitterUtils::wipe(password_);
    pf::logf(pf::LogLevel::Warning, "Twitter login failed%s%s", error ? ": " : "",
             error ? error->localizedDescription().c_str() : "");
    // The buttons wait for a token, so without the prompt again the screen has no way forward.
    loginIfNeeded();
}

void TwitterViewController::buttonTweet(pf::Button&) {
    if (secondButtonFollows_) {
        FBTweet(false, true);
    } else {
        FBTweet(true, false);
    }
}

void TwitterViewController::buttonTweetAndFollow(pf::Button&) { FBTweet(true, true); }

void TwitterViewController::FBTweet(bool tweet, bool follow) {
    // A follow already under way does the following: the tweet still goes.
    const bool followUnderWay = follow && followAPI_;
    // followOnTwitter() sets followAPI_ before it knows whether the request starts, so
    // followUnderWay has to be read first; read afterwards, it would be true even for a follow
    // that failed to start.
    const bool followStarted = follow && followOnTwitter();
    // For FBTweet(true, true) the tweet goes if the follow has just started or was already
    // running, and is held back if a new follow could not start. FBTweet(true, false) doesn't
    // depend on the follow at all.
    if (tweet && (!follow || followStarted || followUnderWay)) tweetMessage();
}

std::shared_ptr<TwitterAPI> TwitterViewController::newAPI() {
    auto api = TwitterAPI::create(executor_);
    api->setConsumer(consumer_);
    // The object carries the token of this moment, which the failure handler later compares with
    // token_ to see whether a refusal still concerns the current login.
    if (token_) api->setToken(*token_);
    api->setDelegate(sharedAs<TwitterViewController>());
    return api;
}

bool TwitterViewController::tweetMessage() {
    std::string text = txtMessage_->text();
    if (!tweetAPI_) return postTweet(std::move(text));
    // The same text again is a double tap; another text is the user's newer message.
    if (text == tweetText_) {
        // With A running and B waiting, a tap with A again drops B, as the latest text is already
        // on its way. A tap with C instead would replace B.
        waitingTweet_.reset();
    } else {
        waitingTweet_ = std::move(text);
    }
    // False even when the text was queued: this call started no request.
    return false;
}

bool TwitterViewController::postTweet(std::string text) {
    tweetText_ = std::move(text);
    tweetAPI_ = newAPI();
    return tweetAPI_->tweetMessage(tweetText_);
}

void TwitterViewController::tweetAnswered() {
    std::optional<std::string> next = std::move(waitingTweet_);
    // Moving from an optional leaves it engaged, so without the reset a moved-from string would
    // count as a waiting tweet the next time one answers.
    waitingTweet_.reset();
    // Without a token it would only fail again, with a second login prompt.
    if (next && token_ && !tweetAPI_) postTweet(std::move(*next));
}

bool TwitterViewController::followOnTwitter() {
    if (followAPI_) return false;
    followAPI_ = newAPI();
    return followAPI_->followUser(kMakerAccount);
}

void TwitterViewController::twitterMessageDidSucceed(std::int32_t messageType) {
    (messageType == TwitterAPI::kFollow ? followAPI_ : tweetAPI_).reset();
    msgBox(messageType == TwitterAPI::kFollow ? kFollowSucceeded : kTweetSucceeded);
    if (messageType != TwitterAPI::kFollow) tweetAnswered();
}

void TwitterViewController::twitterMessageDidFailWithError(std::int32_t messageType, const pf::Error& error) {
    // The move empties the member, so a new request of this kind can start, while the local
    // pointer keeps the object for the token check below.
    std::shared_ptr<TwitterAPI> api = std::move(messageType == TwitterAPI::kFollow ? followAPI_ : tweetAPI_);
    msgBox(messageType == TwitterAPI::kFollow ? kFollowFailed : kTweetFailed);
    // A refused token fails every later request too, and with the buttons on nothing would
    // ask for a login again. Only the token this request carried is forgotten: a login made
    // meanwhile stays.
    bool refused = error.domain() == TwitterRequest::kErrorDomain && error.code() == 401;
    if (refused && api && token_ && api->token() == token_) {
        // If a tweet and a follow are both refused with the same token, the first answer clears
        // token_ and the second finds none, so the login prompt comes up once.
        token_.reset();
        tokenStore_.clear();
        // Must precede loginIfNeeded(), which prompts only while this is false.
        isLoggedIn_ = false;
        updateButtons();
        loginIfNeeded();
    }
    // Comes after the token check, since tweetAnswered() drops the waiting text when token_ has
    // just been cleared.
    if (messageType != TwitterAPI::kFollow) tweetAnswered();
}

void TwitterViewController::msgBox(const std::string& text) {
    // With no delegate, the tap on OK doesn't reach alertViewClickedButtonAtIndex(), which is
    // meant for the login alert.
    std::make_shared<pf::AlertView>("", text, std::weak_ptr<pf::AlertViewDelegate>{}, "OK")->show();
}

} // namespace trevlin
