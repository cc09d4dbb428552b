/*
 * Builds the picture card in a real key window and taps it with a simulated finger. The tests go
 * from the card alone (its place on the screen for each orientation), through its buttons and the
 * delegate they answer to, up to the whole path: a clipboard record comes in, the card shows, OK
 * is tapped and one file lands in the photo directory. The screen and the shared application are
 * global state, so the fixture sets them afresh before each test and clears them after it.
 */
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Classes/connection/CorvaneProtocolHandler.h"
#include "Classes/connection/PhotoLibrary.h"
#include "Classes/connection/Utils.h"
#include "Classes/connection/codec/CommandWords.h"
#include "Classes/connection/codec/RecordFormat.h"
#include "Classes/shell/UIAlertImageView.h"
#include "Classes/shell/UIAlertImageViewViewController.h"
#include "platform/dispatch/Clock.h"
#include "platform/storage/Directories.h"
#include "platform/storage/FileUtil.h"
#include "platform/image/Image.h"
#include "platform/ui/Application.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/InputDriver.h"
#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "tests/support/RunUntil.h"
#include "tests/support/TempHome.h"

namespace trevlin {
namespace {

// Four bytes a pixel, all 90: a 30 by 20 picture takes 2400 bytes. The buffer has to follow the
// size given to create().
pf::ImagePtr picture(int width, int height) {
    return pf::Image::create(width, height, 1.0, std::vector<std::uint8_t>(std::size_t(width * height * 4), 90));
}

// Keeps a list rather than the last answer, so a tap reported twice shows up as well as a wrong
// one.
class RecordingCloser final : public AlertImageViewDelegate {
public:
    void didCloseAlertImageViewWithOK(bool ok) override { answers.push_back(ok); }
    std::vector<bool> answers;
};

class ImageAlertTest : public testing::Test {
protected:
    // The window object is a member and already exists when this body runs; only making it key
    // waits until the new application is in place.
    ImageAlertTest() {
        pf::Screen::main().reset();
        pf::Application::setShared(std::make_shared<pf::Application>());
        window->makeKeyAndVisible();
    }
    // The fixture lets go of its window while the application is still there. The last reset keeps
    // a screen size set by one test from reaching the next.
    ~ImageAlertTest() override {
        window.reset();
        pf::Application::setShared(nullptr);
        pf::Screen::main().reset();
    }

    // Taps the middle of the visible view showing `text`.
    bool tapText(const std::string& text) {
        // A text that is not on show gives false, so the caller's ASSERT_TRUE stops the test
        // there.
        const auto view = driver.findByText(text);
        if (!view) return false;
        const pf::Rect frame = view->convertRectToView(view->bounds(), nullptr);
        driver.tap({frame.origin.x + frame.size.width / 2, frame.origin.y + frame.size.height / 2});
        return true;
    }

