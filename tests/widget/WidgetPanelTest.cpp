// The widget's panel as the notification centre shows it: the layout by width, heights,
// the detailed view, times and progress, the application row, and opening the app.
#include <malloc.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Classes/connection/codec/RecordFormat.h"

#include "platform/dispatch/Clock.h"
#include "platform/storage/FileUtil.h"
#include "platform/storage/UserDefaults.h"
#include "platform/ui/InputDriver.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RunUntil.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestImages.h"
#include "tests/support/HeapLimit.h"
#include "tests/widget/WidgetFixture.h"
#include "widget/TodayViewController.h"
#include "widget/WidgetConnection.h"

namespace trevlin::widget::test {
namespace {

class RecordingContext final : public ExtensionContext {
public:
    std::vector<std::string> opened;
    void openURL(const std::string& url) override { opened.push_back(url); }
};

class WidgetPanelTest : public testing::Test {
protected:
    // A widget of that width on screen, without Wi-Fi (the status view shows) unless the
    // test gives it.
    std::shared_ptr<TodayViewController> show(double width) {
        WidgetCommandClient::Environment environment;
        environment.connection.makeFinder = ScriptedFinder::factory(std::make_shared<ScriptedFinder::Log>());
        environment.wifiStatus = [this] { return wifiStatus; };
        environment.deviceName = "Test Phone";
        auto today = std::make_shared<TodayViewController>(context, std::move(environment));
        window = std::make_shared<pf::Window>(pf::Rect{0, 0, width, 600});
        window->setRootViewController(today);
        window->makeKeyAndVisible();
        return today;
    }

    // The notification centre closes over the widget, or opens again with it.
    void setShown(TodayViewController& today, bool shown) {
        today.beginAppearanceTransition(shown, false);
        window->setHidden(!shown);
        today.endAppearanceTransition(shown, false);
    }

