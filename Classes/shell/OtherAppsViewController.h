#pragma once
// The maker's page of its other apps, in a web view that leaves the tab bar's height free
// at the bottom. Links behave as the web view's own. Portrait only. Main thread only.

#include <memory>

#include "platform/ui/ViewController.h"
#include "platform/ui/WebView.h"

namespace trevlin {

class OtherAppsViewController final : public pf::ViewController {
public:
    static constexpr const char* kPagePath = "/applink.php?T=8&F=0";
    static constexpr double kTimeout = 10.0;
    static constexpr double kTabBarHeight = 49;
    static constexpr const char* kTitle = "Other apps from us";

    static std::shared_ptr<OtherAppsViewController> create();
    ~OtherAppsViewController() override;

    const std::shared_ptr<pf::WebView>& mainWebView() const { return mainWebView_; }

    void loadView() override;
    void viewDidLoad() override;
    unsigned supportedInterfaceOrientations() override { return pf::InterfaceOrientationMaskPortrait; }
    bool shouldAutorotateToInterfaceOrientation(pf::InterfaceOrientation orientation) override {
        return orientation == pf::InterfaceOrientation::Portrait;
    }

private:
    OtherAppsViewController() = default;

    std::shared_ptr<pf::WebView> mainWebView_;
};

} // namespace trevlin
