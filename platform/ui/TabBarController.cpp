/*
 * Keeps a row of tabs, the child controllers behind them and the one child view on show in step.
 * The bar's items stand in the same order as children_, so one index serves both. Taps, selection
 * from code and a new set of controllers all end in switchTo(), which moves the selection and,
 * once the view is loaded, swaps the child views. Appearance calls on the container go on to the
 * selected child alone.
 */
#include "platform/ui/TabBarController.h"

#include <algorithm>

#include "platform/dispatch/NotificationCenter.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TabBarItem.h"
#include "platform/ui/View.h"

namespace pf {

TabBarController::TabBarController() : bar_(std::make_shared<TabBar>()) {}

std::shared_ptr<TabBar> TabBarController::tabBar() { return bar_; }

std::shared_ptr<ViewController> TabBarController::selectedViewController() const {
    return selected_ == kNoTab ? nullptr : children_[std::size_t(selected_)];
}

void TabBarController::loadView() {
    auto container = std::make_shared<View>(Screen::main().bounds());
    const Rect b = container->bounds();
    // On a 480 high screen the bar starts at 431 and takes the last 49.
    bar_->setFrame({0, b.size.height - TabBar::kHeight, b.size.width, TabBar::kHeight});
    bar_->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleTopMargin);
    container->addSubview(bar_);
    setView(container);
    // Needs the controller to be held by a shared_ptr already, which it is not yet in the
    // constructor.
    bar_->setDelegate(sharedAs<TabBarController>());
    if (auto child = selectedViewController()) {
        shownView_ = child->view();
        // Index 0 puts the child's view beneath the bar.
        container->insertSubviewAtIndex(shownView_, 0);
        layoutContent();
    }
}

void TabBarController::layoutContent() {
    if (!shownView_ || !isViewLoaded()) return;
    const Rect b = view()->bounds();
    // The clamp keeps the height from going negative in a container lower than the bar.
    shownView_->setFrame({0, 0, b.size.width, std::max(0.0, b.size.height - TabBar::kHeight)});
    shownView_->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
}

void TabBarController::setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers, bool) {
    // Read before children_ is replaced, for afterwards the same index names a controller of the
    // new list.
    auto from = selectedViewController();
    children_ = std::move(controllers);
    auto self = sharedAs<TabBarController>();
    for (const auto& child : children_) child->setParent(self);
    std::vector<std::shared_ptr<TabBarItem>> items;
    for (const auto& child : children_) items.push_back(child->tabBarItem());
    bar_->setItems(std::move(items));
    // With index 2 selected, three new controllers keep 2, two fall back to 0 and none gives
    // kNoTab.
    const bool kept = selected_ != kNoTab && selected_ < int(children_.size());
    switchTo(from, kept ? selected_ : children_.empty() ? kNoTab : 0);
}

void TabBarController::setSelectedIndex(int index) {
    if (index < 0 || index >= int(children_.size())) return;
    switchTo(selectedViewController(), index);
}

void TabBarController::setSelectedViewController(const std::shared_ptr<ViewController>& controller) {
    auto it = std::find(children_.begin(), children_.end(), controller);
    if (it != children_.end()) setSelectedIndex(int(it - children_.begin()));
}

void TabBarController::switchTo(const std::shared_ptr<ViewController>& from, int index) {
    selected_ = index;
    // Needs the bar's items set already. The bar reports no selection made from code, so this does
    // not come back through tabBarDidSelectItem().
    bar_->setSelectedItem(index == kNoTab ? nullptr : bar_->items()[std::size_t(index)]);
    auto to = selectedViewController();
    // Controllers are compared, not indexes: a kept index can stand for a new child, whose view
    // must then be swapped in.
    if (!isViewLoaded() || from == to) return;  // the view's loading shows the selected child
    // Read once, so that the begin and end calls below stay paired.
    const bool onScreen = isAppearing();
    if (onScreen) {
        if (from) from->beginAppearanceTransition(false, false);
        if (to) to->beginAppearanceTransition(true, false);
    }
    if (shownView_) shownView_->removeFromSuperview();
    shownView_ = to ? to->view() : nullptr;
    if (shownView_) view()->insertSubviewAtIndex(shownView_, 0);
    layoutContent();
    if (onScreen) {
        if (from) from->endAppearanceTransition(false, false);
        if (to) to->endAppearanceTransition(true, false);
    }
}

void TabBarController::tabBarDidSelectItem(TabBar&, TabBarItem& item) {
    const auto& items = bar_->items();
    auto it = std::find_if(items.begin(), items.end(), [&](const auto& i) { return i.get() == &item; });
    if (it == items.end()) return;
    const int index = int(it - items.begin());
    // A strong reference keeps the child alive through the delegate's calls.
    auto child = children_[std::size_t(index)];
    auto d = delegate();
    if (d && !d->tabBarControllerShouldSelectViewController(*this, *child)) {
        // The bar selected the tapped item before it reported the tap, so a refusal has to put the
        // old one back.
        bar_->setSelectedItem(selected_ == kNoTab ? nullptr : items[std::size_t(selected_)]);
        return;
    }
    switchTo(selectedViewController(), index);
    if (d) d->tabBarControllerDidSelectViewController(*this, *child);
    // Posted without a delegate too.
    NotificationCenter::defaultCenter().post(kDidSelectViewControllerNotification, this);
}

void TabBarController::beginAppearanceTransition(bool appearing, bool animated) {
    ViewController::beginAppearanceTransition(appearing, animated);
    if (auto child = selectedViewController()) child->beginAppearanceTransition(appearing, animated);
}

void TabBarController::endAppearanceTransition(bool appearing, bool animated) {
    ViewController::endAppearanceTransition(appearing, animated);
    if (auto child = selectedViewController()) child->endAppearanceTransition(appearing, animated);
}

void TabBarController::forEachController(const std::function<void(ViewController&)>& fn) {
    ViewController::forEachController(fn);
    // Visits the children that are not on show as well.
    for (const auto& child : children_) child->forEachController(fn);
}

} // namespace pf
