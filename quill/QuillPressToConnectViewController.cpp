/*
 * Hosts the press-to-connect target with its label and ties both to the stylus manager. A touch
 * down starts discovery and the connecting animation; letting go, or discovery completing, ends
 * the attempt. Status and enabled changes arrive as notifications and go through
 * updateViewWithConnectionStatus, which sets the label and the icon. Blocks handed to the manager,
 * the run loop and the notification center hold the controller weakly, so none of them keeps it
 * alive.
 */
#include "quill/QuillPressToConnectViewController.h"

#include "platform/dispatch/RunLoop.h"
#include "platform/ui/Control.h"
#include "platform/ui/Screen.h"
#include "platform/values/Log.h"
#include "quill/QuillLayoutView.h"
#include "quill/QuillStylusManager.h"

namespace quill {

// The observer blocks hold weak references and would do nothing by now, but without this their
// tokens would stay registered. A waiting text change is cancelled too.
QuillPressToConnectViewController::~QuillPressToConnectViewController() {
    for (const auto token : observers_) pf::NotificationCenter::defaultCenter().removeObserver(token);
    pf::RunLoop::main().cancelPerforms(this);
}

std::string QuillPressToConnectViewController::instructionTextForStatus(std::uint32_t status) {
    switch (status) {
        case QuillConnectionStatusOff:
        case QuillConnectionStatusDisconnected:
            return "Hold Quill's Tip Here";
        case QuillConnectionStatusScanning:
            return "Searching...";
        case QuillConnectionStatusPairing:
            return kQuillConnectingText;
        case QuillConnectionStatusConnected:
            return "Hold to Swap Quills";
        default:
            return {};
    }
}

void QuillPressToConnectViewController::loadView() {
    std::weak_ptr<QuillPressToConnectViewController> weak = sharedAs<QuillPressToConnectViewController>();
    // The controller owns this view, so a strong reference in its layout callback would keep both
    // alive for good.
    auto root = std::make_shared<QuillLayoutView>(pf::Rect{{0, 0}, {340, 130}}, [weak] {
        if (const auto self = weak.lock()) self->viewDidLayoutSubviews();
    });
    pressToConnectView_ = std::make_shared<QuillPressToConnectView>(pf::Rect{{10, 10}, {kTargetSide, kTargetSide}});
    // The target is built in code, not loaded from a storyboard, so its set-up has to be called by
    // hand.
    pressToConnectView_->awakeFromNib();
    pressToConnectView_->setAccessibilityLabel("Press to Connect");
    pressToConnectView_->addTarget(sharedAs<QuillPressToConnectViewController>(),
                                   &QuillPressToConnectViewController::pressToConnectViewPressed,
                                   pf::ControlEventTouchDown);
    // Inside, outside and cancel all count as letting go; with one left out, discovery would run
    // on after such a touch.
    pressToConnectView_->addTarget(sharedAs<QuillPressToConnectViewController>(),
                                   &QuillPressToConnectViewController::pressToConnectViewReleased,
                                   pf::ControlEventTouchUpInside | pf::ControlEventTouchUpOutside |
                                       pf::ControlEventTouchCancel);
    connectionInstructionLabel_ = std::make_shared<pf::Label>();
    connectionInstructionLabel_->setNumberOfLines(2);
    root->addSubview(pressToConnectView_);
    root->addSubview(connectionInstructionLabel_);
    setView(root);
}

void QuillPressToConnectViewController::viewDidLoad() {
    QuillViewController::viewDidLoad();
    // The large ring grows to 1.42 times its size while connecting and must not be cut off at this
    // view's edge.
    view()->setClipsToBounds(false);
    const auto manager = stylusManager();
    // The notifications tell of changes only, so the present state is applied once by hand.
    updateViewWithConnectionStatus(manager->connectionStatus(), manager->enabled(), false);
    auto& center = pf::NotificationCenter::defaultCenter();
    std::weak_ptr<QuillPressToConnectViewController> weak = sharedAs<QuillPressToConnectViewController>();
    observers_.push_back(center.addObserver(kQuillDidChangeConnectionStatusNotification, nullptr,
                                            [weak](const pf::Notification& note) {
                                                const auto self = weak.lock();
                                                if (!self) return;
                                                self->updateViewWithConnectionStatus(
                                                    static_cast<std::uint32_t>(note.userInfo["status"].integerValue()),
                                                    self->stylusManager()->enabled(), true);
                                            }));
    // Each of the two notifications carries half of the state under "status", a number in the
    // first and a bool here; the other half is asked of the manager.
    observers_.push_back(center.addObserver(kQuillDidChangeEnabledStatusNotification, nullptr,
                                            [weak](const pf::Notification& note) {
                                                const auto self = weak.lock();
                                                if (!self) return;
                                                self->updateViewWithConnectionStatus(
                                                    self->stylusManager()->connectionStatus(),
                                                    note.userInfo["status"].boolValue(), true);
                                            }));
    observers_.push_back(center.addObserver(kQuillDiscoveryAttemptedButBluetoothOffNotification, nullptr,
                                            [weak](const pf::Notification&) {
                                                if (const auto self = weak.lock())
                                                    self->pressToConnectView_->stopAnimatingConnection();
                                            }));
}

void QuillPressToConnectViewController::updateViewWithConnectionStatus(std::uint32_t status, bool sdkEnabled, bool) {
    // The label and the target exist only once loadView has run.
    if (!isViewLoaded()) return;
    connectionInstructionLabel_->setText(instructionTextForStatus(status));
    if (!sdkEnabled) {
        pressToConnectView_->dimConnectionIcon();
        return;
    }
    pressToConnectView_->brightenConnectionIcon();
    // The target animates only if it is in its connecting state, but the text shows for any
    // connection and replaces the status text set above.
    if (status == QuillConnectionStatusConnected) {
        pressToConnectView_->animateToCompelte();
        showConnectedText();
    }
}

void QuillPressToConnectViewController::showConnectedText() {
    connectionInstructionLabel_->setText(kQuillConnectedText);
    std::weak_ptr<QuillPressToConnectViewController> weak = sharedAs<QuillPressToConnectViewController>();
    // The status is read when the delay ends, not now: a pen lost in the meantime gives "Hold
    // Quill's Tip Here" instead of "Hold to Swap Quills".
    pf::RunLoop::main().performAfter(kConnectedTextDuration, weak, "showInstructionText", [weak] {
        if (const auto self = weak.lock()) {
            self->connectionInstructionLabel_->setText(
                instructionTextForStatus(self->stylusManager()->connectionStatus()));
        }
    });
}

void QuillPressToConnectViewController::pressToConnectViewPressed() {
    const auto manager = stylusManager();
    if (!manager->enabled()) manager->enableWithBluetoothPowerOnAlert(showBluetoothAlert());
    if (const auto listener = delegate()) listener->pressToConnectControllerDidBeginConnectionAttempt(*this);
    pressToConnectView_->startAnimatingConnection();
    connectionInstructionLabel_->setText(kQuillConnectingText);
    std::weak_ptr<QuillPressToConnectViewController> weak = sharedAs<QuillPressToConnectViewController>();
    // Completion can come while the finger is still down, so it ends the attempt without waiting
    // for the release. An error is only logged.
    manager->startDiscoveryWithCompletionBlock([weak](bool, const std::optional<pf::Error>& error) {
        const auto self = weak.lock();
        if (!self) return;
        if (error) pf::Log::write(pf::LogLevel::Info, "Connection Error " + error->localizedDescription());
        self->tellDelegateAttemptEnded();
        self->pressToConnectView_->stopAnimatingConnection();
    });
}

void QuillPressToConnectViewController::pressToConnectViewReleased() {
    const auto manager = stylusManager();
    manager->stopDiscovery();
    tellDelegateAttemptEnded();
    pressToConnectView_->stopAnimatingConnection();
    // The status is read after stopDiscovery. A connected pen gets the connected text first and
    // the swap text after the delay; other states get their text at once.
    if (manager->connectionStatus() == QuillConnectionStatusConnected) {
        showConnectedText();
    } else {
        connectionInstructionLabel_->setText(instructionTextForStatus(manager->connectionStatus()));
    }
}

// Reached from both the completion and the release, so a delegate can hear of the end twice for
// one press.
void QuillPressToConnectViewController::tellDelegateAttemptEnded() {
    if (const auto listener = delegate()) listener->pressToConnectControllerDidEndConnectionAttempt(*this);
}

void QuillPressToConnectViewController::updateViewWithAppearanceSettings() {
    QuillViewController::updateViewWithAppearanceSettings();
    view()->setBackgroundColor(primaryColor());
    pressToConnectView_->setBackgroundColor(pf::Color::clear());
    pressToConnectView_->setPrimaryColor(primaryColor());
    pressToConnectView_->setSecondaryColor(secondaryColor());
    if (showPressToConnectInstructionalText()) {
        const auto& label = connectionInstructionLabel_;
        // Only the font's name is taken from the setting; the size stays the label's own, so a
        // setting at 12 points leaves a 17 point label at 17.
        if (const auto font = pressToConnectFont()) label->setFont(pf::Font::named(font->name, label->font().pointSize));
        label->setBackgroundColor(pf::Color::clear());
        if (const auto color = textColor()) label->setTextColor(*color);
    }
    updateLabelVisibility();
}

void QuillPressToConnectViewController::viewDidLayoutSubviews() {
    if (const auto parent = pressToConnectView_->superview()) parent->layoutIfNeeded();
    updateLabelVisibility();
}

void QuillPressToConnectViewController::updateLabelVisibility() {
    const auto root = view();
    // A view exactly kMinimumWidthForLabel wide still shows the label.
    const bool shown = showPressToConnectInstructionalText() && root->bounds().size.width >= kMinimumWidthForLabel;
    labelWidth_ = shown ? kLabelWidth : 0;
    targetToLabelHorizontalSpace_ = shown ? kTargetToLabelSpace : 0;
    connectionInstructionLabel_->setHidden(!shown);
    const auto target = pressToConnectView_->frame();
    // The label sits beside the target at the same height. When it is hidden, gap and width are
    // both 0, so its frame shrinks to nothing at the target's right edge, which is x = 10 +
    // kTargetSide as loadView places it.
    connectionInstructionLabel_->setFrame(
        {{target.maxX() + targetToLabelHorizontalSpace_, target.minY()}, {labelWidth_, target.size.height}});
}

}  // namespace quill
