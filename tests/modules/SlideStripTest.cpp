// The full remote's slide strip fed from the handler's slide cache: a slide's build steps as
// the strip pages them, whatever files the server sent for them, and the strip of a remote
// the module holder keeps over a disconnect.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "Classes/connection/RecordSender.h"
#include "Classes/modules/ModuleHolderViewController.h"
#include "Classes/modules/SlidePickerTableViewCell.h"
#include "platform/storage/FileUtil.h"
#include "platform/storage/UserDefaults.h"
#include "tests/modules/PresentationRemoteFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestImages.h"

namespace trevlin::test {
namespace {

// The program keys the handler sends, in order.
class ProgramKeys final : public RecordSender {
public:
    void sendData(const std::string& record) override { take(record); }
    void sendRealtimeData(const std::string& record) override { take(record); }
    std::vector<std::string> keys;

private:
    void take(const std::string& record) {
        const std::string word = "PROGRAMKEY\x1e";
        if (record.rfind(word, 0) == 0) keys.push_back(record.substr(word.size(), record.find('\x1e', word.size()) - word.size()));
    }
};

class SlideStripTest : public PresentationRemoteFixture {
protected:
    SlideStripTest() { remote->setSlideSpaceSize(375, 400); }
    // Slide 1 of a show of 3 arrives with one file per step, as the server names them.
    void showSlideOne(const std::vector<pf::Data>& steps) {
        record({"PRESENTATIONSWITCHSLIDE", "0", "0"});
        record({"PRESENTATIONSWITCHSLIDE", "1", "3"});
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const std::string name = i == 0 ? "Slide1.jpg" : "Slide1-" + std::to_string(i + 1) + ".jpg";
            ASSERT_TRUE(pf::FileUtil::writeAtomically(client->getPathForLocalTempDir() + "/" + name, steps[i]));
        }
        record({"PRESENTATIONSLIDEINFO",
                "1\x1f" "1\x1f" "notes\x1f" "title\x1f" "Slide1.jpg\x1f" + std::to_string(steps.size())});
    }
    // The colour of the picture slide 1's page shows; alpha 0 when it shows none.
    pf::Pixel shownColour() const {
        const auto& pages = remote->slideImageList();
        const auto page = pages.find(1);
        if (page == pages.end() || !page->second->image()) return {};
        return page->second->image()->pixelAt(0, 0);
    }
};

// Build steps are the pictures up to the first step that is none, as up to a missing one: a
// step file that does not decode once gave the page control a dot for it, and paging to it
// showed an empty slide.
TEST_F(SlideStripTest, BuildStepsEndAtAFileThatIsNoPicture) {
    const pf::Pixel red{200, 0, 0, 255}, green{0, 200, 0, 255}, blue{0, 0, 200, 255};
    const auto png = [](pf::Pixel colour) { return pf::test::solidImage(64, 48, colour)->pngData(); };
    const pf::Data blueJpeg = pf::test::solidImage(64, 48, blue)->jpegData(0.8);
    const pf::Data truncated(blueJpeg.begin(), blueJpeg.begin() + static_cast<std::ptrdiff_t>(blueJpeg.size() / 2));
    const pf::Data tooWide =
        pf::test::solidImage(SlidePickerPopupViewController::maxSlidePixelSide() + 1, 2, blue)->pngData();
    struct Case {
        const char* what;
        std::vector<pf::Data> steps;
        int pages;  // 0: no page control
        bool playIcon;
        // The colour shown after each of three taps to the right.
        std::vector<pf::Pixel> shown;
    };
    const Case cases[] = {
        {"three pictures", {png(red), png(green), png(blue)}, 3, false, {green, blue, blue}},
        {"the last step truncated", {png(red), png(green), truncated}, 2, false, {green, green, green}},
        {"the middle step no picture", {png(red), pf::dataFromString("not a picture"), png(blue)}, 0, true,
         {red, red, red}},
        // Refused from its header when shown, so no step either.
        {"the last step past the slides' bound", {png(red), png(green), tooWide}, 2, false, {green, green, green}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        showSlideOne(c.steps);
        ASSERT_EQ(remote->currentSlideIndex(), 1);
        EXPECT_EQ(shownColour(), red);
        const auto& control = remote->buildStepControl();
        EXPECT_EQ(control ? control->numberOfPages() : 0, c.pages);
        EXPECT_EQ(remote->showsPlayIcon(), c.playIcon);
        for (const pf::Pixel colour : c.shown) {
            remote->scrollViewDidTapRight();
            EXPECT_EQ(shownColour(), colour);
            clock.advance(PresentationKeysViewController::kTapLockTime);
        }
    }
}

// Slides are decoded on the main thread, in the strip and for the picker's thumbnails: a
// picture with a side past twice the screen's longest (2 x 1334 pixels here) is refused from
// its header, and the page shows its placeholder and the row its spinner.
TEST_F(SlideStripTest, SlidesPastTwiceTheScreenAreRefusedFromTheirHeader) {
    const int most = SlidePickerPopupViewController::maxSlidePixelSide();
    ASSERT_EQ(most, 2 * pf::Screen::main().longestPixelSide());
    constexpr pf::Pixel kSlide{200, 10, 10, 255};
    const auto cases = pf::test::picturesAtTheBound(most, kSlide);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pf::test::LogCapture log;
        showSlideOne({c.bytes});
        EXPECT_EQ(shownColour(), c.shown ? kSlide : pf::Pixel{});
        record({"PRESENTATIONSLIDELIST", "1\x1f" "a"});
        const auto picker = remote->slidePicker();
        ASSERT_TRUE(picker);
        app->updateDisplay();
        const auto row =
            std::dynamic_pointer_cast<SlidePickerTableViewCell>(picker->tableView()->cellForRowAtIndexPath({0, 0}));
        ASSERT_TRUE(row);
        const auto thumbnail = row->iconImage()->image();
        ASSERT_EQ(thumbnail != nullptr, c.shown);
        if (thumbnail) {
            EXPECT_EQ(thumbnail->pixelAt(0, 0), kSlide);
        }
        EXPECT_EQ(row->loadingIndicatorView()->isAnimating(), !c.shown);
        EXPECT_EQ(log.contains("too large"), !c.shown);
        remote->closeSlidePicker();
    }
}

// The strip is laid out to the first slide's shape, read from its header: a picture claiming
// 8000 x 6000 pixels once had them all taken (some 180 MiB, on the main thread) only for its
// size. The remote runs in a child whose heap cannot grow by that much.
TEST_F(SlideStripTest, TheStripTakesTheSlidesShapeWithoutItsPixels) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    pf::Data claiming = pf::test::solidImage(64, 48, {200, 0, 0, 255})->jpegData(0.8);
    bool patched = false;
    for (std::size_t i = 2; i + 8 < claiming.size() && !patched; ++i) {
        if (claiming[i] == 0xFF && claiming[i + 1] == 0xC0) {  // baseline frame header: height, width
            const std::uint8_t size[] = {6000 >> 8, 6000 & 0xFF, 8000 >> 8, 8000 & 0xFF};
            std::copy(std::begin(size), std::end(size), claiming.begin() + static_cast<std::ptrdiff_t>(i + 5));
            patched = true;
        }
    }
    ASSERT_TRUE(patched);
    EXPECT_EXIT(
        {
            // The heap the child has, and 64 MiB more.
            std::ifstream status("/proc/self/status");
            long dataKiB = -1;
            for (std::string line; std::getline(status, line);) {
                if (line.rfind("VmData:", 0) == 0) dataKiB = std::atol(line.c_str() + 7);
            }
            if (dataKiB <= 0) std::exit(2);
            const rlim_t limit = (static_cast<rlim_t>(dataKiB) + 64 * 1024) * 1024;
            rlimit bound{};
            bound.rlim_cur = bound.rlim_max = limit;
            if (setrlimit(RLIMIT_DATA, &bound) != 0) std::exit(3);
            showSlideOne({claiming});
            if (!remote->slideScrollView()) std::exit(4);
            const pf::Rect frame = remote->slideFrame();
            // 8000 x 6000 within 355 x 340 points.
            std::exit(std::abs(frame.width() - 355) < 0.01 && std::abs(frame.height() - 266.25) < 0.01 ? 0 : 5);
        },
        testing::ExitedWithCode(0), "");
}

