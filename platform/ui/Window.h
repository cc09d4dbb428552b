#pragma once
// The root of a view hierarchy and the entry point of touch events. A window is visible
// once made visible (makeKeyAndVisible or setHidden(false)): the application then keeps it
// (strongly) in its window list until it is hidden again. The key window is the one that
// receives typed text and is answered by Application::keyWindow().
//
// sendEvent() routes a touch event: each new touch is hit-tested once and stays with its
// view; the gesture recognizers of that view and its ancestors see the touches first, then
// the views do (see TouchRouter.h for the rules). Main thread only.

#include <memory>
#include <string>

#include "platform/ui/View.h"

namespace pf {

class ViewController;

// Posted (object: the window) when a window becomes the key window.
inline constexpr const char* kWindowDidBecomeKeyNotification = "UIWindowDidBecomeKeyNotification";

class Window : public View {
public:
    // Defaults to the main screen's bounds.
    Window();
    explicit Window(const Rect& frame);

    void makeKeyAndVisible();
    void makeKeyWindow();
    bool isKeyWindow() const;
    void setHidden(bool hidden) override;

    // The root controller's view fills the window; replacing it removes the old one's view.
    std::shared_ptr<ViewController> rootViewController() const { return rootViewController_; }
    void setRootViewController(const std::shared_ptr<ViewController>& controller);

    // Higher levels are in front of lower ones; equal levels by order of showing.
    double windowLevel() const { return windowLevel_; }
    void setWindowLevel(double level) { windowLevel_ = level; }

    virtual void sendEvent(const Event& event);

    std::shared_ptr<Responder> nextResponder() const override;

private:
    friend class Application;
    void appear();

    std::shared_ptr<ViewController> rootViewController_;
    double windowLevel_ = 0;
    bool rootAppeared_ = false;
};

} // namespace pf
