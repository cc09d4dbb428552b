// The app's file browser against the simulator serving a folder tree on real loopback, on
// both server systems: each step's exact records at the server, the navigation stack in step
// with the folder the server reports, the rows shown with their icons and details; a big
// folder, names that are no plain ASCII, damaged lists and icon names, the request time-out.
#include <gtest/gtest.h>

#include <algorithm>

#include "Classes/modules/FileBrowserDirectoryListingHeaderViewController.h"
#include "Classes/modules/FileBrowserDirectoryListingViewController.h"
#include "Classes/modules/FileBrowserViewController.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/storage/FileUtil.h"
#include "platform/values/Text.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationBar.h"
#include "tests/shell/SurfacesFixture.h"
#include "tests/support/TestImages.h"

namespace trevlin::test {
namespace {

using pf::test::DesktopSim;
using Texts = std::vector<std::string>;
using Records = std::vector<DesktopSim::Record>;

class FileBrowserTest : public SurfacesTest {
protected:
    void launchWithTree(const std::string& os, const Texts& tree) {
        simOptions.os = os;
        adjustSurfaces = [this](HubSurfaceFactories& env, const HubSurfaceFactories& real) {
            env.fileBrowser = [this, make = real.fileBrowser](std::weak_ptr<FileBrowserHost> host,
                                                              HubSurfaceFactories::Handler handler) {
                auto surface = make(std::move(host), std::move(handler));
                browser = std::dynamic_pointer_cast<FileBrowserViewController>(surface);
                return surface;
            };
        };
        launchConnected();
        for (const auto& line : tree) sim().command(line);
        fileRecords();
    }
    // The file browser's records since the last call, after the screen was drawn (rows on
    // screen ask for their icons as they are drawn).
    Records fileRecords() {
        pf::Application::shared().updateDisplay();
        return recordsOf({"GETFOLDERPATH", "GETFILESFORPATH", "GETICONFORPATH", "SENDPROGRAMACTION"});
    }
    bool shown() const { return browser && hubShows(); }
    bool hubShows() const { return delegate->mainViewController()->presentedViewController() == browser; }
    std::shared_ptr<FileBrowserDirectoryListingViewController> top() const { return browser->topListing(); }
    // The folder is on top and its list has come.
    bool settledAt(const std::string& folder) {
        return pumpUntil([&] { return top() && top()->getDirectory() == folder && top()->didLoadList(); });
    }
    // Opens at the folder last shown.
    void openBrowser() {
        const std::string last = storedPath();
        hub().showFileBrowser();
        ASSERT_TRUE(shown());
        ASSERT_TRUE(settledAt(last == "<none>" ? "" : last));
    }
    std::shared_ptr<pf::TableViewCell> cellTitled(const std::string& title) {
        const auto path = top()->indexPathOfItemTitled(title);
        if (!path) return nullptr;
        top()->tableView()->scrollToRowAtIndexPath(*path, pf::TableViewScrollPosition::Middle, false);
        pf::Application::shared().updateDisplay();
        return top()->tableView()->cellForRowAtIndexPath(*path);
    }
    pf::Point centerOf(const std::string& title) {
        const auto cell = cellTitled(title);
        EXPECT_TRUE(cell) << title;
        if (!cell) return {};
        return cell->convertRectToView(cell->bounds(), nullptr).center();
    }
    Texts titles() const {
        Texts out;
        for (const auto& listing : browser->listings()) out.push_back(listing->title());
        return out;
    }
    Texts folders() const {
        Texts out;
        for (const auto& listing : browser->listings()) out.push_back(listing->getDirectory());
        return out;
    }
    // The rows on screen: title, "(detail)" when there is one, "+icon" when a picture shows.
    Texts rows() {
        pf::Application::shared().updateDisplay();
        Texts out;
        for (const auto& cell : top()->tableView()->visibleCells()) {
            std::string row = cell->textLabel()->text();
            const std::string detail = cell->detailTextLabel() ? cell->detailTextLabel()->text() : "";
            if (detail.find_first_not_of(' ') != std::string::npos) row += " (" + detail + ")";
            if (cell->imageView()->image()) row += " +icon";
            out.push_back(row);
        }
        return out;
    }
    std::string storedPath() {
        return defaults().stringForKey(pf::formatC(FileBrowserViewController::kCurrentPathKeyFormat,
                                                   hub().client()->getConnectedHostName().c_str()))
            .value_or("<none>");
    }
    void storePath(const std::string& path) {
        set(pf::formatC(FileBrowserViewController::kCurrentPathKeyFormat, hub().client()->getConnectedHostName().c_str()),
            path);
    }

