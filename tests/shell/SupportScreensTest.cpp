// The support tab, the mail it prepares, the tablet introduction page, the news, other-apps
// and video pages and the battery gauge: what each shows, and what each sends to the maker's
// web service (a local HTTP server), to Twitter (another one) and to the computer (the
// simulator).
#include "Classes/shell/BatteryBarViewController.h"
#include "Classes/shell/Email.h"
#include "Classes/shell/MainAppDelegate.h"
#include "Classes/shell/NewsViewController.h"
#include "Classes/shell/OtherAppsViewController.h"
#include "Classes/shell/ServerLinks.h"
#include "Classes/shell/SupportViewController.h"
#include "Classes/shell/TabletInfoViewController.h"
#include "Classes/shell/TwitterConsumer.h"
#include "Classes/shell/VideoPlayerViewController.h"
#include "platform/device/AccountStore.h"
#include "platform/device/Device.h"
#include "platform/device/UrlOpener.h"
#include "platform/ui/ComposeViewController.h"
#include "platform/ui/Label.h"
#include "platform/ui/MailComposeViewController.h"
#include "tests/shell/SurfacesFixture.h"
#include "tests/support/HttpTestServer.h"

namespace trevlin::test {
namespace {

using pf::test::HttpTestServer;
using Light = BatteryBarViewController::Light;

// The topmost alert as "title / message", or an empty string when none is up. An alert without a
// title therefore reads " / message".
std::string frontAlert() {
    const auto& alerts = pf::Application::shared().visibleAlerts();
    return alerts.empty() ? std::string() : alerts.back()->title() + " / " + alerts.back()->message();
}

// Sends both web services to local servers and starts each test from the same state: no mail
// account, no Twitter or Facebook composer, and one Twitter account with access granted. Tests
// change single points of that state before pressing a row.
class SupportTest : public SurfacesTest {
protected:
    SupportTest() {
        set(ServerLinks::kServiceURLKey, maker.url(""));
        set(TwitterConsumer::kServiceURLKey, twitter.url(""));
        // These switches belong to the process, not to the fixture, so they are all set here; a
        // test that flips one need not put it back for the next test.
        pf::MailComposeViewController::setCanSendMail(false);
        pf::ComposeViewController::setAvailable(pf::ComposeServiceType::Twitter, false);
        pf::ComposeViewController::setAvailable(pf::ComposeServiceType::Facebook, false);
        pf::AccountStore::shared().setAccessGranted(true);
        pf::AccountStore::shared().setAccounts(pf::AccountType::Twitter, {{"user", "tok", "toksecret"}});
    }
    ~SupportTest() override {
        // Tests that work without the support tab leave `support` null. Otherwise its view leaves
        // the hierarchy here, before the fixture's members are destroyed.
        if (support) support->view()->removeFromSuperview();
    }
    // The support tab shown over the hub, as the settings screen shows it.
    SupportMainViewController& openSupport() {
        // The hub has to be running before it can present anything. The fixture keeps `support`,
        // through which the returned screen is reached, for the rest of the test.
        launchConnected();
        support = SupportViewController::create();
        hub().presentViewController(support, false);
        advance(1);
        return *support->mainScreen();
    }
    // The requests the service got whose query begins with `prefix` (the hub's own launch
    // requests go there too).
    std::vector<HttpTestServer::Request> makerRequests(const std::string& prefix) const {
        std::vector<HttpTestServer::Request> out;
        for (const auto& r : maker.requests()) {
            // Searching backwards from position 0 can match only at the very start, so this is a
            // "begins with" test. The order of the parameters in `prefix` matters: "T=8&F=0" does
            // not find "F=0&T=8".
            if (r.query.rfind(prefix, 0) == 0) out.push_back(r);
        }
        return out;
    }
    // Waits for the exact "title / message" text, since some alerts appear only after a server has
    // answered. The result is false when the text did not come up.
    bool alertShows(const std::string& text) { return pumpUntil([&] { return frontAlert() == text; }); }

