#pragma once
// A container that shows one of its child view controllers at a time above a TabBar whose
// items are the children's tabBarItem()s.
//
// A tap on a tab asks the delegate's should-select (a refusal keeps the current tab), selects
// the tab and then calls the delegate's did-select, also when the tab was already selected.
// Changing the selection (tap, selectedIndex, selectedViewController, a new set of
// controllers) while the container is on screen gives the old child viewWillDisappear, the
// new one viewWillAppear, swaps their views, then viewDidDisappear and viewDidAppear; tabs
// switch without animation. Setting the selection from code never calls the delegate.
// Every did-select is followed by kDidSelectViewControllerNotification (object: the tab-bar
// controller), for observers that follow what is shown without taking the delegate's place.
// The container owns its children and its bar; the delegate is weak. Main thread only.

#include <memory>
#include <vector>

#include "platform/ui/TabBar.h"
#include "platform/ui/ViewController.h"

namespace pf {

class TabBarController;

class TabBarControllerDelegate {
public:
    virtual ~TabBarControllerDelegate() = default;
    virtual bool tabBarControllerShouldSelectViewController(TabBarController&, ViewController&) { return true; }
    virtual void tabBarControllerDidSelectViewController(TabBarController&, ViewController&) {}
};

class TabBarController : public ViewController, public TabBarDelegate {
public:
    static constexpr int kNoTab = -1;
    static constexpr const char* kDidSelectViewControllerNotification = "PFTabBarControllerDidSelectViewControllerNotification";

    TabBarController();

    const std::vector<std::shared_ptr<ViewController>>& viewControllers() const { return children_; }
    // Keeps the selected index when it is still in range, else selects the first tab.
    void setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers, bool animated = false);
    // kNoTab when there are no children.
    int selectedIndex() const { return selected_; }
    // An index outside the children is ignored.
    void setSelectedIndex(int index);
    std::shared_ptr<ViewController> selectedViewController() const;
    // A controller that is not a child is ignored.
    void setSelectedViewController(const std::shared_ptr<ViewController>& controller);

    std::shared_ptr<TabBarControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<TabBarControllerDelegate> delegate) { delegate_ = std::move(delegate); }

    std::shared_ptr<TabBar> tabBar();

    void loadView() override;
    void beginAppearanceTransition(bool appearing, bool animated) override;
    void endAppearanceTransition(bool appearing, bool animated) override;
    void forEachController(const std::function<void(ViewController&)>& fn) override;
    void tabBarDidSelectItem(TabBar& bar, TabBarItem& item) override;

private:
    void switchTo(const std::shared_ptr<ViewController>& from, int index);
    void layoutContent();

    std::vector<std::shared_ptr<ViewController>> children_;
    std::weak_ptr<TabBarControllerDelegate> delegate_;
    std::shared_ptr<TabBar> bar_;
    std::shared_ptr<View> shownView_;
    int selected_ = kNoTab;
};

} // namespace pf
