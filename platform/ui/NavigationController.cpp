/*
 * Keeps a stack of view controllers and shows the view of the last one beneath a navigation bar
 * and a toolbar. Push, pop and set first edit the stack and then call show, which swaps the views,
 * refreshes the bars and sends the delegate and appearance calls. The second half of those calls
 * is a closure, run at once or parked in finishing_ until a timer or the next change runs it.
 * Before the view is loaded only the stack and the hidden flags change, and loadView catches up
 * from them.
 */
#include "platform/ui/NavigationController.h"

#include <utility>

#include "platform/dispatch/NotificationCenter.h"
#include "platform/ui/Animator.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Toolbar.h"
#include "platform/ui/View.h"

namespace pf {

namespace {
constexpr TimeInterval kPushDuration = 0.35;
}

NavigationController::NavigationController(std::shared_ptr<ViewController> root) {
    if (root) stack_.push_back(std::move(root));
}

std::shared_ptr<ViewController> NavigationController::visibleViewController() const {
    auto top = topViewController();
    // Looks one presentation deep: a controller presented by the presented one is not followed.
    if (top && top->presentedViewController()) return top->presentedViewController();
    return top;
}

std::shared_ptr<NavigationBar> NavigationController::navigationBar() {
    // Asking for the view makes loadView run if it has not yet, and that is what creates the bar.
    view();
    return bar_;
}

std::shared_ptr<Toolbar> NavigationController::toolbar() {
    view();
    return toolbar_;
}

void NavigationController::loadView() {
    auto container = std::make_shared<View>(Screen::main().bounds());
    const Rect b = container->bounds();
    bar_ = std::make_shared<NavigationBar>(Rect{0, 0, b.size.width, NavigationBar::kHeight});
    bar_->setAutoresizingMask(AutoresizingFlexibleWidth);
    toolbar_ = std::make_shared<Toolbar>(Rect{0, b.size.height - Toolbar::kHeight, b.size.width, Toolbar::kHeight});
    toolbar_->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleTopMargin);
    // The hidden flags may have been set before there were bars, so they are applied here.
    toolbar_->setHidden(toolbarHidden_);
    bar_->setHidden(barHidden_);
    container->addSubview(bar_);
    container->addSubview(toolbar_);
    // Must come before the layout below, which does nothing until the view counts as loaded.
    setView(container);
    auto self = sharedAs<NavigationController>();
    // The constructor could not do this, because shared_from_this needs a shared_ptr that already
    // owns the object.
    for (const auto& c : stack_) c->setParent(self);
    if (auto top = topViewController()) {
        shownView_ = top->view();
        // Index 0 puts the content behind both bars.
        container->insertSubviewAtIndex(shownView_, 0);
        layoutContent();
        refreshBars();
    }
}

void NavigationController::layoutContent() {
    // The loaded check also keeps a mere change of a hidden flag from loading the view through
    // view().
    if (!shownView_ || !isViewLoaded()) return;
    const Rect b = view()->bounds();
    const double top = barHidden_ ? 0 : NavigationBar::kHeight;
    const double bottom = toolbarHidden_ ? 0 : Toolbar::kHeight;
    // With a height of 480, the bar shown and the toolbar hidden, the content starts at 44 and is
    // 436 high. The clamp stops a very short container from giving a negative height.
    shownView_->setFrame({0, top, b.size.width, std::max(0.0, b.size.height - top - bottom)});
}

void NavigationController::refreshBars() {
    auto top = topViewController();
    if (!top || !bar_) return;
    std::string backTitle;
    // The back button is named after the controller below the top. A lone root leaves the title
    // empty, which makes the bar omit the button.
    if (stack_.size() > 1) {
        backTitle = stack_[stack_.size() - 2]->navigationItem().title();
        if (backTitle.empty()) backTitle = "Back";
    }
    // The controller owns the bar, which owns the button holding this callback, so a strong
    // pointer here would form a cycle and keep all of them alive.
    std::weak_ptr<NavigationController> weak = sharedAs<NavigationController>();
    bar_->showItem(top->navigationItem(), backTitle, [weak] {
        if (auto self = weak.lock()) self->popViewController(true);
    });
    toolbar_->setItems(top->toolbarItems());
}

void NavigationController::setNavigationBarHidden(bool hidden, bool) {
    barHidden_ = hidden;
    if (bar_) bar_->setHidden(hidden);
    layoutContent();
}

void NavigationController::setToolbarHidden(bool hidden, bool) {
    toolbarHidden_ = hidden;
    if (toolbar_) toolbar_->setHidden(hidden);
    layoutContent();
}