    pf::test::TempHome home;
    pf::ManualClock clock;
    int wifiStatus = 0;
    RecordingContext context;
    std::shared_ptr<pf::Window> window;
    pf::InputDriver driver{pf::InputDriver::manualClock(clock)};
};

TEST_F(WidgetPanelTest, TheWidthChoosesTheLayoutAndItsHeight) {
    struct Case {
        double width;
        const char* layout;
        double height;
    };
    const std::vector<Case> cases{
        {320, WidgetViewController::kNarrowLayout, 65},
        {374, WidgetViewController::kNarrowLayout, 65},
        {375, WidgetViewController::kWideZoomedLayout, 97},
        {375.5, WidgetViewController::kWideLayout, 97},
        {414, WidgetViewController::kWideLayout, 97},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        const auto today = show(c.width);
        const auto panel = today->widgetViewController();
        ASSERT_TRUE(panel);
        EXPECT_EQ(panel->layout(), c.layout);
        EXPECT_EQ(today->isWide(), c.width >= 375);
        EXPECT_EQ(today->preferredContentSize().height, c.height);
        EXPECT_EQ(panel->view()->frame().size.width, c.width);
        EXPECT_EQ(panel->statusMessageLabel()->text(), "No local network");
    }
}

// The widget starts with the media application the shared settings remember; a damaged
// entry longer than any the app or the widget writes is not taken.
TEST_F(WidgetPanelTest, TheRememberedMediaApplicationIsTakenWithinItsBound) {
    const auto bound = WidgetSharedStore::kMaxMediaAppNameLength;
    struct Case {
        std::size_t length;
        bool taken;
    };
    for (const auto& c : {Case{bound, true}, Case{bound + 1, false}, Case{1 << 20, false}}) {
        SCOPED_TRACE(c.length);
        const std::string name(c.length, 'n');
        pf::UserDefaults group(WidgetSharedStore::kSuiteName);
        group.setObject(name, WidgetSharedStore::kLastMediaAppName);
        group.synchronize();
        const auto today = show(320);
        const auto& taken = today->widgetViewController()->client().media().currentMediaAppName;
        EXPECT_EQ(taken.has_value(), c.taken);
        if (taken) {
            EXPECT_TRUE(*taken == name);
        }
    }
}

TEST_F(WidgetPanelTest, TheNoConnectionButtonOpensTheApp) {
    show(320);
    ASSERT_TRUE(driver.press("Open Corvane"));
    EXPECT_EQ(context.opened, std::vector<std::string>{"corvane://"});
}

TEST_F(WidgetPanelTest, MoreShowsTheRowAndGrowsTheWidgetLessShrinksIt) {
    const auto today = show(320);
    const auto panel = today->widgetViewController();
    panel->didConnect(true, std::nullopt, std::nullopt);
    EXPECT_EQ(today->preferredContentSize().height, 65);
    EXPECT_TRUE(panel->appRowView()->isHidden());

    ASSERT_TRUE(driver.press("More"));
    const auto row = panel->appRowView()->frame();
    EXPECT_EQ(today->preferredContentSize().height, row.origin.y + row.size.height + 5.0);
    EXPECT_FALSE(panel->appRowView()->isHidden());
    EXPECT_EQ(panel->moreButton()->titleForState(pf::ControlStateNormal), "-");
    ASSERT_TRUE(driver.press("Sleep"));  // shown with the row

    ASSERT_TRUE(driver.press("More"));
    EXPECT_EQ(today->preferredContentSize().height, 65);
    EXPECT_TRUE(panel->appRowView()->isHidden());
    EXPECT_EQ(panel->moreButton()->titleForState(pf::ControlStateNormal), "+");
}

TEST_F(WidgetPanelTest, TimesShowHoursFromOneHourUp) {
    struct Case {
        int seconds;
        const char* text;
    };
    for (const auto& c : std::vector<Case>{{0, "0:00"}, {59, "0:59"}, {61, "1:01"}, {3599, "59:59"}, {3600, "1:00:00"},
                                           {3725, "1:02:05"}, {-5, "0:00"}}) {
        EXPECT_EQ(WidgetViewController::timeFormatted(c.seconds), c.text) << c.seconds;
    }
}

TEST_F(WidgetPanelTest, ProgressFollowsThePositionSinceItArrived) {
    struct Case {
        const char* name;
        float duration;
        float position;
        double elapsed;
        double progress;
        const char* label;  // elapsed time shown
    };
    const std::vector<Case> cases{
        {"a quarter in", 120, 20, 10, 0.25, "0:30"},
        {"past the end", 120, 115, 10, 1.0, "2:00"},
        {"no duration", 0, 50, 5, 0.0, ""},
        // A server's times run to a float's range, far past an int's.
        {"past what a clock counts", 1e30f, 1e30f, 10, 1.0, "596523:14:07"},
        {"far before the start", 120, -1e30f, 10, 0.0, "0:00"},
    };
    const auto panel = show(320)->widgetViewController();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        panel->trackProgressLabel()->setText("");
        auto& media = panel->client().media();
        media.trackDuration = c.duration;
        media.trackPosition = c.position;
        media.trackPositionCaptureTime = pf::Clock::uptime();
        clock.advance(c.elapsed);
        panel->updatePlayerProgress();
        EXPECT_DOUBLE_EQ(panel->playerProgressView()->progress(), c.progress);
        EXPECT_EQ(panel->trackProgressLabel()->text(), c.label);
    }
}

// The notification centre closes over the widget and opens again: the 0.2 s refresh of a
// playing track's progress stops while nobody sees it and picks up where the track is now.
TEST_F(WidgetPanelTest, TheProgressRefreshRestsWhileTheWidgetIsOffScreen) {
    const auto today = show(320);
    const auto panel = today->widgetViewController();
    auto& media = panel->client().media();
    media.trackDuration = 120;
    media.trackPosition = 0;
    media.trackPositionCaptureTime = pf::Clock::uptime();
    media.isPlaying = true;
    panel->updatePlayerTrackPosition();
    clock.advance(1.1);
    EXPECT_EQ(panel->trackProgressLabel()->text(), "0:01");

    setShown(*today, false);
    panel->trackProgressLabel()->setText("untouched");
    clock.advance(2.0);
    EXPECT_EQ(panel->trackProgressLabel()->text(), "untouched");

    setShown(*today, true);
    EXPECT_EQ(panel->trackProgressLabel()->text(), "0:03");
    clock.advance(1.1);
    EXPECT_EQ(panel->trackProgressLabel()->text(), "0:04");
}

// Closed over and opened again within the bound a closing link waits for its keys: a key
// tapped while the link was still opening, or while a full socket held it back, reaches the
// computer after what went before it on the link the widget comes back to.
TEST_F(WidgetPanelTest, KeysWaitingOnItsLinkSurviveAQuickCloseAndOpen) {
    struct Case {
        const char* name;
        bool loggedIn;       // else still opening
        bool beforeClosing;  // else tapped once open again
        pf::TimeInterval away;
    };
    const std::vector<Case> cases{
        {"opening, tapped before it closed", false, true, 0.5},
        {"opening, tapped after it opened again", false, false, 0.5},
        {"opening, tapped after it opened again, the closing's bound past", false, false,
         WidgetConnection::kSendBeforeCloseLimit + 0.5},
        {"logged in, its socket full, tapped before it closed", true, true, 0.5},
    };
    const LoopbackPeer::Record login{"CONNECT", "", "", "Test Phone", "2", "2"};
    const LoopbackPeer::Record filler{"FILLER", std::string(1024, 'f')};
    wifiStatus = 2;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackPeer peer;
        pf::UserDefaults group(WidgetSharedStore::kSuiteName);
        group.setObject("127.0.0.1", WidgetSharedStore::kUseIP);
        group.setObject(std::to_string(peer.port()), WidgetSharedStore::kUsePort);
        group.synchronize();
        const auto today = show(320);
        const auto panel = today->widgetViewController();
        auto& client = panel->client();
        int fillers = 0;
        if (c.loggedIn) {
            ASSERT_TRUE(peer.accept());
            ASSERT_EQ(peer.nextRecord(), login);
            peer.sendRecord({"CONNECTED", "YES", "MAC", "Studio"});
            ASSERT_TRUE(pf::test::pumpUntil([&] { return panel->isConnected(); }));
            // The server reads nothing meanwhile: the socket keeps some back.
            for (; client.connection().queuedOutputBytes() == 0 && fillers < (64 << 10); ++fillers) {
                client.sendCommandString(filler);
            }
            ASSERT_GT(client.connection().queuedOutputBytes(), 0u);
        }
        if (c.beforeClosing) panel->volumeUpButtonTap();
        setShown(*today, false);
        clock.advance(0.5);
        setShown(*today, true);
        if (!c.beforeClosing) panel->volumeUpButtonTap();
        clock.advance(c.away - 0.5);
        if (c.loggedIn) {
            for (int i = 0; i < fillers; ++i) ASSERT_EQ(peer.nextRecord(), filler) << i << " of " << fillers;
        } else {
            // A pair closed before the kernel handed it over may have left the server a
            // connection with nothing on it.
            std::optional<LoopbackPeer::Record> first;
            for (int tries = 0; tries < 2 && !first; ++tries) {
                ASSERT_TRUE(peer.accept());
                first = peer.nextRecord();
            }
            EXPECT_EQ(first, login);
            peer.sendRecord({"CONNECTED", "YES", "MAC", "Studio"});
        }
        EXPECT_EQ(peer.nextRecord(), (LoopbackPeer::Record{"KEY", "-1", "VOLUP", ""}));
        // Back on screen with its link logged in, the widget counts itself connected.
        EXPECT_TRUE(pf::test::pumpUntil([&] { return panel->isConnected(); }));
    }
}

