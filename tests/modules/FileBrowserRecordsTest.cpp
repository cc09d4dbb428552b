// The file browser fed a Windows computer's records through the real handler: a folder path
// deeper than any real tree is dropped as an over-long one is, a file size no file can have
// shows as a missing one does, and what the browser sends to the computer.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Classes/connection/Client.h"
#include "Classes/connection/CorvaneProtocolHandler.h"
#include "Classes/connection/RecordSender.h"
#include "Classes/modules/FileBrowserDirectoryListingViewController.h"
#include "Classes/modules/FileBrowserViewController.h"
#include "platform/storage/FileUtil.h"
#include "platform/storage/UserDefaults.h"
#include "platform/dispatch/Clock.h"
#include "platform/ui/Application.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/InputDriver.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RecordNotation.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestImages.h"

namespace trevlin::test {
namespace {

using Texts = std::vector<std::string>;

// The records the browser has the computer act on, and how often it asked to close.
class Computer final : public RecordSender, public FileBrowserHost {
public:
    void sendData(const std::string& record) override {
        if (record.starts_with("SENDPROGRAMACTION")) actions.push_back(record);
    }
    void sendRealtimeData(const std::string&) override {}
    void closeFileBrowser() override { ++closes; }
    Texts actions;
    int closes = 0;
};

class FileBrowserRecordsTest : public testing::Test {
protected:
    FileBrowserRecordsTest() {
        pf::Screen::main().reset();
        pf::Application::setShared(app);
        window->makeKeyAndVisible();
        pf::UserDefaults::standardUserDefaults().setInteger(1, CorvaneProtocolHandler::kOSIDKey);
        handler->setFileBrowserDelegate(browser->fileBrowserDelegate());
        handler->setRecordSender(computer);
        browser->view();
        browser->viewWillAppear(false);
    }
    ~FileBrowserRecordsTest() override {
        browser.reset();
        window.reset();
        pf::Application::setShared(nullptr);
    }
    void record(std::initializer_list<std::string> fields) {
        handler->processCommand(pf::test::notation::onTheWire(fields));
    }
    Texts folders() const {
        Texts out;
        for (const auto& listing : browser->listings()) out.push_back(listing->getDirectory());
        return out;
    }