// A remote whose timer setup is open is kept when the link ends, as at any module switch.
// Its strip stayed on the window over the dock, showing the ended show's slides and taking
// the touches meant for the screen below.
TEST_F(SlideStripTest, ARemoteKeptOverADisconnectTakesItsSlidesDown) {
    pf::UserDefaults::standardUserDefaults().setBool(true, PresentationKeysViewController::kProModeKey);
    const auto holder = ModuleHolderViewController::create({}, handler, {});
    holder->setToPresentationMode();
    const auto kept = holder->getPresentationViewController();
    ASSERT_TRUE(kept);
    ASSERT_TRUE(pf::FileUtil::writeAtomically(client->getPathForLocalTempDir() + "/Slide1.jpg",
                                              pf::test::solidImage(64, 48, {200, 0, 0, 255})->pngData()));
    record({"PRESENTATIONSWITCHSLIDE", "1", "3"});
    record({"PRESENTATIONSLIDEINFO", "1\x1f" "1\x1f" "notes\x1f" "title\x1f" "Slide1.jpg"});
    ASSERT_TRUE(kept->mainScrollView());
    kept->buttonTimerInfo();
    ASSERT_TRUE(kept->noRelease());

    handler->setConnected(false);
    holder->postDisconnectCleanup();
    EXPECT_TRUE(holder->isAppLauncherShown());
    ASSERT_TRUE(holder->getPresentationViewController() == kept);
    EXPECT_TRUE(kept->timerSetup()) << "the setup the user is editing stays";
    EXPECT_FALSE(kept->mainScrollView());
    EXPECT_TRUE(kept->slideImageList().empty());
    EXPECT_EQ(kept->mainButtonTitle(), PresentationKeysViewController::kStartTitle);
    EXPECT_FALSE(kept->isPlaying());
    kept->deactivateView();
}

