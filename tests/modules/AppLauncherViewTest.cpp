// The dock view on its own, in a window under a manual clock: the grid for lists around the
// shelves' capacity, the magnification under a finger on a shelf's last column, the pictures
// an icon keeps at rest and while magnified, the menu's delay that movement cancels and
// re-arms, the force-press poll (only while a finger is down), and placeholder icons from
// the web service (their type, the blank fallback, and answers that come after the dock was
// cleared).
#include <gtest/gtest.h>

#include <cmath>

#include "Classes/modules/AppLauncherView.h"
#include "platform/dispatch/Clock.h"
#include "platform/ui/Application.h"
#include "platform/ui/InputDriver.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "tests/support/RunUntil.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestImages.h"

namespace trevlin::test {
namespace {

AppListEntry entry(int i, const char* hasIcon = "1") {
    AppListEntry e;
    e.setObject("App" + std::to_string(i), AppListEntry::kName);
    e.setObject("App" + std::to_string(i), AppListEntry::kDisplayName);
    e.setObject("key" + std::to_string(i), AppListEntry::kAppKey);
    e.setObject(i % 2 ? "1" : "0", AppListEntry::kIsRunning);
    e.setObject(std::to_string(100 + i), AppListEntry::kPID);
    e.setObject("2." + std::to_string(i), AppListEntry::kVersion);
    e.setObject(hasIcon, AppListEntry::kHasIcon);
    return e;
}

// Icon requests the test answers by hand.
struct IconRequests {
    struct Request {
        std::string name, version;
        std::function<void(std::optional<pf::Data>)> completion;
    };
    std::vector<Request> pending;
    AppIconFetch fetch() {
        return [this](const std::string& name, const std::string& version, pf::Executor,
                      std::function<void(std::optional<pf::Data>)> completion) {
            pending.push_back({name, version, std::move(completion)});
        };
    }
};

class AppLauncherViewTest : public testing::Test {
protected:
    AppLauncherViewTest() {
        pf::Screen::main().reset();
        pf::Application::setShared(std::make_shared<pf::Application>());
        window->makeKeyAndVisible();
    }
    ~AppLauncherViewTest() override {
        dock.reset();
        window.reset();
        pf::Application::setShared(nullptr);
    }
    // A dock as wide as the screen, filled with `count` applications and their icons.
    void showDock(double width, int count) {
        pf::Screen::main().setSize({width, 667});
        dock = AppLauncherView::create({0, 300, width, 250}, requests.fetch(), [](auto fn) { fn(); });
        window->addSubview(dock);
        std::vector<AppListEntry> list;
        for (int i = 0; i < count; ++i) list.push_back(entry(i));
        dock->setApplist(list);
        for (int i = 0; i < count; ++i) {
            dock->setAppIcon(pf::test::solidImage(32, 32, {1, 2, 3, 255}), "App" + std::to_string(i),
                             "key" + std::to_string(i), AppIconView::kTypeApplication);
        }
        pf::Application::shared().updateDisplay();
        ASSERT_EQ(dock->summary(), std::to_string(count + 1) + " icons");
    }
    pf::Point windowPoint(std::size_t index) {
        const auto frame = dock->entryFrame(index);
        return dock->convertPointToView({frame.midX(), frame.minY() + frame.height() * 0.25}, nullptr);
    }

