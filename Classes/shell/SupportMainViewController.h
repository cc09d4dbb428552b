#pragma once
// The support menu: join the maker's mailing list, follow the maker on Twitter, watch the
// demo video, see the maker's other apps, tweet about the app, post on Facebook, tell a
// friend by mail, leave a review. Each row's title is also its accessibility label.
//
// The mailing-list address goes to the maker's web service (ServerLinks' host); it is kept
// under kEmailAddressKey once the service took it. Following uses the device's first Twitter
// account (pf::AccountStore) to sign the request; the answer's status decides the alert,
// and an error answer shows the service's first error message, or a generic text when the
// answer holds none. Tweets and posts go through the platform's composer; the mail to a
// friend through Email.
//
// Owns its Email and the follow request under way. Requests answer on the main queue;
// account-store answers are moved there. Main thread only.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Classes/shell/Email.h"
#include "Classes/shell/TwitterRequest.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

namespace trevlin {

class PreferencesTabDelegate;

class SupportMainViewController final : public pf::ViewController,
                                        public pf::TableViewDataSource,
                                        public pf::TableViewDelegate,
                                        public pf::AlertViewDelegate,
                                        public EmailTarget,
                                        public TwitterRequestDelegate {
public:
    struct Item {
        const char* title;
        const char* image;
        void (SupportMainViewController::*action)();
    };
    static const std::vector<std::vector<Item>>& menu();

    static constexpr const char* kTitle = "Support";
    static constexpr const char* kCellIdentifier = "DisplayCellID";
    static constexpr const char* kEmailAddressKey = "EmailAddress";
    static constexpr const char* kMakerWebAddress = "https://www.halvenworks.com/";
    static constexpr const char* kMakerTwitterAccount = "halvenworks";
    static constexpr const char* kMakerFacebookProfile = "halvenworks";
    static constexpr const char* kDemoVideoPath = "/applink.php?F=0&T=6";
    static constexpr const char* kDemoVideoTitle = "Corvane Demo";
    static constexpr const char* kFollowPath = "/1.1/friendships/create.json";
    static constexpr double kSubmitTimeout = 25.0;
    static constexpr int kMailingListTag = 0;

    static constexpr const char* kMailingListMessage =
        "Please enter your email address to be notified about updates, new products, and special promotions.";
    static constexpr const char* kNoThanks = "No Thanks";
    static constexpr const char* kOK = "OK";
    static constexpr const char* kNoAccountTitle = "No account";
    static constexpr const char* kNoAccountMessage =
        "Please make sure your device has at least one Twitter account setup in iOS.";
    static constexpr const char* kFollowedTitle = "Thank you for Following!";
    static constexpr const char* kFollowedMessage = "You are now following us on Twitter!";
    static constexpr const char* kErrorTitle = "Error";
    static constexpr const char* kFollowGenericError = "Twitter could not be reached. Please try again later.";
    static constexpr const char* kTweetText =
        "Check out this app that turns your phone or tablet into a wireless trackpad and remote for your computer: ";
    static constexpr const char* kNoTweetTitle = "Sorry";
    static constexpr const char* kNoTweetMessage =
        "You can't send a tweet right now, make sure your device has an internet connection and you have at least "
        "one Twitter account setup";
    static constexpr const char* kFacebookText =
        "Check out this app that turns your phone or tablet into a wireless trackpad and remote for your computer";
    static constexpr const char* kFacebookImage = "Icon.png";
    static constexpr const char* kFriendSubject = "I found a great app you should check out";
    static constexpr const char* kFriendMessage =
        "Check out this app that turns your iPhone, iPod or iPad into a wireless trackpad and remote for your "
        "computer: ";
    static constexpr const char* kFriendThanks = "Thanks for telling a friend!";

    static std::shared_ptr<SupportMainViewController> create();

    void setDelegate(std::weak_ptr<PreferencesTabDelegate> delegate) { delegate_ = std::move(delegate); }

    // The menu's actions.
    void captureEmail();
    void followOnTwitter();
    void showDemoVideo();
    void showOtherApps();
    void tweetMessage();
    void facebookPost();
    void emailFriend();
    void leaveReview();

    // Sends `address` to the mailing list; stores it once the service took it (200 with a
    // body). `done` (optional) hears whether it was stored.
    static void submitEmailAddress(const std::string& address, std::function<void(bool)> done = {});

    const std::shared_ptr<Email>& email() const { return myEmail_; }
    const std::shared_ptr<pf::TableView>& tableView() const { return tableView_; }

    void loadView() override;
    void viewDidLoad() override;

    int numberOfSectionsInTableView(pf::TableView&) override;
    int tableViewNumberOfRowsInSection(pf::TableView&, int section) override;
    std::shared_ptr<pf::TableViewCell> tableViewCellForRowAtIndexPath(pf::TableView& table, pf::IndexPath path) override;
    void tableViewDidSelectRowAtIndexPath(pf::TableView& table, pf::IndexPath path) override;

    void alertViewClickedButtonAtIndex(pf::AlertView& alert, int buttonIndex) override;

    std::shared_ptr<pf::ViewController> mailPresenter() override { return sharedAs<pf::ViewController>(); }
    void completedEmail(bool sent) override;

    void twitterRequestDidFinishLoadingData(TwitterRequest& request, const pf::Data& data) override;
    void twitterRequestDidFailWithError(TwitterRequest& request, const std::optional<pf::Error>& error) override;

private:
    SupportMainViewController() = default;
    void followWithAccess(bool granted);

    std::weak_ptr<PreferencesTabDelegate> delegate_;
    std::shared_ptr<pf::TableView> tableView_;
    std::shared_ptr<Email> myEmail_;
    std::shared_ptr<TwitterRequest> followRequest_;
};

} // namespace trevlin