// The pointer the finger puts on the computer's slide goes when the slides are put away
// with the module area: it stayed on the computer's screen, and its red dot on the window
// over whatever the phone showed next.
TEST_F(SlideStripTest, HidingTheSlidesTakesThePointerDown) {
    const auto sent = std::make_shared<ProgramKeys>();
    handler->setRecordSender(sent);
    showSlideOne({pf::test::solidImage(64, 48, {200, 0, 0, 255})->pngData()});
    ASSERT_TRUE(remote->slideScrollView());
    remote->buttonPointerToggle();
    ASSERT_EQ(remote->pointerMode(), 1);
    const pf::Rect slide = remote->slideFrame();
    remote->scrollViewDidMove({slide.midX(), slide.midY()});
    ASSERT_TRUE(remote->showsPointer());
    ASSERT_EQ(sent->keys.back(), "PRESENTATIONSHOWPOINTERONSLIDE");

    sent->keys.clear();
    remote->setSlideShowHidden(true);
    EXPECT_FALSE(remote->showsPointer());
    EXPECT_EQ(sent->keys, (std::vector<std::string>{"PRESENTATIONHIDEPOINTER"}));

    // Shown again, the finger brings it back; hidden twice, it is taken down once.
    remote->setSlideShowHidden(false);
    remote->scrollViewDidMove({slide.midX(), slide.midY()});
    EXPECT_TRUE(remote->showsPointer());
    sent->keys.clear();
    remote->setSlideShowHidden(true);
    remote->setSlideShowHidden(true);
    EXPECT_EQ(sent->keys, (std::vector<std::string>{"PRESENTATIONHIDEPOINTER"}));
}

// Slides pushed up out of view leave their title over the upper screen. A show that ended
// so left the title shown, and the next show's strip came up with it lying over its slide.
TEST_F(SlideStripTest, TheNextShowsSlidesComeUpWithoutTheTitleOfTheLast) {
    const auto picture = pf::test::solidImage(64, 48, {200, 0, 0, 255})->pngData();
    showSlideOne({picture});
    const auto overlay = remote->mainScrollView();
    ASSERT_TRUE(overlay);
    overlay->setContentOffset(overlay->maximumContentOffset(), false);
    ASSERT_TRUE(remote->slideTitleShown());
    ASSERT_TRUE(remote->slideScrollView()->isHidden());

    showSlideOne({picture});  // the show ends and the next one starts
    ASSERT_TRUE(remote->mainScrollView());
    ASSERT_NE(remote->mainScrollView(), overlay);
    EXPECT_FALSE(remote->slideTitleShown());
    EXPECT_FALSE(remote->slideScrollView()->isHidden());
}

} // namespace
} // namespace trevlin::test
