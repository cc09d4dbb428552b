// The full remote's slide strip fed from the handler's slide cache: a slide's build steps as
// the strip pages them, whatever files the server sent for them, and the strip of a remote
// the module holder keeps over a disconnect.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Classes/connection/RecordSender.h"
#include "Classes/modules/ModuleHolderViewController.h"
#include "platform/storage/FileUtil.h"
#include "platform/storage/UserDefaults.h"
#include "tests/modules/PresentationRemoteFixture.h"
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
