/*
 * Builds the screen in code, embeds the press-to-connect controller and watches for a pen to
 * connect. The connection status arrives by two routes, the notification observed from viewDidLoad
 * on and a direct read in viewWillAppear, and both end in updateViewWithConnectionStatus. A
 * connected pen schedules showConnectedScreen after a short delay, which swaps this controller for
 * the connected one in the navigation stack. Callbacks that can outlive the screen hold it weakly,
 * and the destructor withdraws the observers and any pending switch.
 */
#include "quill/QuillDisconnectedViewController.h"

#include "platform/dispatch/RunLoop.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Screen.h"
#include "quill/QuillLayoutView.h"
#include "quill/QuillSettingsStoryboard.h"
#include "quill/QuillStylusManager.h"

namespace quill {

QuillDisconnectedViewController::~QuillDisconnectedViewController() {
    for (const auto token : observers_) pf::NotificationCenter::defaultCenter().removeObserver(token);
    pf::RunLoop::main().cancelPerforms(this);
}

void QuillDisconnectedViewController::loadView() {
    // The controller owns the root view and the view owns this callback, so a strong capture would
    // keep both alive for good.
    std::weak_ptr<QuillDisconnectedViewController> weak = sharedAs<QuillDisconnectedViewController>();
    const pf::Size size = QuillSettingsStoryboard::kPreferredContentSize;
    // The callback uses separatorView_, which is created below; that works because the view only
    // stores it here and calls it on a layout pass.
    auto root = std::make_shared<QuillLayoutView>(pf::Rect{{0, 0}, size}, [weak] {
        if (const auto self = weak.lock()) self->viewDidLayoutSubviews();
    });
    pressToConnectContainer_ = std::make_shared<pf::View>(pf::Rect{{0, 60}, {size.width, 130}});
    // The width less 40 leaves a margin of 20 on both sides. The height of 1 is provisional until
    // the first layout pass.
    separatorView_ = std::make_shared<pf::View>(pf::Rect{{20, 220}, {size.width - 40, 1}});
    helpButton_ = std::make_shared<pf::Button>(pf::Rect{{20, 240}, {size.width - 40, 44}});
    helpButton_->setTitle("Help");
    helpButton_->addTarget(sharedAs<QuillDisconnectedViewController>(), &QuillDisconnectedViewController::helpTapped,
                           pf::ControlEventTouchUpInside);
    root->addSubview(pressToConnectContainer_);
    root->addSubview(separatorView_);
    root->addSubview(helpButton_);
    setView(root);
}

void QuillDisconnectedViewController::viewDidLoad() {
    std::weak_ptr<QuillDisconnectedViewController> weak = sharedAs<QuillDisconnectedViewController>();
    navigationItem().setRightBarButtonItem(
        std::make_shared<pf::BarButtonItem>(pf::BarButtonSystemItem::Done, [weak](pf::BarButtonItem&) {
            if (const auto self = weak.lock()) self->doneTapped();
        }));
    QuillViewController::viewDidLoad();
    // The cast gives null if the segue yields another type of controller, hence the check in
    // viewWillAppear.
    pressToConnect_ = std::dynamic_pointer_cast<QuillPressToConnectViewController>(
        QuillSettingsStoryboard::performSegueWithIdentifier(kQuillEmbedPressToConnectSegue,
                                                            sharedAs<QuillDisconnectedViewController>(),
                                                            pressToConnectContainer_));
    // The token is kept because the destructor needs it to remove the observer.
    observers_.push_back(pf::NotificationCenter::defaultCenter().addObserver(
        kQuillDidChangeConnectionStatusNotification, nullptr, [weak](const pf::Notification& note) {
            if (const auto self = weak.lock())
                self->updateViewWithConnectionStatus(static_cast<std::uint32_t>(note.userInfo["status"].integerValue()));
        }));
}

void QuillDisconnectedViewController::viewWillAppear(bool animated) {
    QuillViewController::viewWillAppear(animated);
    // The embedded controller's appearance call is forwarded by hand.
    if (pressToConnect_) pressToConnect_->viewWillAppear(animated);
    // A pen may have connected before this screen appeared, in which case no further notification
    // need come; reading the status now covers that.
    updateViewWithConnectionStatus(stylusManager()->connectionStatus());
}

void QuillDisconnectedViewController::updateViewWithConnectionStatus(std::uint32_t status) {
    if (status != QuillConnectionStatusConnected) return;
    const auto navigation = navigationController();
    // A connection reported while another screen is on top schedules nothing, so the stack is not
    // changed beneath that screen.
    if (!navigation || navigation->topViewController().get() != this) return;
    std::weak_ptr<QuillDisconnectedViewController> weak = sharedAs<QuillDisconnectedViewController>();
    pf::RunLoop::main().performAfter(kSwitchDelay, weak, "showConnectedScreen", [weak] {
        // The locked pointer also keeps the controller alive while it takes itself out of the
        // stack, which may hold the last other reference.
        if (const auto self = weak.lock()) self->showConnectedScreen();
    });
}

void QuillDisconnectedViewController::showConnectedScreen() {
    const auto navigation = navigationController();
    // Asked again because the controller may have left its navigation stack during the delay.
    if (!navigation) return;
    auto connected = QuillSettingsStoryboard::instantiateViewControllerWithIdentifier(kQuillConnectedIdentifier);
    // Done before the new screen goes on the stack, so it already has this screen's model elements
    // when it is shown.
    if (auto* model = dynamic_cast<QuillModelController*>(connected.get())) model->copyModelElementsFromController(*this);
    // Works on a copy and replaces only this entry: [A, this] becomes [A, connected], so going
    // back still leads to A.
    auto stack = navigation->viewControllers();
    for (auto& controller : stack)
        if (controller.get() == this) controller = connected;
    navigation->setViewControllers(std::move(stack), true);
}

void QuillDisconnectedViewController::viewDidLayoutSubviews() {
    auto frame = separatorView_->frame();
    // One physical pixel, whatever the density: at scale 2 the line is 0.5 points high.
    frame.size.height = 1.0 / pf::Screen::main().scale();
    separatorView_->setFrame(frame);
}

void QuillDisconnectedViewController::updateViewWithAppearanceSettings() {
    QuillViewController::updateViewWithAppearanceSettings();
    view()->setBackgroundColor(primaryColor());
    // Without a secondary color the button and the line keep the colors they have. The line uses
    // the same color at 30 percent opacity.
    if (const auto color = secondaryColor()) {
        helpButton_->setTitleColor(*color, pf::ControlStateNormal);
        separatorView_->setBackgroundColor(color->withAlpha(0.3));
    }
}

// Hands the text color to the embedded controller; other segues get only the base class's
// handling.
void QuillDisconnectedViewController::prepareForSegue(QuillStoryboardSegue& segue) {
    QuillViewController::prepareForSegue(segue);
    if (segue.identifier != kQuillEmbedPressToConnectSegue) return;
    if (auto target = std::dynamic_pointer_cast<QuillPressToConnectViewController>(segue.destination))
        target->setTextColor(secondaryColor());
}

void QuillDisconnectedViewController::doneTapped() { dismissSettings(); }

void QuillDisconnectedViewController::helpTapped() { stylusManager()->launchHelpAndShowAlertOnError(true); }

}  // namespace quill
