// The dock with long application lists: a list sent again keeps the icons already loaded, a
// full icon table takes only the icons of listed applications, and lookups of missing icons at
// the web service go a few at a time, in list order, until every application has its icon,
// also when the dock is cleared with lookups still waiting.
#include <gtest/gtest.h>

#include <algorithm>

#include "Classes/connection/CorvaneProtocolHandler.h"
#include "Classes/modules/AppLauncherView.h"
#include "Classes/modules/AppLauncherViewController.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RunUntil.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestImages.h"

namespace trevlin::test {
namespace {

std::string key(int i) { return "key" + std::to_string(i); }

std::vector<AppListEntry> appList(int count, const char* hasIcon) {
    std::vector<AppListEntry> list;
    for (int i = 0; i < count; ++i) {
        AppListEntry e;
        e.setObject("App" + std::to_string(i), AppListEntry::kName);
        e.setObject(key(i), AppListEntry::kAppKey);
        e.setObject("1", AppListEntry::kIsRunning);
        e.setObject(std::to_string(100 + i), AppListEntry::kPID);
        e.setObject(hasIcon, AppListEntry::kHasIcon);
        list.push_back(std::move(e));
    }
    return list;
}

// Lookups the test answers by hand; `mostAtOnce` is the most ever asked and not yet answered.
struct Lookups {
    struct Asked {
        std::string name;
        std::function<void(std::optional<pf::Data>)> completion;
    };
    std::vector<Asked> asked;
    std::size_t answered = 0;
    std::size_t mostAtOnce = 0;
    AppIconFetch fetch() {
        return [this](const std::string& name, const std::string&, pf::Executor,
                      std::function<void(std::optional<pf::Data>)> completion) {
            asked.push_back({name, std::move(completion)});
            mostAtOnce = std::max(mostAtOnce, asked.size() - answered);
        };
    }
    void answerNext() { asked[answered++].completion(pf::test::solidImage(8, 8, {5, 6, 7, 255})->pngData()); }
};

class AppLauncherViewIconsTest : public testing::Test {
protected:
    AppLauncherViewIconsTest() {
        pf::Screen::main().reset();
        pf::Application::setShared(std::make_shared<pf::Application>());
        window->makeKeyAndVisible();
        dock = AppLauncherView::create({0, 300, 320, 250}, lookups.fetch(), [](auto fn) { fn(); });
        window->addSubview(dock);
    }
    ~AppLauncherViewIconsTest() override {
        dock.reset();
        window.reset();
        pf::Application::setShared(nullptr);
    }

