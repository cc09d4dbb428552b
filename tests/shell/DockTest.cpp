// The app's dock against the simulator: a long application list whose icons come late and
// out of order (one of them from the maker's web service), its three shelves, the
// foreground mark, window lists, and every menu entry and tap as the exact records the
// server gets; a list replaced while a menu is open.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "Classes/shell/ServerLinks.h"
#include "tests/shell/ModuleHolderFixture.h"
#include "tests/support/HttpTestServer.h"
#include "tests/support/TestImages.h"

namespace trevlin::test {
namespace {

using Records = std::vector<pf::test::DesktopSim::Record>;
using pf::test::DesktopSim;

// Entries run from 0 to 59, and the dock adds its folder, so a full dock holds 61 places.
constexpr int kApps = 60;
// Entry 0 is the file manager; entry 7 has no icon on the computer.
constexpr int kPlaceholder = 7;

// The zero in front of numbers below 10 keeps names at two digits, so entry 4 is "App04"; expected
// records, menu labels and icon queries spell it that way.
std::string name(int i) { return i == 0 ? "Finder" : "App" + std::string(i < 10 ? "0" : "") + std::to_string(i); }
std::string key(int i) { return "/Applications/" + name(i) + ".app"; }
// Even entries run and odd ones do not, except 7: it runs so that the entry without an icon can
// also be closed from its menu, with pid 107.
bool running(int i) { return i % 2 == 0 || i == kPlaceholder; }
std::string pid(int i) { return running(i) ? std::to_string(100 + i) : "0"; }

// One "app-list" item of the simulator: NAME,RUNNING,KEY,PID,UNUSED,VERSION,HASICON.
std::string item(int i, const std::string& pidText) {
    // The seven fields are quoted as one argument, so the commas stay inside one item and the
    // spaces in the "app-list" line separate whole items.
    return DesktopSim::quote(name(i) + "," + (running(i) ? "1" : "0") + "," + key(i) + "," + pidText + ",x,1.0," +
                             (i == kPlaceholder ? "0" : "1"));
}

// The picture is 24 pixels wide so that the check on the placeholder's pixelWidth() can recognise
// it.
std::string servicePicture() {
    const auto png = pf::test::solidImage(24, 24, {10, 120, 200, 255})->pngData();
    return {png.begin(), png.end()};
}

// The tests start with launch() and then serveApps(), which returns once the dock counts all its
// icons. After that they drive the dock by finger and compare the records the simulator received.
// The holder is the real one, while the file browser is replaced by a counter.
class DockTest : public ModuleHolderTest {
protected:
    void launch() {
        set(ServerLinks::kServiceURLKey, service.url(""));
        service.route("/serverapp/", {.status = 200, .headers = {}, .body = servicePicture()});
        adjustSurfaces = [this](HubSurfaceFactories& env, const HubSurfaceFactories& real) {
            useRealHolder(env, real);
            // Returning a null surface means nothing covers the dock when its folder is tapped;
            // the counter alone tells that an opening was asked for.
            env.fileBrowser = [this](std::weak_ptr<FileBrowserHost>, HubSurfaceFactories::Handler) {
                ++fileBrowserOpened;
                return std::shared_ptr<FileBrowserSurface>();
            };
        };
        launchConnected();
        ASSERT_TRUE(holder);
        ASSERT_TRUE(driver.press("Remote"));
    }
    // Follows the holder's pointers without checking them, so launch() must have succeeded first.
    AppLauncherView& dock() { return *holder->appLauncherViewController()->appLauncherView(); }

    // The two parameters alter entry 4 alone: another pid stands for a restarted process, and
    // false leaves the entry out. The other 59 items are the same in every list, so a change in
    // the dock comes from entry 4.
    void sendList(const std::string& pidOf4 = pid(4), bool with4 = true) {
        std::string line = "app-list";
        for (int i = 0; i < kApps; ++i) {
            if (i == 4 && !with4) continue;
            line += " " + item(i, i == 4 ? pidOf4 : pid(i));
        }
        sim().command(line);
    }
    void sendIcons(const std::vector<int>& which) {
        std::string line = "app-icons";
        for (int i : which) line += " " + DesktopSim::quote(name(i) + "," + key(i) + ",16");
        sim().command(line);
    }
    // The list, then every icon but the placeholder's in three records, last ones first.
    void serveApps() {
        sendIcons({kApps - 1});  // before its list: kept hidden until the list names it
        sendList();
        std::vector<int> order;
        for (int i = kApps - 2; i >= 0; --i) {
            if (i != kPlaceholder) order.push_back(i);
        }
        // Without 59 and 7, the order holds 58 entries running down from 58. Rotating by 20 makes
        // 38 the first, so the records carry 38 to 19, then 18 to 0 with 58 and 57, then 56 to 39.
        // No icon arrives in the place its list position would suggest.
        std::rotate(order.begin(), order.begin() + 20, order.end());
        for (std::size_t first = 0; first < order.size(); first += 20) {
            // The last record is short: with first at 40, min() stops at 58 and it takes 18 icons
            // instead of reading past the end.
            sendIcons({order.begin() + long(first), order.begin() + long(std::min(first + 20, order.size()))});
        }
        // Waits for "61 icons", so it ends only when the early icon, the three records, the
        // placeholder and the folder are all counted.
        ASSERT_TRUE(pumpUntil([&] { return dock().summary() == std::to_string(kApps + 1) + " icons"; }))
            << dock().summary();
    }

