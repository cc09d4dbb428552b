/*
 * Runs the support menu, in which each row carries a pointer to the member function that serves
 * it; counting, drawing and selecting rows all read that one table. Actions open an alert, a
 * composer, another screen or a request. Their outcomes come back later through the alert, Twitter
 * and mail callbacks or a completion function, with network answers asked for on the main queue.
 * loadView() has to run before viewDidLoad(), which connects the table made there.
 */
#include "Classes/shell/SupportMainViewController.h"

#include "Classes/connection/Utils.h"
#include "Classes/shell/HttpFetch.h"
#include "Classes/shell/OtherAppsViewController.h"
#include "Classes/shell/PreferencesTab.h"
#include "Classes/shell/ServerLinks.h"
#include "Classes/shell/SharedUDID.h"
#include "Classes/shell/TwitterAPI.h"
#include "Classes/shell/TwitterConsumer.h"
#include "Classes/shell/VideoPlayerViewController.h"
#include "platform/device/AccountStore.h"
#include "platform/device/UrlOpener.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/storage/UserDefaults.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/ComposeViewController.h"
#include "platform/ui/NavigationController.h"
#include "platform/values/Log.h"

namespace trevlin {

namespace {

// Given to fetchWhole() and TwitterRequest as the place to deliver their answers, since those lead
// to alerts and other main-thread work.
pf::Executor mainQueue() { return pf::executorFor(pf::DispatchQueue::main()); }

} // namespace

const std::vector<std::vector<SupportMainViewController::Item>>& SupportMainViewController::menu() {
    using S = SupportMainViewController;
    // The outer list holds the sections and the inner lists their rows, so section 1, row 3 runs
    // leaveReview(). A new entry needs only a line here, with an action that takes no arguments.
    static const std::vector<std::vector<Item>> items = {
        {{"Join mailing list", "envelopeIcon.png", &S::captureEmail},
         {"Follow us on Twitter", "twitterIcon.png", &S::followOnTwitter},
         {"Demo Video", "TVIcon.png", &S::showDemoVideo},
         {"Other apps from us", "shoppingCartIcon.png", &S::showOtherApps}},
        {{"Tweet about us", "twitterIcon.png", &S::tweetMessage},
         {"Post on Facebook", "facebookIcon.png", &S::facebookPost},
         {"Tell a friend", "chatIcon.png", &S::emailFriend},
         {"Leave a review", "starIcon.png", &S::leaveReview}},
    };
    return items;
}

std::shared_ptr<SupportMainViewController> SupportMainViewController::create() {
    return std::shared_ptr<SupportMainViewController>(new SupportMainViewController());
}

void SupportMainViewController::loadView() {
    ViewController::loadView();
    tableView_ = std::make_shared<pf::TableView>(view()->bounds(), pf::TableViewStyle::Grouped);
    view()->addSubview(tableView_);
}

void SupportMainViewController::viewDidLoad() {
    const auto self = sharedAs<SupportMainViewController>();
    setTitle(kTitle);
    navigationItem().setRightBarButtonItem(std::make_shared<pf::BarButtonItem>(
        pf::BarButtonSystemItem::Done, [weak = std::weak_ptr(self)](pf::BarButtonItem&) {
            // Two things may be gone by the time Done is tapped, the controller and its delegate;
            // either one missing makes the tap do nothing. The weak capture also avoids a cycle
            // through the navigation item.
            const auto alive = weak.lock();
            if (auto d = alive ? alive->delegate_.lock() : nullptr) d->doneClicked();
        }));
    tableView_->setDataSource(self);
    tableView_->setTableDelegate(self);
    myEmail_ = Email::create();
}

int SupportMainViewController::numberOfSectionsInTableView(pf::TableView&) { return int(menu().size()); }

int SupportMainViewController::tableViewNumberOfRowsInSection(pf::TableView&, int section) {
    // Also serves as the bounds check for the cell and selection methods. An unknown section has 0
    // rows, so their row test fails for it before menu() is indexed.
    return section >= 0 && section < int(menu().size()) ? int(menu()[section].size()) : 0;
}

std::shared_ptr<pf::TableViewCell> SupportMainViewController::tableViewCellForRowAtIndexPath(pf::TableView& table,
                                                                                              pf::IndexPath path) {
    auto cell = table.dequeueReusableCellWithIdentifier(kCellIdentifier);
    if (!cell) cell = std::make_shared<pf::TableViewCell>(pf::TableViewCellStyle::Default, kCellIdentifier);
    if (path.row < 0 || path.row >= tableViewNumberOfRowsInSection(table, path.section)) return cell;
    const Item& item = menu()[path.section][path.row];
    // Title, label and image are all set again each time, because a reused cell still shows the
    // row it served before.
    cell->textLabel()->setText(item.title);
    cell->setAccessibilityLabel(item.title);
    cell->imageView()->setImage(pf::Image::named(item.image, 1));
    return cell;
}

void SupportMainViewController::tableViewDidSelectRowAtIndexPath(pf::TableView& table, pf::IndexPath path) {
    // Comes before the action, which may put another screen on top, so the row is not left
    // highlighted behind it.
    table.deselectRowAtIndexPath(path, true);
    if (path.row < 0 || path.row >= tableViewNumberOfRowsInSection(table, path.section)) return;
    (this->*menu()[path.section][path.row].action)();
}

// --- Mailing list ------------------------------------------------------------------------

void SupportMainViewController::captureEmail() {
    // alertViewClickedButtonAtIndex() takes button 1 as consent, so kOK has to stay the first
    // button after the cancel button.
    auto alert = std::make_shared<pf::AlertView>("", kMailingListMessage, sharedAs<SupportMainViewController>(),
                                                 kNoThanks, std::vector<std::string>{kOK});
    // The style comes before the keyboard type because it is what gives the alert a text field.
    alert->setAlertViewStyle(pf::AlertViewStyle::PlainTextInput);
    alert->textFieldAtIndex(0)->setKeyboardType(pf::KeyboardType::EmailAddress);
    alert->setTag(kMailingListTag);
    alert->show();
}

void SupportMainViewController::alertViewClickedButtonAtIndex(pf::AlertView& alert, int buttonIndex) {
    // The tag ties the answer to the mailing list alert, so another alert with this delegate
    // cannot submit an address.
    if (alert.tag() != kMailingListTag || buttonIndex != 1) return;
    const std::string address = alert.textFieldAtIndex(0)->text();
    // An empty field is treated like a refusal: nothing is sent and no message appears.
    if (!address.empty()) submitEmailAddress(address);
}

// Sends the address together with the shared device identifier and remembers it locally only once
// the server has accepted it. The optional done gets the same verdict, and an empty one is
// skipped, as happens when the alert starts the submission.
void SupportMainViewController::submitEmailAddress(const std::string& address, std::function<void(bool)> done) {
    pf::HttpRequest request(ServerLinks::urlFor("/serverapp/", {{"MOD", "LOG_EMAIL"},
                                                                {"Product", "TREVLIN"},
                                                                {"Email", address},
                                                                {"UID", SharedUDID::value()}}),
                            kSubmitTimeout);
    // Sending the same address twice builds the same URL, so a cached answer could otherwise stand
    // in for the server's.
    request.cachePolicy = pf::HttpRequest::CachePolicy::ReloadIgnoringLocalCacheData;
    request.maxResponseBytes = ServerLinks::kMaxAnswerBytes;
    // The callback captures a copy of the address and not the controller, so the result is still
    // stored if the screen has closed meanwhile.
    fetchWhole(pf::HttpClient::shared(), std::move(request), mainQueue(),
               [address, done = std::move(done)](std::optional<pf::HttpResponse> response) {
                   // Acceptance needs all three: an answer, status 200 and a body. A 200 with an
                   // empty body counts as refused, just like a 500 or no answer at all.
                   const bool taken = response && response->statusCode == 200 && !response->body.empty();
                   if (taken) {
                       auto defaults = pf::UserDefaults::standardUserDefaults();
                       defaults.setObject(address, kEmailAddressKey);
                       defaults.synchronize();
                   }
                   if (done) done(taken);
               });
}

// --- Twitter -----------------------------------------------------------------------------

void SupportMainViewController::followOnTwitter() {
    // The reply is moved to the main queue before the controller is touched. Only a weak pointer
    // travels through both steps, so a reply that arrives after the screen has gone is dropped.
    pf::AccountStore::shared().requestAccessToAccountsWithType(
        pf::AccountType::Twitter, [weak = std::weak_ptr(sharedAs<SupportMainViewController>())](bool granted) {
            pf::DispatchQueue::main()->async([weak, granted] {
                if (auto self = weak.lock()) self->followWithAccess(granted);
            });
        });
}

// A refused permission ends quietly, since the user has just made that choice; a missing account
// is explained in an alert.
void SupportMainViewController::followWithAccess(bool granted) {
    if (!granted) return;
    const auto accounts = pf::AccountStore::shared().accountsWithAccountType(pf::AccountType::Twitter);
    if (accounts.empty()) return Utils::displayAlertText(kNoAccountMessage, kNoAccountTitle);
    // A repeated tap replaces the request still held here, so the earlier one is cancelled before
    // its pointer is overwritten.
    if (followRequest_) followRequest_->cancel();
    followRequest_ = std::make_shared<TwitterRequest>(mainQueue());
    followRequest_->setTwitterConsumer(TwitterConsumer::fromSettings());
    // With several accounts the first one follows. The empty check above is what makes front()
    // valid.
    followRequest_->setToken(TwitterToken{accounts.front().token, accounts.front().tokenSecret});
    followRequest_->setUrl(TwitterConsumer::serviceURL() + kFollowPath);
    followRequest_->setMethod("POST");
    followRequest_->setParameters({{"screen_name", kMakerTwitterAccount}, {"follow", "true"}});
    // Set before execute(), like the rest of the request, so an outcome cannot come without a
    // receiver.
    followRequest_->setDelegate(sharedAs<SupportMainViewController>());
    followRequest_->execute();
}

void SupportMainViewController::twitterRequestDidFinishLoadingData(TwitterRequest& request, const pf::Data&) {
    pf::logf(pf::LogLevel::Info, "HTTP response status: %i", request.statusCode());
    // The body is ignored; arriving here and not in the failure callback is what counts as having
    // followed.
    Utils::displayAlertText(kFollowedMessage, kFollowedTitle);
}

void SupportMainViewController::twitterRequestDidFailWithError(TwitterRequest& request,
                                                               const std::optional<pf::Error>&) {
    pf::logf(pf::LogLevel::Info, "HTTP response status: %i", request.statusCode());
    // The body is whatever came back, or nothing at all when the service was not reached.
    const auto message = TwitterAPI::firstErrorMessage(request.responseBody());
    // The service's own wording is preferred; when no message can be read from the body, the
    // generic text is shown.
    Utils::displayAlertText(message ? *message : kFollowGenericError, kErrorTitle);
}

void SupportMainViewController::tweetMessage() {
    // Without a usable Twitter service the composer is not created, and the user is told why.
    if (!pf::ComposeViewController::isAvailableForServiceType(pf::ComposeServiceType::Twitter)) {
        return Utils::displayAlertText(kNoTweetMessage, kNoTweetTitle);
    }
    auto composer = std::make_shared<pf::ComposeViewController>(pf::ComposeServiceType::Twitter);
    composer->setInitialText(std::string(kTweetText) + kMakerWebAddress);
    // The composer keeps this handler, so a strong capture would make it own itself and never be
    // freed.
    composer->setCompletionHandler([weak = std::weak_ptr(composer)](pf::ComposeResult) {
        if (auto c = weak.lock()) c->dismissViewController(true);
    });
    presentViewController(composer, true);
}

// --- Facebook, mail, review ----------------------------------------------------------------

void SupportMainViewController::facebookPost() {
    // The system composer offers Facebook from iOS 6 on; before that the profile is opened through
    // the Facebook app's URL scheme.
    if (!Utils::isiOSAtLeastVersion("6.0.0")) {
        pf::UrlOpener::shared().openURL(std::string("fb://profile/") + kMakerFacebookProfile);
        return;
    }
    if (!pf::ComposeViewController::isAvailableForServiceType(pf::ComposeServiceType::Facebook)) {
        pf::logf(pf::LogLevel::Info, "Facebook Unavailable");
        return;
    }
    auto composer = std::make_shared<pf::ComposeViewController>(pf::ComposeServiceType::Facebook);
    composer->setInitialText(kFacebookText);
    composer->addURL(kMakerWebAddress);
    composer->addImage(kFacebookImage);
    // Done and Cancelled differ only in the log line; the composer is dismissed in both cases. The
    // capture is weak for the same reason as in tweetMessage().
    composer->setCompletionHandler([weak = std::weak_ptr(composer)](pf::ComposeResult result) {
        pf::logf(pf::LogLevel::Info, "%s", result == pf::ComposeResult::Done ? "Done" : "Cancelled");
        if (auto c = weak.lock()) c->dismissViewController(true);
    });
    presentViewController(composer, true);
}

void SupportMainViewController::emailFriend() {
    // viewDidLoad() normally makes this object; creating it here covers a call that comes earlier.
    if (!myEmail_) myEmail_ = Email::create();
    // The recipient is left blank for the user to fill in. The controller is passed along to hear
    // the outcome in completedEmail().
    myEmail_->sendEmailTo("", kFriendSubject, std::string(kFriendMessage) + kMakerWebAddress,
                          sharedAs<SupportMainViewController>());
}

void SupportMainViewController::completedEmail(bool sent) {
    // A mail that was not sent gets no message.
    if (sent) Utils::msgBox(kFriendThanks);
}

void SupportMainViewController::leaveReview() { ServerLinks::launchReviewFrom(0); }

void SupportMainViewController::showDemoVideo() {
    // The player is pushed on the navigation stack, so outside a navigation controller the row
    // does nothing. The address is put together at each tap from the current service URL.
    if (auto nav = navigationController()) {
        nav->pushViewController(
            std::make_shared<VideoPlayerViewController>(ServerLinks::serviceURL() + kDemoVideoPath, kDemoVideoTitle),
            true);
    }
}

void SupportMainViewController::showOtherApps() {
    // Depends on a navigation controller just as showDemoVideo() does.
    if (auto nav = navigationController()) nav->pushViewController(OtherAppsViewController::create(), true);
}

} // namespace trevlin
