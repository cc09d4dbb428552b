/*
 * Drives a tab bar controller by simulated taps and by calls from code, and judges it by one
 * shared string. The child controllers and the delegate append to that string, so a single
 * comparison shows both which calls came and in what order. The fixture wires children and
 * delegate before anything is on screen. Making the controller the window's root then sets off the
 * first appearance calls, and tests that care about later calls clear the string after that step.
 * A bare bar without a controller is tested with the same delegate object.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/ui/TabBar.h"
#include "platform/ui/TabBarController.h"
#include "platform/ui/TabBarItem.h"
#include "platform/ui/ViewController.h"
#include "tests/ui/UiFixture.h"

namespace pf::test {
namespace {

// Writes every appearance call into a shared log as "<name>.<call>".
class Tab : public ViewController {
public:
    // The title is set from name_, not from the parameter, which has been moved from by then.
    Tab(std::string name, std::string& log) : name_(std::move(name)), log_(log) { setTitle(name_); }
    void viewWillAppear(bool) override { note("willAppear"); }
    void viewDidAppear(bool) override { note("didAppear"); }
    void viewWillDisappear(bool) override { note("willDisappear"); }
    void viewDidDisappear(bool) override { note("didDisappear"); }
    void note(const char* what) { log_ += name_ + "." + what + " "; }

private:
    std::string name_;
    std::string& log_;
};

// One object answers for both the controller and a bare bar. The two callbacks write different
// words, "didSelect(...)" and "item(...)", so the log shows which of them was told.
class TabLog : public TabBarControllerDelegate, public TabBarDelegate {
public:
    explicit TabLog(std::string& log) : log_(log) {}
    // The title is compared at each question, so a test changes the answer by assigning refused
    // between taps. Refusing writes nothing to the log.
    bool tabBarControllerShouldSelectViewController(TabBarController&, ViewController& vc) override {
        return vc.title() != refused;
    }
    void tabBarControllerDidSelectViewController(TabBarController&, ViewController& vc) override {
        log_ += "didSelect(" + vc.title() + ") ";
    }
    void tabBarDidSelectItem(TabBar&, TabBarItem& item) override { log_ += "item(" + item.title() + ") "; }
    std::string refused;

private:
    std::string& log_;
};

// Three tabs across the screen's bottom: each button is 125 points wide, at y 618...667.
class Tabs : public UiTest {
protected:
    Tabs() {
        tabs->setViewControllers({server, options, support});
        tabs->setDelegate(delegate);
    }
    void show() {
        // Becoming the root makes the selected tab appear, which writes to the log; it is cleared
        // afterwards so tests see just their own calls.
        window->setRootViewController(tabs);
        log.clear();
    }
    // The middle of a button: index 1 gives 62.5 + 125 = 187.5.
    static Point tabAt(int index) { return {62.5 + 125 * index, 640}; }

    // Must stay declared before the tabs and the delegate. They keep references to it, and members
    // are destroyed in reverse order, so the string outlives them.
    std::string log;
    std::shared_ptr<Tab> server = std::make_shared<Tab>("Server", log);
    std::shared_ptr<Tab> options = std::make_shared<Tab>("Options", log);
    std::shared_ptr<Tab> support = std::make_shared<Tab>("Support", log);
    std::shared_ptr<TabLog> delegate = std::make_shared<TabLog>(log);
    std::shared_ptr<TabBarController> tabs = std::make_shared<TabBarController>();
};

TEST_F(Tabs, ATapSwitchesTabsWithAppearanceCallsThenDidSelect) {
    window->setRootViewController(tabs);
    EXPECT_EQ(log, "Server.willAppear Server.didAppear ");
    EXPECT_EQ(tabs->selectedIndex(), 0);
    EXPECT_EQ(server->view()->superview(), tabs->view());
    // A tab's view is not loaded until the tab is first selected.
    EXPECT_FALSE(options->isViewLoaded());

    struct Case {
        int tab;
        const char* refused;
        int selected;
        const char* log;
    };
    // The cases share one controller and their order matters: each starts on the tab the one
    // before left selected, the first on tab 0.
    const Case cases[] = {
        {1, "", 1, "Server.willDisappear Options.willAppear Server.didDisappear Options.didAppear didSelect(Options) "},
        {1, "", 1, "didSelect(Options) "},  // the tab already shown: no appearance calls
        {2, "Support", 1, ""},              // refused: the tab stays
        {0, "Support", 0, "Options.willDisappear Server.willAppear Options.didDisappear Server.didAppear didSelect(Server) "},
    };
    for (const auto& c : cases) {
        log.clear();
        delegate->refused = c.refused;
        driver.tap(tabAt(c.tab));
        driver.wait(1);
        EXPECT_EQ(log, c.log) << "tab " << c.tab;
        EXPECT_EQ(tabs->selectedIndex(), c.selected);
        // The bar's highlight must agree with the controller, also after a refusal: tapping tab 2
        // has to leave the item of tab 1 selected.
        EXPECT_EQ(tabs->tabBar()->selectedItem(), tabs->viewControllers()[std::size_t(c.selected)]->tabBarItem());
    }
    EXPECT_EQ(server->view()->superview(), tabs->view());
    EXPECT_EQ(options->view()->superview(), nullptr);
    // The child fills the screen above the bar: 667 - 49 = 618.
    EXPECT_EQ(server->view()->frame(), (Rect{0, 0, 375, 618}));
    EXPECT_EQ(options->tabBarController(), tabs);
}

TEST_F(Tabs, SelectingFromCodeSwitchesWithoutTheDelegate) {
    tabs->setSelectedIndex(2);  // before the view loads: nothing appears yet
    EXPECT_EQ(log, "");
    show();
    EXPECT_EQ(support->view()->superview(), tabs->view());

    tabs->setSelectedViewController(options);
    EXPECT_EQ(log, "Support.willDisappear Options.willAppear Support.didDisappear Options.didAppear ");
    log.clear();
    // None of these three calls may change anything: valid indexes are 0 to 2, the stranger is not
    // a child, and index 1 is already selected.
    tabs->setSelectedIndex(3);
    tabs->setSelectedViewController(std::make_shared<Tab>("Stranger", log));
    tabs->setSelectedIndex(1);
    EXPECT_EQ(log, "");
    EXPECT_EQ(tabs->selectedViewController(), options);

    // A new set that no longer reaches the selected index starts again at the first tab.
    auto about = std::make_shared<Tab>("About", log);
    // Index 1 is out of range for one controller, so selection falls back to 0. The outgoing child
    // still gets its disappearance calls, interleaved with those of the new one.
    tabs->setViewControllers({about});
    EXPECT_EQ(log, "Options.willDisappear About.willAppear Options.didDisappear About.didAppear ");
    EXPECT_EQ(tabs->selectedIndex(), 0);
    EXPECT_EQ(tabs->tabBar()->items().size(), 1u);
}

TEST_F(Tabs, ContainerAppearanceReachesOnlyTheSelectedChild) {
    tabs->setSelectedIndex(1);
    auto cover = std::make_shared<ViewController>();
    show();
    // Neither step is animated, so all four calls are in the log without a wait.
    tabs->presentViewController(cover, false);
    tabs->dismissViewController(false);
    EXPECT_EQ(log, "Options.willDisappear Options.didDisappear Options.willAppear Options.didAppear ");
}

TEST_F(Tabs, ABareTabBarTellsItsDelegateOfTapsOnly) {
    // Placed where the controller's bar would be, so tabAt() hits its buttons too.
    auto bar = std::make_shared<TabBar>(Rect{0, 618, 375, TabBar::kHeight});
    auto first = std::make_shared<TabBarItem>("Server", nullptr, 0);
    auto second = std::make_shared<TabBarItem>("Options", nullptr, 1);
    auto third = std::make_shared<TabBarItem>("Support", nullptr, 2);
    third->setEnabled(false);
    bar->setItems({first, second, third});
    bar->setDelegate(delegate);
    window->addSubview(bar);

    bar->setSelectedItem(first);
    // An item that is not in the bar leaves the selection as it was.
    bar->setSelectedItem(std::make_shared<TabBarItem>("Stranger"));
    EXPECT_EQ(bar->selectedItem(), first);
    driver.tap(tabAt(1));
    driver.wait(1);
    // The third item is disabled, so this tap neither reaches the delegate nor moves the
    // selection.
    driver.tap(tabAt(2));
    EXPECT_EQ(log, "item(Options) ");
    EXPECT_EQ(bar->selectedItem(), second);
    // Dropping the selected item clears the selection; no neighbour takes its place.
    bar->setItems({first, third});
    EXPECT_EQ(bar->selectedItem(), nullptr);
}

TEST_F(Tabs, DumpShowsTheSelectedTab) {
    show();
    // Renaming after the bar is built checks that its button follows the controller's title.
    options->setTitle("Preferences");
    tabs->setSelectedIndex(1);
    const std::string dump = driver.dump();
    for (const char* line : {
             "TabBar (0, 618, 375, 49) selected=\"Preferences\"\n",
             "Button (125, 0, 125, 49) label=\"Preferences\" text=\"Preferences\" selected\n",
             "Button (0, 0, 125, 49) label=\"Server\" text=\"Server\"\n",
         }) {
        EXPECT_NE(dump.find(line), std::string::npos) << line << "in\n" << dump;
    }
    // A person finds a tab by its title.
    EXPECT_TRUE(driver.press("Server"));
    EXPECT_EQ(tabs->selectedIndex(), 0);
}

} // namespace
} // namespace pf::test