    std::shared_ptr<FileBrowserViewController> browser;
};

struct Step {
    enum Kind { OpenBrowser, Tap, Hold, Back } kind;
    std::string row;
    Records records;
    Texts stack;  // empty: the browser has closed
    Texts shows;  // the rows on screen once icons and details came; empty: not checked
};

struct Walk {
    const char* os;
    Texts tree;
    std::vector<Step> steps;
};

// Four folders deep below the top of the disk, back one, down again, a file run, the
// browser reopened where it was left, a long press on a program, a program run.
Walk walkOn(const std::string& os) {
    const bool win = os == "WIN";
    const std::string disk = win ? "C:" : "Macintosh HD";
    const std::string top = win ? "C:" : "/";
    const std::string sep = win ? "\\" : "/";
    const std::string users = win ? "C:\\Users" : "/Users";
    const std::string ann = users + sep + "ann";
    const std::string projects = ann + sep + "Projects";
    const std::string diskTitle = win ? "C:" : "/";
    const auto q = [](const std::string& path) { return DesktopSim::quote(path); };
    const Texts stack4{"Home", diskTitle, "Users", "ann", "Projects"};
    const auto folderRecords = [](const std::string& folder) {
        return Records{{"GETFOLDERPATH", folder}, {"GETFILESFORPATH", folder, "NAME", "ASC"}};
    };
    Records intoProjects = folderRecords(projects);
    for (const char* file : {"Build.app", "notes.txt", "song.mp3"}) {
        intoProjects.push_back({"GETICONFORPATH", projects + sep + file, ""});
    }
    // The icon names are the simulator's: numbered in the order the tree was built (on
    // Windows the drive is one more folder).
    const int first = win ? 5 : 4;
    intoProjects[2][2] = "icon-" + std::to_string(first + 2) + ".png";
    intoProjects[3][2] = "icon-" + std::to_string(first) + ".png";
    intoProjects[4][2] = "icon-" + std::to_string(first + 1) + ".png";
    return {
        os == "WIN" ? "WIN" : "MAC",
        {"tree-dir " + q(projects), "tree-file " + q(projects + sep + "notes.txt") + " 2048",
         "tree-file " + q(projects + sep + "song.mp3") + " 3500000 3:45", "tree-app " + q(projects + sep + "Build.app")},
        {
            {Step::OpenBrowser, "", {{"GETFILESFORPATH", "", "NAME", "ASC"}, {"GETFOLDERPATH", ""}}, {"Home"}, {disk}},
            {Step::Tap, disk, folderRecords(top), {"Home", diskTitle}, {"Users"}},
            {Step::Tap, "Users", folderRecords(users), {"Home", diskTitle, "Users"}, {"ann"}},
            {Step::Tap, "ann", folderRecords(ann), {"Home", diskTitle, "Users", "ann"}, {"Projects"}},
            {Step::Tap, "Projects", intoProjects, stack4,
             {"Build +icon", "notes (2.0 KB) +icon", "song (3.3 MB     3:45) +icon"}},
            {Step::Back, "", {}, {"Home", diskTitle, "Users", "ann"}, {"Projects"}},
            // A new listing: the icons are on the device already and are not asked again.
            {Step::Tap, "Projects", folderRecords(projects), stack4, {}},
            {Step::Tap, "notes", {{"SENDPROGRAMACTION", "RUN", projects + sep + "notes.txt"}}, {}, {}},
            {Step::OpenBrowser, "",
             {{"GETFILESFORPATH", "", "NAME", "ASC"}, {"GETFOLDERPATH", projects},
              {"GETFILESFORPATH", projects, "NAME", "ASC"}},
             stack4, {}},
            // A long press opens the program's folder (its path with "/" between the parts).
            {Step::Hold, "Build", {{"SENDPROGRAMACTION", "RUN", win ? "C:/Users/ann/Projects" : projects}}, {}, {}},
            {Step::OpenBrowser, "",
             {{"GETFILESFORPATH", "", "NAME", "ASC"}, {"GETFOLDERPATH", projects},
              {"GETFILESFORPATH", projects, "NAME", "ASC"}},
             stack4, {}},
            {Step::Tap, "Build", {{"SENDPROGRAMACTION", "RUN", projects + sep + "Build.app"}}, {}, {}},
        },
    };
}

TEST_F(FileBrowserTest, WalksFourFoldersDownAndBackRunsFilesAndProgramsOnBothSystems) {
    for (const char* os : {"MAC", "WIN"}) {
        SCOPED_TRACE(os);
        const Walk walk = walkOn(os);
        launchWithTree(walk.os, walk.tree);
        // Both simulators are 127.0.0.1: the second starts where the first was left.
        defaults().removeObjectForKey(pf::formatC(FileBrowserViewController::kCurrentPathKeyFormat,
                                                  hub().client()->getConnectedHostName().c_str()));
        int number = 0;
        for (const auto& step : walk.steps) {
            SCOPED_TRACE("step " + std::to_string(++number) + " " + step.row);
            switch (step.kind) {
            case Step::OpenBrowser: openBrowser(); break;
            case Step::Back: ASSERT_TRUE(driver.press(pf::NavigationBar::kBackButtonLabel)); break;
            case Step::Tap: {
                const auto item = top()->itemAt(*top()->indexPathOfItemTitled(step.row));
                driver.tap(centerOf(step.row));
                if (item->type() == "DIRECTORY") {
                    ASSERT_TRUE(settledAt(std::string(item->path())));
                }
                advance(FileBrowserDirectoryListingViewController::kActionDelay);
                break;
            }
            case Step::Hold:
                driver.longPress(centerOf(step.row), FileBrowserDirectoryTableCell::kHoldDelay + 0.1);
                advance(FileBrowserDirectoryListingViewController::kHoldRunDelay);
                break;
            }
            EXPECT_EQ(fileRecords(), step.records);
            if (step.stack.empty()) {
                EXPECT_FALSE(hubShows()) << "running closes the browser";
                EXPECT_EQ(hub().protocolHandler()->fileBrowserDelegate(), nullptr);
                continue;
            }
            ASSERT_TRUE(hubShows());
            EXPECT_EQ(titles(), step.stack);
            const auto path = folders();
            EXPECT_EQ(storedPath(), path.back()) << "the folder shown is remembered for the host";
            if (!step.shows.empty()) {
                EXPECT_TRUE(pumpUntil([&] { return rows() == step.shows; })) << testing::PrintToString(rows());
            }
        }
        tearDownHub();
        browser.reset();
    }
}

TEST_F(FileBrowserTest, FolderNamesBeyondAsciiTravelByteForByte) {
    const std::string fotos = "/Users/ann/Fotos & M\xc3\xbasica \xe2\x9c\x93 100% #1";
    const std::string file = fotos + "/a\xc3\xb1o \"nuevo\".txt";
    launchWithTree("MAC", {"tree-dir " + DesktopSim::quote(fotos), "tree-file " + DesktopSim::quote(file) + " 10"});
    storePath(fotos);
    openBrowser();
    EXPECT_EQ(titles(), (Texts{"Home", "/", "Users", "ann", "Fotos & M\xc3\xbasica \xe2\x9c\x93 100% #1"}));
    const Records opened = fileRecords();
    ASSERT_GE(opened.size(), 3u);
    EXPECT_EQ(opened[1], (DesktopSim::Record{"GETFOLDERPATH", fotos}));
    EXPECT_EQ(opened[2], (DesktopSim::Record{"GETFILESFORPATH", fotos, "NAME", "ASC"}));
    driver.tap(centerOf("a\xc3\xb1o \"nuevo\""));
    advance(FileBrowserDirectoryListingViewController::kActionDelay);
    EXPECT_EQ(fileRecords(), (Records{{"SENDPROGRAMACTION", "RUN", file}}));
}

TEST_F(FileBrowserTest, AFolderOfFiveThousandFilesAsksIconsOnlyForTheRowsOnScreen) {
    launchWithTree("MAC", {"tree-files /big 5000 1024"});
    storePath("/big");
    openBrowser();
    auto& table = *top()->tableView();
    ASSERT_EQ(table.numberOfSections(), 1) << "one first letter: one section";
    EXPECT_EQ(table.numberOfRowsInSection(0), 5000);
    const Records records = fileRecords();
    const auto visible = table.indexPathsForVisibleRows();
    ASSERT_FALSE(visible.empty());
    EXPECT_LT(visible.size(), 20u);
    Records icons(records.begin() + 3, records.end());
    ASSERT_EQ(icons.size(), visible.size()) << testing::PrintToString(records);
    EXPECT_EQ(icons.front()[1], "/big/file-00001.txt");
    // The last file is there too, and asks for its icon once it is on screen.
    EXPECT_TRUE(cellTitled("file-05000"));
    EXPECT_TRUE(pumpUntil([&] { return rows().back() == "file-05000 (1.0 KB) +icon"; })) << testing::PrintToString(rows());
}

// A reload shows the pictures its rows showed without reading their files again: with the
// files gone from the device, a refreshed list still shows every one.
TEST_F(FileBrowserTest, AReloadShowsThePicturesAlreadyReadWithoutReadingTheirFilesAgain) {
    launchWithTree("MAC", {"tree-files /few 6 1024"});
    storePath("/few");
    openBrowser();
    const auto allShowIcons = [&] {
        const Texts shown = rows();
        return shown.size() == 6 && std::all_of(shown.begin(), shown.end(), [](const std::string& row) {
                   return row.ends_with("+icon");
               });
    };
    ASSERT_TRUE(pumpUntil(allShowIcons)) << testing::PrintToString(rows());
    for (const auto& path : top()->tableView()->indexPathsForVisibleRows()) {
        const auto file = hub().client()->getPathForLocalfile(std::string(top()->itemAt(path)->iconFileName()));
        ASSERT_TRUE(file);
        ASSERT_TRUE(pf::FileUtil::removeItem(*file)) << *file;
    }
    browser->refreshDirectory();
    ASSERT_TRUE(top()->isAwaitingFiles());
    ASSERT_TRUE(pumpUntil([&] { return !top()->isAwaitingFiles(); }));
    EXPECT_TRUE(allShowIcons()) << testing::PrintToString(rows());
}

// Details come just after a folder shows, each reloading the table: one that comes while a
// finger is held on a row, before or after the hold fires, leaves the press a long press.
TEST_F(FileBrowserTest, DetailsArrivingDuringALongPressStillOpenTheFilesFolder) {
    launchWithTree("MAC", {"tree-files /few 6 1024"});
    storePath("/few");
    openBrowser();
    // Every answer to the icon requests is in: none comes during the presses below.
    ASSERT_TRUE(pumpUntil([&] { return top()->fileDetails().size() == 6; }));
    browser->closeView();
    const struct {
        pf::TimeInterval detailsAt;
        int detailsRow;
    } cases[] = {
        {0.5, 1},                                                // before the hold fires
        {FileBrowserDirectoryTableCell::kHoldDelay + 0.05, 4},  // between the hold and the lift
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.detailsAt);
        openBrowser();
        fileRecords();
        const auto listing = top();
        const std::string icon(listing->itemAt({0, c.detailsRow})->iconFileName());
        const auto target = std::make_shared<int>();
        pf::RunLoop::main().performAfter(c.detailsAt, target, "details", [listing, icon] {
            listing->gotIconForDirectory("/few", icon, FileDetails{"2048", std::nullopt});
        });
        driver.longPress(centerOf("file-00002"), FileBrowserDirectoryTableCell::kHoldDelay + 0.1);
        advance(FileBrowserDirectoryListingViewController::kHoldRunDelay);
        EXPECT_EQ(fileRecords(), (Records{{"SENDPROGRAMACTION", "RUN", "/few"}}));
        EXPECT_FALSE(hubShows());
    }
}

// The details kept are at most one for each file of the list: a server sending details for
// names it never listed cannot grow them with every record.
TEST_F(FileBrowserTest, DetailsAreKeptForNoMoreNamesThanTheListHasFiles) {
    launchWithTree("MAC", {"tree-files /few 6 1024"});
    storePath("/few");
    openBrowser();
    ASSERT_TRUE(pumpUntil([&] { return top()->fileDetails().size() == 6; }));
    for (int i = 0; i < 20; ++i) sim().send({"FILEDETAILS", "unlisted-" + std::to_string(i) + ".png", "/few", "1 KB", ""});
    sim().send({"FILEDETAILS", "icon-2.png", "/few", "9.9 KB", ""});
    ASSERT_TRUE(pumpUntil([&] { return top()->fileDetails().at("icon-2.png").filesize == "9.9 KB"; }));
    EXPECT_EQ(top()->fileDetails().size(), 6u);
    EXPECT_FALSE(top()->fileDetails().contains("unlisted-0.png"));
}

// Pictures and icon requests carry over to a list of the same files, and no further: lists of
// ever new names cannot grow them.
TEST_F(FileBrowserTest, IconsCarryOverToAListOfTheSameFilesOnly) {
    launchWithTree("MAC", {"tree-files /few 6 1024"});
    storePath("/few");
    openBrowser();
    ASSERT_TRUE(pumpUntil([&] { return top()->heldIcons().size() == 6; }));
    browser->refreshDirectory();
    ASSERT_TRUE(pumpUntil([&] { return !top()->isAwaitingFiles(); }));
    EXPECT_EQ(top()->heldIcons().size(), 6u);
    EXPECT_EQ(top()->requestedIcons().size(), 6u);

    // Three files the simulator does not know: their icons are asked for, and nothing before stays.
    std::string items;
    for (int i = 0; i < 3; ++i) {
        const std::string name = "new-" + std::to_string(i);
        items += (i ? "\x1d" : "") + name + "\x1f/few/" + name + "\x1f" + name + ".png\x1f" "1700000000\x1f" "FILE";
    }
    sim().send({"FILELIST", "/few", items});
    ASSERT_TRUE(pumpUntil([&] { return rows().size() == 3 && top()->requestedIcons().size() == 3; }))
        << testing::PrintToString(rows());
    EXPECT_TRUE(top()->heldIcons().empty());
    EXPECT_TRUE(top()->requestedIcons().contains("new-0.png"));
}

// An icon is kept no larger than a row draws it (45 points at scale 2), and is drawn as before.
TEST_F(FileBrowserTest, AnIconLargerThanARowDrawsIsKeptAtTheRowsSize) {
    launchWithTree("MAC", {"tree-icon-side 1000", "tree-files /large-icons 2 1024"});
    storePath("/large-icons");
    openBrowser();
    ASSERT_TRUE(pumpUntil([&] { return rows() == Texts{"file-00001 (1.0 KB) +icon", "file-00002 (1.0 KB) +icon"}; }))
        << testing::PrintToString(rows());
    for (const auto& cell : top()->tableView()->visibleCells()) {
        const auto& icon = cell->imageView()->image();
        EXPECT_EQ(icon->pixelWidth(), 90);
        EXPECT_EQ(icon->pixelHeight(), 90);
        EXPECT_EQ(cell->imageView()->frame().width(), 45);
        EXPECT_EQ(cell->imageView()->frame().height(), 45);
    }
}

// A refreshed list is filed in the room of the list before the one it replaces: lists of
// thousands take turns in two blocks instead of handing theirs back to the system each time.
TEST_F(FileBrowserTest, RefreshedListsTakeTurnsInTheRoomOfTheListsBefore) {
    launchWithTree("MAC", {"tree-files /big 2000 1024"});
    storePath("/big");
    openBrowser();
    std::vector<const FileListEntry*> rooms;
    for (int i = 0; i < 4; ++i) {
        rooms.push_back(top()->fileList()->data());
        browser->refreshDirectory();
        ASSERT_TRUE(pumpUntil([&] { return !top()->isAwaitingFiles(); }));
    }
    EXPECT_EQ(rooms[2], rooms[0]);
    EXPECT_EQ(rooms[3], rooms[1]);
    EXPECT_NE(rooms[1], rooms[0]);
    EXPECT_EQ(top()->tableView()->numberOfRowsInSection(0), 2000);
    EXPECT_EQ(top()->itemAt({0, 1999})->fileName(), "file-02000.txt");
}

TEST_F(FileBrowserTest, ItemsCutShortAreLeftOutAndTheRestShows) {
    launchWithTree("WIN", {"tree-dir C:\\\\cut",
                           "tree-raw C:\\\\cut " + DesktopSim::quote("good.txt\x1f" "C:\\cut\\good.txt\x1f\x1f" "1\x1f" "FILE\x1d"
                                                                       "short\x1f" "C:\\cut\\short\x1d"
                                                                       "lone\x1d\x1d"
                                                                       "last\x1f" "C:\\cut\\last\x1f\x1f" "2\x1f" "DIRECTORY")});
    storePath("C:\\cut");
    openBrowser();
    EXPECT_EQ(titles(), (Texts{"Home", "C:", "cut"}));
    EXPECT_EQ(rows(), (Texts{"good", "last"}));
    EXPECT_TRUE(hubShows());
}

TEST_F(FileBrowserTest, IconNamesThatAreNoPlainFileNameAreNeitherAskedForNorRead) {
    launchWithTree("MAC", {"tree-dir /evil",
                           "tree-raw /evil " + DesktopSim::quote("a.txt\x1f/evil/a.txt\x1f../outside.png\x1f" "1\x1f" "FILE\x1d"
                                                                 "b.txt\x1f/evil/b.txt\x1f/tmp/x.png\x1f" "2\x1f" "FILE\x1d"
                                                                 "c.txt\x1f/evil/c.txt\x1f..\x1f" "3\x1f" "FILE\x1d"
                                                                 "d.txt\x1f/evil/d.txt\x1f" "d.png\x1f" "4\x1f" "FILE")});
    // A picture waits just outside the received-files directory.
    const auto inside = hub().client()->getPathForLocalfile("probe");
    ASSERT_TRUE(inside);
    const std::string outside = inside->substr(0, inside->rfind('/')) + "/../outside.png";
    ASSERT_TRUE(pf::FileUtil::writeAtomically(outside, pf::test::solidImage(4, 4, pf::Pixel{9, 9, 9, 255})->pngData()));
    storePath("/evil");
    openBrowser();
    const Records records = fileRecords();
    ASSERT_EQ(records.size(), 4u) << testing::PrintToString(records);
    EXPECT_EQ(records.back(), (DesktopSim::Record{"GETICONFORPATH", "/evil/d.txt", "d.png"}));
    EXPECT_EQ(rows(), (Texts{"a", "b", "c", "d"})) << "no picture read from outside";
}

// A folder name may hold the other system's separator: going one folder deeper keeps the
// listings above (their scroll and selection) instead of making them anew.
TEST_F(FileBrowserTest, AFolderNamedWithTheOtherSystemsSeparatorKeepsItsListingGoingDeeper) {
    const struct {
        const char* os;
        std::string folder;
        Texts stack;
    } cases[] = {
        {"WIN", "C:\\Music\\AC/DC", {"Home", "C:", "Music", "AC/DC", "Live"}},
        {"MAC", "/Music/AC\\DC", {"Home", "/", "Music", "AC\\DC", "Live"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.os);
        const std::string sep = std::string(c.os) == "WIN" ? "\\" : "/";
        launchWithTree(c.os, {"tree-dir " + DesktopSim::quote(c.folder + sep + "Live")});
        storePath(c.folder);
        openBrowser();
        const auto before = browser->listings();
        driver.tap(centerOf("Live"));
        ASSERT_TRUE(settledAt(c.folder + sep + "Live"));
        EXPECT_EQ(titles(), c.stack);
        const auto after = browser->listings();
        ASSERT_EQ(after.size(), before.size() + 1);
        for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(after[i].get(), before[i].get()) << before[i]->title();
        tearDownHub();
        browser.reset();
    }
}

TEST_F(FileBrowserTest, AReportedPathBeyondTheLongestASystemHasIsIgnored) {
    launchWithTree("MAC", {});  // nothing answers: the test plays the computer
    hub().showFileBrowser();
    ASSERT_TRUE(shown());
    const struct {
        std::string path;
        std::size_t listings;
    } cases[] = {
        {"/a" + std::string(FileBrowserViewController::kLongestPath - 2, 'a'), 3},
        {"/a" + std::string(FileBrowserViewController::kLongestPath - 1, 'a'), 1},
    };
    int mark = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.size());
        browser->loadDirectory("/deep");
        ASSERT_TRUE(browser->isLoadingDirectory());
        sim().send({"FOLDERPATH", c.path});
        const std::string after = "after " + std::to_string(++mark);
        sim().send({"MESSAGE", after});
        ASSERT_TRUE(pumpUntil([&] { return hub().statusMessage() == after; }));
        EXPECT_EQ(browser->listings().size(), c.listings);
        EXPECT_FALSE(browser->isLoadingDirectory()) << "answered, even if not followed";
        sim().send({"FOLDERPATH", ""});
        ASSERT_TRUE(pumpUntil([&] { return browser->listings().size() == 1; }));
    }
}

