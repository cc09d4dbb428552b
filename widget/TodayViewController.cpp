/*
 * Hosts the widget's panel inside the view that the notification centre shows. The first
 * appearance builds the panel from the width at that moment, and later ones reuse it with the same
 * layout. Appearance events are passed on to the panel by hand, and its height requests come back
 * through the delegate methods.
 */
#include "widget/TodayViewController.h"

namespace trevlin::widget {

TodayViewController::TodayViewController(ExtensionContext& context, WidgetCommandClient::Environment environment)
    : context_(context), environment_(std::move(environment)) {}

const char* TodayViewController::layoutForWidth(double width) {
    // Only a width of exactly 375 gets the zoomed layout: 320 gives narrow, 375 wide zoomed, 414
    // wide.
    if (width == kWideWidth) return WidgetViewController::kWideZoomedLayout;
    if (width > kWideWidth) return WidgetViewController::kWideLayout;
    return WidgetViewController::kNarrowLayout;
}

void TodayViewController::viewDidAppear(bool animated) {
    if (!widgetViewController_) {
        const auto frame = view()->frame();
        // True for both wide layouts, 375 included.
        isWide_ = frame.size.width >= kWideWidth;
        widgetViewController_ =
            std::make_shared<WidgetViewController>(layoutForWidth(frame.size.width), frame.size.width, environment_);
        widgetViewController_->setDelegate(this);
        const auto panel = widgetViewController_->view();
        panel->setFrame({0, 0, frame.size.width, frame.size.height});
        view()->addSubview(panel);
    }
    widgetViewController_->viewDidAppear(animated);
    pf::ViewController::viewDidAppear(animated);
}

void TodayViewController::viewWillDisappear(bool animated) {
    // The panel is null if the widget goes away before it ever appeared.
    if (widgetViewController_) widgetViewController_->setViewLoaded(false);
    pf::ViewController::viewWillDisappear(animated);
}

void TodayViewController::setPreferredContentHeight(double height) {
    setPreferredContentSize({view()->frame().size.width, height});
    // The notification centre gives the widget the height it asks for.
    auto frame = view()->frame();
    // Only the height changes; position and width stay as they were.
    frame.size.height = height;
    view()->setFrame(frame);
}

} // namespace trevlin::widget