void NavigationController::show(const std::shared_ptr<ViewController>& from, const std::shared_ptr<ViewController>& to,
                                bool animated) {
    if (!isViewLoaded()) return;  // the view's loading shows the top
    // A change that comes while the last one is still animating ends that one first, so each
    // controller hears its will and did of one transition before the next begins.
    finishTransition();
    // Off screen, the views are still swapped and the delegate still told, but the two controllers
    // get no appearance calls from here.
    const bool onScreen = isAppearing();
    auto self = sharedAs<NavigationController>();
    if (to) {
        if (auto d = delegate()) d->navigationControllerWillShowViewControllerAnimated(*this, *to, animated);
    }
    // False when the stack is replaced under the same top. The view then stays in place, yet the
    // bars are refreshed since the back title may differ.
    const bool changes = from != to;
    if (onScreen && changes) {
        if (from) from->beginAppearanceTransition(false, animated);
        if (to) to->beginAppearanceTransition(true, animated);
    }
    if (changes) {
        if (shownView_) shownView_->removeFromSuperview();
        shownView_ = to ? to->view() : nullptr;
        if (shownView_) view()->insertSubviewAtIndex(shownView_, 0);
    }
    layoutContent();
    refreshBars();
    // Holding from and to keeps a popped controller alive until it has heard that it disappeared.
    // The raw this suffices because the closure is either run here or stored in a member of the
    // same object.
    auto finish = [this, from, to, animated, onScreen, changes] {
        if (onScreen && changes) {
            if (from) from->endAppearanceTransition(false, animated);
            if (to) to->endAppearanceTransition(true, animated);
        }
        if (to) didShow(*to, animated);
    };
    if (!animated) return finish();
    finishing_ = std::move(finish);
    const std::uint64_t transition = ++transition_;
    Application::shared().animator().schedule(0, kPushDuration, [self, transition](bool) {
        // If a second push comes within 0.35 s, it ends the first and raises the count from 1 to
        // 2, so the first timer finds 1 != 2 and leaves the second push alone. After a change
        // without animation the count still matches, but finishing_ is empty and nothing runs.
        if (self->transition_ == transition) self->finishTransition();
    });
}

void NavigationController::finishTransition() {
    // The slot is emptied before the call, so a delegate that changes the stack from its did-show
    // neither runs this end twice nor has its own new one overwritten.
    if (auto finish = std::exchange(finishing_, nullptr)) finish();
}

void NavigationController::setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers, bool animated) {
    auto from = topViewController();
    stack_ = std::move(controllers);
    auto self = sharedAs<NavigationController>();
    for (const auto& c : stack_) c->setParent(self);
    show(from, topViewController(), animated);
}

void NavigationController::pushViewController(const std::shared_ptr<ViewController>& controller, bool animated) {
    auto from = topViewController();
    controller->setParent(sharedAs<NavigationController>());
    stack_.push_back(controller);
    show(from, controller, animated);
}

std::shared_ptr<ViewController> NavigationController::popViewController(bool animated) {
    if (stack_.size() < 2) return nullptr;
    auto from = stack_.back();
    stack_.pop_back();
    // The stack is already shorter here, as refreshBars reads it: popping C from A, B, C shows B
    // with a back button named after A.
    show(from, topViewController(), animated);
    return from;
}

std::vector<std::shared_ptr<ViewController>> NavigationController::popToRootViewController(bool animated) {
    if (stack_.size() < 2) return {};
    auto from = topViewController();
    std::vector<std::shared_ptr<ViewController>> popped(stack_.begin() + 1, stack_.end());
    stack_.resize(1);
    show(from, topViewController(), animated);
    return popped;
}

void NavigationController::beginAppearanceTransition(bool appearing, bool animated) {
    // Delivers the pending did calls of a stack change before the controller's own transition
    // starts, so the top's calls do not interleave.
    finishTransition();
    ViewController::beginAppearanceTransition(appearing, animated);
    auto top = topViewController();
    if (!top) return;
    if (appearing) {
        if (auto d = delegate()) d->navigationControllerWillShowViewControllerAnimated(*this, *top, animated);
    }
    top->beginAppearanceTransition(appearing, animated);
}

void NavigationController::endAppearanceTransition(bool appearing, bool animated) {
    ViewController::endAppearanceTransition(appearing, animated);
    auto top = topViewController();
    if (!top) return;
    top->endAppearanceTransition(appearing, animated);
    if (appearing) {
        didShow(*top, animated);
    }
}

void NavigationController::didShow(ViewController& controller, bool animated) {
    if (auto d = delegate()) d->navigationControllerDidShowViewControllerAnimated(*this, controller, animated);
    NotificationCenter::defaultCenter().post(kDidShowViewControllerNotification, this);
}

void NavigationController::forEachController(const std::function<void(ViewController&)>& fn) {
    ViewController::forEachController(fn);
    // Each child recurses through the virtual method, so a nested navigation controller visits its
    // own stack too.
    for (const auto& c : stack_) c->forEachController(fn);
}

} // namespace pf