    pf::ManualClock clock;
    std::shared_ptr<pf::Window> window = std::make_shared<pf::Window>();
    pf::InputDriver driver{pf::InputDriver::manualClock(clock)};
    IconRequests requests;
    std::shared_ptr<AppLauncherView> dock;
};

TEST_F(AppLauncherViewTest, GridFillsThreeShelvesThenShrinksTheIcons) {
    struct Case {
        double width;
        int apps;  // the folder makes one more entry
        int columns;
        double size;
    };
    const Case cases[] = {
        {320, 20, 7, 38},
        {320, 21, 8, 320 / (8 + 0.1 * 9)},
        {375, 23, 8, 38},
        {375, 24, 9, 375 / (9 + 0.1 * 10)},
        {375, 2, 8, 38},
    };
    for (const auto& c : cases) {
        showDock(c.width, c.apps);
        EXPECT_EQ(dock->maxColsPerRow(), c.columns) << c.apps;
        EXPECT_NEAR(dock->maxIconHeight(), c.size, 1e-9) << c.apps;
        for (std::size_t i = 0; i < dock->appCount(); ++i) {
            const auto frame = dock->entryFrame(i);
            const int shelf = int(i) / c.columns;
            EXPECT_NEAR(frame.minY(), -3 + (shelf + 1) * 70 - c.size - 8, 1e-9) << c.apps << " " << i;
            EXPECT_NEAR(frame.height(), 2 * c.size, 1e-9);
            if (i % std::size_t(c.columns) == 0) {
                EXPECT_NEAR(frame.minX(), dock->entryFrame(0).minX(), 1e-9);
            }
            EXPECT_LE(frame.maxX(), c.width);
        }
        dock->removeFromSuperview();
    }
}

TEST_F(AppLauncherViewTest, FingerOnTheLastColumnGrowsItsNeighboursAndShiftsTheShelf) {
    showDock(320, 20);  // 21 entries: three full shelves of 7
    const auto restFrame = [&](std::size_t i) { return dock->entryFrame(i); };
    std::vector<pf::Rect> rest;
    for (std::size_t i = 0; i < 7; ++i) rest.push_back(restFrame(i));
    const auto rest13 = restFrame(13);
    driver.down({windowPoint(6)});
    const auto icon = [&](int i) { return dock->iconForKey("key" + std::to_string(i))->frame(); };
    EXPECT_DOUBLE_EQ(icon(6).width(), AppLauncherView::kIconLargeHeight);
    EXPECT_GT(icon(5).width(), rest[5].width());
    EXPECT_GT(icon(4).width(), rest[4].width());
    EXPECT_LE(icon(4).width(), icon(5).width());
    EXPECT_DOUBLE_EQ(icon(3).width(), rest[3].width());  // three columns away: rest size
    // The shelf moved left by half the width it gained; the other shelves did not move.
    double gained = 0;
    for (int i = 0; i < 7; ++i) gained += icon(i).width() - rest[std::size_t(i)].width();
    EXPECT_GT(gained, 0);
    EXPECT_NEAR(rest[0].minX() - icon(0).minX(), gained / 2, 1.5);
    EXPECT_EQ(icon(13), rest13);
    driver.up();
    EXPECT_EQ(icon(6), rest[6]);
}

// A list of thousands makes columns under a point wide: a finger on a shelf still leaves
// every icon a finite frame.
TEST_F(AppLauncherViewTest, AFingerOnAShelfOfThousandsLeavesEveryFrameFinite) {
    showDock(320, 1000);
    driver.down({windowPoint(2)});
    for (int i = 0; i < 1000; ++i) {
        const auto frame = dock->iconForKey("key" + std::to_string(i))->frame();
        ASSERT_TRUE(std::isfinite(frame.minX()) && std::isfinite(frame.width())) << i;
    }
    driver.up();
}

// A window list with no window has no row to pick, the only way a list closes: shown, it
// stayed until the next mode switch and refused every list the computer sent meanwhile.
TEST_F(AppLauncherViewTest, AnEmptyWindowListOpensNothingAndTheNextListStillOpens) {
    showDock(320, 3);
    EXPECT_FALSE(dock->showAppWindowListView({}, AppWindowListView::kModeSwitch));
    EXPECT_FALSE(dock->appWindowListView());
    ASSERT_TRUE(dock->showAppWindowListView({{"Report", "11"}}, AppWindowListView::kModeSwitch));
    ASSERT_TRUE(dock->appWindowListView());
    EXPECT_EQ(dock->appWindowListView()->tableView()->numberOfRowsInSection(0), 1);
}

TEST_F(AppLauncherViewTest, AnIconAtRestKeepsItsRestCopyOnlyAndAMagnifiedOneItsReflection) {
    showDock(320, 20);
    driver.wait(0.2);  // the first layout's animation ends
    const auto icon = [&](int i) { return dock->iconForKey("key" + std::to_string(i)); };
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(icon(i)->fullImageView(), nullptr);
        ASSERT_NE(icon(i)->restImageView(), nullptr);
        EXPECT_FALSE(icon(i)->restImageView()->isHidden());
        EXPECT_NE(icon(i)->restImageView()->image(), nullptr);
        EXPECT_EQ(icon(i)->runningMarkView() != nullptr, i % 2 == 1);  // odd applications run
    }
    driver.down({windowPoint(6)});
    const auto full = icon(6)->fullImageView();
    ASSERT_NE(full, nullptr);
    EXPECT_FALSE(full->isHidden());
    EXPECT_TRUE(icon(6)->restImageView()->isHidden());
    // The picture above its mirror image.
    ASSERT_NE(full->image(), nullptr);
    EXPECT_EQ(full->image()->pixelWidth(), 32);
    EXPECT_EQ(full->image()->pixelHeight(), 64);
    EXPECT_EQ(full->frame(), icon(6)->bounds());
    EXPECT_EQ(icon(3)->fullImageView(), nullptr);  // three columns away: at rest
    ASSERT_NE(icon(5)->fullImageView(), nullptr);
    EXPECT_EQ(icon(5)->subviews().back(), icon(5)->runningMarkView());  // the mark stays on top
    driver.up();
    driver.wait(0.2);
    EXPECT_EQ(icon(6)->fullImageView(), nullptr);
    EXPECT_EQ(full->superview(), nullptr);
    EXPECT_FALSE(icon(6)->restImageView()->isHidden());
}

TEST_F(AppLauncherViewTest, MovingCancelsTheMenuAndASmallMoveArmsItAgain) {
    showDock(320, 6);
    const auto point = windowPoint(1);
    driver.down({point});
    ASSERT_TRUE(dock->appCaptionView());
    EXPECT_EQ(dock->appCaptionView()->getTitle(), "App1");
    driver.wait(0.6);
    driver.move({{point.x + 3, point.y}});  // more than 2 points: the opening is cancelled
    driver.wait(0.6);
    EXPECT_FALSE(dock->appMenuView());
    driver.move({{point.x + 4, point.y}});  // a small step arms it again, for a full second
    driver.wait(0.9);
    EXPECT_FALSE(dock->appMenuView());
    driver.wait(0.2);
    ASSERT_TRUE(dock->appMenuView());
    EXPECT_FALSE(dock->appCaptionView());
    driver.up();
    EXPECT_FALSE(dock->appMenuView());
}

TEST_F(AppLauncherViewTest, PlaceholderIconsAreApplicationsAndLateAnswersAreDropped) {
    // A blank icon of its own colour, so that the fallback is told from any other picture.
    pf::test::TempHome resources;
    pf::test::ScopedEnv resourcesDir("TREVLIN_RESOURCES", resources.path().c_str());
    const auto blankPicture = pf::test::solidImage(16, 16, {200, 40, 90, 255});
    pf::test::writePng(resources.path(), AppLauncherView::kBlankIcon, *blankPicture);
    showDock(320, 2);
    dock->setApplist({entry(0), entry(5, "0"), entry(2), entry(7, "0")});
    // Every entry without an icon is asked for, past those that have one.
    ASSERT_EQ(requests.pending.size(), 2u);
    EXPECT_EQ(requests.pending[0].name, "App5");
    EXPECT_EQ(requests.pending[0].version, "2.5");
    EXPECT_EQ(requests.pending[1].name, "App7");
    // A second list asks nothing again while the answers are out.
    dock->setApplist({entry(0), entry(5, "0"), entry(2), entry(7, "0")});
    ASSERT_EQ(requests.pending.size(), 2u);

    requests.pending[0].completion(pf::test::solidImage(20, 20, {9, 9, 9, 255})->pngData());
    ASSERT_TRUE(pf::test::runUntil([&] { return dock->iconForKey("key5") != nullptr; }));
    EXPECT_EQ(dock->iconForKey("key5")->getAppType(), AppIconView::kTypeApplication);
    EXPECT_EQ(dock->iconForKey("key5")->image()->pixelWidth(), 20);

    // The dock is cleared (a disconnect) before App7's answer comes: it is dropped, and the
    // next list asks again and keeps the new answer.
    dock->clear();
    requests.pending[1].completion(pf::test::solidImage(30, 30, {9, 9, 9, 255})->pngData());
    dock->setApplist({entry(7, "0"), entry(8, "0")});
    ASSERT_EQ(requests.pending.size(), 4u);
    requests.pending[2].completion(pf::test::solidImage(12, 12, {9, 9, 9, 255})->pngData());
    ASSERT_TRUE(pf::test::runUntil([&] { return dock->iconForKey("key7") != nullptr; }));
    EXPECT_EQ(dock->iconForKey("key5"), nullptr);
    EXPECT_EQ(dock->iconForKey("key7")->getAppType(), AppIconView::kTypeApplication);
    EXPECT_EQ(dock->iconForKey("key7")->image()->pixelWidth(), 12);

    // No answer, or bytes that are no picture: the blank icon.
    requests.pending[3].completion(pf::Data{'n', 'o', 't'});
    ASSERT_TRUE(pf::test::runUntil([&] { return dock->iconForKey("key8") != nullptr; }));
    const auto shown = dock->iconForKey("key8")->image();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->rgba(), blankPicture->rgba());
    // The first icon after the clear brought the folder icon back.
    EXPECT_NE(dock->iconForKey(AppLauncherView::kFolderKey), nullptr);
}

