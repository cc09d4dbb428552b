/*
 * Drives a TwitterViewController through its buttons and alerts against a local HTTP server, and
 * checks what the user sees, what is sent and which token stays stored. The fixture points the
 * service address in the user defaults at its server, and load() then builds a screen on the main
 * run loop. Answers reach the screen only while that loop runs, so the tests tap, pump with
 * runUntil() until an alert, a log line or the login state shows up, and then compare. Alerts,
 * defaults and the token store outlive a single screen, so tests that loop over cases must clean
 * up between turns.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include "Classes/shell/TwitterViewController.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/storage/UserDefaults.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/TextView.h"
#include "tests/support/HttpTestServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RunUntil.h"
#include "tests/support/TempHome.h"

namespace trevlin {
namespace {

using pf::test::HttpTestServer;

// Sets up a signed-out user and a service that accepts logins, tweets and follows. Tests override
// single routes or save a token before load() to get another starting point.
class TwitterViewControllerTest : public ::testing::Test {
protected:
    // The members are built before this body runs, so the server already has an address to store.
    // A successful login here yields the token t-1 with secret s-1; tests that save t-9 beforehand
    // can therefore tell a stored token from a fresh one.
    TwitterViewControllerTest() {
        pf::Application::setShared(app);
        pf::UserDefaults::standardUserDefaults().setObject(server.url(""), TwitterConsumer::kServiceURLKey);
        server.route(TwitterAuthenticator::kPath, {200, {}, "oauth_token=t-1&oauth_token_secret=s-1"});
        server.route(TwitterAPI::kStatusPath, {200, {}, "<status/>"});
        server.route("/1/friendships/create/halvenworks.xml", {200, {}, "<user/>"});
    }
    // Runs before the members are destroyed, so the shared pointer is cleared while the
    // application object still exists.
    ~TwitterViewControllerTest() override { pf::Application::setShared(nullptr); }

    // The mode is set before view() is first called, and the tests expect the button titles to
    // follow it. Without a stored token the login prompt is already up on return, which login()
    // relies on; a token must be saved before this call to count.
    std::shared_ptr<TwitterViewController> load(bool followMode = false) {
        auto screen = std::make_shared<TwitterViewController>(pf::executorFor(pf::RunLoop::main()));
        screen->setPrimaryModeToFollow(followMode);
        screen->view();
        return screen;
    }
    // Title and message are joined without a separator, so an expected text matches whichever of
    // the two carries it. The order is that of the alert list; callers whose answers may arrive in
    // either order sort the result.
    std::vector<std::string> alertTexts() const {
        std::vector<std::string> texts;
        for (const auto& alert : app->visibleAlerts()) texts.push_back(alert->title() + alert->message());
        return texts;
    }
    // Needs the login prompt to be the one visible alert. Field 0 takes the user, field 1 the
    // password, and button 1 submits, while button 0 cancels. It only starts the login, so callers
    // must pump the run loop for the outcome. A failed ASSERT here leaves this helper but not the
    // calling test.
    void login(const std::string& user, const std::string& password) {
        ASSERT_EQ(app->visibleAlerts().size(), 1u);
        auto alert = app->visibleAlerts()[0];
        EXPECT_EQ(alert->title(), TwitterViewController::kLoginTitle);
        alert->textFieldAtIndex(0)->setText(user);
        alert->textFieldAtIndex(1)->setText(password);
        alert->clickButtonAtIndex(1);
    }
    // Both buttons are expected to be enabled or disabled together. If they differ, the test is
    // marked as failed and the state of the first is still returned.
    bool buttonsOn(const TwitterViewController& screen) const {
        EXPECT_EQ(screen.firstButton()->isEnabled(), screen.secondButton()->isEnabled());
        return screen.firstButton()->isEnabled();
    }

    // Declared first, so it is in place before the application, the server and the constructor
    // body that writes the defaults, and is destroyed last.
    pf::test::TempHome home;
    std::shared_ptr<pf::Application> app = std::make_shared<pf::Application>();
    HttpTestServer server;
};

TEST_F(TwitterViewControllerTest, LoggedInOnlyOnceTheLoginSucceeds) {
    auto screen = load();
    EXPECT_EQ(screen->firstButton()->currentTitle(), TwitterViewController::kTweetAndFollowTitle);
    EXPECT_EQ(screen->secondButton()->currentTitle(), TwitterViewController::kTweetOnlyTitle);
    EXPECT_EQ(screen->txtMessage()->text(), TwitterViewController::kDefaultMessage);
    EXPECT_FALSE(buttonsOn(*screen));

    // The route must change before login() submits, because the request may reach the server at
    // once. The log capture likewise has to exist before the failure is logged.
    server.route(TwitterAuthenticator::kPath, {401, {}, "Invalid"});
    pf::test::LogCapture log;
    login("ann", "wrong");
    EXPECT_FALSE(buttonsOn(*screen)); // not while the login runs
    ASSERT_TRUE(pf::test::runUntil([&] { return log.contains("Twitter login failed"); }));
    EXPECT_FALSE(screen->isLoggedIn());
    EXPECT_FALSE(buttonsOn(*screen));
    // A refused login must leave nothing in the token store, or the next screen would start as
    // logged in.
    EXPECT_FALSE(TwitterTokenStore().load());

    // The prompt is back, so the user can try again without leaving the screen.
    server.route(TwitterAuthenticator::kPath, {200, {}, "oauth_token=t-1&oauth_token_secret=s-1"});
    login("ann", "right");
    ASSERT_TRUE(pf::test::runUntil([&] { return screen->isLoggedIn(); }));
    EXPECT_TRUE(buttonsOn(*screen));
    EXPECT_EQ(TwitterTokenStore().load(), (TwitterToken{"t-1", "s-1"}));
    // The token belongs in the token store alone; it must not also appear in the user defaults
    // under this key.
    EXPECT_TRUE(pf::UserDefaults::standardUserDefaults().objectForKey("Token").isNil());
}

TEST_F(TwitterViewControllerTest, EveryKindOfFailedLoginAsksAgain) {
    // One way for a login to fail. With unreachable set, the answer is never asked for, since the
    // address then leads away from the server.
    struct Case {
        const char* name;
        HttpTestServer::Answer answer;
        bool unreachable;
    };
    // The second row has status 200 but lacks oauth_token_secret: success is judged by a complete
    // token, not by the status alone.
    const Case cases[] = {
        {"refused", {401, {}, "Invalid"}, false},
        {"no secret", {200, {}, "oauth_token=t-1"}, false},
        {"no service", {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.route(TwitterAuthenticator::kPath, c.answer);
        // Nothing listens on port 1 of the loopback, so the connection itself fails.
        if (c.unreachable) {
            pf::UserDefaults::standardUserDefaults().setObject(std::string("http://127.0.0.1:1"),
                                                              TwitterConsumer::kServiceURLKey);
        }
        auto screen = load();
        pf::test::LogCapture log;
        login("ann", "pw");
        ASSERT_TRUE(pf::test::runUntil([&] { return log.contains("Twitter login failed"); }));
        // Exactly one alert means the prompt has come back once, with no separate error alert
        // beside it.
        ASSERT_EQ(app->visibleAlerts().size(), 1u);
        EXPECT_EQ(app->visibleAlerts()[0]->title(), TwitterViewController::kLoginTitle);
        EXPECT_FALSE(screen->isLoggedIn());
        EXPECT_FALSE(buttonsOn(*screen));
        app->visibleAlerts()[0]->clickButtonAtIndex(0);
        EXPECT_TRUE(app->visibleAlerts().empty()); // Cancel ends the asking
        // Undoes the address set for the unreachable case, so that a row added after it would
        // reach the server again.
        pf::UserDefaults::standardUserDefaults().setObject(server.url(""), TwitterConsumer::kServiceURLKey);
    }
}

TEST_F(TwitterViewControllerTest, AStoredTokenLogsInWithoutAPrompt) {
    ASSERT_TRUE(TwitterTokenStore().save({"t-9", "s-9"}));
    auto screen = load(true);
    EXPECT_TRUE(app->visibleAlerts().empty());
    EXPECT_TRUE(screen->isLoggedIn());
    EXPECT_TRUE(buttonsOn(*screen));
    EXPECT_EQ(screen->firstButton()->currentTitle(), TwitterViewController::kFollowAndTweetTitle);
    EXPECT_EQ(screen->secondButton()->currentTitle(), TwitterViewController::kFollowOnlyTitle);

    // In follow mode the second button follows only.
    screen->secondButton()->sendActionsForControlEvents(pf::ControlEventTouchUpInside);
    ASSERT_TRUE(pf::test::runUntil([&] { return !app->visibleAlerts().empty(); }));
    EXPECT_EQ(alertTexts(), std::vector<std::string>{TwitterViewController::kFollowSucceeded});
    // A single request proves two things: the stored token was used without asking the service for
    // a new one, and no tweet went out with the follow.
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].path, "/1/friendships/create/halvenworks.xml");
    // The request must be signed with the saved t-9, not with the t-1 that the login route would
    // hand out. A missing header becomes an empty string and fails the comparison.
    EXPECT_NE(server.requests()[0].headers.value("Authorization").value_or("").find("oauth_token=\"t-9\""),
              std::string::npos);
}

TEST_F(TwitterViewControllerTest, TweetAndFollowStartsBothAndReportsEach) {
    ASSERT_TRUE(TwitterTokenStore().save({"t-9", "s-9"}));
    // Only the tweet is refused, so one result of each kind shows that neither request depends on
    // the other's success.
    server.route(TwitterAPI::kStatusPath, {403, {}, "<html>no</html>"});
    auto screen = load();
    screen->txtMessage()->setText("My message");
    screen->firstButton()->sendActionsForControlEvents(pf::ControlEventTouchUpInside);
    ASSERT_TRUE(pf::test::runUntil([&] { return app->visibleAlerts().size() == 2; }));
    auto texts = alertTexts();
    // The two answers may come in either order, so both sides are compared sorted. The expected
    // list has to be written in the sort order of the alert texts; rewording those constants can
    // make it necessary to swap the entries.
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{TwitterViewController::kFollowSucceeded, TwitterViewController::kTweetFailed}));
    std::vector<std::string> paths;
    for (const auto& r : server.requests()) paths.push_back(r.path + " " + r.body);
    std::sort(paths.begin(), paths.end());
    // Each entry is path, space, body. The follow has an empty body, hence its trailing space, and
    // the blank in "My message" travels as %20.
    EXPECT_EQ(paths, (std::vector<std::string>{"/1/friendships/create/halvenworks.xml ",
                                               "/1/statuses/update.xml status=My%20message"}));
}

TEST_F(TwitterViewControllerTest, ASecondTapWhileAPostRunsIsIgnoredAndTheFirstIsAnswered) {
    // Picks the mode in which the second button sends just one kind of request, with the path and
    // success text that belong to it.
    struct Case {
        bool followMode;
        const char* path;
        const char* succeeded;
    };
    const Case cases[] = {
        {false, TwitterAPI::kStatusPath, TwitterViewController::kTweetSucceeded},
        {true, "/1/friendships/create/halvenworks.xml", TwitterViewController::kFollowSucceeded},
    };
    ASSERT_TRUE(TwitterTokenStore().save({"t-9", "s-9"}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // A new server for each case starts the request count at zero, so the checks for 1 and 2
        // below need no offset.
        HttpTestServer counted;
        pf::UserDefaults::standardUserDefaults().setObject(counted.url(""), TwitterConsumer::kServiceURLKey);
        counted.route(c.path, {200, {}, "<ok/>"});
        auto screen = load(c.followMode);
        auto& only = *screen->secondButton();
        only.sendActionsForControlEvents(pf::ControlEventTouchUpInside);
        // The answer can reach the screen only through the main loop, which does not run
        // before the second tap: the first is still under way then.
        ASSERT_TRUE(counted.waitForRequests(1));
        only.sendActionsForControlEvents(pf::ControlEventTouchUpInside);
        ASSERT_TRUE(pf::test::runUntil([&] { return !app->visibleAlerts().empty(); }));
        EXPECT_EQ(alertTexts(), std::vector<std::string>{c.succeeded});
        EXPECT_EQ(counted.requests().size(), 1u);

        // Once answered, a tap posts again.
        app->visibleAlerts()[0]->clickButtonAtIndex(0);
        only.sendActionsForControlEvents(pf::ControlEventTouchUpInside);
        ASSERT_TRUE(pf::test::runUntil([&] { return !app->visibleAlerts().empty(); }));
        EXPECT_EQ(alertTexts(), std::vector<std::string>{c.succeeded});
        // Two requests for three taps: the first and the one after the answer. The tap in between
        // was dropped, not saved up for later.
        EXPECT_EQ(counted.requests().size(), 2u);
        // The application is shared by all cases, and an alert left open would satisfy the next
        // case's wait before its own answer arrived.
        app->visibleAlerts()[0]->clickButtonAtIndex(0);
    }
}

// A tweet of another text tapped while one is under way is the user's newer message: it goes
// once the first has answered (only the latest of several), unless the first showed the token
// refused. Going back to the text under way is a double tap.
TEST_F(TwitterViewControllerTest, AnotherTextTappedWhileATweetRunsGoesNext) {
    // The text "first" is always tapped first with the tweet-only button. The entries of then are
    // tapped while it is under way, and posted lists the tweets that must reach the service, in
    // order.
    struct Case {
        const char* name;
        bool tweetAndFollow;  // the later taps
        int status;           // of every post
        std::vector<std::string> then;
        std::vector<std::string> alerts;  // sorted
        std::vector<std::string> posted;
    };
    const std::string succeeded = TwitterViewController::kTweetSucceeded;
    const std::string failed = TwitterViewController::kTweetFailed;
    // For "the latest of several", second waits behind first and is replaced by third, so first
    // and third are posted and two alerts appear. For "back to the text under way", tapping first
    // again discards the waiting second, which leaves one post and one alert.
    const Case cases[] = {
        {"another text", false, 200, {"second"}, {succeeded, succeeded}, {"first", "second"}},
        {"another text by tweet and follow", true, 200, {"second"},
         {TwitterViewController::kFollowSucceeded, succeeded, succeeded}, {"first", "second"}},
        {"the latest of several", false, 200, {"second", "third"}, {succeeded, succeeded}, {"first", "third"}},
        {"back to the text under way", false, 200, {"second", "first"}, {succeeded}, {"first"}},
        {"after a failed post", false, 403, {"second"}, {failed, failed}, {"first", "second"}},
        {"not after a refused token", false, 401, {"second"}, {TwitterViewController::kLoginTitle, failed}, {"first"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpTestServer service;
        pf::UserDefaults::standardUserDefaults().setObject(service.url(""), TwitterConsumer::kServiceURLKey);
        service.route(TwitterAuthenticator::kPath, {200, {}, "oauth_token=t-1&oauth_token_secret=s-1"});
        service.route(TwitterAPI::kStatusPath, {c.status, {}, "<status/>"});
        service.route("/1/friendships/create/halvenworks.xml", {200, {}, "<user/>"});
        // Returns the tweet texts in order of arrival, leaving out logins and follows;
        // "status=second" becomes "second". No sorting is needed, since a waiting tweet goes only
        // after the one before it was answered.
        auto posted = [&] {
            std::vector<std::string> texts;
            for (const auto& r : service.requests()) {
                if (r.path == TwitterAPI::kStatusPath) texts.push_back(r.body.substr(std::string("status=").size()));
            }
            return texts;
        };
        // Saved anew for each case, because a refused token is forgotten and a later login stores
        // a different one. Without it load() would show the prompt instead of enabled buttons.
        ASSERT_TRUE(TwitterTokenStore().save({"t-9", "s-9"}));
        auto screen = load();
        screen->txtMessage()->setText("first");
        screen->secondButton()->sendActionsForControlEvents(pf::ControlEventTouchUpInside);
        // Its answer reaches the screen only through the main loop, which does not run before
        // the later taps: the first is still under way then.
        ASSERT_TRUE(service.waitForRequests(1));
        for (const std::string& text : c.then) {
            screen->txtMessage()->setText(text);
            (c.tweetAndFollow ? screen->firstButton() : screen->secondButton())
                ->sendActionsForControlEvents(pf::ControlEventTouchUpInside);
        }
        ASSERT_TRUE(pf::test::runUntil([&] { return app->visibleAlerts().size() == c.alerts.size(); }));
        std::vector<std::string> alerts = alertTexts();
        std::sort(alerts.begin(), alerts.end());
        EXPECT_EQ(alerts, c.alerts);
        EXPECT_EQ(posted(), c.posted);

        // Nothing else is waiting: a new text, after the login a refused token asks for, goes
        // at once and alone.
        std::shared_ptr<pf::AlertView> prompt;
        const auto shown = app->visibleAlerts();  // a click takes its alert off the list
        for (const auto& alert : shown) {
            if (alert->title() == TwitterViewController::kLoginTitle) {
                prompt = alert;
            } else {
                alert->clickButtonAtIndex(0);
            }
        }
        // Only the refused-token case gets here. The buttons stay disabled until the login is
        // through, so the last tap has to wait for it.
        if (prompt) {
            prompt->textFieldAtIndex(0)->setText("ann");
            prompt->textFieldAtIndex(1)->setText("pw");
            prompt->clickButtonAtIndex(1);
            ASSERT_TRUE(pf::test::runUntil([&] { return screen->isLoggedIn(); }));
        }
        // The final tweet must succeed whatever status the case used, so that the same single
        // alert can be expected for all of them.
        service.route(TwitterAPI::kStatusPath, {200, {}, "<status/>"});
        screen->txtMessage()->setText("last");
        screen->secondButton()->sendActionsForControlEvents(pf::ControlEventTouchUpInside);
        ASSERT_TRUE(pf::test::runUntil([&] { return !app->visibleAlerts().empty(); }));
        EXPECT_EQ(alertTexts(), std::vector<std::string>{succeeded});
        // After the refused token this gives first and last: second was dropped for good and does
        // not come back after the new login.
        std::vector<std::string> all = c.posted;
        all.push_back("last");
        EXPECT_EQ(posted(), all);
        app->visibleAlerts()[0]->clickButtonAtIndex(0);
    }
}

// "Follow Only" still running when the user taps "Follow & Tweet": the tweet is the new part
// of the request and must go, without a second follow.
TEST_F(TwitterViewControllerTest, TweetAndFollowWhileAFollowRunsStillTweets) {
    ASSERT_TRUE(TwitterTokenStore().save({"t-9", "s-9"}));
    const std::string follow = "/1/friendships/create/halvenworks.xml";
    auto screen = load(true);
    screen->txtMessage()->setText("Hello");
    screen->secondButton()->sendActionsForControlEvents(pf::ControlEventTouchUpInside);
    // Its answer reaches the screen only through the main loop, which has not run yet.
    ASSERT_TRUE(server.waitForRequests(1));
    screen->firstButton()->sendActionsForControlEvents(pf::ControlEventTouchUpInside);
    // One alert for the follow already running and one for the tweet. A repeated follow would show
    // up as a third entry in the request list below.
    ASSERT_TRUE(pf::test::runUntil([&] { return app->visibleAlerts().size() == 2; }));
    auto texts = alertTexts();
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts,
              (std::vector<std::string>{TwitterViewController::kFollowSucceeded, TwitterViewController::kTweetSucceeded}));
    std::vector<std::string> sent;
    for (const auto& r : server.requests()) sent.push_back(r.path + " " + r.body);
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent, (std::vector<std::string>{follow + " ", "/1/statuses/update.xml status=Hello"}));
}

TEST_F(TwitterViewControllerTest, OnlyATokenTheServiceRefusesIsForgotten) {
    const std::string follow = "/1/friendships/create/halvenworks.xml";
    // Separates a refused token (401), which must be forgotten, from other failures, which must
    // keep the user logged in. followStatus matters only when tweetAndFollow is set, as the other
    // rows send no follow.
    struct Case {
        const char* name;
        int tweetStatus; // 0: the service cannot be reached
        int followStatus;
        bool tweetAndFollow;
        std::vector<std::string> alerts; // sorted
        bool forgotten;
    };
    const Case cases[] = {
        {"tweet refused", 401, 200, false, {TwitterViewController::kTweetFailed}, true},
        {"both refused", 401, 401, true,
         {TwitterViewController::kLoginTitle, TwitterViewController::kFollowFailed, TwitterViewController::kTweetFailed},
         true},
        {"forbidden", 403, 200, false, {TwitterViewController::kTweetFailed}, false},
        {"server error", 500, 200, false, {TwitterViewController::kTweetFailed}, false},
        {"no service", 0, 200, false, {TwitterViewController::kTweetFailed}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(TwitterTokenStore().save({"t-9", "s-9"}));
        server.route(TwitterAPI::kStatusPath, {c.tweetStatus, {}, "{\"errors\":[{\"message\":\"no\"}]}"});
        server.route(follow, {c.followStatus, {}, "<user/>"});
        auto screen = load();
        // The token is already stored, so the screen comes up logged in without the service; the
        // address is switched just before the tap.
        if (c.tweetStatus == 0) {
            pf::UserDefaults::standardUserDefaults().setObject(std::string("http://127.0.0.1:1"),
                                                              TwitterConsumer::kServiceURLKey);
        }
        (c.tweetAndFollow ? screen->firstButton() : screen->secondButton())
            ->sendActionsForControlEvents(pf::ControlEventTouchUpInside);
        // Each request ends in one alert, and a forgotten token adds one login prompt. With both
        // refused that makes 2 + 1 = 3: two refusals still bring up a single prompt. Using >= lets
        // a surplus alert end the wait and show in the comparison instead of as a timeout.
        std::size_t results = c.tweetAndFollow ? 2 : 1;
        ASSERT_TRUE(pf::test::runUntil([&] {
            return app->visibleAlerts().size() >= results + (c.forgotten ? 1 : 0);
        }));
        std::vector<std::string> alerts = alertTexts();
        std::vector<std::string> expected = c.alerts;
        // The tweet-only row lists just its result, so the prompt is added here; the row with both
        // refused already contains it.
        if (c.forgotten && !c.tweetAndFollow) expected.push_back(TwitterViewController::kLoginTitle);
        std::sort(alerts.begin(), alerts.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(alerts, expected);
        // Screen state, buttons and stored token must agree: all three are kept after 403, 500 or
        // a lost connection, and all three are gone after 401.
        EXPECT_EQ(screen->isLoggedIn(), !c.forgotten);
        EXPECT_EQ(buttonsOn(*screen), !c.forgotten);
        EXPECT_EQ(TwitterTokenStore().load().has_value(), !c.forgotten);

        if (c.forgotten) {
            // The prompt that came back logs in again.
            std::shared_ptr<pf::AlertView> prompt;
            for (const auto& alert : app->visibleAlerts()) {
                if (alert->title() == TwitterViewController::kLoginTitle) prompt = alert;
            }
            ASSERT_TRUE(prompt);
            prompt->textFieldAtIndex(0)->setText("ann");
            prompt->textFieldAtIndex(1)->setText("pw");
            prompt->clickButtonAtIndex(1);
            ASSERT_TRUE(pf::test::runUntil([&] { return screen->isLoggedIn(); }));
            EXPECT_TRUE(buttonsOn(*screen));
            // The new login must replace the refused t-9 with the token from the login route.
            EXPECT_EQ(TwitterTokenStore().load(), (TwitterToken{"t-1", "s-1"}));
        }
        while (!app->visibleAlerts().empty()) app->visibleAlerts()[0]->clickButtonAtIndex(0);
        pf::UserDefaults::standardUserDefaults().setObject(server.url(""), TwitterConsumer::kServiceURLKey);
    }
}

} // namespace
} // namespace trevlin
