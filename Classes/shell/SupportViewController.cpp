/*
 * Builds the support menu, puts it at the root of a navigation stack and shows the stack's view
 * inside this controller's own. The delegate set here is handed on to the menu as well, so both
 * report to the same holder. Appearance changes are passed to the stack as begin and end pairs,
 * because loadView adds only its view.
 */
#include "Classes/shell/SupportViewController.h"

namespace trevlin {

std::shared_ptr<SupportViewController> SupportViewController::create() {
    std::shared_ptr<SupportViewController> tab(new SupportViewController());
    tab->main_ = SupportMainViewController::create();
    // The menu has to exist first, since the stack takes it as its root.
    tab->navigationController_ = std::make_shared<pf::NavigationController>(tab->main_);
    return tab;
}

void SupportViewController::setDelegate(std::weak_ptr<PreferencesTabDelegate> delegate) {
    delegate_ = delegate;
    main_->setDelegate(std::move(delegate));
}

void SupportViewController::buttonDone() {
    if (auto d = delegate_.lock()) d->doneClicked();
}

void SupportViewController::loadView() {
    ViewController::loadView();
    navigationController_->view()->setFrame(view()->bounds());
    view()->addSubview(navigationController_->view());
}

// The stack's screens hear when the tab comes and goes.
void SupportViewController::viewWillAppear(bool animated) { navigationController_->beginAppearanceTransition(true, animated); }
void SupportViewController::viewDidAppear(bool animated) { navigationController_->endAppearanceTransition(true, animated); }
void SupportViewController::viewWillDisappear(bool animated) {
    navigationController_->beginAppearanceTransition(false, animated);
}
void SupportViewController::viewDidDisappear(bool animated) {
    navigationController_->endAppearanceTransition(false, animated);
}

} // namespace trevlin