    pf::test::TempHome home;
    pf::ManualClock clock;
    pf::InputDriver driver{pf::InputDriver::manualClock(clock)};
    std::shared_ptr<pf::Application> app = std::make_shared<pf::Application>();
    std::shared_ptr<pf::Window> window = std::make_shared<pf::Window>();
    std::shared_ptr<Computer> computer = std::make_shared<Computer>();
    std::shared_ptr<CorvaneProtocolHandler> handler = std::make_shared<CorvaneProtocolHandler>();
    std::shared_ptr<FileBrowserViewController> browser = FileBrowserViewController::create(computer, handler);
};

// "C:" and then `parts` - 1 folders below it.
std::string pathOfParts(std::size_t parts) {
    std::string path = "C:";
    for (std::size_t i = 1; i < parts; ++i) path += "\\d";
    return path;
}

TEST_F(FileBrowserRecordsTest, AFolderPathDeeperThanAnyTreeIsIgnored) {
    constexpr std::size_t kDeepest = FileBrowserViewController::kDeepestPath;
    const struct {
        std::string path;
        std::size_t listings;
    } cases[] = {
        {pathOfParts(kDeepest), kDeepest + 1},
        {pathOfParts(kDeepest + 1), 1},
        // Within the longest path, yet every backslash would be a listing of its own.
        {std::string(FileBrowserViewController::kLongestPath, '\\'), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.size());
        browser->loadDirectory("C:\\deep");
        ASSERT_TRUE(browser->isLoadingDirectory());
        record({"FOLDERPATH", c.path});
        EXPECT_EQ(browser->listings().size(), c.listings);
        EXPECT_FALSE(browser->isLoadingDirectory()) << "answered, even if not followed";
        record({"FOLDERPATH", ""});
        ASSERT_EQ(folders(), Texts{""});
    }
    browser->loadDirectory("C:\\Users");
    record({"FOLDERPATH", "C:\\Users"});
    EXPECT_EQ(folders(), (Texts{"", "C:", "C:\\Users"}));
    EXPECT_FALSE(browser->isLoadingDirectory());
}

TEST_F(FileBrowserRecordsTest, ASizeNoFileHasShowsAsAMissingSize) {
    record({"FILELIST", "", "notes.txt\x1f" "C:\\notes.txt\x1f" "icon-1.png\x1f\x1f" "FILE"});
    const auto listing = browser->topListing();
    ASSERT_TRUE(listing);
    const auto entry = listing->itemAt({0, 0});
    ASSERT_TRUE(entry);
    const std::string gap = FileBrowserDirectoryListingViewController::kDetailGap;
    const struct {
        const char* size;
        const char* duration;
        std::string shown;
    } cases[] = {
        {"2048", "", "2.0 KB"},
        {"12", "3:45", "12 bytes" + gap + "3:45"},
        {"", "", ""},
        {"", "3:45", gap + "3:45"},
        {"-3e9", "", ""},
        {"-1e30", "3:45", gap + "3:45"},
        {"-1", "", ""},
        {"nan", "", ""},
        {"1e39", "", ""},  // past what a float holds: infinite
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        record({"FILEDETAILS", "icon-1.png", "", c.size, c.duration});
        EXPECT_EQ(listing->detailOf(*entry), c.shown);
    }
}

// A tap runs a file 0.1 s later, a long press opens its folder 0.2 s later. "Done" within that
// time closed the browser, and then the file or folder opened on the computer all the same.
TEST_F(FileBrowserRecordsTest, DoneCancelsARunStillToCome) {
    // Each run closes the browser: every gesture has one presentation of its own.
    std::shared_ptr<FileBrowserDirectoryListingViewController> listing;
    const auto present = [&] {
        browser->viewWillAppear(false);
        record({"FILELIST", "", "notes.txt\x1f" "C:\\Docs\\notes.txt\x1f" "icon-1.png\x1f\x1f" "FILE"});
        listing = browser->topListing();
        return listing && listing->itemAt({0, 0});
    };
    const auto cell = std::make_shared<FileBrowserDirectoryTableCell>();
    const struct {
        const char* gesture;
        std::function<void()> run;
        const char* action;
    } cases[] = {
        {"tap", [&] { listing->tableViewDidSelectRowAtIndexPath(*listing->tableView(), {0, 0}); },
         "SENDPROGRAMACTION\x1eRUN\x1e" "C:\\Docs\\notes.txt"},
        {"long press",
         [&] {
             listing->tableViewCellTouchBegan(*cell, {0, 0});
             listing->tableViewCellDidHoldTouch(*cell, {0, 0});
         },
         "SENDPROGRAMACTION\x1eRUN\x1e" "C:/Docs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.gesture);
        ASSERT_TRUE(present());
        c.run();
        driver.wait(1);
        EXPECT_EQ(computer->actions, Texts{c.action});
        EXPECT_EQ(computer->closes, 1);
        computer->actions.clear();
        computer->closes = 0;

        ASSERT_TRUE(present());
        c.run();
        browser->closeView();
        driver.wait(1);
        EXPECT_EQ(computer->actions, Texts{});
        EXPECT_EQ(computer->closes, 1);
        computer->actions.clear();
        computer->closes = 0;
    }
}

// A finger on a row: the tap or long press acts on the item it began on, on nothing once that
// item is gone from a list come meanwhile, and nothing opens once the browser has closed.
TEST_F(FileBrowserRecordsTest, APressOpensOnlyTheItemItBeganOnWhileTheBrowserIsUp) {
    window->setRootViewController(browser);
    const std::string item = "\x1f\x1f" "FILE";
    const std::string notes = "notes.txt\x1f" "C:\\Docs\\notes.txt\x1f" "icon-1.png" + item;
    const std::string other = "other.txt\x1f" "C:\\Work\\other.txt\x1f" "icon-2.png" + item;
    const std::string agenda = "agenda.txt\x1f" "C:\\Work\\agenda.txt\x1f" "icon-3.png" + item;
    const std::string open = "SENDPROGRAMACTION\x1eRUN\x1e";
    const pf::TimeInterval hold = FileBrowserDirectoryTableCell::kHoldDelay;
    // The finger comes down `downAt` after a folder was asked for (never answered), something
    // happens half a second later, and the finger lifts `liftAfter` after that.
    const struct {
        const char* during;
        pf::TimeInterval downAt;
        std::function<void()> act;
        pf::TimeInterval liftAfter;
        Texts actions;
        int closes = 1;
    } cases[] = {
        {"nothing", 0, [] {}, hold, {open + "C:/Docs"}},
        {"the same list again", 0, [&] { record({"FILELIST", "", notes}); }, hold, {open + "C:/Docs"}},
        {"another item before it", 0, [&] { record({"FILELIST", "", agenda + "\x1d" + notes}); }, hold,
         {open + "C:/Docs"}},
        {"another item in its row", 0, [&] { record({"FILELIST", "", other}); }, hold, {}, 0},
        {"another item before it, lifted before the hold", 0, [&] { record({"FILELIST", "", agenda + "\x1d" + notes}); },
         0.2, {open + "C:\\Docs\\notes.txt"}},
        {"another item in its row, lifted before the hold", 0, [&] { record({"FILELIST", "", other}); }, 0.2, {}, 0},
        {"the load time-out", FileBrowserViewController::kLoadTimeout - 0.8, [&] { driver.wait(0.5); }, hold, {}},
        {"Done", 0, [&] { browser->closeView(); }, hold, {}},
        {"Done, lifted before the hold", 0, [&] { browser->closeView(); }, 0.2, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.during);
        browser->viewWillAppear(false);
        record({"FILELIST", "", notes});
        browser->loadDirectory("C:\\Users");
        pf::Application::shared().updateDisplay();
        const auto listing = browser->topListing();
        ASSERT_TRUE(listing);
        const auto cell = listing->tableView()->cellForRowAtIndexPath({0, 0});
        ASSERT_TRUE(cell);
        const pf::Point row = cell->convertRectToView(cell->bounds(), nullptr).center();
        computer->actions.clear();
        computer->closes = 0;

        driver.wait(c.downAt);
        driver.down({row});
        driver.wait(0.5);
        c.act();
        pf::Application::shared().updateDisplay();
        driver.wait(c.liftAfter);
        driver.up();
        driver.wait(1);
        EXPECT_EQ(computer->actions, c.actions);
        EXPECT_EQ(computer->closes, c.closes);
    }
}

// File icons are decoded on the main thread as rows are built: one with a side past the
// bound on the computer's icons is refused from its header, and its row shows no icon,
// instead of its pixels being taken in full first.
TEST_F(FileBrowserRecordsTest, IconsPastTheComputersBoundAreRefusedFromTheirHeader) {
    const auto client = Client::create({});
    handler->setClient(client);
    constexpr int kMost = CorvaneProtocolHandler::kMaxIconPixelSide;
    constexpr pf::Pixel kColour{200, 10, 10, 255};
    const auto cases = pf::test::picturesAtTheBound(kMost, kColour);
    std::string list;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string icon = "icon-" + std::to_string(i) + ".png";
        ASSERT_TRUE(pf::FileUtil::writeAtomically(client->getPathForLocalTempDir() + "/" + icon, cases[i].bytes));
        if (i > 0) list += "\x1d";
        const std::string file = "file" + std::to_string(i) + ".txt";
        list += file + "\x1f" "C:\\" + file + "\x1f" + icon + "\x1f\x1f" "FILE";
    }
    window->setRootViewController(browser);
    record({"FILELIST", "", list});
    const auto listing = browser->topListing();
    ASSERT_TRUE(listing);
    pf::test::LogCapture log;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const std::string icon = "icon-" + std::to_string(i) + ".png";
        record({"FILEDETAILS", icon, "", "12", ""});
        const auto cell = std::dynamic_pointer_cast<FileBrowserDirectoryTableCell>(
            listing->tableViewCellForRowAtIndexPath(*listing->tableView(), {0, int(i)}));
        ASSERT_TRUE(cell);
        ASSERT_EQ(listing->itemAt({0, int(i)})->iconFileName(), icon);
        EXPECT_EQ(listing->heldIcons().contains(icon), cases[i].shown);
        const auto image = cell->imageView()->image();
        ASSERT_EQ(image != nullptr, cases[i].shown);
        if (image) {
            EXPECT_EQ(image->pixelAt(0, 0), kColour);
        }
    }
    EXPECT_GE(log.count("too large"), 3u) << testing::PrintToString(log.lines());
}

// A large folder's icons, read as their rows are built, are kept while there is room: past the
// bytes a listing's icons hold an icon is still shown but not kept (logged once); an icon the
// computer sends again gives its room to the picture read anew, and a smaller list gives the
// room back.
TEST_F(FileBrowserRecordsTest, TheIconsKeptStopAtTheBytesAListingHolds) {
    pf::Screen::main().setScale(1);
    const auto client = Client::create({});
    handler->setClient(client);
    // At the size a row draws them, so that none is reduced.
    const int side = int(FileBrowserDirectoryTableCell::kIconHeight);
    const pf::Data green = pf::test::solidImage(side, side, {10, 200, 10, 255})->pngData();
    const std::size_t most = FileBrowserDirectoryListingViewController::maxIconBytesHeld(1);
    const std::size_t fit = most / (std::size_t(side) * std::size_t(side) * 4);
    ASSERT_GE(fit, 4000u) << "room for a large folder's icons";
    const auto numbered = [](const char* format, std::size_t i) {
        char name[32];
        std::snprintf(name, sizeof name, format, i);
        return std::string(name);
    };
    const auto iconOf = [&](std::size_t i) { return numbered("icon-%06zu.png", i); };
    const auto entryOf = [&](std::size_t i) {
        const std::string file = numbered("file%06zu.txt", i);
        return file + "\x1f" "C:\\" + file + "\x1f" + iconOf(i) + "\x1f\x1f" "FILE";
    };
    const auto write = [&](std::size_t i, const pf::Data& bytes) {
        return pf::FileUtil::writeAtomically(client->getPathForLocalTempDir() + "/" + iconOf(i), bytes);
    };
    const std::size_t files = fit + 2;
    std::string list;
    for (std::size_t i = 0; i < files; ++i) {
        ASSERT_TRUE(write(i, green));
        list += (i > 0 ? "\x1d" : "") + entryOf(i);
    }
    window->setRootViewController(browser);
    record({"FILELIST", "", list});
    const auto listing = browser->topListing();
    ASSERT_TRUE(listing);
    ASSERT_EQ(listing->fileList()->size(), files);
    ASSERT_EQ(listing->itemAt({0, int(files - 1)})->iconFileName(), iconOf(files - 1)) << "rows in file order";
    // The colour of the icon the row shows.
    const auto shownAt = [&](std::size_t row) {
        const auto cell = std::dynamic_pointer_cast<FileBrowserDirectoryTableCell>(
            listing->tableViewCellForRowAtIndexPath(*listing->tableView(), {0, int(row)}));
        const auto image = cell ? cell->imageView()->image() : nullptr;
        return image ? std::optional<pf::Pixel>(image->pixelAt(0, 0)) : std::nullopt;
    };
    const auto kept = [&](std::size_t i) { return listing->heldIcons().contains(iconOf(i)); };
    pf::test::LogCapture log;
    const std::string notKept = "File icons not kept: past the " + std::to_string(most) + " bytes";
    for (std::size_t i = 0; i < fit; ++i) ASSERT_TRUE(shownAt(i)) << i;
    EXPECT_EQ(listing->heldIcons().size(), fit);
    EXPECT_EQ(log.count(notKept), 0u);
    for (std::size_t i = fit; i < files; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(shownAt(i), (pf::Pixel{10, 200, 10, 255}));
        EXPECT_FALSE(kept(i));
    }
    EXPECT_EQ(log.count(notKept), 1u) << testing::PrintToString(log.lines());

    const pf::Pixel blue{10, 10, 200, 255};
    ASSERT_TRUE(write(0, pf::test::solidImage(side, side, blue)->pngData()));
    record({"FILEDETAILS", iconOf(0), "", "12", ""});
    EXPECT_EQ(shownAt(0), blue);
    EXPECT_TRUE(kept(0));
    EXPECT_TRUE(shownAt(fit));
    EXPECT_FALSE(kept(fit));

    record({"FILELIST", "", entryOf(fit)});
    ASSERT_EQ(listing->itemAt({0, 0})->iconFileName(), iconOf(fit));
    EXPECT_TRUE(shownAt(0));
    EXPECT_TRUE(kept(fit));
    EXPECT_EQ(log.count(notKept), 1u);
}

// An icon file that gives no picture is read, and its refusal logged, once while its name is
// listed: the reloads that other files' details and the same list again bring show its row
// with no icon without reading it again, and the computer sending the file again has it read
// anew.
TEST_F(FileBrowserRecordsTest, AnIconFileGivingNoPictureIsReadOnceUntilItIsSentAgain) {
    const auto client = Client::create({});
    handler->setClient(client);
    const pf::Pixel green{10, 200, 10, 255};
    const struct {
        const char* name;
        pf::Data bytes;
    } refused[] = {
        {"no picture", pf::dataFromString("not a picture at all")},
        {"past the icons' bound",
         pf::test::solidImage(CorvaneProtocolHandler::kMaxIconPixelSide + 1, 2, green)->pngData()},
    };
    const auto iconOf = [](std::size_t i) { return "icon-" + std::to_string(i) + ".png"; };
    const auto write = [&](std::size_t i, const pf::Data& bytes) {
        return pf::FileUtil::writeAtomically(client->getPathForLocalTempDir() + "/" + iconOf(i), bytes);
    };
    // The refused icons' files, then one that is a picture.
    const std::size_t good = std::size(refused);
    std::string list;
    for (std::size_t i = 0; i <= good; ++i) {
        ASSERT_TRUE(write(i, i < good ? refused[i].bytes : pf::test::solidImage(8, 8, green)->pngData()));
        const std::string file = "file" + std::to_string(i) + ".txt";
        list += (i > 0 ? "\x1d" : "") + file + "\x1f" "C:\\" + file + "\x1f" + iconOf(i) + "\x1f\x1f" "FILE";
    }
    window->setRootViewController(browser);
    pf::test::LogCapture log;
    const auto refusals = [&](std::size_t i) {
        return log.count("cannot decode " + std::to_string(refused[i].bytes.size()) + " bytes");
    };
    const auto listing = [&] {
        pf::Application::shared().updateDisplay();
        return browser->topListing();
    };
    const auto shownAt = [&](std::size_t row) {
        const auto cell = std::dynamic_pointer_cast<FileBrowserDirectoryTableCell>(
            listing()->tableView()->cellForRowAtIndexPath({0, int(row)}));
        return cell ? cell->imageView()->image() : nullptr;
    };
    const std::function<void()> reloads[] = {
        [&] { record({"FILELIST", "", list}); },
        [&] { record({"FILEDETAILS", iconOf(good), "", "12", ""}); },
        [&] { record({"FILELIST", "", list}); },
    };
    for (const auto& reload : reloads) {
        reload();
        ASSERT_TRUE(listing());
        ASSERT_EQ(listing()->itemAt({0, int(good)})->iconFileName(), iconOf(good)) << "rows in file order";
        ASSERT_TRUE(shownAt(good)) << "the rows are built";
        for (std::size_t i = 0; i < good; ++i) {
            SCOPED_TRACE(refused[i].name);
            EXPECT_FALSE(shownAt(i));
            EXPECT_EQ(refusals(i), 1u) << testing::PrintToString(log.lines());
        }
    }

    const pf::Pixel blue{10, 10, 200, 255};
    for (std::size_t i = 0; i < good; ++i) {
        SCOPED_TRACE(refused[i].name);
        ASSERT_TRUE(write(i, pf::test::solidImage(8, 8, blue)->pngData()));
        record({"FILEDETAILS", iconOf(i), "", "12", ""});
        const auto shown = shownAt(i);
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->pixelAt(0, 0), blue);
    }
}

