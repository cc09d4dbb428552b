// The settings screens driven as a user would, against a facade of the test's own: which
// screen the storyboard gives, the status button, and the connected and disconnected screens
// replacing each other as the status changes.
#include <gtest/gtest.h>

#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/Switch.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewCell.h"
#include "quill/QuillConnectedViewController.h"
#include "quill/QuillConnectionStatusViewController.h"
#include "quill/QuillDisconnectedViewController.h"
#include "quill/QuillSettingsAppearance.h"
#include "tests/quill/QuillSettingsFixture.h"

namespace quill {
namespace {

// Fixture for the screen tests. gtest builds a new object for each test, so the facade's status,
// the temporary settings and the navigation stack start afresh every time.
class QuillSettingsScreensTest : public test::QuillSettingsFixture {
protected:
    // Hides the free function of the same name, which is why the call inside is qualified. It
    // supplies the fixture's own driver, so taps run on the fixture's clock.
    bool tapText(const std::string& text) { return test::tapText(driver, text); }
    // The controller on top of the stack as a T, or null when it is of another type. `navigation`
    // stays empty until show() has run, so show() must come first.
    template <class T>
    std::shared_ptr<T> top() const {
        return std::dynamic_pointer_cast<T>(navigation->topViewController());
    }
};

// Asks the storyboard for the same identifier under statuses 0 to 4. The status is set on the
// manager directly and the queue is not drained, so the choice of screen has to come from what the
// facade holds at that moment, not from a delivered notification.
TEST_F(QuillSettingsScreensTest, TheConnectionAndSettingsIdentifierStandsForTheScreenOfTheStatus) {
    for (std::uint32_t status = 0; status <= 4; ++status) {
        SCOPED_TRACE(status);
        manager->setConnectionStatus(status);
        const auto screen = QuillSettingsStoryboard::instantiateQuillViewControllerWithIdentifier(
            kQuillConnectionAndSettingsIdentifier, manager);
        ASSERT_TRUE(screen);
        // The two casts check each other. Status 3 must give the connected screen and not the
        // disconnected one, and status 4, like 0, 1 and 2, the reverse.
        EXPECT_EQ(std::dynamic_pointer_cast<QuillConnectedViewController>(screen) != nullptr, status == 3);
        EXPECT_EQ(std::dynamic_pointer_cast<QuillDisconnectedViewController>(screen) != nullptr, status != 3);
        EXPECT_EQ(screen->preferredContentSize(), (pf::Size{340, 392}));
        // A cast to a reference throws std::bad_cast when the screen does not implement the model
        // interface, so such a screen fails the test here instead of yielding a null pointer.
        auto& model = dynamic_cast<QuillModelController&>(*screen);
        EXPECT_TRUE(model.showBluetoothAlert() && model.showPalmRejectionSwitch() &&
                    model.showPressToConnectInstructionalText());
        EXPECT_EQ(model.pressToConnectFont(), pf::Font::named("Helvetica Neue", 17));
        EXPECT_EQ(model.primaryColor(), quillColor(239, 58, 71));
        EXPECT_EQ(model.selectedTableViewCellColor(), quillColor(142, 142, 147, 0.4));
        EXPECT_EQ(model.switchOnStateColor(), std::nullopt) << "the platform's own";
        EXPECT_EQ(model.stylusManager(), manager);
    }
    EXPECT_TRUE(std::dynamic_pointer_cast<QuillDisconnectedViewController>(
        QuillSettingsStoryboard::instantiateQuillViewControllerWithIdentifier(kQuillDisconnectedIdentifier, manager)));
    // An unknown identifier gives null, not some default screen, so callers have to check the
    // result.
    EXPECT_FALSE(QuillSettingsStoryboard::instantiateQuillViewControllerWithIdentifier("NoSuchScreen", manager));
}

// Walks the button through a chain of statuses and compares the address of its opacity animation
// from step to step. A kept address means the pulse ran on; a mere check for presence could not
// tell that from a restart.
TEST_F(QuillSettingsScreensTest, TheStatusButtonPulsesOnlyWhileScanningOrPairingAndNeverTwice) {
    auto button = std::dynamic_pointer_cast<QuillConnectionStatusViewController>(
        QuillSettingsStoryboard::instantiateInitialQuillViewController());
    ASSERT_TRUE(button);
    button->setStylusManager(manager);
    window->setRootViewController(button);
    const auto connected = QuillSettingsStoryboard::imageInQuillTouchSDKNamed("connectionIcon");
    const auto disconnected = QuillSettingsStoryboard::imageInQuillTouchSDKNamed("connectionIconDisconnected");
    ASSERT_TRUE(connected && disconnected);
    struct Step {
        std::uint32_t status;
        bool pulsing;
        bool connectedIcon;
    };
    // The pulse seen in the step before, null when that step had none. It is kept for its address
    // alone and is not dereferenced.
    const pf::LayerAnimation* previous = nullptr;
    // The order matters. The first status 2 follows 1, so a pulse is already running and must be
    // kept. The second follows 4, where `previous` is null, so there just has to be a pulse again.
    for (const auto& step : {Step{1, true, false}, Step{2, true, false}, Step{3, false, true}, Step{4, false, false},
                             Step{2, true, false}, Step{0, false, false}}) {
        SCOPED_TRACE(step.status);
        // setStatus drains the main queue, so the button has had its notification before its layer
        // and icon are read.
        setStatus(step.status);
        const auto* pulse = button->connectionImageAnimations().animationForKey("animateOpacity");
        EXPECT_EQ(pulse != nullptr, step.pulsing);
        EXPECT_EQ(button->connectionImageView()->image(), step.connectedIcon ? connected : disconnected);
        if (step.status == 2 && previous) {
            EXPECT_EQ(pulse, previous) << "scanning to pairing keeps the pulse";
        }
        previous = pulse;
    }
    // The loop ended on status 0 without a pulse, so this starts a new one, whose settings are
    // read below.
    setStatus(1);
    const auto* pulse = button->connectionImageAnimations().animationForKey("animateOpacity");
    ASSERT_TRUE(pulse);
    // The opacity goes to 0.3 in one second and, as the animation reverses, back in another: a
    // full beat takes two seconds and repeats without end.
    EXPECT_DOUBLE_EQ(pulse->toValue, 0.3);
    EXPECT_DOUBLE_EQ(pulse->duration, 1.0);
    EXPECT_TRUE(pulse->autoreverses && pulse->runsForever());
    // Calls the update directly while the pulse is running. The list of keys must still hold the
    // one entry, which shows that a second update adds no further animation.
    button->updateViewWithConnectionStatus(2);
    EXPECT_EQ(button->connectionImageAnimations().animationKeys(), std::vector<std::string>{"animateOpacity"});
}

// Taps the button's icon under status 4 and then 3, and looks at what it presents. Each round
// builds a new button and makes it the window's root.
TEST_F(QuillSettingsScreensTest, TappingTheStatusButtonOpensTheScreenOfTheStatusWithItsLook) {
    for (const std::uint32_t status : {4u, 3u}) {
        SCOPED_TRACE(status);
        setStatus(status);
        auto button = std::dynamic_pointer_cast<QuillConnectionStatusViewController>(
            QuillSettingsStoryboard::instantiateInitialQuillViewController());
        button->setStylusManager(manager);
        // Blue differs from the default primary colour checked in the first test, so finding it on
        // the settings screen shows that it was handed over from the button.
        button->setPrimaryColor(pf::Color{0, 0, 1, 1});
        window->setRootViewController(button);
        // The tap point is worked out from the icon's bounds, so the display is brought up to date
        // first.
        app->updateDisplay();
        const auto icon = button->connectionImageView();
        driver.tap(icon->convertRectToView(icon->bounds(), nullptr).center());
        const auto presented = std::dynamic_pointer_cast<pf::NavigationController>(button->presentedViewController());
        // The settings screen comes wrapped in a navigation controller of its own, as that
        // controller's one and only entry.
        ASSERT_TRUE(presented);
        ASSERT_EQ(presented->viewControllers().size(), 1u);
        const auto& settings = presented->viewControllers().front();
        EXPECT_EQ(std::dynamic_pointer_cast<QuillConnectedViewController>(settings) != nullptr, status == 3);
        auto& model = dynamic_cast<QuillModelController&>(*settings);
        EXPECT_EQ(model.primaryColor(), (pf::Color{0, 0, 1, 1}));
        EXPECT_EQ(model.stylusManager(), manager);
        ASSERT_TRUE(settings->navigationItem().rightBarButtonItem()) << "presented: it can be closed";
        // Half a second passes on the driver's clock before the next round replaces the window's
        // root.
        driver.wait(0.5);
    }
}

TEST_F(QuillSettingsScreensTest, TheConnectedScreenShowsAndChangesTheFacadeSettings) {
    // The status has to be 3 before show(), because the storyboard picks the screen from it. Under
    // another status the cast in show() would fail.
    setStatus(3);
    // The facade is filled before the screen exists, so the switches and labels checked below must
    // have been read from it and not set by a user's action.
    manager->setRejectMode(true);
    manager->setWritingStyle(4);
    manager->setButton1Shortcut(shortcut("Undo last stroke", "undo"));
    manager->setButton2Shortcut(shortcut("Erase", "erase"));
    const auto screen = show<QuillConnectedViewController>(kQuillConnectionAndSettingsIdentifier);
    ASSERT_TRUE(screen);
    EXPECT_TRUE(screen->palmRejectionSwitch()->isOn());
    EXPECT_FALSE(screen->diagnosticsSwitch()->isOn());
    EXPECT_EQ(screen->writingStyleLabel()->text(), "Left Average");
    EXPECT_EQ(screen->shortcutALabel()->text(), "Undo last stroke");
    EXPECT_EQ(screen->shortcutBLabel()->text(), "Erase");
    EXPECT_FALSE(screen->navigationItem().rightBarButtonItem()) << "not presented: nothing to close";

    // Pressing toggles the switch: the first press turns rejection off and the later one turns it
    // on again. The result is read from the store, which shows that the change went through the
    // facade to the saved settings.
    ASSERT_TRUE(driver.press("Palm Rejection"));
    EXPECT_FALSE(store->rejectionEnabled());
    ASSERT_TRUE(driver.press("Send Diagnostic Data"));
    EXPECT_TRUE(manager->reportDiagnosticData());
    ASSERT_TRUE(driver.press("Palm Rejection"));
    EXPECT_TRUE(store->rejectionEnabled());

    // A style outside the six leaves the label as it was.
    manager->setWritingStyle(9);
    // Runs the appearance hook directly, without leaving the screen and returning, so that the
    // label is checked after a pass with style 9 in place.
    screen->viewWillAppear(false);
    EXPECT_EQ(screen->writingStyleLabel()->text(), "Left Average");

    ASSERT_TRUE(tapText("Privacy Policy"));
    // Comparing the whole list also shows that nothing earlier in the test opened a page.
    EXPECT_EQ(app->openedURLs(), std::vector<std::string>{"https://www.pellmark.net/privacy-policy/#sdk"});
}

// Checks the table by calling its data and delegate methods directly, so headers and footers can
// be inspected without scrolling them into view.
TEST_F(QuillSettingsScreensTest, TheConnectedTableHasItsRowsHeadersAndColours) {
    setStatus(3);
    const auto screen = show<QuillConnectedViewController>(kQuillConnectionAndSettingsIdentifier);
    ASSERT_TRUE(screen);
    auto& table = *screen->tableView();
    EXPECT_EQ(table.numberOfRowsInSection(0), 1) << "no pen buttons without a pen";
    EXPECT_EQ(table.numberOfRowsInSection(1), 2);
    // Hiding the palm rejection switch takes its row out of the count, so section 1 drops from two
    // rows to one. Row numbers in that section therefore depend on this flag.
    screen->setShowPalmRejectionSwitch(false);
    EXPECT_EQ(table.numberOfRowsInSection(1), 1);
    EXPECT_EQ(table.contentInset().top, 15);
    EXPECT_EQ(screen->tableViewHeightForHeaderInSection(table, 1), 33);
    // A section without a header reports height 0, in contrast to the 33 of section 1.
    EXPECT_EQ(screen->tableViewHeightForHeaderInSection(table, 4), 0);

    const auto header = screen->tableViewViewForHeaderInSection(table, 1);
    ASSERT_EQ(header->subviews().size(), 1u);
    const auto label = std::dynamic_pointer_cast<pf::Label>(header->subviews().front());
    ASSERT_TRUE(label);
    EXPECT_EQ(label->text(), "PALM REJECTION");
    // The label keeps 16 points free on either side, so a table 340 wide would give it 308. It
    // ends at 10 + 18 = 28, which leaves 5 points below it in the header's 33.
    EXPECT_EQ(label->frame(), (pf::Rect{16, 10, table.bounds().size.width - 32, 18}));
    EXPECT_EQ(label->textColor(), quillHeaderTextColor());
    EXPECT_EQ(screen->tableViewViewForFooterInSection(table, 1)->backgroundColor(), quillSecondaryColor());

    const auto cell = table.cellForRowAtIndexPath({1, 0});
    ASSERT_TRUE(cell);
    // Colours are compared with the palette functions, not with literals, so a change to the
    // palette needs no change here.
    EXPECT_EQ(cell->textLabel()->textColor(), quillTextColor());
    EXPECT_EQ(cell->detailTextLabel()->textColor(), quillDetailTextColor());
    EXPECT_EQ(cell->backgroundColor(), quillTableViewCellBackgroundColor());
    EXPECT_EQ(cell->tintColor(), quillPrimaryColor());
    EXPECT_EQ(cell->selectedBackgroundView()->backgroundColor(), quillSelectedTableViewCellColor());
    EXPECT_EQ(screen->disconnectLabel()->textColor(), quillPrimaryColor());
    EXPECT_EQ(screen->palmRejectionSwitch()->tintColor(), quillSeparatorColor());
    EXPECT_EQ(table.separatorColor(), quillSeparatorColor());
    EXPECT_EQ(table.backgroundColor(), quillSecondaryColor());

    // The press-to-connect header swaps the screen's two main colours.
    const auto target = screen->pressToConnectHeader();
    ASSERT_TRUE(target);
    EXPECT_EQ(target->primaryColor(), quillSecondaryColor());
    EXPECT_EQ(target->secondaryColor(), quillPrimaryColor());
    EXPECT_EQ(target->textColor(), quillPrimaryColor());
}

// Covers both halves of the rule: while an attempt is under way a disconnected status leaves the
// screen alone, and once the attempt has ended the next one replaces it.
TEST_F(QuillSettingsScreensTest, ADisconnectionDuringAPressToConnectAttemptKeepsTheConnectedScreen) {
    setStatus(3);
    const auto connected = show<QuillConnectedViewController>(kQuillConnectionAndSettingsIdentifier);
    ASSERT_TRUE(connected);
    // Green is not the default, so the replacing screen can show it only if it took over this
    // screen's look.
    connected->setPrimaryColor(pf::Color{0, 1, 0, 1});
    // The delegate call is made by hand, in place of a finger held on the header, to mark the
    // attempt as begun.
    connected->pressToConnectControllerDidBeginConnectionAttempt(*connected->pressToConnectHeader());
    setStatus(4);
    EXPECT_EQ(navigation->topViewController(), connected);
    connected->pressToConnectControllerDidEndConnectionAttempt(*connected->pressToConnectHeader());

    // A different disconnected status, so that the screen is told of a change after the attempt is
    // over.
    setStatus(0);
    driver.wait(0.5);
    // One controller on the stack means that the new screen took the old one's place and was not
    // pushed above it.
    ASSERT_EQ(navigation->viewControllers().size(), 1u);
    const auto disconnected = top<QuillDisconnectedViewController>();
    ASSERT_TRUE(disconnected);
    EXPECT_EQ(disconnected->primaryColor(), (pf::Color{0, 1, 0, 1}));
    EXPECT_EQ(disconnected->view()->backgroundColor(), (pf::Color{0, 1, 0, 1}));
}

TEST_F(QuillSettingsScreensTest, TheDisconnectedScreenGivesWayAfterAMomentOnlyWhenOnTop) {
    // Any status but 3 makes the shared identifier stand for the disconnected screen, so 4 is set
    // before show().
    setStatus(4);
    const auto disconnected = show<QuillDisconnectedViewController>(kQuillConnectionAndSettingsIdentifier);
    ASSERT_TRUE(disconnected);
    EXPECT_EQ(disconnected->separatorView()->frame().size.height, 0.5) << "one pixel at scale 2";
    EXPECT_EQ(disconnected->helpButton()->titleColorForState(pf::ControlStateNormal), quillSecondaryColor());
    EXPECT_EQ(disconnected->separatorView()->backgroundColor(), quillSecondaryColor().withAlpha(0.3));
    EXPECT_EQ(disconnected->pressToConnect()->textColor(), quillSecondaryColor());

    // A plain controller now covers the disconnected screen. Even a full second after the
    // connection, well past the delay measured below, the stack must be unchanged.
    navigation->pushViewController(std::make_shared<pf::ViewController>(), false);
    setStatus(3);
    driver.wait(1.0);
    EXPECT_EQ(navigation->viewControllers().size(), 2u);
    EXPECT_EQ(navigation->viewControllers().front(), disconnected);

    navigation->popViewController(false);
    // The facade still holds 3 from before, so it goes back to 4 first to make the connection a
    // change once more.
    setStatus(4);
    setStatus(3);
    // The two waits bracket the delay: after 0.25 s the old screen is still on top, and by 0.35 s
    // the connected one has replaced it.
    driver.wait(0.25);
    EXPECT_EQ(navigation->topViewController(), disconnected);
    driver.wait(0.1);
    const auto connected = top<QuillConnectedViewController>();
    ASSERT_TRUE(connected);
    EXPECT_EQ(navigation->viewControllers().size(), 1u);
    EXPECT_EQ(connected->stylusManager(), manager);
    EXPECT_EQ(connected->preferredContentSize(), (pf::Size{340, 392}));
}

}  // namespace
}  // namespace quill
