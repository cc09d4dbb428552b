/*
 * Builds a web view with the screen's view, then sends it to one page under the service address
 * once that view has loaded.
 */
#include "Classes/shell/OtherAppsViewController.h"

#include "Classes/shell/ServerLinks.h"

namespace trevlin {

std::shared_ptr<OtherAppsViewController> OtherAppsViewController::create() {
    return std::shared_ptr<OtherAppsViewController>(new OtherAppsViewController());
}

OtherAppsViewController::~OtherAppsViewController() {
    // The web view is null when the screen's view was never loaded.
    if (mainWebView_) mainWebView_->stopLoading();
}

void OtherAppsViewController::loadView() {
    ViewController::loadView();
    mainWebView_ = std::make_shared<pf::WebView>(view()->bounds());
    view()->addSubview(mainWebView_);
}

void OtherAppsViewController::viewDidLoad() {
    setTitle(kTitle);
    const auto bounds = view()->bounds();
    // A view 480 high gives a page 431 high, 480 less 49.
    mainWebView_->setFrame(pf::Rect(0, 0, bounds.width(), bounds.height() - kTabBarHeight));
    pf::HttpRequest request(ServerLinks::serviceURL() + kPagePath, kTimeout);
    request.cachePolicy = pf::HttpRequest::CachePolicy::ReloadRevalidatingCacheData;
    mainWebView_->loadRequest(std::move(request));
}

} // namespace trevlin
