/*
 * Builds a 44 by 44 image view and keeps its icon and opacity pulse in step with the connection
 * status. loadView makes the view and its tap recogniser; viewDidLoad, which needs that view,
 * applies the present status and then listens for changes. A tap performs a segue, and
 * prepareForSegue fills the navigation controller it leads to with a new settings screen.
 */
#include "quill/QuillConnectionStatusViewController.h"

#include "platform/device/Device.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TapGestureRecognizer.h"
#include "quill/QuillSettingsStoryboard.h"
#include "quill/QuillStylusManager.h"

namespace quill {

// This can run because the observer holds only a weak pointer to the controller.
QuillConnectionStatusViewController::~QuillConnectionStatusViewController() {
    for (const auto token : observers_) pf::NotificationCenter::defaultCenter().removeObserver(token);
}

void QuillConnectionStatusViewController::loadView() {
    auto root = std::make_shared<pf::View>(pf::Rect{{0, 0}, {44, 44}});
    connectionImageView_ = std::make_shared<pf::ImageView>(pf::Rect{{0, 0}, {44, 44}});
    connectionImageView_->setUserInteractionEnabled(true);
    auto tap = std::make_shared<pf::TapGestureRecognizer>();
    // The controller owns the view, the view its recogniser and the recogniser this action, so a
    // strong pointer in the action would close a cycle and leak them all.
    std::weak_ptr<QuillConnectionStatusViewController> weak = sharedAs<QuillConnectionStatusViewController>();
    tap->addAction([weak](pf::GestureRecognizer&) {
        if (const auto self = weak.lock()) self->connectionImageViewTapped();
    });
    connectionImageView_->addGestureRecognizer(tap);
    root->addSubview(connectionImageView_);
    setView(root);
}

void QuillConnectionStatusViewController::viewDidLoad() {
    QuillViewController::viewDidLoad();
    connectionImageView_->setClipsToBounds(false);
    view()->setClipsToBounds(false);
    imageLayer_.setModelValue("opacity", 1);
    // Applied by hand because the observer below hears only changes that come after it is added.
    updateViewWithConnectionStatus(stylusManager()->connectionStatus());
    std::weak_ptr<QuillConnectionStatusViewController> weak = sharedAs<QuillConnectionStatusViewController>();
    observers_.push_back(pf::NotificationCenter::defaultCenter().addObserver(
        kQuillDidChangeConnectionStatusNotification, nullptr, [weak](const pf::Notification& note) {
            if (const auto self = weak.lock())
                self->updateViewWithConnectionStatus(static_cast<std::uint32_t>(note.userInfo["status"].integerValue()));
        }));
}

void QuillConnectionStatusViewController::updateViewWithConnectionStatus(std::uint32_t status) {
    const bool connected = status == QuillConnectionStatusConnected;
    connectionImageView_->setImage(
        QuillSettingsStoryboard::imageInQuillTouchSDKNamed(connected ? "connectionIcon" : "connectionIconDisconnected"));
    // The pulse does not depend on the icon: while scanning or pairing, the disconnected icon is
    // the one that pulses.
    if (status == QuillConnectionStatusScanning || status == QuillConnectionStatusPairing) {
        startPulsing();
    } else {
        stopPulsing();
    }
}

void QuillConnectionStatusViewController::startPulsing() {
    // Going from scanning to pairing calls this again; the running pulse is kept so that it does
    // not jump back to its start.
    if (imageLayer_.animationForKey(kQuillPulseAnimationKey)) return;
    pf::LayerAnimation pulse;
    pulse.keyPath = "opacity";
    pulse.toValue = 0.3;
    // One second down to 0.3 and, with autoreverses, one second back: a full pulse takes two
    // seconds.
    pulse.duration = 1.0;
    pulse.autoreverses = true;
    pulse.repeatCount = pf::LayerAnimation::kForever;
    imageLayer_.addAnimation(std::move(pulse), kQuillPulseAnimationKey);
}

void QuillConnectionStatusViewController::stopPulsing() { imageLayer_.removeAnimationForKey(kQuillPulseAnimationKey); }

void QuillConnectionStatusViewController::connectionImageViewTapped() {
    const bool phone = pf::Device::current().userInterfaceIdiom() == pf::UserInterfaceIdiom::Phone;
    QuillSettingsStoryboard::performSegueWithIdentifier(
        phone ? kQuillConnectionAndSettingsModalSegue : kQuillConnectionAndSettingsPopoverSegue,
        sharedAs<QuillConnectionStatusViewController>());
}

void QuillConnectionStatusViewController::prepareForSegue(QuillStoryboardSegue& segue) {
    QuillViewController::prepareForSegue(segue);
    const auto navigation = std::dynamic_pointer_cast<pf::NavigationController>(segue.destination);
    // Destinations of another kind are left as they are.
    if (!navigation) return;
    auto settings = QuillSettingsStoryboard::instantiateQuillViewControllerWithIdentifier(
        kQuillConnectionAndSettingsIdentifier, stylusManager());
    // The settings screen gets this controller's model elements before it becomes the only screen
    // in the stack.
    if (auto* model = dynamic_cast<QuillModelController*>(settings.get())) model->copyModelElementsFromController(*this);
    navigation->setViewControllers({settings}, false);
}

}  // namespace quill
