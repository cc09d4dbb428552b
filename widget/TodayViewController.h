#pragma once
// The widget's principal controller, made by the notification centre: on its first
// appearance it builds the panel in the layout its width calls for, relays the panel's
// height requests, and opens the app through "corvane://" when the panel asks. The
// extension context is not owned and outlives it. Main thread only.

#include <memory>

#include "platform/ui/ViewController.h"
#include "widget/ExtensionContext.h"
#include "widget/WidgetViewController.h"

namespace trevlin::widget {

class TodayViewController final : public pf::ViewController, public WidgetViewControllerDelegate {
public:
    static constexpr const char* kAppURL = "corvane://";
    static constexpr double kWideWidth = 375.0;

    TodayViewController(ExtensionContext& context, WidgetCommandClient::Environment environment);

    // The interface file for a widget of that width.
    static const char* layoutForWidth(double width);

    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    // WidgetViewControllerDelegate
    void setPreferredContentHeight(double height) override;
    void switchToApp() override { context_.openURL(kAppURL); }

    bool isWide() const { return isWide_; }
    std::shared_ptr<WidgetViewController> widgetViewController() const { return widgetViewController_; }

private:
    ExtensionContext& context_;
    WidgetCommandClient::Environment environment_;
    std::shared_ptr<WidgetViewController> widgetViewController_;
    bool isWide_ = false;
};

} // namespace trevlin::widget
