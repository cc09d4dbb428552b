/*
 * Builds the gauge and refills it from the stylus manager, once after loading and again on each
 * connection or battery notification. loadView has to run before any update, since
 * updateBatteryView uses the view created there.
 */
#include "quill/QuillBatteryViewController.h"

#include "quill/QuillStylusManager.h"

namespace quill {

QuillBatteryViewController::~QuillBatteryViewController() {
    for (const auto token : observers_) pf::NotificationCenter::defaultCenter().removeObserver(token);
}

void QuillBatteryViewController::loadView() {
    auto root = std::make_shared<pf::View>(pf::Rect{{0, 0}, QuillBatteryView::kIntrinsicSize});
    batteryView_ = std::make_shared<QuillBatteryView>();
    root->addSubview(batteryView_);
    setView(root);
}

void QuillBatteryViewController::viewDidLoad() {
    QuillViewController::viewDidLoad();
    updateBatteryView();
    // The blocks hold the controller weakly, because a strong reference would keep it alive and
    // the destructor that unregisters them would not run.
    std::weak_ptr<QuillBatteryViewController> weak = sharedAs<QuillBatteryViewController>();
    auto& center = pf::NotificationCenter::defaultCenter();
    for (const char* name : {kQuillDidChangeConnectionStatusNotification, kQuillDidChangeBatteryLevelNotification}) {
        observers_.push_back(center.addObserver(name, nullptr, [weak](const pf::Notification&) {
            if (const auto self = weak.lock()) self->updateBatteryView();
        }));
    }
}

void QuillBatteryViewController::updateBatteryView() {
    const auto manager = stylusManager();
    batteryView_->setBatteryLevel(manager->batteryLevel());
    batteryView_->setStylusConnected(manager->connectionStatus() == QuillConnectionStatusConnected);
    // The gauge's setters only store their values, so the redraw must be requested here.
    batteryView_->setNeedsDisplay();
}

}  // namespace quill
