/*
 * Connects a view hierarchy to the application: showing a window registers it there, hiding it
 * unregisters it, and touches go to the shared router. The root controller's appearance calls wait
 * until the window is visible, whether the root is set before or after showing.
 */
#include "platform/ui/Window.h"

#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TouchRouter.h"
#include "platform/ui/ViewController.h"

namespace pf {

Window::Window() : Window(Screen::main().bounds()) {}

// The base version is called by name so that construction does not touch the application's window
// list.
Window::Window(const Rect& frame) : View(frame) { View::setHidden(true); }

void Window::makeKeyAndVisible() {
    setHidden(false);
    makeKeyWindow();
}

void Window::makeKeyWindow() { Application::shared().setKeyWindow(sharedAs<Window>()); }

bool Window::isKeyWindow() const { return Application::shared().keyWindow().get() == this; }

void Window::setHidden(bool hidden) {
    View::setHidden(hidden);
    if (hidden) {
        Application::shared().unregisterWindow(this);
    } else {
        Application::shared().registerWindow(sharedAs<Window>());
        appear();
    }
}

void Window::appear() {
    if (!rootViewController_ || rootAppeared_) return;
    // Set before the calls, so showing the window again from within viewWillAppear() does not
    // repeat them.
    rootAppeared_ = true;
    rootViewController_->beginAppearanceTransition(true, false);
    rootViewController_->endAppearanceTransition(true, false);
}

void Window::setRootViewController(const std::shared_ptr<ViewController>& controller) {
    if (controller == rootViewController_) return;
    if (rootViewController_) {
        auto old = rootViewController_;
        // A root that never appeared gets no disappearance calls.
        if (rootAppeared_) old->beginAppearanceTransition(false, false);
        if (old->isViewLoaded()) old->view()->removeFromSuperview();
        if (rootAppeared_) old->endAppearanceTransition(false, false);
    }
    rootViewController_ = controller;
    rootAppeared_ = false;
    if (!controller) return;
    // Loads the view even while the window is hidden; only the appearance calls wait for
    // setHidden(false).
    auto view = controller->view();
    view->setFrame(bounds());
    view->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
    addSubview(view);
    if (!isHidden()) appear();
}

[[gnu::hot]] void Window::sendEvent(const Event& event) {
    if (event.type() == EventType::Touches) Application::shared().touchRouter().route(*this, event);
}

std::shared_ptr<Responder> Window::nextResponder() const { return Application::sharedPtr(); }

} // namespace pf