TEST_F(FileBrowserTest, AnUnansweredFolderRequestAlertsAndCloses) {
    launchWithTree("MAC", {});
    hub().showFileBrowser();
    ASSERT_TRUE(shown());
    EXPECT_EQ(fileRecords(), (Records{{"GETFILESFORPATH", "", "NAME", "ASC"}, {"GETFOLDERPATH", ""}}));
    advance(FileBrowserViewController::kLoadTimeout - 0.1);
    EXPECT_TRUE(hubShows());
    advance(0.1);
    EXPECT_FALSE(hubShows());
    EXPECT_EQ(hub().protocolHandler()->fileBrowserDelegate(), nullptr);
    const auto alerts = pf::Application::shared().visibleAlerts();
    ASSERT_FALSE(alerts.empty());
    EXPECT_EQ(alerts.back()->message(), FileBrowserViewController::kMsgTimeout);
    EXPECT_EQ(alerts.back()->tag(), FileBrowserViewController::kTimeoutAlertTag);
    ASSERT_TRUE(driver.answerAlert("OK"));

    // Running something while a folder request is out closes the browser for good: no
    // failure alert follows the run.
    hub().showFileBrowser();
    ASSERT_TRUE(shown());
    browser->runProgram("/Applications/Mail.app");
    EXPECT_EQ(fileRecords(), (Records{{"GETFILESFORPATH", "", "NAME", "ASC"},
                                      {"GETFOLDERPATH", ""},
                                      {"SENDPROGRAMACTION", "RUN", "/Applications/Mail.app"}}));
    EXPECT_FALSE(hubShows());
    advance(FileBrowserViewController::kLoadTimeout);
    EXPECT_TRUE(pf::Application::shared().visibleAlerts().empty());
}

