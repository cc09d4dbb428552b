/*
 * Runs the beta update controller against a local server and a clock that the tests move by hand.
 * A check sends a request to the endpoint from the settings; an answer with a URL and a version
 * becomes an alert, and its install button opens the URL. After a loaded answer checks pause for
 * the suspend duration, and after a failure a retry is scheduled. This happens on other queues, so
 * a test must see the pause or the scheduled retry before it advances the clock. The application,
 * the main bundle and the URL opener are shared by the whole process.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "Faultline/FLBetaController.h"
#include "Faultline/FLDebugLog.h"
#include "platform/device/Bundle.h"
#include "platform/device/UrlOpener.h"
#include "platform/dispatch/Clock.h"
#include "platform/ui/Application.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ReportServer.h"
#include "tests/support/RunUntil.h"
#include "tests/support/TempHome.h"

namespace faultline {
namespace {

using pf::test::ReportServer;

// These values come back in the request: the key in the x-faultline-api-key header and the bundle
// version as build_version in the query.
class Facts final : public FLSettingsClientDelegate {
public:
    std::string APIKey() const override { return "key-3"; }
    std::string bundleVersion() const override { return "9"; }
};

class FLBetaControllerTest : public ::testing::Test {
protected:
    // A fresh application starts each test without alerts. The display name "Demo" is what the
    // offer's message must contain, and the client needs the server's own CA file to accept its
    // certificate.
    void SetUp() override {
        pf::Application::setShared(std::make_shared<pf::Application>());
        pf::Bundle::setMainBundle(std::make_shared<pf::Bundle>("", pf::Dictionary{{pf::Bundle::kDisplayNameKey, "Demo"}}));
        http_.setTrustAnchorFile(server_.caFile());
        client_->setDelegate(facts_);
    }
    void TearDown() override {
        pf::Bundle::setMainBundle(nullptr);
        pf::Application::setShared(nullptr);
    }
    // Once the controller has logged `line` `times` times, and the main queue has run what
    // was posted to it before.
    bool loggedAndSettled(const std::string& line, std::size_t times) {
        // Lines are logged on the controller's queue, which does not wake the main loop.
        const bool seen = pf::test::pumpUntil([&] { return log_.count(line) >= times; }, std::chrono::seconds(30));
        bool settled = false;
        pf::DispatchQueue::main()->async([&settled] { settled = true; });
        return seen && pf::test::runUntil([&] { return settled; });
    }
    // The endpoint varies between tests; the suspend duration is fixed at 600 seconds, which the
    // clock steps below rely on.
    FLSettings settings(const std::string& endpoint) {
        return FLSettings("", {{"beta", pf::Dictionary{{"update_endpoint", endpoint}, {"update_suspend_duration", 600}}}},
                          "127.0.0.1", defaults_);
    }
    // The offer of `version`: each test waits for its own, so no offer is left to the next.
    std::shared_ptr<pf::AlertView> shownAlert(const std::string& version) {
        std::shared_ptr<pf::AlertView> shown;
        pf::test::runUntil([&] {
            for (const auto& alert : pf::Application::shared().visibleAlerts()) {
                // The newline before the version makes the match cover the whole last line, so "5"
                // would not match an offer of "15". If no such alert turns up in time, the result
                // is null and the caller has to assert on it.
                if (alert->message().ends_with("\n" + version)) shown = alert;
            }
            return shown != nullptr;
        });
        return shown;
    }

    // Members are built in this order and destroyed in reverse: the defaults need the folder's
    // path, and the client is made from the HTTP client above it.
    pf::test::TempHome home_;
    // Time moves only when a test advances it, so pauses of 600 and 900 seconds cost no real
    // waiting.
    pf::ManualClock clock_;
    ReportServer server_;
    pf::HttpClient http_;
    FLUserDefaults defaults_{home_.path() + "/d", pf::UserDefaults::standardUserDefaults()};
    std::shared_ptr<Facts> facts_ = std::make_shared<Facts>();
    std::shared_ptr<FLBetaClient> client_ = std::make_shared<FLBetaClient>(http_);
    pf::test::LogCapture log_;
};

// An endpoint with a query of its own gets the build's query after "&"; the offer is shown,
// and checks pause for the suspend duration.
TEST_F(FLBetaControllerTest, OfferIsShownAndChecksPause) {
    // This one answer serves both checks of the test, which is why the second offer has the same
    // version as the first.
    server_.route("/beta", {{{"json", pf::Dictionary{{"url", "https://127.0.0.1/build"}, {"version_string", "2.0 (5)"}}}}});
    auto controller = FLBetaController::create(client_);
    controller->setSettings(settings(server_.url("/beta?channel=qa")));
    controller->checkForUpdate();
    const auto request = server_.waitFor("/beta");
    ASSERT_TRUE(request);
    const pf::Value logged(*request);
    const auto* query = logged["query"].asString();
    ASSERT_TRUE(query);
    // The endpoint's own "channel=qa" stays in front. The bundle has nothing but a display name,
    // so the display version falls back to 0.0; %28 and %29 are the parentheses of "(unknown)".
    EXPECT_EQ(*query, "channel=qa&build_version=9&display_version=0.0&instance=%28unknown%29&source=0");
    EXPECT_EQ(pf::Value(*request)["headers"]["x-faultline-api-key"], pf::Value("key-3"));
    const auto alert = shownAlert("2.0 (5)");
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), "New Build Available");
    EXPECT_EQ(alert->message(), "A new version of Demo is available for testing.\n2.0 (5)");
    EXPECT_EQ(alert->buttonTitleAtIndex(alert->cancelButtonIndex()), "Cancel");
    EXPECT_EQ(alert->buttonTitleAtIndex(alert->firstOtherButtonIndex()), "Install");
    // The pause must have begun before the clock moves. Otherwise its 600 seconds would be counted
    // from a later time and the steps below would not meet its end.
    ASSERT_TRUE(pf::test::runUntil([&] { return controller->checksSuspended(); }));

    alert->clickButtonAtIndex(alert->firstOtherButtonIndex());
    const auto opened = pf::UrlOpener::shared().openedURLs();
    // Counts this URL instead of all opened ones, as the opener is shared with the other tests.
    EXPECT_EQ(std::count(opened.begin(), opened.end(), "https://127.0.0.1/build"), 1);

    // Falls within the pause and so must send nothing; the request count further down confirms it.
    controller->applicationWillEnterForeground();
    // 599 of the 600 seconds leave the pause in force, and the next single second ends it.
    clock_.advance(599);
    EXPECT_TRUE(controller->checksSuspended());
    clock_.advance(1);
    ASSERT_TRUE(pf::test::runUntil([&] { return !controller->checksSuspended(); }));
    // Still one request: the end of the pause does not start a check by itself. The next return to
    // the foreground does.
    EXPECT_EQ(server_.requests("/beta").size(), 1u);
    controller->applicationWillEnterForeground();
    EXPECT_TRUE(server_.waitFor("/beta"));
    ASSERT_TRUE(pf::test::runUntil([&] { return controller->checksSuspended(); }));
    const auto again = shownAlert("2.0 (5)");
    ASSERT_TRUE(again);
    again->clickButtonAtIndex(again->cancelButtonIndex());
}

// A failed check is retried after 900 s, checks meanwhile being dropped; a cancelled offer is
// forgotten, an answer without a build offers nothing, and the same build is offered again
// when the server sends it again. Only the first settings count.
TEST_F(FLBetaControllerTest, RetriesForgottenOffersAndFirstSettings) {
    // The answers are used up in order, one for each request: a failure, build 1, a version
    // without a URL, and build 3.
    server_.route("/beta", {{{"status", 500}},
                            {{"json", pf::Dictionary{{"url", "https://127.0.0.1/build"}, {"version_string", "1"}}}},
                            {{"json", pf::Dictionary{{"version_string", "2"}}}},
                            {{"json", pf::Dictionary{{"url", "https://127.0.0.1/build"}, {"version_string", "3"}}}}});
    // Needed before the first check, because the waits below look for debug lines.
    flSetDebugMode(true);
    auto controller = FLBetaController::create(client_);
    controller->setSettings(settings(server_.url("/beta")));
    // Ignored, as settings are already in place; the last line of the test confirms that "/other"
    // was never asked.
    controller->setSettings(settings(server_.url("/other")));
    controller->checkForUpdate();
    ASSERT_TRUE(server_.waitFor("/beta"));
    // Seeing this line means the retry is scheduled at the current clock time. Advancing earlier
    // could move the retry past the steps below.
    ASSERT_TRUE(loggedAndSettled("[Faultline] Beta update load scheduled (900)", 1));
    // Dropped while the retry is waiting: neither sent now nor added to the retry, which the count
    // of one request after 899 seconds shows.
    controller->checkForUpdate();
    clock_.advance(FLBetaController::kRetryDelay - 1);
    EXPECT_EQ(server_.requests("/beta").size(), 1u);
    clock_.advance(1);
    ASSERT_TRUE(server_.waitFor("/beta"));
    const auto offer = shownAlert("1");
    ASSERT_TRUE(offer);
    offer->clickButtonAtIndex(offer->cancelButtonIndex());

    // The failed check logs no "loaded" line, so round 2 waits for one such line and round 3 for
    // two; the answer without a URL counts as loaded as well. Each round then lets the pause run
    // out and asks again.
    for (std::size_t answer = 2; answer <= 3; ++answer) {
        ASSERT_TRUE(loggedAndSettled("[Faultline] Beta update loaded", answer - 1)) << answer;
        clock_.advance(600);
        ASSERT_TRUE(pf::test::runUntil([&] { return !controller->checksSuspended(); })) << answer;
        controller->applicationWillEnterForeground();
        ASSERT_TRUE(server_.waitFor("/beta")) << answer;
    }
    const auto again = shownAlert("3");
    ASSERT_TRUE(again);
    // Build 3 must be the only alert on show: build 1 was cancelled, and the answer without a URL
    // must not have raised one.
    for (const auto& alert : pf::Application::shared().visibleAlerts()) {
        EXPECT_EQ(alert, again) << alert->message();
    }
    again->clickButtonAtIndex(again->cancelButtonIndex());
    flSetDebugMode(false);
    // The failure, its retry and the two rounds of the loop make four.
    EXPECT_EQ(server_.requests("/beta").size(), 4u);
    EXPECT_TRUE(server_.requests("/other").empty());
}

// The kit lets go of its client at exit while a retry may still be waiting: the controller
// keeps the client, and the retry still asks.
TEST_F(FLBetaControllerTest, RetryOutlivesTheOwnersClient) {
    server_.route("/beta", {{{"status", 500}},
                            {{"json", pf::Dictionary{{"url", "https://127.0.0.1/build"}, {"version_string", "4"}}}}});
    flSetDebugMode(true);
    auto controller = FLBetaController::create(client_);
    controller->setSettings(settings(server_.url("/beta")));
    controller->checkForUpdate();
    ASSERT_TRUE(server_.waitFor("/beta"));
    ASSERT_TRUE(loggedAndSettled("[Faultline] Beta update load scheduled (900)", 1));
    flSetDebugMode(false);
    // The controller now has to own the client itself. With a weak reference the retry would find
    // none, and the wait for the second request would fail.
    client_.reset();
    clock_.advance(FLBetaController::kRetryDelay);
    ASSERT_TRUE(server_.waitFor("/beta"));
    const auto offer = shownAlert("4");
    ASSERT_TRUE(offer);
    offer->clickButtonAtIndex(offer->cancelButtonIndex());
}

// An offer left unanswered through the pause is replaced by the next one, not stacked under
// it: the older alert's buttons would do nothing.
TEST_F(FLBetaControllerTest, ALaterOfferReplacesOneStillShown) {
    // The two builds have different URLs, so the opened one tells which offer the button belonged
    // to.
    server_.route("/beta", {{{"json", pf::Dictionary{{"url", "https://127.0.0.1/build5"}, {"version_string", "5"}}}},
                            {{"json", pf::Dictionary{{"url", "https://127.0.0.1/build6"}, {"version_string", "6"}}}}});
    auto controller = FLBetaController::create(client_);
    controller->setSettings(settings(server_.url("/beta")));
    controller->checkForUpdate();
    ASSERT_TRUE(shownAlert("5"));
    ASSERT_TRUE(pf::test::runUntil([&] { return controller->checksSuspended(); }));
    // The first alert is left without a click; the pause runs from the check, not from the user's
    // answer.
    clock_.advance(600);
    ASSERT_TRUE(pf::test::runUntil([&] { return !controller->checksSuspended(); }));
    controller->applicationWillEnterForeground();
    const auto latest = shownAlert("6");
    ASSERT_TRUE(latest);
    std::vector<std::string> shown;
    for (const auto& alert : pf::Application::shared().visibleAlerts()) shown.push_back(alert->message());
    // Comparing the whole list catches an older alert left underneath, which a search for version
    // 6 alone would miss.
    EXPECT_EQ(shown, std::vector<std::string>{latest->message()});
    latest->clickButtonAtIndex(latest->firstOtherButtonIndex());
    const auto opened = pf::UrlOpener::shared().openedURLs();
    EXPECT_EQ(opened.back(), "https://127.0.0.1/build6");
    // Clicking a button also takes the alert off the screen.
    EXPECT_TRUE(pf::Application::shared().visibleAlerts().empty());
}

// The offer is still shown for a URL that is not https; the refusal comes at the click on the
// install button.
TEST_F(FLBetaControllerTest, OfferOfAnotherSchemeIsNeverOpened) {
    server_.route("/beta", {{{"json", pf::Dictionary{{"url", "itms-services://?action=download"}, {"version_string", "3"}}}}});
    auto controller = FLBetaController::create(client_);
    controller->setSettings(settings(server_.url("/beta")));
    controller->checkForUpdate();
    const auto alert = shownAlert("3");
    ASSERT_TRUE(alert);
    // Compared with the count before the click, since earlier tests have already opened URLs
    // through the shared opener.
    const auto before = pf::UrlOpener::shared().openedURLs().size();
    alert->clickButtonAtIndex(alert->firstOtherButtonIndex());
    EXPECT_EQ(pf::UrlOpener::shared().openedURLs().size(), before);
}

} // namespace
} // namespace faultline
