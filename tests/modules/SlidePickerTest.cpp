// The slide picker's thumbnails: 180 wide, or 140 high when that would be taller. And its
// rows, opened from the server's records as the full remote opens it.
#include <gtest/gtest.h>

#include <limits>

#include "Classes/connection/CorvaneProtocolHandler.h"
#include "Classes/modules/PresentationKeysViewController.h"
#include "Classes/modules/SlidePickerPopupViewController.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestImages.h"

namespace trevlin::test {
namespace {

TEST(SlidePickerThumbnail, WidthFirstThenHeightCapped) {
    const std::pair<pf::Size, pf::Size> cases[] = {
        {{400, 400}, {140, 140}}, {{400, 200}, {180, 90}}, {{1024, 768}, {180, 135}},
        {{768, 1024}, {105, 140}}, {{90, 70}, {180, 140}}, {{0, 50}, {0, 0}},
    };
    for (const auto& [picture, thumbnail] : cases) {
        EXPECT_EQ(SlidePickerPopupViewController::thumbnailSize(picture), thumbnail)
            << picture.width << " x " << picture.height;
    }
}

// A row holds its slide no larger than the thumbnail draws it, at the screen's scale 2.
TEST(SlidePickerThumbnail, APictureIsHeldAtItsThumbnailsSize) {
    struct Case {
        int width, height;
        int heldWidth, heldHeight;
    };
    for (const auto& c : {Case{2000, 1500, 360, 270}, Case{1500, 2000, 210, 280}, Case{300, 200, 300, 200}}) {
        const auto picture = pf::test::solidImage(c.width, c.height, pf::Pixel{9, 90, 200, 255});
        const auto held = SlidePickerPopupViewController::thumbnail(picture->pngData());
        ASSERT_TRUE(held) << c.width << " x " << c.height;
        EXPECT_EQ(held->pixelWidth(), c.heldWidth) << c.width << " x " << c.height;
        EXPECT_EQ(held->pixelHeight(), c.heldHeight) << c.width << " x " << c.height;
        EXPECT_EQ(held->pixelAt(0, 0), (pf::Pixel{9, 90, 200, 255}));
    }
    EXPECT_EQ(SlidePickerPopupViewController::thumbnail(pf::dataFromString("no picture")), nullptr);
}

class SlidePickerRowsTest : public testing::Test {
protected:
    SlidePickerRowsTest() {
        pf::Screen::main().reset();
        pf::Application::setShared(app);
        window->makeKeyAndVisible();
        handler->setPresentationDelegate(remote);
    }
    ~SlidePickerRowsTest() override {
        remote->deactivateView();
        remote.reset();
        window.reset();
        pf::Application::setShared(nullptr);
    }
    void record(std::initializer_list<std::string> fields) {
        std::string text;
        for (const auto& field : fields) text += (text.empty() ? "" : "\x1e") + field;
        handler->processCommand(text);
    }

    pf::test::TempHome home;
    std::shared_ptr<pf::Application> app = std::make_shared<pf::Application>();
    std::shared_ptr<pf::Window> window = std::make_shared<pf::Window>();
    std::shared_ptr<CorvaneProtocolHandler> handler = std::make_shared<CorvaneProtocolHandler>();
    std::shared_ptr<PresentationKeysViewController> remote = PresentationKeysViewController::create({}, handler);
};

// The count a slide change announces is the server's word; the strip pages no more than
// kMaxSlideCount slides, and neither does the picker list more.
TEST_F(SlidePickerRowsTest, ThePickerListsNoMoreSlidesThanTheRemotePages) {
    constexpr int kMost = PresentationKeysViewController::kMaxSlideCount;
    const std::pair<int, int> cases[] = {{12, 12}, {kMost + 1, kMost}, {std::numeric_limits<int>::max(), kMost}};
    for (const auto& [announced, rows] : cases) {
        SCOPED_TRACE(announced);
        record({"PRESENTATIONSWITCHSLIDE", "1", std::to_string(announced)});
        record({"PRESENTATIONSLIDELIST", "1\x1fIntro"});
        const auto picker = remote->slidePicker();
        ASSERT_TRUE(picker);
        app->updateDisplay();
        // Stops here: a count past the bound that got through would list it in full next.
        ASSERT_EQ(picker->tableView()->numberOfRowsInSection(0), rows);
        EXPECT_EQ(picker->tableView()->numberOfRowsInSection(1), 1) << "the stop row";
        remote->closeSlidePicker();
    }
}

} // namespace
} // namespace trevlin::test