// The link ends before the computer answered a folder's list: once a link is back the folder
// on top asks again and shows its files, and the top of the disk, asked for on the link that
// ended too, asks again when the user goes back to it.
TEST_F(FileBrowserTest, AListAskedForOnALinkThatEndedIsAskedForAgainOnTheNext) {
    launchWithTree("MAC", {});  // nothing answers until the link has ended
    hub().showFileBrowser();
    ASSERT_TRUE(shown());
    sim().send({"FOLDERPATH", "/Users"});
    ASSERT_TRUE(pumpUntil([&] { return top() && top()->getDirectory() == "/Users"; }));
    EXPECT_EQ(fileRecords(), (Records{{"GETFILESFORPATH", "", "NAME", "ASC"},
                                      {"GETFOLDERPATH", ""},
                                      {"GETFILESFORPATH", "/Users", "NAME", "ASC"}}));
    hub().disconnectFromServer();
    sim().command("tree-dir /Users/ann");
    hub().client()->reconnectToServer();
    ASSERT_TRUE(connected());
    ASSERT_TRUE(settledAt("/Users"));
    EXPECT_EQ(rows(), Texts{"ann"});
    EXPECT_EQ(fileRecords(), (Records{{"GETFILESFORPATH", "/Users", "NAME", "ASC"}}));
    ASSERT_TRUE(driver.press(pf::NavigationBar::kBackButtonLabel));
    ASSERT_TRUE(settledAt("/"));
    ASSERT_TRUE(driver.press(pf::NavigationBar::kBackButtonLabel));
    ASSERT_TRUE(settledAt(""));
    EXPECT_EQ(rows(), Texts{"Macintosh HD"});
}