    // Reading also uses the records up, so a call whose result is dropped clears what came before,
    // and the next comparison sees only what followed.
    std::vector<Record> dockRecords() {
        return recordsOf({"SENDPROGRAMACTION", "SENDSYSTEMACTION", "SENDAPPNOTIFICATION"});
    }
    // A function returning a value cannot use ASSERT macros, so a missing label is recorded as a
    // failure and a default point is returned.
    pf::Point centerOf(const std::string& label) {
        const auto point = driver.centerOfLabel(label);
        EXPECT_TRUE(point) << label;
        return point.value_or(pf::Point{});
    }
    // A finger held on the icon until its menu opens.
    void openMenu(const std::string& label) {
        // The finger stays down when this returns; the caller ends the touch with driver.pick() on
        // an item or driver.up().
        driver.down({centerOf(label)});
        advance(AppLauncherView::kMenuDelay + 0.05);
        ASSERT_TRUE(dock().appMenuView()) << label;
    }
    // Needs an open menu, since appMenuView() is null without one; openMenu() checks that first.
    std::vector<std::string> menuItems() {
        std::vector<std::string> items;
        for (const auto& item : dock().appMenuView()->menuItems()) items.push_back(item->text());
        return items;
    }

    pf::test::HttpTestServer service;
    int fileBrowserOpened = 0;
};

// Opening an application's menu or tapping its icon is expected to send this record first. The
// folder sends none.
DesktopSim::Record show(int i) { return {"SENDAPPNOTIFICATION", "SHOW", name(i), key(i)}; }
const DesktopSim::Record kHide{"SENDAPPNOTIFICATION", "HIDE"};

TEST_F(DockTest, LateIconsFillThreeShelvesAndMarkTheForegroundApplication) {
    launch();
    serveApps();
    auto& view = dock();
    // 61 places (the file-browser folder last) need 21 a shelf on a 375-point dock.
    EXPECT_EQ(view.appCount(), std::size_t(kApps + 1));
    // 61 places over three shelves make 20.33 each, rounded up to 21; the last shelf then holds
    // 19.
    EXPECT_EQ(view.maxColsPerRow(), 21);
    // The width is shared by 21 icons and 22 gaps of a tenth of an icon, one at each end and one
    // between neighbours: 375 / 23.2 is about 16.16 points.
    EXPECT_NEAR(view.maxIconHeight(), 375 / (21 + 0.1 * 22), 1e-9);
    std::set<double> shelves;
    for (std::size_t i = 0; i < view.appCount(); ++i) {
        const auto frame = view.entryFrame(i);
        // Shelves are told apart by the middle line of their icons, so icons of different heights
        // on one shelf still count as one. The set compares exactly, so the middles must be equal
        // to the last bit.
        shelves.insert(frame.maxY() - frame.height() / 2);
        EXPECT_LE(frame.maxX(), 375.0 + 1e-6) << i;
        EXPECT_GE(frame.minX(), 0.0) << i;
    }
    EXPECT_EQ(shelves.size(), 3u);
    // Entries 21 and 42 are the first of the second and third shelves, which is why they line up
    // with entry 0 and lie one row height apart.
    EXPECT_DOUBLE_EQ(view.entryFrame(21).minX(), view.entryFrame(0).minX());
    EXPECT_DOUBLE_EQ(view.entryFrame(42).minY(), view.entryFrame(21).minY() + AppLauncherView::kMaxRowHeight);
    EXPECT_LT(view.entryFrame(19).minX(), view.entryFrame(20).minX());

    // Types as the icons came: the file manager, applications, the placeholder an
    // application too, and the folder.
    EXPECT_EQ(view.iconForKey(key(0))->getAppType(), AppIconView::kTypeFileManager);
    EXPECT_EQ(view.iconForKey(key(3))->getAppType(), AppIconView::kTypeApplication);
    EXPECT_EQ(view.iconForKey(key(kPlaceholder))->getAppType(), AppIconView::kTypeApplication);
    EXPECT_EQ(view.iconForKey(AppLauncherView::kFolderKey)->getAppType(), AppIconView::kTypeFolder);
    // The placeholder is the service's picture, asked for with the entry's name and version.
    ASSERT_TRUE(view.iconForKey(key(kPlaceholder))->image());
    EXPECT_EQ(view.iconForKey(key(kPlaceholder))->image()->pixelWidth(), 24);
    std::vector<std::string> iconQueries;
    for (const auto& request : service.requests()) {
        if (request.query.find("MOD=GET_ICON") == 0) iconQueries.push_back(request.query);
    }
    // Without this the loop below would pass even if the service had never been asked.
    ASSERT_FALSE(iconQueries.empty());
    for (const auto& query : iconQueries) {
        EXPECT_NE(query.find("app_name=App07"), std::string::npos) << query;
        EXPECT_NE(query.find("app_version=1.0"), std::string::npos) << query;
    }
    EXPECT_TRUE(view.iconForKey(key(4))->isAppRunning());
    EXPECT_FALSE(view.iconForKey(key(5))->isAppRunning());

    // A second icon for a key changes nothing; one for an unknown key stays hidden.
    const auto first = view.iconForKey(key(3))->image();
    // Ghost stands after the repeated App03 in the same command, so once Ghost's icon exists the
    // repeat has been dealt with too, and comparing App03's image means something.
    sim().command("app-icons " + DesktopSim::quote(name(3) + "," + key(3) + ",40") + " Ghost,/Applications/Ghost.app");
    ASSERT_TRUE(pumpUntil([&] { return view.iconForKey("/Applications/Ghost.app") != nullptr; }));
    EXPECT_EQ(view.iconForKey(key(3))->image(), first);
    EXPECT_TRUE(view.iconForKey("/Applications/Ghost.app")->isHidden());

    sim().command("foreground App04 com.example.app04 " + pid(4));
    ASSERT_TRUE(pumpUntil([&] { return view.iconForKey(key(4))->isForeground(); }));
    // These four are running as well, so the mark is shown to follow the foreground report and not
    // the running state.
    for (int i : {0, 2, 6, kPlaceholder}) EXPECT_FALSE(view.iconForKey(key(i))->isForeground()) << name(i);
    EXPECT_TRUE(holder->appLauncherViewController()->getIconForAppWithName("App04", {16, 16}));
}

TEST_F(DockTest, EachMenuEntrySendsItsRecords) {
    launch();
    serveApps();
    struct Case {
        std::string icon;
        std::vector<std::string> items;
        std::string pick;
        Records expected;
    };
    // A running application is addressed by pid and name, one that is not running by its key, as
    // it has no pid to name. The closing "0" goes with actions on a whole application; picks from
    // a window list end in "1".
    const Case cases[] = {
        {"App04", {"Close", "Hide"}, "Close", {show(4), {"SENDPROGRAMACTION", "CLOSE", "104", "App04", "0"}, kHide}},
        {"App04", {"Close", "Hide"}, "Hide", {show(4), {"SENDPROGRAMACTION", "HIDE", "104", "App04", "0"}, kHide}},
        {"App05", {"Open"}, "Open", {show(5), {"SENDPROGRAMACTION", "RUN", key(5)}, kHide}},
        {"App07", {"Close", "Hide"}, "Close", {show(7), {"SENDPROGRAMACTION", "CLOSE", "107", "App07", "0"}, kHide}},
        {"Finder", {"Shut Down...", "Sleep"}, "Shut Down...", {show(0), {"SENDSYSTEMACTION", "SHUTDOWN"}, kHide}},
        {"Finder", {"Shut Down...", "Sleep"}, "Sleep", {show(0), {"SENDSYSTEMACTION", "SLEEP"}, kHide}},
        {"File Browser", {"Show..."}, "Show...", {kHide, kHide}},
    };
    dockRecords();
    for (const auto& c : cases) {
        openMenu(c.icon);
        EXPECT_EQ(menuItems(), c.items) << c.icon;
        ASSERT_TRUE(driver.pick(c.pick)) << c.pick;
        // The records are out as soon as the item is picked, as ListReplacedWhileTheMenuIsOpen
        // shows; this wait lets the menu go before the next case opens its own.
        advance(1.1);
        EXPECT_EQ(dockRecords(), c.expected) << c.icon << " " << c.pick;
        EXPECT_FALSE(dock().appMenuView());
    }
    // A menu left without reaching an item sends nothing.
    openMenu("App04");
    driver.up();
    EXPECT_EQ(dockRecords(), (Records{show(4), kHide}));
    // The "Show..." pick in the loop counts here too: it sends its two HIDE records without
    // calling the factory, whereas a tap on the folder calls it once.
    EXPECT_EQ(fileBrowserOpened, 0);
}

TEST_F(DockTest, TapsRunSwitchOrOpenTheFileBrowser) {
    launch();
    serveApps();
    // For a running application the name is hidden before SWITCH goes out and again after it, so
    // HIDE comes twice; for one that is started, RUN comes between SHOW and a single HIDE.
    const std::pair<std::string, Records> cases[] = {
        {"App04", {show(4), kHide, {"SENDPROGRAMACTION", "SWITCH", "104", "App04", "0"}, kHide}},
        {"App05", {show(5), {"SENDPROGRAMACTION", "RUN", key(5)}, kHide}},
        {"File Browser", {kHide, kHide}},
    };
    dockRecords();
    for (const auto& [icon, expected] : cases) {
        driver.tap(centerOf(icon));
        advance(0.5);
        EXPECT_EQ(dockRecords(), expected) << icon;
    }
    EXPECT_EQ(fileBrowserOpened, 1);
}

TEST_F(DockTest, WindowListPicksActByMode) {
    launch();
    serveApps();
    // The mode sent with the list decides what a pick does: 1 switches, 2 hides, 4 closes, and 3
    // sends nothing though the list still closes. The "12" is the number after the comma in the
    // window's item.
    const std::pair<int, Records> cases[] = {
        {1, {{"SENDPROGRAMACTION", "SWITCH", "12", "Report 2", "1"}}},
        {2, {{"SENDPROGRAMACTION", "HIDE", "12", "Report 2", "1"}}},
        {4, {{"SENDPROGRAMACTION", "CLOSE", "12", "Report 2", "1"}}},
        {3, {}},
    };
    for (const auto& [mode, expected] : cases) {
        sim().command("app-windows " + std::to_string(mode) + " " + DesktopSim::quote("Report 1,11") + " " +
                      DesktopSim::quote("Report 2,12"));
        ASSERT_TRUE(pumpUntil([&] { return dock().appWindowListView() != nullptr; })) << mode;
        // A second list while one is shown is refused.
        EXPECT_FALSE(dock().showAppWindowListView({{"Other", "99"}}, 1));
        recordsOf({"SENDPROGRAMACTION"});
        ASSERT_TRUE(driver.pick("Report 2"));
        advance(AppWindowListView::kPickDelay + 0.8);
        EXPECT_EQ(recordsOf({"SENDPROGRAMACTION"}), expected) << mode;
        EXPECT_FALSE(dock().appWindowListView());
    }
}

TEST_F(DockTest, ListReplacedWhileTheMenuIsOpen) {
    launch();
    serveApps();
    dockRecords();
    // The application got a new process: the pick goes to it.
    openMenu("App04");
    sendList("204");
    // The pick has to wait until the new list is in, or it could still go out with 104.
    ASSERT_TRUE(pumpUntil([&] { return dock().getIconForAppWithPID("204", {8, 8}) != nullptr; }));
    ASSERT_TRUE(driver.pick("Close"));
    EXPECT_EQ(dockRecords(), (Records{show(4), {"SENDPROGRAMACTION", "CLOSE", "204", "App04", "0"}, kHide}));

    // The application is gone from the new list: the pick sends nothing, its icon hides.
    advance(1.1);
    openMenu("App04");
    // The pid given here is not used, as entry 4 is left out; it is passed only to reach the
    // second parameter.
    sendList(pid(4), false);
    ASSERT_TRUE(pumpUntil([&] { return dock().iconForKey(key(4))->isHidden(); }));
    // The open menu keeps its items although its application has left the list, so the pick below
    // is possible and must come to nothing.
    EXPECT_EQ(menuItems(), (std::vector<std::string>{"Close", "Hide"}));
    ASSERT_TRUE(driver.pick("Hide"));
    EXPECT_EQ(dockRecords(), (Records{show(4), kHide}));
}

TEST_F(DockTest, DisconnectEmptiesTheDockUntilTheNextList) {
    launch();
    serveApps();
    holder->mediaMode();
    hub().disconnectFromServer();
    // There is no waiting here: the icons must be gone by the time disconnectFromServer() returns.
    EXPECT_EQ(dock().iconForKey(key(3)), nullptr);
    // The folder goes as well, otherwise one icon would be left.
    EXPECT_EQ(dock().summary(), "0 icons");
    EXPECT_TRUE(holder->isAppLauncherShown());
    EXPECT_EQ(holder->dock(), holder->appLauncherViewController());
}

} // namespace
} // namespace trevlin::test
