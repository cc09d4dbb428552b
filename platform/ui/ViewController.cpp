/*
 * Runs the life of a screen: its root view is built on first request, and going on or off screen
 * is told in begin and end halves. The begin half makes the will-calls, the end half makes the
 * did-calls and then posts the matching notification, so a caller of one must also call the other.
 * Presenting and dismissing each run two such pairs, one for either controller, with the
 * transition between the halves. The presenter holds the presented controller strongly and is held
 * weakly in return, which avoids an ownership cycle.
 */
#include "platform/ui/ViewController.h"

#include <cstdlib>
#include <cxxabi.h>
#include <typeinfo>

#include "platform/dispatch/NotificationCenter.h"
#include "platform/ui/ViewAppearance.h"
#include "platform/values/Log.h"
#include "platform/ui/Animator.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TabBarController.h"
#include "platform/ui/TabBarItem.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

namespace pf {

namespace {
// How long an animated modal transition takes.
constexpr TimeInterval kModalTransitionDuration = 0.3;

// Without animation, finish runs before this function returns, so did-calls and completion have
// already happened when a plain present or dismiss returns.
void afterTransition(bool animated, std::function<void(bool)> finish) {
    if (animated) {
        Application::shared().animator().schedule(0, kModalTransitionDuration, std::move(finish));
    } else {
        finish(true);
    }
}

// typeid on a reference to a polymorphic class gives the dynamic type, so a subclass is reported
// under its own name.
std::string className(const ViewController& controller) {
    const char* mangled = typeid(controller).name();
    int status = 0;
    char* plain = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    // The demangled text is a malloc'ed buffer, or null on failure, so it is copied before the
    // free; the mangled name stands in when demangling fails.
    std::string name = status == 0 && plain ? plain : mangled;
    std::free(plain);
    return name;
}
} // namespace

ViewController::ViewController() = default;

ViewController::~ViewController() = default;

// view_ is set before viewDidLoad() runs, so an override of that may call view() freely. An
// override of loadView() must call setView() before it asks for view(), or loading would start
// again inside itself.
std::shared_ptr<View> ViewController::view() {
    if (!view_) {
        loadView();
        // An overridden loadView() may return without setting a view; a plain one is then made, so
        // that viewDidLoad() finds one.
        if (!view_) setView(std::make_shared<View>(Screen::main().bounds()));
        viewDidLoad();
    }
    return view_;
}

// The old view loses its link to this controller before the new one gets it. Null is accepted and
// unloads the view, after which the next view() loads again and repeats viewDidLoad().
void ViewController::setView(const std::shared_ptr<View>& view) {
    if (view_) view_->viewController_.reset();
    view_ = view;
    if (view_) view_->viewController_ = sharedAs<ViewController>();
}

void ViewController::loadView() { setView(std::make_shared<View>(Screen::main().bounds())); }

void ViewController::setTitle(std::string title) {
    title_ = title;
    // An item not made yet needs no update, because tabBarItem() takes title_ when it creates one.
    if (tabBarItem_) tabBarItem_->setTitle(title);
    navigationItem().setTitle(std::move(title));
}

std::shared_ptr<TabBarItem> ViewController::tabBarItem() {
    if (!tabBarItem_) tabBarItem_ = std::make_shared<TabBarItem>(title_);
    return tabBarItem_;
}

NavigationItem& ViewController::navigationItem() {
    if (!navigationItem_) navigationItem_ = std::make_unique<NavigationItem>();
    return *navigationItem_;
}

std::shared_ptr<NavigationController> ViewController::navigationController() const {
    // Starts at the parent, so the nearest enclosing navigation controller wins and a navigation
    // controller does not find itself.
    for (auto p = parentViewController(); p; p = p->parentViewController()) {
        if (auto nav = std::dynamic_pointer_cast<NavigationController>(p)) return nav;
    }
    return nullptr;
}

std::shared_ptr<TabBarController> ViewController::tabBarController() const {
    for (auto p = parentViewController(); p; p = p->parentViewController()) {
        if (auto tabs = std::dynamic_pointer_cast<TabBarController>(p)) return tabs;
    }
    return nullptr;
}

bool ViewController::shouldAutorotateToInterfaceOrientation(InterfaceOrientation orientation) {
    return orientation == InterfaceOrientation::Portrait;
}

std::shared_ptr<Responder> ViewController::nextResponder() const {
    // Reads view_ rather than view(), so walking the responder chain does not load a view.
    if (view_) {
        if (auto parent = view_->superview()) return parent;
    }
    return presenting_.lock();
}

void ViewController::beginAppearanceTransition(bool appearing, bool animated) {
    if (appearing) view();  // viewDidLoad always comes before viewWillAppear
    // Set before the will-call, so isAppearing() already gives the new state inside it.
    appearing_ = appearing;
    if (appearing) {
        viewWillAppear(animated);
    } else {
        viewWillDisappear(animated);
    }
}

void ViewController::endAppearanceTransition(bool appearing, bool animated) {
    if (appearing) {
        viewDidAppear(animated);
    } else {
        viewDidDisappear(animated);
    }
    // Posted after the did-call, so a title set in viewDidAppear() is the one observers receive.
    NotificationCenter::defaultCenter().post(
        appearing ? kViewDidAppearNotification : kViewDidDisappearNotification, this,
        Dictionary{{"class", className(*this)}, {"title", title_}});
}

void ViewController::forEachController(const std::function<void(ViewController&)>& fn) {
    fn(*this);
    if (presented_) presented_->forEachController(fn);
}

// An ignored request returns without running its completion.
void ViewController::presentViewController(const std::shared_ptr<ViewController>& controller, bool animated,
                                           std::function<void()> completion) {
    if (presented_) {
        logf(LogLevel::Warning, "present ignored: a view controller is already presented");
        return;
    }
    // Prefers the window this controller's view is in and falls back to the key window. With
    // neither, the appearance calls still run but the view is not added anywhere.
    std::shared_ptr<Window> window = isViewLoaded() ? view_->window() : nullptr;
    if (!window) window = Application::shared().keyWindow();
    auto self = sharedAs<ViewController>();
    // Both links are made before the view loads, so the new controller can already find its
    // presenter in viewDidLoad().
    presented_ = controller;
    controller->presenting_ = self;
    auto presentedView = controller->view();
    controller->beginAppearanceTransition(true, animated);
    beginAppearanceTransition(false, animated);
    if (window) {
        presentedView->setFrame(window->bounds());
        window->addSubview(presentedView);
    }
    // The strong captures keep both controllers alive until the transition has ended.
    afterTransition(animated, [self, controller, animated, completion = std::move(completion)](bool) {
        controller->endAppearanceTransition(true, animated);
        self->endAppearanceTransition(false, animated);
        if (completion) completion();
    });
}

// If A presents B and B presents C, B's call dismisses C, and C's call passes to B with the same
// result. With nothing to dismiss, the completion still runs, at once.
void ViewController::dismissViewController(bool animated, std::function<void()> completion) {
    if (!presented_) {
        if (auto presenter = presenting_.lock()) {
            presenter->dismissViewController(animated, std::move(completion));
        } else if (completion) {
            completion();
        }
        return;
    }
    auto self = sharedAs<ViewController>();
    auto controller = presented_;
    controller->beginAppearanceTransition(false, animated);
    beginAppearanceTransition(true, animated);
    // presented_ stays set until this runs, so a new presentation during an animated dismissal is
    // ignored.
    afterTransition(animated, [self, controller, animated, completion = std::move(completion)](bool) {
        if (controller->isViewLoaded()) controller->view()->removeFromSuperview();
        // The links are cleared before the did-calls, so viewDidAppear() or the completion can
        // present another controller.
        if (self->presented_ == controller) self->presented_.reset();
        controller->presenting_.reset();
        controller->endAppearanceTransition(false, animated);
        self->endAppearanceTransition(true, animated);
        if (completion) completion();
    });
}

} // namespace pf