// A finger that comes down on a row while another drags the list, and stays while the list
// moves on under it, makes no long press: its own touch-down must not undo the other's drag.
TEST_F(FileBrowserTest, AFingerTheListMovedUnderMakesNoLongPress) {
    launchWithTree("MAC", {"tree-files /few 60 1024"});
    storePath("/few");
    openBrowser();
    const pf::Point held = centerOf("file-00030");
    const pf::Point drag{held.x + 60, held.y + 150};
    const auto dragTo = [&](int from, int to, bool holding) {
        for (int step = from; step <= to; ++step) {
            driver.wait(0.02);
            const pf::Point at{drag.x, drag.y - 10.0 * step};
            driver.move(holding ? std::vector<pf::Point>{at, held} : std::vector<pf::Point>{at});
        }
    };
    recordsOf({"SENDPROGRAMACTION"});
    driver.down({drag});
    dragTo(1, 5, false);
    driver.down({{drag.x, drag.y - 50}, held});
    dragTo(6, 10, true);
    driver.wait(FileBrowserDirectoryTableCell::kHoldDelay + 0.5);
    driver.up();
    advance(FileBrowserDirectoryListingViewController::kHoldRunDelay);
    EXPECT_EQ(recordsOf({"SENDPROGRAMACTION"}), Records{});
    EXPECT_TRUE(hubShows());
}

