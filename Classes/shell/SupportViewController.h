#pragma once
// The support tab of the settings screen: a navigation stack whose first screen is the
// support menu (SupportMainViewController); the menu pushes the video and other-apps pages.
// Its Done button tells the holder (PreferencesTabDelegate). Owns the stack; the delegate is
// not owned. Main thread only.

#include <memory>

#include "Classes/shell/PreferencesTab.h"
#include "Classes/shell/SupportMainViewController.h"
#include "platform/ui/NavigationController.h"

namespace trevlin {

class SupportViewController final : public pf::ViewController, public PreferencesTab {
public:
    static std::shared_ptr<SupportViewController> create();

    void setDelegate(std::weak_ptr<PreferencesTabDelegate> delegate) override;
    void buttonDone();

    const std::shared_ptr<pf::NavigationController>& navigation() const { return navigationController_; }
    const std::shared_ptr<SupportMainViewController>& mainScreen() const { return main_; }

    void loadView() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;

private:
    SupportViewController() = default;

    std::weak_ptr<PreferencesTabDelegate> delegate_;
    std::shared_ptr<SupportMainViewController> main_;
    std::shared_ptr<pf::NavigationController> navigationController_;
};

} // namespace trevlin