    std::shared_ptr<pf::Window> window = std::make_shared<pf::Window>();
    Lookups lookups;
    std::shared_ptr<AppLauncherView> dock;
};

TEST_F(AppLauncherViewIconsTest, AListSentAgainKeepsEveryLoadedIcon) {
    constexpr int kApps = 1000;
    const auto list = appList(kApps, "1");
    dock->setApplist(list);
    std::vector<std::shared_ptr<AppIconView>> loaded;
    for (int i = 0; i < kApps; ++i) {
        dock->setAppIcon(pf::test::solidImage(4, 4, {1, 2, 3, 255}), "App" + std::to_string(i), key(i),
                         AppIconView::kTypeApplication);
        loaded.push_back(dock->iconForKey(key(i)));
    }
    pf::Application::shared().updateDisplay();
    ASSERT_EQ(dock->summary(), "1001 icons");

    dock->setApplist(list);
    pf::Application::shared().updateDisplay();
    for (int i = 0; i < kApps; ++i) {
        ASSERT_EQ(dock->iconForKey(key(i)), loaded[std::size_t(i)]) << i;
        EXPECT_FALSE(loaded[std::size_t(i)]->isHidden()) << i;
    }
    EXPECT_EQ(dock->summary(), "1001 icons");
    EXPECT_TRUE(lookups.asked.empty());

    // A list without the last application hides its icon and keeps it for a later list.
    dock->setApplist(std::vector<AppListEntry>(list.begin(), list.end() - 1));
    pf::Application::shared().updateDisplay();
    EXPECT_TRUE(loaded.back()->isHidden());
    EXPECT_EQ(dock->summary(), "1000 icons");
    dock->setApplist(list);
    pf::Application::shared().updateDisplay();
    EXPECT_EQ(dock->iconForKey(key(kApps - 1)), loaded.back());
    EXPECT_EQ(dock->summary(), "1001 icons");
}

// Icons under keys no list names cannot fill the dock without end: a full table refuses them
// (logged once), and still takes the icon of an application the list names.
TEST_F(AppLauncherViewIconsTest, AFullTableTakesOnlyTheIconsOfListedApplications) {
    const auto picture = pf::test::solidImage(1, 1, {1, 2, 3, 255});
    const auto add = [&](const std::string& key) { dock->setAppIcon(picture, key, key, AppIconView::kTypeApplication); };
    pf::test::LogCapture log;
    // The folder's icon comes with the first.
    for (std::size_t i = 0; i + 1 < AppLauncherView::kMaxLoadedIcons; ++i) add("junk" + std::to_string(i));
    add("junk-one-more");
    add("junk-and-another");
    EXPECT_EQ(dock->iconForKey("junk-one-more"), nullptr);
    const std::string skipped =
        "Application icons skipped: the dock holds " + std::to_string(AppLauncherView::kMaxLoadedIcons) + " icons";
    EXPECT_EQ(log.count(skipped), 1u) << testing::PrintToString(log.lines());

    dock->setApplist(appList(2, "1"));
    add(key(0));
    add(key(1));
    EXPECT_NE(dock->iconForKey(key(0)), nullptr);
    EXPECT_NE(dock->iconForKey(key(1)), nullptr);
    EXPECT_NE(dock->iconForKey(AppLauncherView::kFolderKey), nullptr);
    EXPECT_EQ(dock->iconForKey("junk0"), nullptr) << "an icon the list does not name made the room";
    add("junk-after-the-list");
    EXPECT_EQ(dock->iconForKey("junk-after-the-list"), nullptr);
}

TEST_F(AppLauncherViewIconsTest, LookupsNeverExceedThePoolAndReachEveryApplication) {
    constexpr int kApps = 60;
    const std::size_t poolSize = dock->iconLookups().size();
    dock->setApplist(appList(kApps, "0"));
    ASSERT_EQ(lookups.asked.size(), poolSize);
    while (lookups.answered < lookups.asked.size()) {
        lookups.answerNext();
        const std::size_t before = lookups.asked.size();
        // The answer's place is given on the main queue, where the icon lands.
        ASSERT_TRUE(pf::test::runUntil([&] {
            return dock->iconForKey(key(int(lookups.answered) - 1)) != nullptr &&
                   (lookups.asked.size() > before || lookups.asked.size() == std::size_t(kApps));
        }));
    }
    EXPECT_EQ(lookups.asked.size(), std::size_t(kApps));
    EXPECT_LE(lookups.mostAtOnce, poolSize);
    for (int i = 0; i < kApps; ++i) EXPECT_EQ(lookups.asked[std::size_t(i)].name, "App" + std::to_string(i));
    EXPECT_EQ(dock->iconLookups().underWay(), 0u);
}

TEST_F(AppLauncherViewIconsTest, ClearingDropsTheWaitingLookupsAndFreesThePlaces) {
    const std::size_t poolSize = dock->iconLookups().size();
    dock->setApplist(appList(20, "0"));
    ASSERT_EQ(lookups.asked.size(), poolSize);
    dock->clear();
    // The answers to lookups under way come after the clear: dropped, and no waiting one starts.
    while (lookups.answered < poolSize) lookups.answerNext();
    ASSERT_TRUE(pf::test::runUntil([&] { return dock->iconLookups().underWay() == 0; }));
    EXPECT_EQ(lookups.asked.size(), poolSize);
    EXPECT_EQ(dock->iconForKey(key(0)), nullptr);

    // The next list asks again from its start, with every place free.
    dock->setApplist(appList(3, "0"));
    ASSERT_EQ(lookups.asked.size(), poolSize + 3);
    EXPECT_EQ(lookups.asked[poolSize].name, "App0");
}

// Pictures the web service answers with are held to the bound on the computer's own icons: one
// with a side past it is refused from its header (the blank icon shows) instead of taking its
// pixels in full on a worker first.
TEST_F(AppLauncherViewIconsTest, WebIconsPastTheComputersBoundShowTheBlankIcon) {
    constexpr int kMost = CorvaneProtocolHandler::kMaxIconPixelSide;
    constexpr pf::Pixel kColour{200, 10, 10, 255};
    const auto cases = pf::test::picturesAtTheBound(kMost, kColour);
    pf::test::TempHome resources;
    pf::test::ScopedEnv resourcesDir("TREVLIN_RESOURCES", resources.path().c_str());
    constexpr pf::Pixel kBlank{20, 160, 90, 255};
    pf::test::writePng(resources.path(), AppLauncherView::kBlankIcon, *pf::test::solidImage(4, 4, kBlank));
    dock->setApplist(appList(int(std::size(cases)), "0"));
    pf::test::LogCapture log;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        ASSERT_GT(lookups.asked.size(), i);
        lookups.asked[i].completion(cases[i].bytes);
        ASSERT_TRUE(pf::test::runUntil([&] { return dock->iconForKey(key(int(i))) != nullptr; }));
        const auto image = dock->iconForKey(key(int(i)))->image();
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->pixelAt(0, 0), cases[i].shown ? kColour : kBlank);
    }
    EXPECT_EQ(log.count("too large"), 3u) << testing::PrintToString(log.lines());
}