// Lists that follow one another while the lookups are slow: only the latest list's entries
// wait, and a freed place goes to one of them.
TEST_F(AppLauncherViewTest, ANewListReplacesTheLookupsWaitingForTheOneBefore) {
    showDock(320, 1);
    for (int list = 0; list < 10; ++list) {
        std::vector<AppListEntry> entries;
        for (int i = 0; i < 100; ++i) entries.push_back(entry(100 * list + i, "0"));
        dock->setApplist(entries);
    }
    EXPECT_EQ(dock->iconLookups().underWay(), IconLookupPool::kDefaultSize);
    EXPECT_EQ(dock->iconLookups().waiting(), 100u);
    ASSERT_EQ(requests.pending.size(), IconLookupPool::kDefaultSize);
    requests.pending[0].completion(pf::test::solidImage(20, 20, {9, 9, 9, 255})->pngData());
    ASSERT_TRUE(pf::test::runUntil([&] { return requests.pending.size() > IconLookupPool::kDefaultSize; }));
    EXPECT_EQ(requests.pending.back().name, "App900");
}

TEST_F(AppLauncherViewTest, AFirmPressOpensTheMenuBeforeItsDelayAndTheDockAtRestPollsNothing) {
    showDock(320, 6);
    EXPECT_FALSE(dock->pollsForce());
    driver.setForce(0.5, 6.67);
    driver.down({windowPoint(1)});
    EXPECT_TRUE(dock->pollsForce());
    driver.wait(0.35);
    EXPECT_FALSE(dock->appMenuView());  // a light touch waits for the menu's delay
    driver.setForce(4, 6.67);
    driver.wait(0.3);
    EXPECT_TRUE(dock->appMenuView());
    driver.up();
    EXPECT_FALSE(dock->pollsForce());
}

TEST_F(AppLauncherViewTest, ATouchWithoutForceStopsThePollForGood) {
    showDock(320, 6);
    driver.down({windowPoint(1)});
    EXPECT_TRUE(dock->pollsForce());
    driver.wait(0.35);
    EXPECT_FALSE(dock->pollsForce());
    driver.up();
    driver.setForce(4, 6.67);
    driver.down({windowPoint(1)});
    EXPECT_FALSE(dock->pollsForce());
    driver.wait(0.65);
    EXPECT_FALSE(dock->appMenuView());
    driver.up();
}

} // namespace
} // namespace trevlin::test