    HttpTestServer maker;
    HttpTestServer twitter;
    std::shared_ptr<SupportViewController> support;
};

// --- Mail ------------------------------------------------------------------------------------

TEST(EmailTest, TheMailAppGetsEveryPartEncoded) {
    // The second row holds the hard cases. The "&" and "=" in the subject are escaped, so they
    // cannot start a second body field; the two UTF-8 bytes of "é" become %C3%A9, the line break
    // %0A and "#" %23. An empty recipient leaves "mailto:" directly before the "?".
    const struct {
        const char* to;
        const char* subject;
        const char* body;
        const char* url;
    } cases[] = {
        {"", "I found a great app", "Look: https://x.com/?a=1&b=2",
         "mailto:?subject=I%20found%20a%20great%20app&body=Look%3A%20https%3A%2F%2Fx.com%2F%3Fa%3D1%26b%3D2"},
        {"ann@example.com", "a&body=evil", "caf\xC3\xA9\n#1",
         "mailto:ann%40example.com?subject=a%26body%3Devil&body=caf%C3%A9%0A%231"},
    };
    for (const auto& c : cases) EXPECT_EQ(Email::mailtoURL(c.to, c.subject, c.body), c.url);
}

TEST_F(SupportTest, TellAFriendWithoutAMailAccountOpensTheMailApp) {
    auto& screen = openSupport();
    // The opener is shared and may already hold addresses, so the test counts from here instead of
    // expecting exactly one.
    const auto before = pf::UrlOpener::shared().openedURLs().size();
    ASSERT_TRUE(driver.press("Tell a friend"));
    const auto opened = pf::UrlOpener::shared().openedURLs();
    ASSERT_EQ(opened.size(), before + 1);
    // The expected address is built with the same function the encoding test covers, so this line
    // checks only which recipient, subject and text the row passes on.
    EXPECT_EQ(opened.back(), Email::mailtoURL("", SupportMainViewController::kFriendSubject,
                                              std::string(SupportMainViewController::kFriendMessage) +
                                                  SupportMainViewController::kMakerWebAddress));
    EXPECT_FALSE(screen.email()->composer());
    EXPECT_EQ(frontAlert(), "");
}

TEST_F(SupportTest, TellAFriendInTheComposerThanksOnlyWhenSent) {
    pf::MailComposeViewController::setCanSendMail(true);
    auto& screen = openSupport();
    // Cancelled comes first on purpose: a thank-you shown after it would still be up at the end
    // and make the alert count two instead of one.
    for (const auto result : {pf::MailComposeResult::Cancelled, pf::MailComposeResult::Sent}) {
        ASSERT_TRUE(driver.press("Tell a friend"));
        advance(1);
        const auto composer = pf::MailComposeViewController::current();
        ASSERT_TRUE(composer);
        EXPECT_EQ(screen.presentedViewController(), composer);
        // The recipient list holds one empty string; it is not an empty list.
        EXPECT_EQ(composer->toRecipients(), std::vector<std::string>{""});
        EXPECT_EQ(composer->subject(), SupportMainViewController::kFriendSubject);
        EXPECT_FALSE(composer->isBodyHTML());
        composer->finish(result);
        advance(1);
        EXPECT_FALSE(screen.presentedViewController());
    }
    EXPECT_EQ(frontAlert(), std::string(" / ") + SupportMainViewController::kFriendThanks);
    EXPECT_EQ(pf::Application::shared().visibleAlerts().size(), 1u);
}

// --- Mailing list ------------------------------------------------------------------------------

TEST_F(SupportTest, MailingListKeepsTheAddressOnlyWhenTheServiceTookIt) {
    // The address is kept only for status 200 together with the body "OK". The other two rows each
    // break one of these conditions, so checking just the status or just the body would fail.
    const struct {
        int status;
        const char* body;
        bool stored;
    } cases[] = {{200, "OK", true}, {200, "", false}, {500, "OK", false}};
    auto& screen = openSupport();
    (void)screen;
    std::size_t requests = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        // Without this, the address stored by the first row would still be there when the later
        // rows check that nothing was kept.
        defaults().removeObjectForKey(SupportMainViewController::kEmailAddressKey);
        maker.route("/serverapp/", {.status = c.status, .headers = {}, .body = c.body});
        ASSERT_TRUE(driver.press("Join mailing list"));
        ASSERT_TRUE(driver.type("a b+c@example.com"));
        ASSERT_TRUE(driver.answerAlert("OK"));
        // `requests` carries the count over from the earlier rows, so the wait ends only on a
        // request made by this row.
        ASSERT_TRUE(pumpUntil([&] { return makerRequests("MOD=LOG_EMAIL").size() == requests + 1; }));
        requests = makerRequests("MOD=LOG_EMAIL").size();
        const auto request = makerRequests("MOD=LOG_EMAIL").back();
        EXPECT_EQ(request.path, "/serverapp/");
        // The first 64 characters end exactly after "UID=", so the identifier that follows is left
        // unchecked. In the address the space becomes %20, the plus sign %2B and the at sign %40.
        EXPECT_EQ(request.query.substr(0, 64),
                  "MOD=LOG_EMAIL&Product=TREVLIN&Email=a%20b%2Bc%40example.com&UID=");
        if (c.stored) {
            // The request reaching the server does not mean its answer has been handled, so the
            // stored value is waited for.
            EXPECT_TRUE(pumpUntil([] { return defaults().stringForKey("EmailAddress") == "a b+c@example.com"; }));
        } else {
            // The answer has been handled once a marker record made the round trip.
            recordsOf({});
            EXPECT_FALSE(defaults().stringForKey(SupportMainViewController::kEmailAddressKey));
        }
    }
    // An empty address and "No Thanks" send nothing.
    ASSERT_TRUE(driver.press("Join mailing list"));
    // OK is pressed with nothing typed, which is the empty address; the second round types an
    // address and then declines.
    ASSERT_TRUE(driver.answerAlert("OK"));
    ASSERT_TRUE(driver.press("Join mailing list"));
    ASSERT_TRUE(driver.type("x@example.com"));
    ASSERT_TRUE(driver.answerAlert("No Thanks"));
    recordsOf({});
    EXPECT_EQ(makerRequests("MOD=LOG_EMAIL").size(), requests);
}

TEST_F(SupportTest, AMailingListAnswerPastTheCapIsNotTaken) {
    // The body begins with the accepted "OK" but is two bytes longer than the cap, so only its
    // length can be the reason for refusing it.
    maker.route("/serverapp/", {.status = 200, .headers = {}, .body = "OK" + std::string(ServerLinks::kMaxAnswerBytes, ' ')});
    // Empty means the callback has not run yet, which a plain bool could not tell apart from a
    // refusal. The callback writes to this local by reference, so the test must wait for it before
    // leaving.
    std::optional<bool> taken;
    SupportMainViewController::submitEmailAddress("a@example.com", [&](bool stored) { taken = stored; });
    ASSERT_TRUE(pumpUntil([&] { return taken.has_value(); }));
    EXPECT_FALSE(*taken);
    EXPECT_FALSE(defaults().stringForKey(SupportMainViewController::kEmailAddressKey));
}

// --- Twitter -----------------------------------------------------------------------------------

TEST_F(SupportTest, FollowShowsTheAnswerAndNeverTrustsTheBody) {
    // A message from the service is shown only when the body is JSON with an entry in "errors".
    // HTML, an empty body and an empty error list all lead to the fixed text, so raw server output
    // does not reach the alert.
    const struct {
        int status;
        const char* body;
        const char* alert;
    } cases[] = {
        {200, "{}", "Thank you for Following! / You are now following us on Twitter!"},
        {403, R"({"errors":[{"message":"You are unable to follow more people at this time.","code":161}]})",
         "Error / You are unable to follow more people at this time."},
        {500, "<html>Internal error</html>", "Error / Twitter could not be reached. Please try again later."},
        {401, "", "Error / Twitter could not be reached. Please try again later."},
        {403, R"({"errors":[]})", "Error / Twitter could not be reached. Please try again later."},
    };
    openSupport();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        twitter.route("/1.1/friendships/create.json", {.status = c.status, .headers = {}, .body = c.body});
        ASSERT_TRUE(driver.press("Follow us on Twitter"));
        ASSERT_TRUE(alertShows(c.alert));
        // The last three rows expect the same text. Closing each alert here makes sure the next
        // row has to raise its own instead of matching the one left over.
        ASSERT_TRUE(driver.answerAlert("OK"));
    }
    const auto request = twitter.requests().back();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.body, "follow=true&screen_name=halvenworks");
    // "tok" is the token of the account the fixture put in the store, so the request was signed
    // for that account.
    EXPECT_NE(request.headers.value("Authorization").value_or("").find("oauth_token=\"tok\""), std::string::npos);
}

