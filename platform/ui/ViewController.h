#pragma once
// Manages one screen: creates its root view on first use (loadView, then viewDidLoad),
// hears appearance calls, presents and dismisses other controllers modally.
//
// Appearance: viewWillAppear/viewDidAppear run when the controller's view goes on screen as
// a window's root, a navigation controller's top or a presented controller;
// viewWillDisappear/viewDidDisappear when it leaves.
// Modal presentation: present() puts the presented controller's view over the window
// (full screen); its calls run in this order: presented.viewWillAppear,
// presenting.viewWillDisappear, then (after 0.3 s on the Clock when animated, at once when
// not) presented.viewDidAppear, presenting.viewDidDisappear, completion. dismiss() mirrors
// it and removes the view. Animated transitions finish through the Animator (so
// Animator::finishAll() completes them).
//
// A controller owns its view and its presented controller; the presenting, parent and
// navigation controllers are weak. Main thread only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/values/Geometry.h"
#include "platform/ui/Application.h"
#include "platform/ui/Responder.h"

namespace pf {

class BarButtonItem;
class NavigationController;
class NavigationItem;
class TabBarController;
class TabBarItem;
class View;

// Orientation sets, as bit flags of 1 << InterfaceOrientation.
enum InterfaceOrientationMask : unsigned {
    InterfaceOrientationMaskPortrait = 1u << 1,
    InterfaceOrientationMaskPortraitUpsideDown = 1u << 2,
    InterfaceOrientationMaskLandscapeRight = 1u << 3,
    InterfaceOrientationMaskLandscapeLeft = 1u << 4,
    InterfaceOrientationMaskLandscape = (1u << 3) | (1u << 4),
    InterfaceOrientationMaskAll = (1u << 1) | (1u << 2) | (1u << 3) | (1u << 4),
    InterfaceOrientationMaskAllButUpsideDown = (1u << 1) | (1u << 3) | (1u << 4),
};

class ViewController : public Responder {
public:
    ViewController();
    ~ViewController() override;
    ViewController(const ViewController&) = delete;
    ViewController& operator=(const ViewController&) = delete;

    // The root view, loaded on first call.
    std::shared_ptr<View> view();
    bool isViewLoaded() const { return view_ != nullptr; }
    void setView(const std::shared_ptr<View>& view);

    // Makes the root view; the default is a plain view the size of the screen.
    virtual void loadView();
    virtual void viewDidLoad() {}
    virtual void viewWillAppear(bool /*animated*/) {}
    virtual void viewDidAppear(bool /*animated*/) {}
    virtual void viewWillDisappear(bool /*animated*/) {}
    virtual void viewDidDisappear(bool /*animated*/) {}
    virtual void didReceiveMemoryWarning() {}

    const std::string& title() const { return title_; }
    void setTitle(std::string title);
    NavigationItem& navigationItem();
    // What a tab bar controller shows for this controller; made on first use with the title
    // (setTitle() keeps its title in step).
    std::shared_ptr<TabBarItem> tabBarItem();
    void setTabBarItem(std::shared_ptr<TabBarItem> item) { tabBarItem_ = std::move(item); }
    const std::vector<std::shared_ptr<BarButtonItem>>& toolbarItems() const { return toolbarItems_; }
    void setToolbarItems(std::vector<std::shared_ptr<BarButtonItem>> items) { toolbarItems_ = std::move(items); }
    Size preferredContentSize() const { return preferredContentSize_; }
    void setPreferredContentSize(Size size) { preferredContentSize_ = size; }

    std::shared_ptr<NavigationController> navigationController() const;
    std::shared_ptr<TabBarController> tabBarController() const;
    std::shared_ptr<ViewController> parentViewController() const { return parent_.lock(); }

    // --- Modal presentation (one at a time; presenting while one is shown is ignored).
    void presentViewController(const std::shared_ptr<ViewController>& controller, bool animated,
                               std::function<void()> completion = {});
    // Dismisses what this controller presents, or, when it presents nothing, this controller
    // from its presenter.
    void dismissViewController(bool animated, std::function<void()> completion = {});
    std::shared_ptr<ViewController> presentedViewController() const { return presented_; }
    std::shared_ptr<ViewController> presentingViewController() const { return presenting_.lock(); }

    // --- Orientation answers; portrait only by default.
    virtual bool shouldAutorotateToInterfaceOrientation(InterfaceOrientation orientation);
    virtual bool shouldAutorotate() { return true; }
    virtual unsigned supportedInterfaceOrientations() { return InterfaceOrientationMaskPortrait; }

    // The superview of the root view, or the presenting controller.
    std::shared_ptr<Responder> nextResponder() const override;

    // For containers: appearance calls that also reach the children.
    virtual void beginAppearanceTransition(bool appearing, bool animated);
    virtual void endAppearanceTransition(bool appearing, bool animated);
    // True between viewWillAppear and viewWillDisappear.
    bool isAppearing() const { return appearing_; }

    // Visits this controller, its children and what it presents (memory warnings).
    virtual void forEachController(const std::function<void(ViewController&)>& fn);

protected:
    void setParent(const std::shared_ptr<ViewController>& parent) { parent_ = parent; }

private:
    friend class NavigationController;
    friend class TabBarController;

    std::shared_ptr<View> view_;
    std::string title_;
    std::unique_ptr<NavigationItem> navigationItem_;
    std::shared_ptr<TabBarItem> tabBarItem_;
    std::vector<std::shared_ptr<BarButtonItem>> toolbarItems_;
    Size preferredContentSize_;
    std::weak_ptr<ViewController> parent_;
    std::shared_ptr<ViewController> presented_;
    std::weak_ptr<ViewController> presenting_;
    bool appearing_ = false;
};

} // namespace pf