// An icon larger than a row draws it is kept at the size drawn, at the screen's scale, so
// that its row shows it as before: kIconHeight high, or kIconMaxWidth wide when that would
// be wider. One drawn larger than it is stays as it came.
TEST_F(FileBrowserRecordsTest, IconsAreKeptAtTheSizeTheirRowDrawsThem) {
    pf::Screen::main().setScale(2);
    const auto client = Client::create({});
    handler->setClient(client);
    const pf::Pixel green{10, 200, 10, 255};
    const struct {
        int width, height;       // pixels, as sent
        double drawnWidth, drawnHeight;  // points
        int keptWidth, keptHeight;
    } cases[] = {
        {256, 256, 45, 45, 90, 90},
        {400, 100, 80, 20, 160, 40},
        {100, 400, 11.25, 45, 23, 90},
        {40, 40, 45, 45, 40, 40},
    };
    const auto iconOf = [](std::size_t i) { return "icon-" + std::to_string(i) + ".png"; };
    std::string list;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto bytes = pf::test::solidImage(cases[i].width, cases[i].height, green)->pngData();
        ASSERT_TRUE(pf::FileUtil::writeAtomically(client->getPathForLocalTempDir() + "/" + iconOf(i), bytes));
        const std::string file = "file" + std::to_string(i) + ".txt";
        list += (i > 0 ? "\x1d" : "") + file + "\x1f" "C:\\" + file + "\x1f" + iconOf(i) + "\x1f\x1f" "FILE";
    }
    window->setRootViewController(browser);
    record({"FILELIST", "", list});
    pf::Application::shared().updateDisplay();
    const auto listing = browser->topListing();
    ASSERT_TRUE(listing);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        ASSERT_EQ(listing->itemAt({0, int(i)})->iconFileName(), iconOf(i)) << "rows in file order";
        const auto cell = std::dynamic_pointer_cast<FileBrowserDirectoryTableCell>(
            listing->tableView()->cellForRowAtIndexPath({0, int(i)}));
        ASSERT_TRUE(cell);
        const auto kept = listing->heldIcons().find(iconOf(i));
        ASSERT_NE(kept, listing->heldIcons().end());
        EXPECT_EQ(kept->second->pixelWidth(), c.keptWidth);
        EXPECT_EQ(kept->second->pixelHeight(), c.keptHeight);
        const auto shown = cell->imageView()->image();
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->pixelAt(0, 0), green);
        cell->layoutIfNeeded();
        // Within the half point a whole pixel of the kept picture may move its shape.
        EXPECT_NEAR(cell->imageView()->frame().width(), c.drawnWidth, 0.5);
        EXPECT_NEAR(cell->imageView()->frame().height(), c.drawnHeight, 0.5);
    }
}

