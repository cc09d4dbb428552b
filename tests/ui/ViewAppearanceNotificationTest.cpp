// Every controller's did-appear and did-disappear is announced after the controller's own
// handling, with its class name and title, so that an SDK can follow every screen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dispatch/NotificationCenter.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ViewAppearance.h"
#include "platform/ui/ViewController.h"
#include "tests/ui/UiFixture.h"

namespace pf::test {
namespace {

// Points to the log of the running fixture and is null between tests. The screens below write
// through it without a check, so they may appear or disappear only while that fixture lives.
std::vector<std::string>* journal = nullptr;

// Has no override for disappearing, so that step shows up in the log only as posted.
class ListScreen : public ViewController {
public:
    void viewDidAppear(bool) override { journal->push_back("own appear " + title()); }
};

// Its override skips the base class: the announcement comes all the same.
class DetailScreen : public ListScreen {
public:
    void viewDidDisappear(bool) override { journal->push_back("own disappear " + title()); }
};

class ViewAppearanceNotifications : public UiTest {
protected:
    // One observer body serves both names and tells them apart by the notification's name. It
    // writes to the same log as the screens, which is what makes the order of the two visible.
    ViewAppearanceNotifications() {
        journal = &log;
        for (const char* name : {kViewDidAppearNotification, kViewDidDisappearNotification}) {
            tokens.push_back(NotificationCenter::defaultCenter().addObserver(name, nullptr, [this](const Notification& n) {
                const bool appeared = n.name == kViewDidAppearNotification;
                log.push_back(std::string(appeared ? "posted appear " : "posted disappear ") +
                              *n.userInfo["class"].asString() + " '" + *n.userInfo["title"].asString() + "'");
            }));
        }
    }
    ~ViewAppearanceNotifications() override {
        // The centre outlives the test and the observers hold `this`, so they have to go before
        // the log does. This runs before the base destructor lets go of the window.
        for (const auto& token : tokens) NotificationCenter::defaultCenter().removeObserver(token);
        journal = nullptr;
    }

    std::vector<std::string> log;
    std::vector<NotificationCenter::ObserverToken> tokens;
};

TEST_F(ViewAppearanceNotifications, FollowEachControllersOwnHandlingWithItsClassAndTitle) {
    auto list = std::make_shared<ListScreen>();
    list->setTitle("List");
    auto nav = std::make_shared<NavigationController>(list);
    window->setRootViewController(nav);
    auto detail = std::make_shared<DetailScreen>();
    detail->setTitle("Detail");
    // Drops whatever showing the list as root has logged, leaving the push and the pop.
    log.clear();
    nav->pushViewController(detail, false);
    nav->popViewController(false);
    // The screen that leaves is announced before the one that arrives. The transitions are not
    // animated, so the log is complete without moving the clock.
    EXPECT_EQ(log, (std::vector<std::string>{
                       "posted disappear pf::test::(anonymous namespace)::ListScreen 'List'",
                       "own appear Detail",
                       "posted appear pf::test::(anonymous namespace)::DetailScreen 'Detail'",
                       "own disappear Detail",
                       "posted disappear pf::test::(anonymous namespace)::DetailScreen 'Detail'",
                       "own appear List",
                       "posted appear pf::test::(anonymous namespace)::ListScreen 'List'",
                   }));
}

} // namespace
} // namespace pf::test