TEST_F(SupportTest, FollowWithoutAnAccountOrAccess) {
    openSupport();
    // Access is still granted here, so the alert is due to the empty account list alone. Below,
    // the account is put back before access is refused, which keeps the two causes apart.
    pf::AccountStore::shared().setAccounts(pf::AccountType::Twitter, {});
    ASSERT_TRUE(driver.press("Follow us on Twitter"));
    ASSERT_TRUE(alertShows("No account / Please make sure your device has at least one Twitter account setup in iOS."));
    ASSERT_TRUE(driver.answerAlert("OK"));
    pf::AccountStore::shared().setAccounts(pf::AccountType::Twitter, {{"user", "tok", "toksecret"}});
    pf::AccountStore::shared().setAccessGranted(false);
    ASSERT_TRUE(driver.press("Follow us on Twitter"));
    // Refused access raises no alert, so there is nothing to wait for; the round trip to the
    // computer gives a wrong alert or request time to show up.
    recordsOf({});
    EXPECT_EQ(frontAlert(), "");
    EXPECT_TRUE(twitter.requests().empty());
}

TEST_F(SupportTest, TweetAndPostGoThroughTheComposerWhenTheServiceIsThere) {
    auto& screen = openSupport();
    // The fixture has both services switched off. Tweeting then explains itself in an alert, while
    // for Facebook the test checks only that no composer opens.
    ASSERT_TRUE(driver.press("Tweet about us"));
    EXPECT_EQ(frontAlert(), std::string("Sorry / ") + SupportMainViewController::kNoTweetMessage);
    ASSERT_TRUE(driver.answerAlert("OK"));
    ASSERT_TRUE(driver.press("Post on Facebook"));
    EXPECT_FALSE(screen.presentedViewController());

    pf::ComposeViewController::setAvailable(pf::ComposeServiceType::Twitter, true);
    pf::ComposeViewController::setAvailable(pf::ComposeServiceType::Facebook, true);
    // The two rows hand over the web address differently: the tweet has it inside the text with no
    // separate link, the Facebook post passes it as a link next to an image.
    const struct {
        const char* row;
        std::string summary;
    } cases[] = {
        {"Tweet about us", std::string("service=twitter; text=") + SupportMainViewController::kTweetText +
                               "https://www.halvenworks.com/; urls=; images="},
        {"Post on Facebook", std::string("service=facebook; text=") + SupportMainViewController::kFacebookText +
                                 "; urls=https://www.halvenworks.com/; images=Icon.png"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(driver.press(c.row));
        advance(1);
        const auto composer = pf::ComposeViewController::current();
        ASSERT_TRUE(composer);
        EXPECT_EQ(composer->summary(), c.summary);
        // The composer has to be finished and gone before the next row is pressed, because both
        // rows present on the same screen.
        composer->finish(pf::ComposeResult::Done);
        advance(1);
        EXPECT_FALSE(screen.presentedViewController());
    }
}

// --- Pages ---------------------------------------------------------------------------------------

TEST_F(SupportTest, VideoOtherAppsAndReviewOpenTheMakersPages) {
    // One route answers both the video and the other-apps page; they differ only in the query, T=6
    // against T=8.
    maker.route("/applink.php", {.status = 200, .headers = {}, .body = "<title>Apps</title>"});
    auto& screen = openSupport();
    const auto nav = screen.navigationController();
    ASSERT_TRUE(driver.press("Demo Video"));
    advance(1);
    const auto video = std::dynamic_pointer_cast<VideoPlayerViewController>(nav->topViewController());
    ASSERT_TRUE(video);
    EXPECT_EQ(video->videoURL(), maker.url("/applink.php?F=0&T=6"));
    EXPECT_EQ(video->caption()->text(), "Corvane Demo");
    EXPECT_EQ(video->webView()->currentURL(), video->videoURL());
    // Back to the support list, so that the next row can be pressed and the next page is again the
    // top one.
    nav->popViewController(false);

    ASSERT_TRUE(driver.press("Other apps from us"));
    advance(1);
    const auto apps = std::dynamic_pointer_cast<OtherAppsViewController>(nav->topViewController());
    ASSERT_TRUE(apps);
    EXPECT_TRUE(pumpUntil([&] { return !makerRequests("T=8&F=0").empty(); }));
    EXPECT_EQ(apps->mainWebView()->currentURL(), maker.url("/applink.php?T=8&F=0"));
    nav->popViewController(false);

    ASSERT_TRUE(driver.press("Leave a review"));
    // Only the beginning is compared; what follows "CC=" is left open.
    EXPECT_EQ(pf::UrlOpener::shared().openedURLs().back().rfind(maker.url("/review.php?F=0&CC="), 0), 0u);
}

// The introduction page: its title, its links (only web links reach the computer and the
// device's browser), and closing on a failed load.
TEST_F(SupportTest, TabletPageSendsOnlyWebLinksToTheComputer) {
    // The title is padded with spaces and contains an entity, so it must be trimmed and decoded to
    // read "Pens & tablets".
    maker.route("/applink.php", {.status = 200, .headers = {}, .body = "<html><title> Pens &amp; tablets </title>"});
    launchConnected();
    // Counts how often the page asks to be closed, so the test can tell "not yet" from "once".
    struct Closer : TabletInfoDelegate {
        void infoDidClose() override { ++closed; }
        int closed = 0;
    };
    auto closer = std::make_shared<Closer>();
    auto page = TabletInfoViewController::create();
    page->setDelegate(closer);
    // Links travel to the computer through the hub's own handler, which is why the hub is launched
    // although the page is not presented on it.
    page->setProtocolHandler(hub().protocolHandler());
    // Called for its effect: asking for the view is what starts the load, so the delegate and the
    // handler are set before it.
    page->view();
    ASSERT_TRUE(pumpUntil([&] { return page->title() == "Pens & tablets"; }));
    EXPECT_EQ(makerRequests("T=12&F=0").size(), 1u);
    // Kept to show below that a clicked link, taken or refused, does not move the page itself.
    const std::string shown = page->infoWebView()->currentURL();

    const struct {
        const char* url;
        bool goesOn;
    } links[] = {
        {"https://www.halvenworks.com/pens", true}, {"HTTP://example.com/a?b=c", true},
        {"javascript:alert(1)", false},             {"file:///etc/passwd", false},
        {"mailto:someone@example.com", false},      {"http://x.com/\x1e" "CLICK", false},
        {"corvane://open", false},
    };
    for (const auto& link : links) {
        SCOPED_TRACE(link.url);
        const auto opened = pf::UrlOpener::shared().openedURLs().size();
        page->infoWebView()->clickLink(link.url);
        const auto sent = recordsOf({"OPENLINK"});
        // A link that goes on gives exactly one record with the address unchanged, as well as one
        // more address opened on the device. A refused link gives neither.
        const std::vector<Record> expected =
            link.goesOn ? std::vector<Record>{{"OPENLINK", link.url}} : std::vector<Record>{};
        EXPECT_EQ(sent, expected);
        EXPECT_EQ(pf::UrlOpener::shared().openedURLs().size(), opened + (link.goesOn ? 1 : 0));
        EXPECT_EQ(page->infoWebView()->currentURL(), shown);
    }
    EXPECT_EQ(closer->closed, 0);

    // The page is loaded again without a title, and the fallback "Welcome" has to replace the
    // title of the first load.
    maker.route("/applink.php", {.status = 200, .headers = {}, .body = "<p>no title</p>"});
    page->showNewsScreen();
    ASSERT_TRUE(pumpUntil([&] { return page->title() == "Welcome"; }));
    set(ServerLinks::kServiceURLKey, "http://127.0.0.1:9");
    // The service address now leads nowhere, so this load fails and the count goes from 0 to 1.
    page->showNewsScreen();
    EXPECT_TRUE(pumpUntil([&] { return closer->closed == 1; }));
}

TEST_F(SupportTest, NewsShowsThePageAndClosesWhenItCannot) {
    maker.route("/news/7", {.status = 200, .headers = {}, .body = "<title>Version 3</title>"});
    struct Host : NewsHost {
        void newsViewDidClose() override { ++closed; }
        int closed = 0;
    };
    const auto host = std::make_shared<Host>();
    // Builds a page on the shared host. The address and the HTML are set before view(), which
    // starts the load; callers keep the returned pointer so the page stays alive while its load is
    // pumped.
    const auto make = [&](std::string url, std::string html) {
        auto news = NewsViewController::create();
        news->setDelegate(host);
        news->setURL(std::move(url));
        news->setHTMLContent(std::move(html));
        news->view();
        return news;
    };
    auto page = make(maker.url("/news/7"), "");
    ASSERT_TRUE(pumpUntil([&] { return page->title() == "Version 3"; }));
    auto html = make("", "<h1>Hi</h1>");
    // HTML without a title falls back to "News".
    ASSERT_TRUE(pumpUntil([&] { return html->title() == "News"; }));
    // Content given as text has no address of its own and is loaded with the service address as
    // its base.
    EXPECT_EQ(html->webView()->currentURL(), maker.url(""));
    EXPECT_EQ(host->closed, 0);
    auto broken = make("http://127.0.0.1:9/news", "");
    // Three different causes end in the same delegate call, told apart by the running count: a
    // failed load makes it 1, a page with neither address nor HTML makes it 2, and Done makes it
    // 3.
    ASSERT_TRUE(pumpUntil([&] { return host->closed == 1; }));
    auto empty = make("", "");
    ASSERT_TRUE(pumpUntil([&] { return host->closed == 2; }));
    page->doneTapped();
    EXPECT_EQ(host->closed, 3);
}

// --- Battery gauge ---------------------------------------------------------------------------------

TEST_F(SupportTest, BatteryGaugeLightsFollowTheLevel) {
    // Lights go out from index 0, and index 4 is the last one left. The number lit is rounded up:
    // 0.65 of five is 3.25 and lights four, 0.5 gives 2.5 and lights three. At 0.05 and below the
    // last light stays on but turns red.
    const struct {
        float level;
        std::array<Light, 5> lights;
    } cases[] = {
        {1.0f, {Light::Green, Light::Green, Light::Green, Light::Green, Light::Green}},
        {0.65f, {Light::Off, Light::Green, Light::Green, Light::Green, Light::Green}},
        {0.5f, {Light::Off, Light::Off, Light::Green, Light::Green, Light::Green}},
        {0.1f, {Light::Off, Light::Off, Light::Off, Light::Off, Light::Green}},
        {0.05f, {Light::Off, Light::Off, Light::Off, Light::Off, Light::Red}},
        {0.0f, {Light::Off, Light::Off, Light::Off, Light::Off, Light::Red}},
    };
    EXPECT_EQ(BatteryBarViewController::lightsForLevel(-1.0), cases[0].lights);  // no level reported
    auto gauge = BatteryBarViewController::create();
    EXPECT_TRUE(pf::Device::current().isBatteryMonitoringEnabled());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        pf::Device::current().setBatteryLevel(c.level);
        EXPECT_TRUE(pumpUntil([&] { return gauge->lights() == c.lights; }));
    }
    EXPECT_EQ(gauge->view()->frame(), pf::Rect(0, 0, 8, 35));
    EXPECT_EQ(gauge->bars()[4]->frame(), pf::Rect(0, 20, 8, 3));
    gauge->setIsHorizontal(true);
    // Lying down, the gauge runs the other way: bar 4 sits at 0 and bar 0 at 24. That is four
    // steps of 6, a bar of 5 and a gap of 1, and 24 + 5 gives the width of 29.
    EXPECT_EQ(gauge->view()->frame(), pf::Rect(0, 0, 29, 5));
    EXPECT_EQ(gauge->bars()[4]->frame(), pf::Rect(0, 0, 5, 5));
    EXPECT_EQ(gauge->bars()[0]->frame(), pf::Rect(24, 0, 5, 5));
}