// A folder of as many icons as a listing's pictures were sized for, each sent larger than a
// row draws it: all are kept.
TEST_F(FileBrowserRecordsTest, AListingKeepsAsManyLargeIconsAsItWasSizedFor) {
    pf::Screen::main().setScale(1);
    const auto client = Client::create({});
    handler->setClient(client);
    constexpr std::size_t kIcons = FileBrowserDirectoryListingViewController::kIconsAtRowSize;
    const std::string directory = client->getPathForLocalTempDir();
    const std::string first = directory + "/icon-0.png";
    ASSERT_TRUE(pf::FileUtil::writeAtomically(first, pf::test::solidImage(64, 64, {10, 200, 10, 255})->pngData()));
    std::string list;
    for (std::size_t i = 0; i < kIcons; ++i) {
        const std::string n = std::to_string(i);
        if (i > 0) std::filesystem::copy_file(first, directory + "/icon-" + n + ".png");
        list += (i > 0 ? "\x1d" : "") + ("file" + n + ".txt\x1f" "C:\\file" + n + ".txt\x1f" "icon-" + n + ".png") +
                "\x1f\x1f" "FILE";
    }
    window->setRootViewController(browser);
    record({"FILELIST", "", list});
    const auto listing = browser->topListing();
    ASSERT_TRUE(listing);
    ASSERT_EQ(listing->fileList()->size(), kIcons);
    pf::test::LogCapture log;
    for (std::size_t row = 0; row < kIcons; ++row) {
        const auto cell = std::dynamic_pointer_cast<FileBrowserDirectoryTableCell>(
            listing->tableViewCellForRowAtIndexPath(*listing->tableView(), {0, int(row)}));
        ASSERT_TRUE(cell && cell->imageView()->image()) << row;
    }
    EXPECT_EQ(listing->heldIcons().size(), kIcons);
    EXPECT_FALSE(log.contains("File icons not kept")) << testing::PrintToString(log.lines());
}

} // namespace
} // namespace trevlin::test
