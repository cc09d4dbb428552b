#pragma once
// The screen that posts a message about the app and follows the maker's account. It logs in
// by xAuth through a login alert, keeps the access token in the keychain (TwitterTokenStore)
// and offers two buttons: "Tweet & Follow" / "Tweet Only", or in follow mode
// "Follow & Tweet" / "Follow Only". The buttons come on only once a login has succeeded; a
// failed login brings the login prompt back.
//
// Owns its authenticator and the API objects of the requests under way; the delegates it
// implements are its own. Requests report on the executor given (the main run loop in the
// app). A follow asked for while one runs, or a tweet of the very text under way, is ignored,
// so a quick second tap neither drops the first's answer nor posts twice; "tweet and follow"
// while only a follow runs still tweets. A tweet of another text while one runs goes once that
// one has answered (the latest text, if there were several), unless the token was refused
// meanwhile: the login prompt is back then, and the text still in the message view. A stored
// token the service refuses (401) is forgotten and the login prompt comes back. Nothing secret
// is logged. Main thread only.

#include <memory>
#include <optional>
#include <string>

#include "Classes/shell/TwitterAPI.h"
#include "Classes/shell/TwitterAuthenticator.h"
#include "Classes/shell/TwitterTokenStore.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/ViewController.h"

namespace pf {
class Button;
class TextView;
}

namespace trevlin {

class TwitterViewController final : public pf::ViewController,
                                    public pf::AlertViewDelegate,
                                    public TwitterAuthenticatorDelegate,
                                    public TwitterAPIDelegate {
public:
    static constexpr const char* kMakerAccount = "halvenworks";
    static constexpr const char* kDefaultMessage =
        "Check out this app that turns your iPhone, iPod or iPad into a wireless trackpad and remote for your "
        "computer: https://www.halvenworks.com/";
    static constexpr const char* kLoginTitle = "Please login to Twitter";
    static constexpr const char* kCancelTitle = "Cancel";
    static constexpr const char* kLoginButtonTitle = "Login";
    static constexpr const char* kTweetAndFollowTitle = "Tweet & Follow";
    static constexpr const char* kTweetOnlyTitle = "Tweet Only";
    static constexpr const char* kFollowAndTweetTitle = "Follow & Tweet";
    static constexpr const char* kFollowOnlyTitle = "Follow Only";
    static constexpr const char* kFollowSucceeded = "Thanks for following us";
    static constexpr const char* kTweetSucceeded = "Tweet Succeeded";
    static constexpr const char* kFollowFailed = "Unable to follow, try again";
    static constexpr const char* kTweetFailed = "Tweet Failed";
    static constexpr int kLoginAlertTag = 0;

    explicit TwitterViewController(pf::Executor executor);

    // Before the view loads: the first button follows (and tweets) instead of tweeting.
    void setPrimaryModeToFollow(bool follow) { secondButtonFollows_ = follow; }

    void loadView() override;
    void viewDidLoad() override;

    void buttonTweet(pf::Button& sender);
    void buttonTweetAndFollow(pf::Button& sender);
    void FBTweet(bool tweet, bool follow);
    // Each answers whether its request started.
    bool tweetMessage();
    bool followOnTwitter();
    void promptForAccount();
    void authenticate();
    void updateButtons();
    void loginIfNeeded();

    bool isLoggedIn() const { return isLoggedIn_; }
    const std::shared_ptr<pf::TextView>& txtMessage() const { return txtMessage_; }
    const std::shared_ptr<pf::Button>& firstButton() const { return firstButton_; }
    const std::shared_ptr<pf::Button>& secondButton() const { return secondButton_; }

    void alertViewClickedButtonAtIndex(pf::AlertView& alert, int buttonIndex) override;
    void twitterAuthenticatorDidSucceedWithToken(TwitterAuthenticator& authenticator, const TwitterToken& token) override;
    void twitterAuthenticatorDidFailWithError(TwitterAuthenticator& authenticator,
                                              const std::optional<pf::Error>& error) override;
    void twitterMessageDidSucceed(std::int32_t messageType) override;
    void twitterMessageDidFailWithError(std::int32_t messageType, const pf::Error& error) override;

private:
    std::shared_ptr<TwitterAPI> newAPI();
    bool postTweet(std::string text);
    // The running tweet has answered: the one waiting, if any, goes now.
    void tweetAnswered();
    void msgBox(const std::string& text);

    pf::Executor executor_;
    TwitterConsumer consumer_;
    TwitterTokenStore tokenStore_;
    std::optional<TwitterToken> token_;
    std::shared_ptr<TwitterAuthenticator> authenticator_;
    // One per kind, so that "Tweet & Follow" keeps the follow's object while the post runs;
    // each is held while its request runs and let go once it has answered.
    std::shared_ptr<TwitterAPI> tweetAPI_;
    std::shared_ptr<TwitterAPI> followAPI_;
    std::string tweetText_;                   // of tweetAPI_
    std::optional<std::string> waitingTweet_; // asked for while tweetAPI_ runs
    std::shared_ptr<pf::TextView> txtMessage_;
    std::shared_ptr<pf::Button> firstButton_;
    std::shared_ptr<pf::Button> secondButton_;
    std::string username_;
    std::string password_;
    bool secondButtonFollows_ = false;
    bool isLoggedIn_ = false;
};

} // namespace trevlin