// A finger already on the browser when "Done" closes it lifts from a screen no longer shown:
// from the back button, or from a list it was flicking up to files whose icons were not asked
// for yet. The closed browser asks the computer for nothing, and the next opening starts at
// the folder it showed.
TEST_F(FileBrowserTest, AFingerLiftedAfterTheBrowserClosedAsksForNothing) {
    launchWithTree("MAC", {"tree-files /Users/ann 200 1024"});
    const struct {
        const char* from;
        double up;  // how far the finger moves up before "Done"
    } cases[] = {
        {"back button", 0},
        {"list", 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from);
        storePath("/Users/ann");
        openBrowser();
        const auto back = driver.centerOfLabel(pf::NavigationBar::kBackButtonLabel);
        ASSERT_TRUE(back);
        const pf::Point from = c.up > 0 ? centerOf("file-00010") : *back;
        fileRecords();
        driver.down({from});
        for (int step = 1; step <= 10; ++step) {
            driver.wait(0.02);
            driver.move({{from.x, from.y - c.up * step / 10}});
        }
        browser->closeView();
        driver.up();
        advance(FileBrowserDirectoryListingViewController::kIconLoadDelay + 2);
        EXPECT_EQ(fileRecords(), Records{});
        EXPECT_EQ(storedPath(), "/Users/ann");
    }
}

