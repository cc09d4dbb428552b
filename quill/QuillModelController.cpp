/*
 * Passes settings and appearance from screen to screen and keeps a loaded view in step with them.
 * A segue copies the source's elements into its destination, while the setters store a value and
 * then go through reapplyAppearance(). The navigation helpers look at how the screen is embedded
 * or presented before they touch the bar, the close button or the presentation.
 */
#include "quill/QuillModelController.h"

#include <algorithm>

#include "platform/ui/BarButtonItem.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationController.h"
#include "quill/QuillStylusManager.h"

namespace quill {

// Assigns the fields directly, not through the setters, so the copy itself does not call
// reapplyAppearance().
void QuillModelController::copyModelElementsFromController(QuillModelController& other) {
    showBluetoothAlert_ = other.showBluetoothAlert_;
    showPalmRejectionSwitch_ = other.showPalmRejectionSwitch_;
    showPressToConnectInstructionalText_ = other.showPressToConnectInstructionalText_;
    // Read through the getter, so a source that had no manager yet takes the shared instance first
    // and both screens hold the same one.
    stylusManager_ = other.stylusManager();
    primaryColor_ = other.primaryColor_;
    secondaryColor_ = other.secondaryColor_;
    tableViewCellBackgroundColor_ = other.tableViewCellBackgroundColor_;
    selectedTableViewCellColor_ = other.selectedTableViewCellColor_;
    switchOnStateColor_ = other.switchOnStateColor_;
    separatorColor_ = other.separatorColor_;
    textColor_ = other.textColor_;
    detailTextColor_ = other.detailTextColor_;
    headerTextColor_ = other.headerTextColor_;
    pressToConnectFont_ = other.pressToConnectFont_;
    modelViewController().setPreferredContentSize(other.modelViewController().preferredContentSize());
}

void QuillModelController::prepareForSegue(QuillStoryboardSegue& segue) {
    // The cast gives null for a null destination or one without this mixin; the segue then goes on
    // with nothing copied.
    if (auto* destination = dynamic_cast<QuillModelController*>(segue.destination.get())) {
        destination->copyModelElementsFromController(*this);
    }
}

void QuillModelController::removeCloseButtonUnlessPresented() {
    auto& screen = modelViewController();
    const auto navigation = screen.navigationController();
    // The close button stays if either the screen or the navigation controller around it was
    // presented.
    const bool presented = screen.presentingViewController() || (navigation && navigation->presentingViewController());
    if (!presented) screen.navigationItem().setRightBarButtonItem(nullptr);
}

void QuillModelController::tintNavigationBar() {
    const auto navigation = modelViewController().navigationController();
    if (!navigation) return;
    const auto& stack = navigation->viewControllers();
    // Compares addresses: the bar is tinted only when this very screen is an entry of the stack.
    const bool inStack = std::any_of(stack.begin(), stack.end(),
                                     [&](const auto& c) { return c.get() == &modelViewController(); });
    if (inStack) navigation->navigationBar()->setTintColor(primaryColor_);
}

void QuillModelController::dismissSettings() {
    auto& screen = modelViewController();
    if (const auto navigation = screen.navigationController()) {
        navigation->dismissViewController(true);
    } else {
        screen.dismissViewController(true);
    }
}

void QuillModelController::setShowPalmRejectionSwitch(bool show) {
    showPalmRejectionSwitch_ = show;
    reapplyAppearance();
}

void QuillModelController::setShowPressToConnectInstructionalText(bool show) {
    showPressToConnectInstructionalText_ = show;
    reapplyAppearance();
}

void QuillModelController::setPressToConnectFont(std::optional<pf::Font> font) {
    pressToConnectFont_ = std::move(font);
    reapplyAppearance();
}

std::shared_ptr<QuillStylusManager> QuillModelController::stylusManager() {
    if (!stylusManager_) stylusManager_ = QuillStylusManager::sharedInstance();
    return stylusManager_;
}

void QuillModelController::reapplyAppearance() {
    // Before the view loads a setter just stores its value, so loading has to apply what was
    // stored.
    if (modelViewController().isViewLoaded()) updateViewWithAppearanceSettings();
}

}  // namespace quill
