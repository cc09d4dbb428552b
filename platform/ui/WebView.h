#pragma once
// A web view without a browser engine. It fetches what it is asked to load over HTTP(S)
// (pf::HttpClient::shared(), capped at kMaxPageBytes), reports the load to its delegate, and
// knows one thing of the page: its title, from the <title> element, which is what a
// "document.title" script evaluates to. A status outside 200-299 is a page like any other
// (browsers show error pages); only a failed transfer fails the load.
//
// A tap on a link is the user's and comes from a test or script (clickLink()): the delegate
// may refuse it (webViewShouldStartLoad... with LinkClicked), else it loads. Every request
// asked of the view, refused or not, is recorded in order (requests()).
//
// The delegate is weak. A new load cancels the one under way. Main thread only: load events
// arrive on the main queue.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/http/HttpRequest.h"
#include "platform/ui/View.h"
#include "platform/values/Error.h"

namespace pf {

class HttpTask;
class WebView;

enum class WebViewNavigationType { LinkClicked, FormSubmitted, BackForward, Reload, FormResubmitted, Other };

class WebViewDelegate {
public:
    virtual ~WebViewDelegate() = default;
    virtual bool webViewShouldStartLoadWithRequest(WebView&, const HttpRequest&, WebViewNavigationType) {
        return true;
    }
    virtual void webViewDidStartLoad(WebView&) {}
    virtual void webViewDidFinishLoad(WebView&) {}
    virtual void webViewDidFailLoadWithError(WebView&, const Error&) {}
};

class WebView final : public View {
public:
    static constexpr std::size_t kMaxPageBytes = 4 * 1024 * 1024;
    static constexpr const char* kTitleScript = "document.title";

    explicit WebView(Rect frame = {});
    ~WebView() override;

    std::shared_ptr<WebViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<WebViewDelegate> delegate) { delegate_ = std::move(delegate); }

    void loadRequest(HttpRequest request);
    // Shows `html` as the page at `baseURL`; nothing is fetched.
    void loadHTMLString(const std::string& html, const std::string& baseURL);
    // The user taps a link to `url` on the page.
    void clickLink(const std::string& url);
    void stopLoading();

    // The title for kTitleScript once a page with a title has loaded; nothing otherwise
    // (other scripts are not run).
    std::optional<std::string> stringByEvaluatingJavaScriptFromString(const std::string& script) const;
    bool isLoading() const { return task_ != nullptr; }
    // The page shown (or loading); empty before the first load.
    const std::string& currentURL() const { return currentURL_; }
    const std::vector<HttpRequest>& requests() const { return requests_; }

    // <title> of an HTML text, whitespace trimmed and the common entities decoded; nothing
    // when it has none or it is empty.
    static std::optional<std::string> titleOfHTML(const std::string& html);

    std::string inspectionText() const override { return currentURL_; }

private:
    void navigate(HttpRequest request, WebViewNavigationType type);
    void finish(std::optional<std::string> title);
    void fail(const Error& error);

    std::weak_ptr<WebViewDelegate> delegate_;
    std::vector<HttpRequest> requests_;
    std::string currentURL_;
    std::optional<std::string> title_;
    std::shared_ptr<HttpTask> task_;
    std::shared_ptr<int> generation_ = std::make_shared<int>(0);
};

} // namespace pf