TEST_F(FileBrowserTest, LetterSectionsWithAnIndexFollowTheSortChosenInTheHeader) {
    Texts tree{"tree-dir /docs"};
    for (const char* name : {"delta.txt", "alpha.txt", "echo.txt", "7up.txt", "bravo.txt", "Charlie.txt"}) {
        tree.push_back(std::string("tree-file /docs/") + name + " 1");
    }
    launchWithTree("MAC", tree);
    storePath("/docs");
    openBrowser();
    auto table = top()->tableView();
    ASSERT_EQ(table->numberOfSections(), 27);
    EXPECT_EQ(table->sectionIndexTitles().front(), "#");
    EXPECT_EQ(table->numberOfRowsInSection(0), 1) << "7up";
    EXPECT_EQ(table->numberOfRowsInSection(3), 1) << "Charlie";
    EXPECT_EQ(top()->tableViewSectionForSectionIndexTitle(*table, "D", 4), 4);
    fileRecords();

    // Descending: the server's reversed list under reversed letters.
    const auto header = top()->header();
    ASSERT_TRUE(header);
    const pf::Rect desc = header->sortOrderControl()->segmentRect(1);
    driver.tap(header->sortOrderControl()->convertRectToView(desc, nullptr).center());
    EXPECT_EQ(hub().protocolHandler()->getLocalObjectForKey("FileBrowserSortOrder"), pf::Value(std::string("DESC")));
    EXPECT_EQ(hub().protocolHandler()->getLocalObjectForKey("FileBrowserSortType"), pf::Value(std::string("NAME")));
    ASSERT_TRUE(pumpUntil([&] { return table->numberOfRowsInSection(26) == 1; })) << "7up last";
    EXPECT_EQ(table->sectionIndexTitles().front(), "Z");
    EXPECT_EQ(table->sectionIndexTitles()[24], "B");
    EXPECT_EQ(top()->tableViewSectionForSectionIndexTitle(*table, "B", 24), 24);
    EXPECT_EQ(top()->itemAt({24, 0})->fileName(), "bravo.txt");

    // By date: one section in the order the computer sends (newest last, reversed).
    const pf::Rect date = header->sortTypeControl()->segmentRect(1);
    driver.tap(header->sortTypeControl()->convertRectToView(date, nullptr).center());
    ASSERT_TRUE(pumpUntil([&] { return table->numberOfSections() == 1; }));
    EXPECT_EQ(rows().front(), "Charlie +icon");
    EXPECT_TRUE(table->sectionIndexTitles().empty());
    EXPECT_EQ(fileRecords(), (Records{{"GETFILESFORPATH", "/docs", "NAME", "DESC"}, {"GETFILESFORPATH", "/docs", "DATE", "DESC"}}));
    ASSERT_TRUE(driver.press(FileBrowserDirectoryListingHeaderViewController::kRefreshLabel));
    EXPECT_EQ(fileRecords(), (Records{{"GETFILESFORPATH", "/docs", "DATE", "DESC"}}));
}

