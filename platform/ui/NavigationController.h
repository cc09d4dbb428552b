#pragma once
// A stack of view controllers shown one at a time under a navigation bar, with an optional
// toolbar. Changing the top (set, push, pop) calls the delegate's will-show before the
// appearance calls of the two controllers; while the navigation controller is on screen,
// the old top gets viewWillDisappear and the new one viewWillAppear, then (after 0.35 s on
// the Clock when animated, at once when not) viewDidDisappear, viewDidAppear and the
// delegate's did-show. A change (or an appearance call) that comes while an animated change
// is still under way first ends that one at once. Every did-show is followed by
// kDidShowViewControllerNotification (object: the navigation controller), so that an
// observer can follow what is shown without taking the delegate's place. The stack owns
// its controllers; the delegate is weak.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/ui/ViewController.h"

namespace pf {

class NavigationBar;
class NavigationController;
class Toolbar;

class NavigationControllerDelegate {
public:
    virtual ~NavigationControllerDelegate() = default;
    virtual void navigationControllerWillShowViewControllerAnimated(NavigationController&, ViewController&, bool) {}
    virtual void navigationControllerDidShowViewControllerAnimated(NavigationController&, ViewController&, bool) {}
};

class NavigationController : public ViewController {
public:
    static constexpr const char* kDidShowViewControllerNotification = "PFNavigationControllerDidShowViewControllerNotification";

    // `root` joins the stack when the view loads.
    explicit NavigationController(std::shared_ptr<ViewController> root = nullptr);

    const std::vector<std::shared_ptr<ViewController>>& viewControllers() const { return stack_; }
    void setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers, bool animated);
    void pushViewController(const std::shared_ptr<ViewController>& controller, bool animated);
    // Returns the controller taken off, or null when only the root is left.
    std::shared_ptr<ViewController> popViewController(bool animated);
    std::vector<std::shared_ptr<ViewController>> popToRootViewController(bool animated);
    std::shared_ptr<ViewController> topViewController() const { return stack_.empty() ? nullptr : stack_.back(); }
    // What is shown: the top's presented controller, if any, else the top.
    std::shared_ptr<ViewController> visibleViewController() const;

    std::shared_ptr<NavigationControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<NavigationControllerDelegate> delegate) { delegate_ = std::move(delegate); }

    std::shared_ptr<NavigationBar> navigationBar();
    bool isNavigationBarHidden() const { return barHidden_; }
    void setNavigationBarHidden(bool hidden, bool animated);
    std::shared_ptr<Toolbar> toolbar();
    bool isToolbarHidden() const { return toolbarHidden_; }
    void setToolbarHidden(bool hidden, bool animated);

    void loadView() override;
    void beginAppearanceTransition(bool appearing, bool animated) override;
    void endAppearanceTransition(bool appearing, bool animated) override;
    void forEachController(const std::function<void(ViewController&)>& fn) override;

private:
    void show(const std::shared_ptr<ViewController>& from, const std::shared_ptr<ViewController>& to, bool animated);
    void didShow(ViewController& controller, bool animated);
    // Runs the end of an animated change still under way, at once.
    void finishTransition();
    void layoutContent();
    void refreshBars();

    std::vector<std::shared_ptr<ViewController>> stack_;
    std::weak_ptr<NavigationControllerDelegate> delegate_;
    std::shared_ptr<NavigationBar> bar_;
    std::shared_ptr<Toolbar> toolbar_;
    std::shared_ptr<View> shownView_;
    std::function<void()> finishing_;  // the end of the animated change under way
    std::uint64_t transition_ = 0;      // counts animated changes: a stale end does nothing
    bool barHidden_ = false;
    bool toolbarHidden_ = true;
};

} // namespace pf
