/*
 * Puts screens into a window, drives them by code, taps and a test clock, and checks which calls
 * they receive and in what order. Screen and the delegate classes append words to one string owned
 * by the test, so calls on different objects read as one sequence; tests clear it between phases
 * to drop what the setup wrote. In an animated transition the will calls come at once and the did
 * calls when the animation ends, so advancing the clock separates the two. The last two tests
 * check the application's own delegate calls and notifications.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/dispatch/NotificationCenter.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ViewController.h"
#include "tests/ui/UiFixture.h"

namespace pf::test {
namespace {

// Writes every appearance call into a shared log as "<name>.<call>".
class Screen : public ViewController {
public:
    // The title is set from name_ because the parameter has been moved from by then. The delegates
    // log titles, so "Home.load" and "willShow(Home)" name the same controller.
    Screen(std::string name, std::string& log) : name_(std::move(name)), log_(log) { setTitle(name_); }
    void viewDidLoad() override { note("load"); }
    void viewWillAppear(bool) override { note("willAppear"); }
    void viewDidAppear(bool) override { note("didAppear"); }
    void viewWillDisappear(bool) override { note("willDisappear"); }
    void viewDidDisappear(bool) override { note("didDisappear"); }
    void didReceiveMemoryWarning() override { note("memory"); }
    void motionEnded(EventSubtype motion, const Event&) override {
        if (motion == EventSubtype::MotionShake) note("shake");
    }
    void note(const char* what) { log_ += name_ + "." + what + " "; }

private:
    std::string name_;
    std::string& log_;
};

// Leaves did-show unlogged, so the expected strings of the first test hold no entry for it.
class NavigationLog : public NavigationControllerDelegate {
public:
    explicit NavigationLog(std::string& log) : log_(log) {}
    void navigationControllerWillShowViewControllerAnimated(NavigationController&, ViewController& vc, bool) override {
        log_ += "willShow(" + vc.title() + ") ";
    }

private:
    std::string& log_;
};

using Controllers = UiTest;

TEST_F(Controllers, NavigationStackCallsDelegateThenAppearanceInOrder) {
    std::string log;
    auto home = std::make_shared<Screen>("Home", log);
    auto nav = std::make_shared<NavigationController>(home);
    auto delegate = std::make_shared<NavigationLog>(log);
    nav->setDelegate(delegate);
    window->setRootViewController(nav);
    // For the root, the view loads before the delegate hears of it; in the push below, willShow
    // comes before the new view loads.
    EXPECT_EQ(log, "Home.load willShow(Home) Home.willAppear Home.didAppear ");
    EXPECT_EQ(home->navigationController(), nav);

    log.clear();
    auto users = std::make_shared<Screen>("Users", log);
    nav->pushViewController(users, true);
    EXPECT_EQ(log, "willShow(Users) Home.willDisappear Users.load Users.willAppear ");
    // 0.34 and then 0.02 seconds bracket the end of the push: at 0.34 nothing new has been logged,
    // at 0.36 both did calls are in.
    clock.advance(0.34);
    EXPECT_EQ(log, "willShow(Users) Home.willDisappear Users.load Users.willAppear ");
    clock.advance(0.02);
    EXPECT_EQ(log, "willShow(Users) Home.willDisappear Users.load Users.willAppear Home.didDisappear Users.didAppear ");
    EXPECT_EQ(users->view()->window(), window);
    EXPECT_EQ(home->view()->window(), nullptr);

    // The back button the bar shows pops.
    log.clear();
    ASSERT_TRUE(driver.findByText("Home"));
    // The point lies 5 points into the label and is converted from the label's coordinates to
    // those the driver taps in. The tap starts an animated pop, which finishAll then ends without
    // moving the clock.
    driver.tap(driver.findByText("Home")->convertPointToView({5, 5}, nullptr));
    Application::shared().animator().finishAll();
    EXPECT_EQ(nav->viewControllers().size(), 1u);
    // There is no Home.load here: the view loaded at the start is used again.
    EXPECT_EQ(log, "willShow(Home) Users.willDisappear Home.willAppear Users.didDisappear Home.didAppear ");

    // Replacing the stack keeps the controllers already on it.
    log.clear();
    auto a = std::make_shared<Screen>("A", log);
    auto b = std::make_shared<Screen>("B", log);
    // Just the new top is shown, so B loads while A, between it and Home, does not.
    nav->setViewControllers({home, a, b}, false);
    EXPECT_EQ(log, "willShow(B) Home.willDisappear B.load B.willAppear Home.didDisappear B.didAppear ");
    // The two popped controllers, A and B, are handed back. With the root alone left there is
    // nothing to pop, so the next call returns null.
    EXPECT_EQ(nav->popToRootViewController(false).size(), 2u);
    EXPECT_EQ(nav->popViewController(false), nullptr);
}

// A push or pop while the last one still animates (a pop in a loop, a listing that arrives
// mid-push): each controller hears will then did of one change before the next begins.
TEST_F(Controllers, NavigationChangeDuringAnAnimatedOneEndsThatOneFirst) {
    // Unlike NavigationLog this one logs did-show as well, because didShow marks where one change
    // is over and the next may start.
    class ShowLog : public NavigationControllerDelegate {
    public:
        explicit ShowLog(std::string& log) : log_(log) {}
        void navigationControllerWillShowViewControllerAnimated(NavigationController&, ViewController& vc, bool) override {
            log_ += "willShow(" + vc.title() + ") ";
        }
        void navigationControllerDidShowViewControllerAnimated(NavigationController&, ViewController& vc, bool) override {
            log_ += "didShow(" + vc.title() + ") ";
        }

    private:
        std::string& log_;
    };
    // act gets the controller, already on screen with Home, and the screens by index: 0 is Home, 1
    // is A, 2 is B.
    struct Case {
        const char* name;
        std::function<void(NavigationController&, const std::vector<std::shared_ptr<Screen>>&)> act;
        const char* expected;
    };
    const std::vector<Case> cases{
        {"push during a push",
         [](NavigationController& nav, const auto& s) {
             nav.pushViewController(s[1], true);
             nav.pushViewController(s[2], true);
         },
         "willShow(A) Home.willDisappear A.load A.willAppear Home.didDisappear A.didAppear didShow(A) "
         "willShow(B) A.willDisappear B.load B.willAppear A.didDisappear B.didAppear didShow(B) "},
        {"pops in a row",
         [](NavigationController& nav, const auto& s) {
             // Setting the three-deep stack loads B alone, so A.load turns up in the first pop.
             // The second pop finds the first under way and ends it, hence A.didAppear before
             // A.willDisappear.
             nav.setViewControllers({s[0], s[1], s[2]}, false);
             nav.popViewController(true);
             nav.popViewController(true);
         },
         "willShow(B) Home.willDisappear B.load B.willAppear Home.didDisappear B.didAppear didShow(B) "
         "willShow(A) B.willDisappear A.load A.willAppear B.didDisappear A.didAppear didShow(A) "
         "willShow(Home) A.willDisappear Home.willAppear A.didDisappear Home.didAppear didShow(Home) "},
        {"a new stack during a push",
         [](NavigationController& nav, const auto& s) {
             nav.pushViewController(s[1], true);
             // The new stack leaves out A, which the push was still bringing in. A nevertheless
             // gets its didAppear before it is told to disappear.
             nav.setViewControllers({s[0], s[2]}, true);
         },
         "willShow(A) Home.willDisappear A.load A.willAppear Home.didDisappear A.didAppear didShow(A) "
         "willShow(B) A.willDisappear B.load B.willAppear A.didDisappear B.didAppear didShow(B) "},
        {"leaving the screen during a push",
         [](NavigationController& nav, const auto& s) {
             nav.pushViewController(s[1], true);
             // Plays a parent taking the navigation controller off screen: the first false says
             // disappearing, the second not animated. A, on top, gets both disappearance calls,
             // and the delegate hears nothing further.
             nav.beginAppearanceTransition(false, false);
             nav.endAppearanceTransition(false, false);
         },
         "willShow(A) Home.willDisappear A.load A.willAppear Home.didDisappear A.didAppear didShow(A) "
         "A.willDisappear A.didDisappear "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string log;
        std::vector<std::shared_ptr<Screen>> screens;
        for (const char* name : {"Home", "A", "B"}) screens.push_back(std::make_shared<Screen>(name, log));
        auto nav = std::make_shared<NavigationController>(screens[0]);
        auto delegate = std::make_shared<ShowLog>(log);
        nav->setDelegate(delegate);
        window->setRootViewController(nav);
        log.clear();
        c.act(*nav, screens);
        clock.advance(1);  // the ends already run early do not run again
        EXPECT_EQ(log, c.expected);
        // An end that was run early but left in the queue would be counted here.
        EXPECT_EQ(Application::shared().animator().pendingCount(), 0u);
    }
}

TEST_F(Controllers, ModalPresentationAndDismissalRunCompletionLast) {
    std::string log;
    auto main = std::make_shared<Screen>("Main", log);
    window->setRootViewController(main);
    log.clear();
    auto browser = std::make_shared<Screen>("Browser", log);
    main->presentViewController(browser, true, [&] { log += "presented "; });
    EXPECT_EQ(log, "Browser.load Browser.willAppear Main.willDisappear ");
    EXPECT_EQ(browser->view()->window(), window);
    EXPECT_EQ(main->presentedViewController(), browser);
    EXPECT_EQ(browser->presentingViewController(), main);

    // A second presentation while one is up is ignored.
    auto other = std::make_shared<Screen>("Other", log);
    main->presentViewController(other, false);
    // The unloaded view is the evidence: presenting the controller would have had to load it.
    EXPECT_FALSE(other->isViewLoaded());

    // Both did calls and the completion wait for the animation, which is over after 0.3 seconds.
    clock.advance(0.3);
    EXPECT_EQ(log, "Browser.load Browser.willAppear Main.willDisappear Browser.didAppear Main.didDisappear presented ");

    log.clear();
    // The warning reaches the presented controller as well as the root, the presenter first.
    Application::shared().receiveMemoryWarning();
    EXPECT_EQ(log, "Main.memory Browser.memory ");

    log.clear();
    browser->dismissViewController(false, [&] { log += "dismissed "; });  // asks its presenter
    // Without animation the whole sequence, completion included, has run by the time the call
    // returns.
    EXPECT_EQ(log, "Browser.willDisappear Main.willAppear Browser.didDisappear Main.didAppear dismissed ");
    EXPECT_EQ(browser->view()->window(), nullptr);
    EXPECT_EQ(main->presentedViewController(), nullptr);
}

TEST_F(Controllers, BarButtonsAreTappable) {
    std::string log;
    auto home = std::make_shared<Screen>("Home", log);
    int done = 0;
    home->navigationItem().setRightBarButtonItem(std::make_shared<BarButtonItem>(
        BarButtonSystemItem::Done, [&](BarButtonItem&) { ++done; }));
    auto nav = std::make_shared<NavigationController>(home);
    window->setRootViewController(nav);
    auto button = driver.findByText("Done");
    ASSERT_TRUE(button);
    driver.tap(button->convertPointToView({10, 10}, nullptr));
    EXPECT_EQ(done, 1);
    nav->setNavigationBarHidden(true, false);
    // With the bar hidden, the content view starts at the top edge and leaves no room for the bar.
    EXPECT_EQ(home->view()->frame().origin.y, 0);
}

TEST_F(Controllers, ShakeGoesToTheFirstResponderElseTheRootController) {
    std::string log;
    auto main = std::make_shared<Screen>("Main", log);
    window->setRootViewController(main);
    log.clear();
    driver.shake();
    EXPECT_EQ(log, "Main.shake ");

    // A first responder that does not handle motion passes it up its chain: view, its
    // controller's view, the controller.
    class Focus : public View {
    public:
        using View::View;
        // Focus accepts first responder status but overrides no motion method, so the shake has to
        // travel on from it.
        bool canBecomeFirstResponder() const override { return true; }
    };
    auto focus = std::make_shared<Focus>();
    auto other = std::make_shared<Screen>("Other", log);
    // other is not put into the window, so Main stays the root. Asking for its view loads it and
    // logs "Other.load", which the clear below removes.
    other->view()->addSubview(focus);
    ASSERT_TRUE(focus->becomeFirstResponder());
    log.clear();
    driver.shake();
    EXPECT_EQ(log, "Other.shake ");
}

class LifeCycle : public ApplicationDelegate {
public:
    std::string log;
    bool applicationDidFinishLaunchingWithOptions(Application&, const Dictionary&) override {
        log += "launched ";
        return true;
    }
    void applicationDidBecomeActive(Application&) override { log += "active "; }
    void applicationWillResignActive(Application&) override { log += "resign "; }
    void applicationDidEnterBackground(Application&) override { log += "background "; }
    void applicationWillEnterForeground(Application&) override { log += "foreground "; }
};

TEST_F(Controllers, ApplicationLifeCycleCallsTheDelegateAndPosts) {
    auto delegate = std::make_shared<LifeCycle>();
    auto& app = Application::shared();
    app.setDelegate(delegate);
    int notes = 0;
    auto token = NotificationCenter::defaultCenter().addObserver(kApplicationDidBecomeActiveNotification, &app,
                                                                 [&](const Notification&) { ++notes; });
    app.launch();
    app.enterBackground();
    app.enterBackground();
    app.enterForeground();
    // The second enterBackground adds nothing. Going to the background passes through resign and
    // coming back ends in active, so the did-become-active note is posted twice: at launch and on
    // return.
    EXPECT_EQ(delegate->log, "launched active resign background foreground active ");
    EXPECT_EQ(notes, 2);
    EXPECT_EQ(app.applicationState(), ApplicationState::Active);
    // The block writes to the local counter, so it has to be removed before the test returns.
    NotificationCenter::defaultCenter().removeObserver(token);
}

// Observers of the will-change note still read the old orientation, of the did-change one the
// new; setting the orientation in force announces nothing.
TEST_F(Controllers, StatusBarOrientationChangeIsAnnouncedAroundIt) {
    auto& app = Application::shared();
    std::vector<std::pair<std::string, InterfaceOrientation>> heard;
    std::vector<NotificationCenter::ObserverToken> tokens;
    for (const char* name : {kApplicationWillChangeStatusBarOrientationNotification,
                             kApplicationDidChangeStatusBarOrientationNotification}) {
        tokens.push_back(NotificationCenter::defaultCenter().addObserver(name, &app, [&](const Notification& note) {
            // Reading the orientation inside the block records what was in force at the moment of
            // the post.
            heard.emplace_back(note.name, app.statusBarOrientation());
        }));
    }
    app.setStatusBarOrientation(InterfaceOrientation::LandscapeLeft);
    app.setStatusBarOrientation(InterfaceOrientation::LandscapeLeft);
    // Two setter calls, one pair of notes: the second call sets the value already in force.
    // Portrait is what the application starts from here.
    const std::vector<std::pair<std::string, InterfaceOrientation>> expected{
        {kApplicationWillChangeStatusBarOrientationNotification, InterfaceOrientation::Portrait},
        {kApplicationDidChangeStatusBarOrientationNotification, InterfaceOrientation::LandscapeLeft}};
    EXPECT_EQ(heard, expected);
    for (const auto token : tokens) NotificationCenter::defaultCenter().removeObserver(token);
}

} // namespace
} // namespace pf::test
