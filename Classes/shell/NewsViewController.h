#pragma once
// The news screen the hub shows once for a news item: the item's page (or, given instead,
// a text of HTML with the maker's site as its base) in a web view under a navigation bar
// titled by the page (else "News"). Done, a failed load, or nothing to show closes it
// through the delegate (NewsHost), who dismisses it. Also the hub's news surface.
//
// The delegate is not owned. Main thread only.

#include <memory>
#include <string>

#include "Classes/roles/ModalSurface.h"
#include "Classes/roles/ModalSurfaceHosts.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/WebView.h"

namespace pf {
class NavigationBar;
class NavigationItem;
}

namespace trevlin {

class NewsViewController final : public pf::ViewController, public pf::WebViewDelegate, public ModalSurface {
public:
    static constexpr double kTimeout = 10.0;
    static constexpr const char* kDefaultTitle = "News";

    static std::shared_ptr<NewsViewController> create();
    ~NewsViewController() override;

    void setDelegate(std::weak_ptr<NewsHost> delegate) { delegate_ = std::move(delegate); }
    void setURL(std::string url) { url_ = std::move(url); }
    void setHTMLContent(std::string html) { websiteHTML_ = std::move(html); }
    void doneTapped();
    void closeView();

    const std::shared_ptr<pf::WebView>& webView() const { return webView_; }
    std::string title() const;

    std::shared_ptr<pf::ViewController> viewController() override { return sharedAs<pf::ViewController>(); }

    void loadView() override;
    void viewDidLoad() override;
    void webViewDidFinishLoad(pf::WebView& view) override;
    void webViewDidFailLoadWithError(pf::WebView&, const pf::Error&) override;

private:
    NewsViewController() = default;

    std::weak_ptr<NewsHost> delegate_;
    std::string url_;
    std::string websiteHTML_;
    std::shared_ptr<pf::WebView> webView_;
    std::shared_ptr<pf::NavigationBar> navigationBar_;
    std::unique_ptr<pf::NavigationItem> item_;
};

} // namespace trevlin
