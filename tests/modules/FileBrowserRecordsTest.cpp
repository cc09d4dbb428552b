// The file browser fed a Windows computer's records through the real handler: a folder path
// deeper than any real tree is dropped as an over-long one is, and a file size no file can
// have shows as a missing one does.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Classes/connection/CorvaneProtocolHandler.h"
#include "Classes/modules/FileBrowserDirectoryListingViewController.h"
#include "Classes/modules/FileBrowserViewController.h"
#include "platform/storage/UserDefaults.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "tests/support/RecordNotation.h"
#include "tests/support/TempHome.h"

namespace trevlin::test {
namespace {

using Texts = std::vector<std::string>;

class FileBrowserRecordsTest : public testing::Test {
protected:
    FileBrowserRecordsTest() {
        pf::Screen::main().reset();
        pf::Application::setShared(app);
        window->makeKeyAndVisible();
        pf::UserDefaults::standardUserDefaults().setInteger(1, CorvaneProtocolHandler::kOSIDKey);
        handler->setFileBrowserDelegate(browser->fileBrowserDelegate());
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
    std::shared_ptr<pf::Application> app = std::make_shared<pf::Application>();
    std::shared_ptr<pf::Window> window = std::make_shared<pf::Window>();
    std::shared_ptr<CorvaneProtocolHandler> handler = std::make_shared<CorvaneProtocolHandler>();
    std::shared_ptr<FileBrowserViewController> browser = FileBrowserViewController::create({}, handler);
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

} // namespace
} // namespace trevlin::test