// A computer's icons, over the handler's decoding to the dock: a large computer's fit, each
// at the shelves' size; past the bytes the pictures may hold in all a new icon is refused
// (logged once) while a smaller one still takes the room left, and a new login gives the
// room back.
class AppLauncherViewIconBytesTest : public testing::Test {
protected:
    AppLauncherViewIconBytesTest() {
        pf::Screen::main().reset();
        // At scale 1 the pictures are the smallest: the fewest bytes to send and hold.
        pf::Screen::main().setScale(1);
        pf::Application::setShared(std::make_shared<pf::Application>());
        handler.setAppLauncherDelegate(controller);
    }
    ~AppLauncherViewIconBytesTest() override {
        controller.reset();
        pf::Application::setShared(nullptr);
        pf::Screen::main().reset();
    }

    // Sends "APPICON" records of the icons (key, picture as base64), at most 1000 in each,
    // and waits until the last has reached the dock, held or refused.
    bool send(const std::vector<std::pair<std::string, std::string>>& icons) {
        constexpr std::size_t kPerRecord = 1000;
        for (std::size_t from = 0; from < icons.size(); from += kPerRecord) {
            std::string record = "APPICON\x1e";
            for (std::size_t i = from; i < std::min(from + kPerRecord, icons.size()); ++i) {
                record += (i > from ? "\x1d" : "") + icons[i].first + "\x1f" + icons[i].first + "\x1f" + icons[i].second;
            }
            // A marker of its own after them: once it is held, every icon before it has come.
            const std::string marker = "marker" + std::to_string(markers_++);
            record += "\x1d" + marker + "\x1f" + marker + "\x1f" + picture(1);
            handler.processCommand(record);
            if (!pf::test::runUntil([&] { return held(marker); })) return false;
        }
        return true;
    }
    bool held(const std::string& key) const { return controller->appLauncherView()->iconForKey(key) != nullptr; }
    static std::string picture(int side) {
        return pf::test::base64(pf::test::solidImage(side, side, {9, 8, 7, 255})->pngData());
    }

    CorvaneProtocolHandler handler;
    std::shared_ptr<AppLauncherViewController> controller = AppLauncherViewController::create({}, [](auto fn) { fn(); });

private:
    int markers_ = 0;
};

TEST_F(AppLauncherViewIconBytesTest, TheComputersIconsStopAtTheBytesHeld) {
    pf::test::LogCapture log;
    const std::string refused = "Application icons refused: past the " +
                                std::to_string(AppLauncherView::maxIconBytesHeld(1)) + " bytes the dock's icons hold";
    const auto shelfSize = int(AppLauncherView::kIconHeight);
    const std::string shelfPicture = picture(shelfSize);
    std::vector<std::pair<std::string, std::string>> computer;
    for (std::size_t i = 0; i < AppLauncherView::kIconsAtShelfSize; ++i) computer.emplace_back(key(int(i)), shelfPicture);
    ASSERT_TRUE(send(computer));
    for (const auto& [key, picture] : computer) ASSERT_TRUE(held(key)) << key;
    EXPECT_FALSE(log.contains(refused));

    // The room left, after the folder and the markers, is less than a 64-point picture and
    // more than a small one.
    const std::string largest = picture(int(AppLauncherDelegate::kLargestIconPoints));
    ASSERT_TRUE(send({{"large", largest}, {"small", picture(8)}, {"another", largest}}));
    EXPECT_FALSE(held("large"));
    EXPECT_TRUE(held("small"));
    EXPECT_FALSE(held("another"));
    EXPECT_EQ(log.count(refused), 1u) << testing::PrintToString(log.lines());

    controller->startLoading();
    ASSERT_TRUE(send({{"large", largest}}));
    EXPECT_TRUE(held("large"));
}

} // namespace
} // namespace trevlin::test
