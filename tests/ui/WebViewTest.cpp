// The web view and the composers standing in for the system's: what they load, record and
// report.
#include "platform/ui/ComposeViewController.h"
#include "platform/ui/MailComposeViewController.h"
#include "platform/ui/WebView.h"
#include "tests/support/HttpTestServer.h"
#include "tests/support/RunUntil.h"
#include "tests/ui/UiFixture.h"

namespace pf::test {
namespace {

// Pins how the title is read: the tag matches in any letter case and with attributes, entities are
// decoded, and the white space around the text is dropped. A blank or unclosed title gives no
// value rather than an empty string.
TEST(WebViewTitle, ReadsTheTitleElement) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"<html><head><title>Hello</title></head></html>", "Hello"},
        {"<TITLE lang=en>\n  Pens &amp; &lt;tablets&gt; </TITLE>", "Pens & <tablets>"},
        {"<title>   </title>", std::nullopt},
        {"<title>never closed", std::nullopt},
        {"<p>no title</p>", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [html, title] : cases) EXPECT_EQ(WebView::titleOfHTML(html), title) << html;
}

// Turns each callback into a string, so a test can check both the order and the content with one
// vector comparison. Requests asked about go to a separate list and don't add to the count that
// settled() waits on.
class Recorder final : public WebViewDelegate {
public:
    bool webViewShouldStartLoadWithRequest(WebView&, const HttpRequest& request, WebViewNavigationType type) override {
        // Noted before the answer is worked out, so a refused link still shows up in the list.
        asked.push_back(request.url);
        return !(refuseLinks && type == WebViewNavigationType::LinkClicked);
    }
    void webViewDidStartLoad(WebView&) override { events.push_back("start"); }
    void webViewDidFinishLoad(WebView& view) override {
        // The title is read from the view at the moment it reports the finish, which shows which
        // page was in place by then; "-" stands for no title.
        events.push_back("finish " + view.stringByEvaluatingJavaScriptFromString(WebView::kTitleScript).value_or("-"));
    }
    void webViewDidFailLoadWithError(WebView&, const Error&) override { events.push_back("fail"); }

    bool refuseLinks = false;
    std::vector<std::string> asked;
    std::vector<std::string> events;
};

class WebViewTest : public UiTest {
protected:
    WebViewTest() {
        server.route("/page", {.status = 200, .headers = {}, .body = "<title>Page</title>"});
        server.route("/other", {.status = 200, .headers = {}, .body = "<title>Other</title>"});
        view->setDelegate(recorder);
        window->addSubview(view);
    }
    // The count is the total since the fixture was built, not since the last wait. A load that
    // goes ahead adds two events, a start and then a finish or fail, so successive waits pass 2,
    // 4, 6. The match is exact: events are never removed, so a count that overshoots can't match
    // again.
    bool settled(std::size_t events) { return pumpUntil([&] { return recorder->events.size() == events; }); }

    HttpTestServer server;
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::shared_ptr<WebView> view = std::make_shared<WebView>(Rect(0, 0, 320, 400));
};

TEST_F(WebViewTest, LoadsPagesAndReportsFailures) {
    view->loadRequest(HttpRequest(server.url("/page")));
    ASSERT_TRUE(settled(2));
    // A missing page is still a page; a server that is not there is a failure.
    view->loadRequest(HttpRequest(server.url("/missing")));
    ASSERT_TRUE(settled(4));
    view->loadRequest(HttpRequest("http://127.0.0.1:9/page"));
    ASSERT_TRUE(settled(6));
    // The second argument becomes the current URL, though nothing is fetched from it.
    view->loadHTMLString("<title>Local</title>", "https://example.com/");
    ASSERT_TRUE(settled(8));
    EXPECT_EQ(recorder->events,
              (std::vector<std::string>{"start", "finish Page", "start", "finish -", "start", "fail", "start",
                                        "finish Local"}));
    EXPECT_EQ(view->currentURL(), "https://example.com/");
    // Four loads but three requests: the HTML string isn't recorded as one.
    EXPECT_EQ(view->requests().size(), 3u);
    EXPECT_FALSE(view->stringByEvaluatingJavaScriptFromString("alert(1)"));
}

TEST_F(WebViewTest, LinksAskTheDelegateAndAreRecordedEvenWhenRefused) {
    view->loadRequest(HttpRequest(server.url("/page")));
    ASSERT_TRUE(settled(2));
    recorder->refuseLinks = true;
    view->clickLink(server.url("/other"));
    // Checked without pumping: a refused click has to leave the old page in place and nothing
    // loading by the time it returns. It adds no events either, so the next wait is for 4.
    EXPECT_EQ(view->currentURL(), server.url("/page"));
    EXPECT_FALSE(view->isLoading());
    recorder->refuseLinks = false;
    view->clickLink(server.url("/other"));
    ASSERT_TRUE(settled(4));
    EXPECT_EQ(recorder->events.back(), "finish Other");
    // The first entry comes from loadRequest, so the delegate is asked about direct loads as well
    // as clicks.
    EXPECT_EQ(recorder->asked, (std::vector<std::string>{server.url("/page"), server.url("/other"), server.url("/other")}));
    EXPECT_EQ(view->requests().size(), 3u);
}

class MailRecorder final : public MailComposeViewControllerDelegate {
public:
    void mailComposeControllerDidFinishWithResult(MailComposeViewController&, MailComposeResult result,
                                                  const std::optional<Error>&) override {
        results.push_back(result);
    }
    std::vector<MailComposeResult> results;
};

TEST_F(WebViewTest, ComposersHoldWhatWasAskedAndAnswerOnce) {
    auto presenter = std::make_shared<ViewController>();
    window->setRootViewController(presenter);
    auto mail = std::make_shared<MailComposeViewController>();
    auto delegate = std::make_shared<MailRecorder>();
    mail->setMailComposeDelegate(delegate);
    mail->setToRecipients({"a@example.com", "b@example.com"});
    mail->setSubject("Hi there");
    mail->setMessageBody("Body", false);
    mail->addAttachmentData(dataFromString("x"), "text/plain", "note.txt");
    EXPECT_EQ(mail->summary(), "to=a@example.com,b@example.com; subject=Hi there; body=Body; attachments=note.txt");
    presenter->presentViewController(mail, false);
    EXPECT_EQ(MailComposeViewController::current(), mail);
    mail->finish(MailComposeResult::Sent);
    // A different result from the first, so the check below shows that the first one stands and
    // the second isn't reported.
    mail->finish(MailComposeResult::Cancelled);
    EXPECT_EQ(delegate->results, std::vector<MailComposeResult>{MailComposeResult::Sent});
    presenter->dismissViewController(false);
    EXPECT_FALSE(MailComposeViewController::current());

    auto post = std::make_shared<ComposeViewController>(ComposeServiceType::Facebook);
    int done = 0;
    // Adds 1 for each Done reported, so a repeated answer would leave 2 here.
    post->setCompletionHandler([&](ComposeResult result) { done += result == ComposeResult::Done; });
    post->setInitialText("Look");
    post->addURL("https://example.com/");
    presenter->presentViewController(post, false);
    EXPECT_EQ(ComposeViewController::current(), post);
    post->finish(ComposeResult::Done);
    post->finish(ComposeResult::Done);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(post->summary(), "service=facebook; text=Look; urls=https://example.com/; images=");
}

} // namespace
} // namespace pf::test
