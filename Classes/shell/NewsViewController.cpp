/*
 * Shows one web page or a piece of HTML under a bar with a Done button, and asks its delegate to
 * take the screen away. The address or HTML must be set first, since viewDidLoad reads them once
 * and starts the load with what it finds. The web view then reports back: a finished load gives
 * the bar its title, a failed one ends the screen. Done, failure and the empty case all meet in
 * closeView, which only notifies the delegate and dismisses nothing itself.
 */
#include "Classes/shell/NewsViewController.h"

#include "Classes/shell/ServerLinks.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/NavigationBar.h"

namespace trevlin {

std::shared_ptr<NewsViewController> NewsViewController::create() {
    return std::shared_ptr<NewsViewController>(new NewsViewController());
}

NewsViewController::~NewsViewController() {
    // Null when loadView never ran.
    if (webView_) webView_->stopLoading();
}

void NewsViewController::loadView() {
    ViewController::loadView();
    const auto bounds = view()->bounds();
    navigationBar_ = std::make_shared<pf::NavigationBar>(pf::Rect(0, 0, bounds.width(), pf::NavigationBar::kHeight));
    item_ = std::make_unique<pf::NavigationItem>();
    // Weak, because the controller owns the item that holds this action; a strong capture would
    // keep the controller alive through its own button.
    item_->setRightBarButtonItem(std::make_shared<pf::BarButtonItem>(
        pf::BarButtonSystemItem::Done, [weak = std::weak_ptr(sharedAs<NewsViewController>())](pf::BarButtonItem&) {
            if (auto alive = weak.lock()) alive->doneTapped();
        }));
    navigationBar_->showItem(*item_, {}, {});
    view()->addSubview(navigationBar_);
    webView_ = std::make_shared<pf::WebView>(
        pf::Rect(0, pf::NavigationBar::kHeight, bounds.width(), bounds.height() - pf::NavigationBar::kHeight));
    webView_->setDelegate(sharedAs<NewsViewController>());
    view()->addSubview(webView_);
}

void NewsViewController::viewDidLoad() {
    // An address wins when HTML is set as well.
    if (!url_.empty()) {
        pf::HttpRequest request(url_, kTimeout);
        request.cachePolicy = pf::HttpRequest::CachePolicy::ReloadRevalidatingCacheData;
        webView_->loadRequest(std::move(request));
    } else if (!websiteHTML_.empty()) {
        webView_->loadHTMLString(websiteHTML_, ServerLinks::serviceURL());
    } else {
        // Closing here would dismiss the screen while it is being presented: once that is done.
        pf::DispatchQueue::main()->async([weak = std::weak_ptr(sharedAs<NewsViewController>())] {
            if (auto alive = weak.lock()) alive->closeView();
        });
    }
}

std::string NewsViewController::title() const { return item_ ? item_->title() : std::string(); }

void NewsViewController::doneTapped() { closeView(); }

void NewsViewController::closeView() {
    if (auto d = delegate_.lock()) d->newsViewDidClose();
}

void NewsViewController::webViewDidFinishLoad(pf::WebView& view) {
    const auto title = view.stringByEvaluatingJavaScriptFromString(pf::WebView::kTitleScript);
    // A script that gives no result leaves the default title; an empty title from the page is
    // shown as it is.
    item_->setTitle(title ? *title : kDefaultTitle);
    navigationBar_->showItem(*item_, {}, {});
}

void NewsViewController::webViewDidFailLoadWithError(pf::WebView&, const pf::Error&) { closeView(); }

} // namespace trevlin
