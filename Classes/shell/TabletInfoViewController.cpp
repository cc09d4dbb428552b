/*
 * Shows a web page under a navigation bar and steers what happens to its links. loadView builds
 * the bar and the web view, viewDidLoad starts the request, and from then on the web view's
 * callbacks drive the page: they set the title, intercept tapped links or close on failure.
 * Closing only notifies the delegate, which does the removal.
 */
#include "Classes/shell/TabletInfoViewController.h"

#include "Classes/connection/CorvaneProtocolHandler.h"
#include "Classes/shell/ServerLinks.h"
#include "platform/device/UrlOpener.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/NavigationBar.h"

namespace trevlin {

namespace {

// Only web pages travel to the computer and the device's browser: a page from the network
// must not make either open any other kind of address, nor slip separators into a record.
bool isWebLink(const std::string& url) {
    // Bytes are read as unsigned on purpose: as a signed char, 0xC3 would be negative, fall below
    // 0x20 and get a link with UTF-8 text refused here.
    for (const unsigned char c : url) {
        if (c <= 0x20 || c == 0x7F) return false;
    }
    return ServerLinks::isFetchableImageURL(url);
}

} // namespace

std::shared_ptr<TabletInfoViewController> TabletInfoViewController::create() {
    return std::shared_ptr<TabletInfoViewController>(new TabletInfoViewController());
}

TabletInfoViewController::~TabletInfoViewController() {
    // The web view is null when the page is released before its view was loaded.
    if (infoWebView_) infoWebView_->stopLoading();
}

void TabletInfoViewController::loadView() {
    ViewController::loadView();
    const auto bounds = view()->bounds();
    navigationBar_ = std::make_shared<pf::NavigationBar>(pf::Rect(0, 0, bounds.width(), pf::NavigationBar::kHeight));
    item_ = std::make_unique<pf::NavigationItem>();
    // The button is held by item_, which this object owns, so a strong capture would form a cycle
    // and the page would never be released.
    item_->setRightBarButtonItem(std::make_shared<pf::BarButtonItem>(
        kCloseButtonLabel, pf::BarButtonItemStyle::Done,
        [weak = std::weak_ptr(sharedAs<TabletInfoViewController>())](pf::BarButtonItem&) {
            if (auto alive = weak.lock()) alive->closeButtonClicked();
        }));
    navigationBar_->showItem(*item_, {}, {});
    view()->addSubview(navigationBar_);
    infoWebView_ = std::make_shared<pf::WebView>(
        pf::Rect(0, pf::NavigationBar::kHeight, bounds.width(), bounds.height() - pf::NavigationBar::kHeight));
    infoWebView_->setDelegate(sharedAs<TabletInfoViewController>());
    view()->addSubview(infoWebView_);
}

void TabletInfoViewController::viewDidLoad() { showNewsScreen(); }

void TabletInfoViewController::showNewsScreen() {
    pf::HttpRequest request(ServerLinks::serviceURL() + kPagePath, kTimeout);
    request.cachePolicy = pf::HttpRequest::CachePolicy::ReloadRevalidatingCacheData;
    // Called for its effect: infoWebView_ is made in loadView and is null until then, so the view
    // must be loaded before the request is handed over.
    view();
    infoWebView_->loadRequest(std::move(request));
}

std::string TabletInfoViewController::title() const { return item_ ? item_->title() : std::string(); }

void TabletInfoViewController::closeButtonClicked() { closeView(); }

void TabletInfoViewController::closeView() {
    // With no live delegate this does nothing and the page stays up.
    if (auto d = delegate_.lock()) d->infoDidClose();
}

bool TabletInfoViewController::webViewShouldStartLoadWithRequest(pf::WebView&, const pf::HttpRequest& request,
                                                                 pf::WebViewNavigationType type) {
    // Loads that no tap caused must pass, among them the request from showNewsScreen; refusing
    // them would leave the page blank.
    if (type != pf::WebViewNavigationType::LinkClicked) return true;
    if (isWebLink(request.url)) {
        // The computer's copy is optional: without a live handler the link still opens on the
        // device.
        if (auto handler = handler_.lock()) handler->openLink(request.url);
        pf::UrlOpener::shared().openURL(request.url);
    }
    return false;
}

void TabletInfoViewController::webViewDidFinishLoad(pf::WebView& view) {
    const auto title = view.stringByEvaluatingJavaScriptFromString(pf::WebView::kTitleScript);
    item_->setTitle(title ? *title : kDefaultTitle);
    // The bar first got the item while it had no title, so it is shown again with the new one.
    navigationBar_->showItem(*item_, {}, {});
}

void TabletInfoViewController::webViewDidFailLoadWithError(pf::WebView&, const pf::Error&) { closeView(); }

} // namespace trevlin