TEST_F(SupportTest, TheShippedHubShowsTheGaugeAndTheNews) {
    // The factories must exist in the shipped environment first; copying empty ones into the test
    // hub below would prove nothing.
    const auto surfaces = MainAppDelegate::defaultEnvironment().surfaces;
    ASSERT_TRUE(surfaces.batteryGauge);
    ASSERT_TRUE(surfaces.news);
    // Puts the real factories into the environment the hub is launched with, for the named
    // surfaces only. It has to be set before launchConnected().
    adjustSurfaces = [](HubSurfaceFactories& env, const HubSurfaceFactories& real) {
        env.batteryGauge = real.batteryGauge;
        env.news = real.news;
    };
    maker.route("/news/1", {.status = 200, .headers = {}, .body = "<title>Hello</title>"});
    launchConnected();
    // Either class counts as the gauge being there, so this does not pin down which view the hub
    // puts on show.
    EXPECT_TRUE(driver.findByClass("BatteryBarViewController") || driver.findByClass("ImageView"));
    hub().showNewsWindow(maker.url("/news/1"));
    advance(1);
    const auto news = std::dynamic_pointer_cast<NewsViewController>(hub().presentedViewController());
    ASSERT_TRUE(news);
    ASSERT_TRUE(pumpUntil([&] { return news->title() == "Hello"; }));
    ASSERT_TRUE(driver.press("Done"));
    advance(1);
    EXPECT_FALSE(hub().presentedViewController());
}