TEST_F(WidgetPanelTest, ATrackLongerThanAClockCountsShowsTheLongestTime) {
    const auto panel = show(320)->widgetViewController();
    panel->client().processCommand("MEDIAALBUMUPDATE\x1e" "Album\x1e" "Artist\x1e" "art.png\x1e" "VLC");
    panel->client().processCommand("MEDIATRACKUPDATE\x1e" "Song\x1e" "1\x1e" "3e38\x1e" "0\x1e" "0");
    EXPECT_EQ(panel->trackDurationLabel()->text(), "596523:14:07");
}

// The list may name the media application again and again (a server's list runs to
// thousands): the icon shown is the last item's that has one, and it alone is decoded.
TEST_F(WidgetPanelTest, TheMediaIconIsTheLastListedOneAndOnlyItIsDecoded) {
    struct Case {
        const char* name;
        std::vector<std::string> keys;  // of the items naming the media application, in order
        pf::Pixel shown;
    };
    const pf::Pixel blue{0, 0, 255, 255};
    const pf::Pixel green{0, 255, 0, 255};
    const std::vector<Case> cases{
        {"the last has an icon", {"bad0", "bad1", "green", "blue"}, blue},
        {"the last has none", {"bad0", "green", "none"}, green},
    };
    const auto panel = show(320)->widgetViewController();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& media = panel->client().media();
        media.appListData.clear();
        media.appListData.push_back({"Mail", "1", "blue", "1", "APP"});
        for (const auto& key : c.keys) media.appListData.push_back({"VLC", "1", key, "2", "MEDIA"});
        media.appIcons = {{"bad0", pf::Data(64, 'x')},
                          {"bad1", pf::Data(64, 'y')},
                          {"green", pf::test::solidImage(4, 4, green)->pngData()},
                          {"blue", pf::test::solidImage(4, 4, blue)->pngData()}};
        panel->mediaIconImageView()->setImage(nullptr);
        pf::test::LogCapture log;
        panel->client().processCommand("SWITCHMODE\x1e" "MEDIA\x1e" "VLC");
        const auto image = panel->mediaIconImageView()->image();
        ASSERT_TRUE(image);
        EXPECT_EQ(image->pixelAt(0, 0), c.shown);
        EXPECT_EQ(log.count("Application icon skipped"), 0u);
    }
}

