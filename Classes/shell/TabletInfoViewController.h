#pragma once
// The tablet introduction page: a page of the maker's web service in a web view under a
// navigation bar whose title is the page's own (else "Welcome"). A link tapped on the page
// is not followed there: an http or https link is sent to the computer to open
// ("OPENLINK") and opened on the device too; other links go nowhere. A failed load or
// the close button closes the page through its delegate.
//
// The delegate (who removes and releases the page) and the protocol handler are not owned.
// Main thread only.

#include <memory>
#include <string>

#include "platform/ui/ViewController.h"
#include "platform/ui/WebView.h"

namespace pf {
class NavigationBar;
class NavigationItem;
}

namespace trevlin {

class CorvaneProtocolHandler;

class TabletInfoDelegate {
public:
    virtual ~TabletInfoDelegate() = default;
    virtual void infoDidClose() {}
};

class TabletInfoViewController final : public pf::ViewController, public pf::WebViewDelegate {
public:
    static constexpr const char* kPagePath = "/applink.php?T=12&F=0";
    static constexpr double kTimeout = 10.0;
    static constexpr const char* kDefaultTitle = "Welcome";
    static constexpr const char* kCloseButtonLabel = "Close";

    static std::shared_ptr<TabletInfoViewController> create();
    ~TabletInfoViewController() override;

    void setDelegate(std::weak_ptr<TabletInfoDelegate> delegate) { delegate_ = std::move(delegate); }
    void setProtocolHandler(std::weak_ptr<CorvaneProtocolHandler> handler) { handler_ = std::move(handler); }

    void showNewsScreen();
    void closeButtonClicked();
    void closeView();

    const std::shared_ptr<pf::WebView>& infoWebView() const { return infoWebView_; }
    // The navigation bar's title.
    std::string title() const;

    void loadView() override;
    void viewDidLoad() override;

    bool webViewShouldStartLoadWithRequest(pf::WebView&, const pf::HttpRequest& request,
                                           pf::WebViewNavigationType type) override;
    void webViewDidFinishLoad(pf::WebView& view) override;
    void webViewDidFailLoadWithError(pf::WebView&, const pf::Error&) override;

private:
    TabletInfoViewController() = default;

    std::weak_ptr<TabletInfoDelegate> delegate_;
    std::weak_ptr<CorvaneProtocolHandler> handler_;
    std::shared_ptr<pf::NavigationBar> navigationBar_;
    std::unique_ptr<pf::NavigationItem> item_;
    std::shared_ptr<pf::WebView> infoWebView_;
};

} // namespace trevlin