// News can come in while another full-screen page is up; it waits for that page to close,
// and the keyboard that was up before comes back after the news.
TEST_F(SupportTest, NewsThatArrivesUnderAnotherPageShowsWhenItCloses) {
    adjustSurfaces = [](HubSurfaceFactories& env, const HubSurfaceFactories& real) {
        env.news = real.news;
        env.preferences = real.preferences;
        env.fileBrowser = real.fileBrowser;
    };
    maker.route("/news/2", {.status = 200, .headers = {}, .body = "<title>Later</title>"});
    // One sequence for both pages: raise the keyboard, open the page, let news arrive, close the
    // page, read the news. A failed ASSERT leaves only this lambda, so the loop below still tears
    // the hub down and goes on to the next page.
    const auto run = [&](void (MainViewController::*open)(), const std::function<void(MainViewController&)>& close) {
        auto& h = launchConnected();
        h.setKeyboardControllerVisible(true);
        ASSERT_TRUE(h.isKeyboardControllerVisible());
        (h.*open)();
        advance(1);
        const auto page = h.presentedViewController();
        ASSERT_TRUE(page);
        h.showNewsWindow(maker.url("/news/2"));
        advance(1);
        // The news must neither replace the open page nor be dropped; it is looked for again once
        // the page has closed.
        EXPECT_EQ(h.presentedViewController(), page);

        close(h);
        advance(1);
        const auto news = std::dynamic_pointer_cast<NewsViewController>(h.presentedViewController());
        ASSERT_TRUE(news);
        ASSERT_TRUE(pumpUntil([&] { return news->title() == "Later"; }));
        ASSERT_TRUE(driver.press("Done"));
        advance(1);
        EXPECT_FALSE(h.presentedViewController());
        EXPECT_TRUE(h.isKeyboardControllerVisible());
    };
    const struct {
        const char* page;
        void (MainViewController::*open)();
        // The openers take no arguments and fit a member pointer. Closing differs from page to
        // page, and hidePrefView needs a flag, so that side is a function object.
        std::function<void(MainViewController&)> close;
    } cases[] = {
        {"settings", &MainViewController::showPrefView, [](MainViewController& h) { h.hidePrefView(false); }},
        {"file browser", &MainViewController::showFileBrowser, [](MainViewController& h) { h.closeFileBrowser(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        run(c.open, c.close);
        // Each row launches a hub of its own, so the keyboard and presentation state of one page
        // cannot carry over to the next.
        tearDownHub();
    }
}

// The number pad and the tablet are keyboard surfaces, not pages: news that arrives over one
// shows at once, and the surface comes back after it.
TEST_F(SupportTest, NewsOverTheNumberPadOrTabletShowsAtOnceAndTheSurfaceReturns) {
    adjustSurfaces = [](HubSurfaceFactories& env, const HubSurfaceFactories& real) { env.news = real.news; };
    maker.route("/news/3", {.status = 200, .headers = {}, .body = "<title>Now</title>"});
    for (const auto surface : {KeyboardSurface::NumberPad, KeyboardSurface::Tablet}) {
        // The surface is traced as its number.
        SCOPED_TRACE(static_cast<int>(surface));
        auto& h = launchConnected();
        h.keyboardChanged(surface);
        advance(1);
        // Makes sure the surface really was up before the news, since otherwise the check for its
        // return at the end would mean little.
        ASSERT_TRUE(h.isSurfaceVisible(surface));
        h.showNewsWindow(maker.url("/news/3"));
        advance(1);
        // No page is closed in between, unlike in the test before: the news has to be the
        // presented page right after it arrives.
        const auto news = std::dynamic_pointer_cast<NewsViewController>(h.presentedViewController());
        ASSERT_TRUE(news);
        ASSERT_TRUE(pumpUntil([&] { return news->title() == "Now"; }));
        ASSERT_TRUE(driver.press("Done"));
        advance(1);
        EXPECT_TRUE(h.isSurfaceVisible(surface));
        // Ends the hub that `h` refers to; the next pass gets a new reference from
        // launchConnected().
        tearDownHub();
    }
}

} // namespace
} // namespace trevlin::test