// An icon is drawn a few dozen points square: a picture with a side past what the app
// takes for its dock is not decoded, for the media icon or the row.
TEST_F(WidgetPanelTest, IconsPastTheSideTheAppTakesAreNotDecoded) {
    struct Case {
        int width, height;
        bool shown;
    };
    const int side = WidgetMediaState::kMaxIconPixelSide;
    const auto panel = show(320)->widgetViewController();
    for (const auto& c : {Case{side, 1, true}, Case{side + 1, 1, false}, Case{1, side + 1, false}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        auto& media = panel->client().media();
        media.appListData = {{"VLC", "1", "k", "2", "MEDIA"}};
        media.appIcons = {{"k", pf::test::solidImage(c.width, c.height, {0, 0, 255, 255})->pngData()}};
        panel->client().processCommand("SWITCHMODE\x1e" "MEDIA\x1e" "VLC");
        EXPECT_EQ(panel->mediaIconImageView()->image() != nullptr, c.shown);
        panel->showMediaAppList();
        std::shared_ptr<pf::Button> button;
        for (const auto& v : panel->appRowView()->subviews()) {
            if (v->tag() == WidgetViewController::kAppButtonTag) button = std::dynamic_pointer_cast<pf::Button>(v);
        }
        ASSERT_TRUE(button);
        EXPECT_EQ(button->backgroundImageForState(pf::ControlStateNormal) != nullptr, c.shown);
    }
}

// The computer's album art is drawn a few dozen points square: a picture with a side past
// twice the screen's longest is refused from its header, and the placeholder shows.
TEST_F(WidgetPanelTest, AlbumArtPastTwiceTheScreenIsNotDecoded) {
    struct Case {
        int width, height;
        bool shown;
    };
    const int most = 2 * pf::Screen::main().longestPixelSide();
    const auto panel = show(320)->widgetViewController();
    ASSERT_TRUE(pf::FileUtil::createDirectory(WidgetConnection::fileDirectory()));
    const auto path = WidgetConnection::pathForLocalFile("art.png");
    ASSERT_TRUE(path);
    pf::test::LogCapture log;
    for (const auto& c : {Case{most, 2, true}, Case{most + 1, 2, false}, Case{2, most + 1, false}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const auto picture = pf::test::solidImage(c.width, c.height, {0, 0, 255, 255})->pngData();
        ASSERT_TRUE(pf::FileUtil::writeAtomically(*path, picture));
        auto& media = panel->client().media();
        media.artistName = "Artist";
        media.trackName = "Song";
        media.artworkFileName = "art.png";
        panel->updateTrackInfo();
        EXPECT_EQ(panel->hasAlbumArt(), c.shown);
    }
    EXPECT_EQ(log.count("too large"), 2u) << testing::PrintToString(log.lines());
}

// A row 300 x 60 points holds buttons 46 points square, 7 of them at most.
TEST_F(WidgetPanelTest, TheRowPlacesAtMostWhatFits) {
    const auto panel = show(414)->widgetViewController();
    auto frame = panel->appRowView()->frame();
    frame.size = {300, 60};
    panel->appRowView()->setFrame(frame);
    const auto png = pf::test::solidImage(8, 8, {0, 0, 255, 255})->pngData();
    std::vector<std::pair<std::string, pf::Data>> icons;
    for (int i = 0; i < 9; ++i) icons.emplace_back("app" + std::to_string(i), png);
    icons.emplace_back("empty", pf::Data{});
    panel->client().media().setIcons(std::move(icons));
    panel->showMediaAppList();
    panel->showMediaAppList();  // again: the old buttons go
    std::vector<double> xs;
    for (const auto& v : panel->appRowView()->subviews()) {
        if (v->tag() != WidgetViewController::kAppButtonTag) continue;
        xs.push_back(v->frame().origin.x);
        EXPECT_EQ(v->frame().size.width, 46);
    }
    EXPECT_EQ(xs, (std::vector<double>{7, 60, 113, 166, 219, 272, 325}));
    EXPECT_EQ(panel->appButtonKeys().front(), "app0");
}

// A list takes the icons the widget holds, and the row shows them, without a copy of them:
// in a child whose heap cannot grow by half the 32 MiB the icons held may take, a list naming
// every held icon keeps them all and fills the row.
TEST_F(WidgetPanelTest, AListTakesTheIconsHeldWithoutCopyingThem) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Runs in the child; its answer is the child's exit status, 0 when all went well.
    const auto listInABoundedHeap = [this]() -> int {
        // Each icon in a mapping of its own, given back when freed: the heap grows by
        // what is held, not into room an earlier block left.
        mallopt(M_MMAP_THRESHOLD, 128 * 1024);
        const auto panel = show(414)->widgetViewController();
        auto frame = panel->appRowView()->frame();
        frame.size = {300, 60};
        panel->appRowView()->setFrame(frame);
        constexpr std::size_t kCount = WidgetMediaState::kMaxIconBytesHeld / WidgetMediaState::kMaxIconBytes;
        std::vector<std::pair<std::string, pf::Data>> icons;
        std::string list;
        for (std::size_t i = 0; i < kCount; ++i) {
            const std::string key = "app" + std::to_string(i);
            icons.emplace_back(key, pf::Data(WidgetMediaState::kMaxIconBytes, static_cast<std::uint8_t>(i)));
            if (i > 0) list += RecordFormat::kListItemSeparator;
            for (const auto& field : {"App " + std::to_string(i), std::string("1"), key, std::to_string(i)}) {
                list += field + RecordFormat::kListFieldSeparator;
            }
            list += "MEDIA";
        }
        auto& media = panel->client().media();
        if (media.setIcons(std::move(icons)) != 0) return 2;
        if (!pf::test::limitHeapGrowth(16u << 20)) return 3;
        panel->client().processCommand("APPLIST" + std::string(1, RecordFormat::kFieldSeparator) + list);
        if (media.appIcons.size() != kCount || media.appIcons.back().second.size() != WidgetMediaState::kMaxIconBytes) {
            return 4;
        }
        const std::vector<std::string> shown{"app0", "app1", "app2", "app3", "app4", "app5", "app6"};
        return panel->appButtonKeys() == shown ? 0 : 5;
    };
    EXPECT_EXIT(std::exit(listInABoundedHeap()), testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace trevlin::widget::test