    // Declared before the driver, which is built from it: members are initialised in this order.
    pf::ManualClock clock;
    pf::InputDriver driver{pf::InputDriver::manualClock(clock)};
    std::shared_ptr<pf::Window> window = std::make_shared<pf::Window>();
};

TEST_F(ImageAlertTest, ShowsThePictureAndTitleCentredAcrossTheScreenAsTurned) {
    // x is half the width of the turned screen less 140, half the card: 375 gives 47.5 and 667
    // gives 193.5. The two landscape rows report the screen once unturned and once already turned,
    // and both must come out 667 wide.
    const struct {
        pf::InterfaceOrientation orientation;
        pf::Size screen;
        double x;
    } cases[] = {
        {pf::InterfaceOrientation::Portrait, {375, 667}, 375.0 / 2 - 140},
        {pf::InterfaceOrientation::LandscapeLeft, {375, 667}, 667.0 / 2 - 140},
        {pf::InterfaceOrientation::LandscapeRight, {667, 375}, 667.0 / 2 - 140},
        {pf::InterfaceOrientation::PortraitUpsideDown, {768, 1024}, 768.0 / 2 - 140},
    };
    for (const auto& c : cases) {
        // Size and orientation are set before the controller exists, so they hold whenever the
        // card reads them.
        pf::Screen::main().setSize(c.screen);
        pf::Application::shared().setStatusBarOrientation(c.orientation);
        const auto image = picture(30, 20);
        auto controller = std::make_shared<UIAlertImageViewViewController>();
        controller->setImage(image, "Keep this?");
        const auto card = controller->cardView();

        EXPECT_TRUE(std::dynamic_pointer_cast<UIAlertImageView>(card));
        EXPECT_EQ(controller->mainImage()->image(), image);
        EXPECT_EQ(controller->titleLabel()->text(), "Keep this?");
        EXPECT_EQ(card->frame(), pf::Rect({c.x, 20}, UIAlertImageViewViewController::kCardSize));
        EXPECT_EQ(card->layer().cornerRadius, 10);
    }
}

TEST_F(ImageAlertTest, TheButtonsTellTheDelegateWhichWasTapped) {
    const struct {
        const char* button;
        bool ok;
    } cases[] = {{"OK", true}, {"Cancel", false}};
    for (const auto& c : cases) {
        auto closer = std::make_shared<RecordingCloser>();
        auto controller = std::make_shared<UIAlertImageViewViewController>();
        controller->setDelegate(closer);
        controller->setImage(picture(4, 4), "Title");
        // The test puts the card in the window itself, since tapText() finds only visible views.
        window->addSubview(controller->cardView());
        ASSERT_TRUE(tapText(c.button));
        EXPECT_EQ(closer->answers, std::vector<bool>{c.ok}) << c.button;
        // Without this, the first card's Cancel button could be the one found in the second round.
        controller->cardView()->removeFromSuperview();
    }
}

TEST_F(ImageAlertTest, AClipboardPictureIsOfferedOnTheCardAndSavedOnOK) {
    pf::test::TempHome home;
    class Folder final : public ReceivedFileStore {
    public:
        // Gives a path for every name, so the test writes the picture to the same place the
        // handler is told to look.
        std::optional<std::string> getPathForLocalfile(const std::string& name) const override {
            return pf::Directories::temporaryDirectory() + "/" + name;
        }
    };
    const auto files = std::make_shared<Folder>();
    CorvaneProtocolHandler handler;
    handler.setReceivedFileStore(files);
    handler.setImageAlertFactory(UIAlertImageViewViewController::factory());
    handler.setClipboardOptionOn(true, true);
    // The record carries only a file name, so the picture must be on disk before the record is
    // processed.
    ASSERT_TRUE(pf::FileUtil::writeAtomically(*files->getPathForLocalfile("clip.png"), picture(6, 3)->pngData()));

    const std::string list = std::string("IMAGE") + RecordFormat::kListFieldSeparator + "clip.png";
    ASSERT_TRUE(handler.processClipboardRecord({CommandWords::kClipboardUpdate, list}));
    const std::string message = CorvaneProtocolHandler::kImageAlertMessage;
    // The card may come up after processClipboardRecord() has returned, so the test waits for its
    // message.
    ASSERT_TRUE(pf::test::runUntil([&] { return driver.findByText(message) != nullptr; }));
    const auto card = driver.findByClass("UIAlertImageView");
    ASSERT_TRUE(card);
    // The test never hands its window to the handler; the card has to end up in it all the same.
    EXPECT_EQ(card->superview(), window);

    ASSERT_TRUE(tapText("OK"));
    EXPECT_FALSE(card->superview());
    EXPECT_FALSE(driver.findByText(message));
    EXPECT_FALSE(handler.clipboardAlertIsShowing());
    // Saving may finish after the tap. A directory that can't be read yet counts as not saved, and
    // exactly one entry is expected.
    ASSERT_TRUE(pf::test::runUntil([] {
        const auto saved = pf::FileUtil::contentsOfDirectory(PhotoLibrary::directory());
        return saved && saved->size() == 1;
    }));
}

} // namespace
} // namespace trevlin