TEST_F(FileBrowserTest, FavouritesAreAddedEvenTwiceShownAndDeleted) {
    launchWithTree("MAC", {"tree-dir /Users/ann"});
    openBrowser();
    ASSERT_TRUE(driver.press(FileBrowserViewController::kAddFavoriteLabel));
    EXPECT_TRUE(pf::Application::shared().visibleAlerts().empty()) << "the top cannot be a favourite";
    ASSERT_TRUE(driver.press(FileBrowserViewController::kFavoritesLabel));
    ASSERT_EQ(pf::Application::shared().visibleAlerts().size(), 1u);
    EXPECT_EQ(pf::Application::shared().visibleAlerts().back()->message(), FileBrowserViewController::kMsgNoFavorites);
    ASSERT_TRUE(driver.answerAlert("OK"));

    storePath("/Users/ann");
    browser->closeView();
    openBrowser();
    for (int twice = 0; twice < 2; ++twice) {
        ASSERT_TRUE(driver.press(FileBrowserViewController::kAddFavoriteLabel));
        ASSERT_EQ(pf::Application::shared().visibleAlerts().back()->message(), "Would you like to add ann to your favorites?");
        ASSERT_TRUE(driver.answerAlert("Yes"));
    }
    const auto stored = [&] {
        const pf::Value favorites = hub().protocolHandler()->getLocalObjectForKey("FileBrowserFavorites");
        Texts paths;
        if (favorites.asArray()) {
            for (const auto& favorite : *favorites.asArray()) paths.push_back(*favorite["Path"].asString());
        }
        return paths;
    };
    EXPECT_EQ(stored(), (Texts{"/Users/ann", "/Users/ann"}));
    ASSERT_TRUE(driver.press(FileBrowserViewController::kFavoritesLabel));
    EXPECT_EQ(titles().back(), "Favorites");
    EXPECT_EQ(rows(), (Texts{"ann", "ann"}));
    // The favourites are no folder: the star there once stored one named "Favorites" that
    // opened the top, and the next opening started at the top, not at the last folder.
    ASSERT_TRUE(driver.press(FileBrowserViewController::kAddFavoriteLabel));
    EXPECT_TRUE(pf::Application::shared().visibleAlerts().empty());
    EXPECT_EQ(stored(), (Texts{"/Users/ann", "/Users/ann"}));
    EXPECT_EQ(storedPath(), "/Users/ann");
    EXPECT_TRUE(top()->tableView()->commitDeletion({0, 1}));
    EXPECT_EQ(stored(), (Texts{"/Users/ann"}));
    EXPECT_EQ(rows(), (Texts{"ann"}));
    fileRecords();
    driver.tap(centerOf("ann"));
    ASSERT_TRUE(settledAt("/Users/ann"));
    EXPECT_EQ(titles(), (Texts{"Home", "/", "Users", "ann"}));
    EXPECT_EQ(fileRecords(), (Records{{"GETFOLDERPATH", "/Users/ann"}, {"GETFILESFORPATH", "/Users/ann", "NAME", "ASC"}}));
}

// The alert names a folder; a folder reply that comes while it is up must not change which.
TEST_F(FileBrowserTest, AFavouriteIsTheFolderTheAlertNamed) {
    launchWithTree("MAC", {"tree-dir /Users/ann/Projects"});
    storePath("/Users/ann");
    openBrowser();
    driver.tap(centerOf("Projects"));
    ASSERT_TRUE(driver.press(FileBrowserViewController::kAddFavoriteLabel));
    ASSERT_EQ(pf::Application::shared().visibleAlerts().back()->message(), "Would you like to add ann to your favorites?");
    ASSERT_TRUE(settledAt("/Users/ann/Projects"));
    ASSERT_TRUE(driver.answerAlert("Yes"));
    const pf::Value favorites = hub().protocolHandler()->getLocalObjectForKey("FileBrowserFavorites");
    ASSERT_TRUE(favorites.asArray());
    ASSERT_EQ(favorites.asArray()->size(), 1u);
    const pf::Value& favorite = (*favorites.asArray())[0];
    EXPECT_EQ(favorite["Path"].asString() ? *favorite["Path"].asString() : "", "/Users/ann");
    EXPECT_EQ(favorite["FileName"].asString() ? *favorite["FileName"].asString() : "", "ann");
}

} // namespace
} // namespace trevlin::test
