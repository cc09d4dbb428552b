// The navigation and tab-bar controllers announce what they show, after their delegate hears
// of it, so that an observer can follow without taking the delegate's place.
#include <gtest/gtest.h>

#include <string>

#include "platform/dispatch/NotificationCenter.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TabBarController.h"
#include "platform/ui/ViewController.h"
#include "tests/ui/UiFixture.h"

namespace pf::test {
namespace {

// Gives the controller a title, since both logs and the delegate's refusal go by title.
std::shared_ptr<ViewController> titled(const std::string& title) {
    auto controller = std::make_shared<ViewController>();
    controller->setTitle(title);
    return controller;
}

// One object is the delegate of both controllers, so calls from either land in the same log as the
// notifications and their order can be read off one string.
class Delegates : public NavigationControllerDelegate, public TabBarControllerDelegate {
public:
    explicit Delegates(std::string& log) : log_(log) {}
    void navigationControllerDidShowViewControllerAnimated(NavigationController&, ViewController& vc, bool) override {
        log_ += "didShow(" + vc.title() + ") ";
    }
    bool tabBarControllerShouldSelectViewController(TabBarController&, ViewController& vc) override {
        // Turns down just the controller titled "Refused", the one behind tab 2.
        return vc.title() != "Refused";
    }
    void tabBarControllerDidSelectViewController(TabBarController&, ViewController& vc) override {
        log_ += "didSelect(" + vc.title() + ") ";
    }

private:
    std::string& log_;
};

class ControllerNotifications : public UiTest {
protected:
    ControllerNotifications() {
        nav->setDelegate(delegates);
        tabs->setDelegate(delegates);
        tabs->setViewControllers({titled("One"), titled("Two"), titled("Refused")});
        // Each observer is tied to one controller as the posting object. The casts to const void*
        // give both pairs the same type, which the braced list needs to deduce its element type.
        for (const auto& [name, object] : {std::pair{NavigationController::kDidShowViewControllerNotification,
                                                     static_cast<const void*>(nav.get())},
                                           std::pair{TabBarController::kDidSelectViewControllerNotification,
                                                     static_cast<const void*>(tabs.get())}}) {
            tokens.push_back(NotificationCenter::defaultCenter().addObserver(
                name, object, [this](const Notification& n) { log += std::string("posted(") + n.name + ") "; }));
        }
    }
    // The default center outlives this fixture, and its blocks hold the fixture's address to write
    // into log, so they have to be gone before the members are.
    ~ControllerNotifications() override {
        for (const auto& token : tokens) NotificationCenter::defaultCenter().removeObserver(token);
    }
    // Reports the tap through the tab bar's own delegate call. The last step uses setSelectedIndex
    // instead, to show that a selection made from code is silent.
    void tap(int tab) { tabs->tabBarDidSelectItem(*tabs->tabBar(), *tabs->tabBar()->items()[std::size_t(tab)]); }

    std::string log;
    // Keeps a reference to log, so log must stay declared above it: built earlier, destroyed
    // later.
    std::shared_ptr<Delegates> delegates = std::make_shared<Delegates>(log);
    std::shared_ptr<NavigationController> nav = std::make_shared<NavigationController>(titled("Home"));
    std::shared_ptr<TabBarController> tabs = std::make_shared<TabBarController>();
    std::vector<NotificationCenter::ObserverToken> tokens;
};

TEST_F(ControllerNotifications, EachDidShowAndDidSelectIsFollowedByItsNotification) {
    const std::string shown = std::string("posted(") + NavigationController::kDidShowViewControllerNotification + ") ";
    const std::string selected = std::string("posted(") + TabBarController::kDidSelectViewControllerNotification + ") ";
    struct Step {
        const char* what;
        std::function<void()> act;
        std::string log;
    };
    // The steps share nav and tabs and run in order, each from the state the one before left:
    // "pop" shows Home because Users was pushed. The animated push stays silent until the clock
    // has moved 0.36 seconds. An empty expected string means neither the delegate nor an observer
    // heard anything.
    const std::vector<Step> steps = {
        {"on screen", [&] { window->setRootViewController(nav); }, "didShow(Home) " + shown},
        {"animated push, under way", [&] { nav->pushViewController(titled("Users"), true); }, ""},
        {"animated push, done", [&] { clock.advance(0.36); }, "didShow(Users) " + shown},
        {"pop", [&] { nav->popViewController(false); }, "didShow(Home) " + shown},
        {"new stack", [&] { nav->setViewControllers({titled("A")}, false); }, "didShow(A) " + shown},
        {"tab tapped", [&] { tap(1); }, "didSelect(Two) " + selected},
        {"the same tab again", [&] { tap(1); }, "didSelect(Two) " + selected},
        {"a refused tab", [&] { tap(2); }, ""},
        {"a tab chosen from code", [&] { tabs->setSelectedIndex(0); }, ""},
    };
    for (const auto& step : steps) {
        log.clear();
        step.act();
        EXPECT_EQ(log, step.log) << step.what;
    }
}

} // namespace
} // namespace pf::test
