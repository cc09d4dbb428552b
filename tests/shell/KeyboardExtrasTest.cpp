// The keyboard toolbar in the running hub: its modifier keys latch onto the next key and are
// released after it, OPT's long press on Windows, the module buttons, the surface selector
// and the hidden and shown states; records as the simulator received them.
#include <gtest/gtest.h>

#include "Classes/modules/TabletViewController.h"
#include "Classes/shell/KeyboardExtrasView.h"
#include "Classes/shell/ShellSettings.h"
#include "Classes/shell/TrackpadView.h"
#include "platform/ui/Keyboard.h"
#include "tests/shell/SurfacesFixture.h"

namespace trevlin::test {
namespace {

using Records = std::vector<pf::test::DesktopSim::Record>;

class KeyboardExtrasTest : public SurfacesTest {
protected:
    KeyboardExtrasView& bar() {
        auto* toolbar = dynamic_cast<KeyboardExtrasView*>(hub().typingToolbar());
        EXPECT_NE(toolbar, nullptr);
        return *toolbar;
    }
    void press(const std::string& label) { ASSERT_TRUE(driver.press(label)) << label; }
    // Shows `selector`'s surface on the keyboard and latches CTRL and SHIFT there.
    void latchCtrlShiftOn(const char* selector, KeyboardSurface surface) {
        if (!hub().isKeyboardControllerVisible()) press(MainViewController::kKeyboardButtonLabel);
        press(selector);
        ASSERT_TRUE(hub().isSurfaceVisible(surface));
        bar().resetButtons();
        press("CTRL");
        press("SHIFT");
        ASSERT_EQ(bar().getModifierString(), "CTRL+SHIFT");
    }
    // A tap on the pad reaches the computer as a plain click: no latched key rides on it.
    void expectAPlainClickFromThePad() {
        EXPECT_EQ(bar().getModifierString(), "");
        records();
        const auto& pad = hub().trackpadView();
        driver.tap(pad->convertRectToView(pad->triggerRect(), nullptr).center());
        advance(1);
        EXPECT_EQ(records(), (Records{{"CLICK", "L", "D", ""}, {"CLICK", "L", "U", ""}}));
    }
};

TEST_F(KeyboardExtrasTest, ModifierButtonsLatchOntoTheNextKeyOnly) {
    struct Case {
        std::vector<std::string> buttons;
        std::string typed;
        Records expected;
    };
    const std::vector<Case> cases = {
        {{}, "a", {{"KEY", "97", "a", ""}}},
        {{"CTRL"}, "a", {{"KEY", "97", "a", "CTRL"}}},
        {{"OPT"}, "a", {{"KEY", "97", "a", "OPT"}}},
        {{"ALT"}, "a", {{"KEY", "97", "a", "ALT"}}},
        {{"ALT", "CTRL"}, "z", {{"KEY", "122", "z", "CTRL+ALT"}}},
        // Shift types the capital and travels with it.
        {{"SHIFT"}, "a", {{"KEY", "65", "A", "SHIFT"}}},
        {{"CTRL", "ALT", "SHIFT"}, "q", {{"KEY", "81", "Q", "CTRL+ALT+SHIFT"}}},
        // A key tapped twice is released again.
        {{"CTRL", "CTRL"}, "b", {{"KEY", "98", "b", ""}}},
    };
    launchConnected();
    for (const auto& c : cases) {
        for (const auto& button : c.buttons) press(button);
        app->keyboard().type(c.typed);
        EXPECT_EQ(records(), c.expected) << testing::PrintToString(c.buttons);
        EXPECT_EQ(bar().getModifierString(), "") << "released after the key";
        // The next key goes out plain.
        app->keyboard().type("x");
        EXPECT_EQ(records(), (Records{{"KEY", "120", "x", ""}}));
    }
}

TEST_F(KeyboardExtrasTest, ModifierStringOrderAndShiftlessForm) {
    launchConnected();
    press("SHIFT");
    press("ALT");
    press("CTRL");
    EXPECT_EQ(bar().getModifierString(), "CTRL+ALT+SHIFT");
    EXPECT_EQ(bar().getModifierStringIncludeShift(false), "CTRL+ALT");
    EXPECT_TRUE(bar().isModifierDown());
    bar().resetModifierButtons();
    EXPECT_EQ(bar().getModifierString(), "SHIFT");
    EXPECT_FALSE(bar().isModifierDown());
    bar().resetButtons();
    EXPECT_EQ(bar().getModifierString(), "");
    EXPECT_EQ(KeyboardExtrasView::getModifierForIndex(2), std::string("OPT"));
    EXPECT_EQ(KeyboardExtrasView::getModifierForIndex(4), nullptr);
}

TEST_F(KeyboardExtrasTest, OptHeldOnWindowsSendsCtrlEscapeInsteadOfLatching) {
    simOptions.os = "WIN";
    launchConnected();
    ASSERT_EQ(bar().OSTypeID(), 1);
    const auto opt = driver.centerOfLabel("OPT");
    ASSERT_TRUE(opt);
    driver.longPress(*opt, 1.6);
    EXPECT_EQ(records(), (Records{{"KEY", "-1", "ESCAPE", "CTRL"}}));
    EXPECT_FALSE(bar().isOptDown());
    EXPECT_EQ(hub().lblAnimatedText()->text(), "WIN");

    // A short press latches as usual.
    press("OPT");
    EXPECT_TRUE(bar().isOptDown());
    EXPECT_EQ(records(), Records{});
}

TEST_F(KeyboardExtrasTest, OptHeldOnAMacLatchesAndSendsNothing) {
    launchConnected();
    driver.longPress(*driver.centerOfLabel("OPT"), 1.6);
    EXPECT_TRUE(bar().isOptDown());
    EXPECT_EQ(records(), Records{});
}

// A touch on a long-press key that ends off it (slid away, or cancelled) drops the pending
// long press: nothing goes out later, and OPT is left as it was for the next tap.
TEST_F(KeyboardExtrasTest, LongPressKeysLeftBeforeReleaseSendNothingLater) {
    simOptions.os = "WIN";
    launchConnected();
    advance(1);  // "Connected" has floated away
    const auto opt = driver.centerOfLabel("OPT");
    ASSERT_TRUE(opt);
    const auto key = bar().modifierKey(KeyboardExtrasView::kOpt);
    struct Case {
        const char* name;
        pf::TimeInterval held;
        bool cancelled;
        Records expected;
    };
    const std::vector<Case> cases = {
        {"slid off at 0.3 s", 0.3, false, {}},
        {"cancelled at 0.3 s", 0.3, true, {}},
        // The long press went out while on the key; lifting elsewhere must not stick.
        {"slid off after the long press", 1.6, false, {{"KEY", "-1", "ESCAPE", "CTRL"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.cancelled) {
            key->sendActionsForControlEvents(pf::ControlEventTouchDown);
            advance(c.held);
            key->sendActionsForControlEvents(pf::ControlEventTouchCancel);
        } else {
            driver.down({*opt});
            advance(c.held);
            driver.move({{opt->x + 200, opt->y}});
            driver.up();
        }
        advance(2);
        EXPECT_EQ(records(), c.expected);
        EXPECT_FALSE(bar().isOptDown());
        press("OPT");
        EXPECT_TRUE(bar().isOptDown()) << "the next tap latches";
        press("OPT");
    }

    press("Remote");
    hub().view()->addSubview(bar().view());
    log.clear();
    const auto media = driver.centerOfLabel("Media");
    ASSERT_TRUE(media);
    driver.down({*media});
    advance(0.3);
    driver.move({{media->x + 200, media->y}});
    driver.up();
    advance(2);
    EXPECT_EQ(log, CallLog{});
}

// Latched keys that leave the screen let go: nobody could see them, yet every click, scroll
// and move on the pad would carry them.
TEST_F(KeyboardExtrasTest, LatchedModifiersOutOfSightAreReleased) {
    struct Case {
        const char* name;
        const char* hide;  // what takes the modifier keys off the screen
    };
    const std::vector<Case> cases = {
        {"keyboard hidden", MainViewController::kKeyboardButtonLabel},
        {"remote panel chosen", "Remote"},
    };
    launchConnected();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        latchCtrlShiftOn("Keyboard", KeyboardSurface::System);
        press(c.hide);
        ASSERT_TRUE(bar().modifierKeysView()->isHidden() || !hub().isKeyboardControllerVisible());
        expectAPlainClickFromThePad();
    }
}

// A switch to the tablet mode (a home-screen quick action) takes the keys off the screen with
// the surface they were latched on. Closing the tablet brings that surface back, its keys
// let go: nobody saw them while the tablet was up.
TEST_F(KeyboardExtrasTest, LatchedModifiersLetGoWhenTheTabletModeTakesTheScreen) {
    adjustSurfaces = [](HubSurfaceFactories& env, const HubSurfaceFactories& real) { env.tablet = real.tablet; };
    const std::vector<std::pair<const char*, KeyboardSurface>> latchedOn = {
        {"Keyboard", KeyboardSurface::System},
        {"Function Keys", KeyboardSurface::FunctionKeys},
    };
    launchConnected();
    const std::string tabletMode = pf::UserDefaults::bundleIdentifier() + ".TabletMode";
    for (const auto& [selector, surface] : latchedOn) {
        SCOPED_TRACE(selector);
        latchCtrlShiftOn(selector, surface);
        app->performShortcutItem({tabletMode, {}, {}, {}}, [](bool) {});
        app->resignActive();
        app->becomeActive();
        ASSERT_TRUE(hub().isSurfaceVisible(KeyboardSurface::Tablet));
        press(TabletViewController::kCloseLabel);
        ASSERT_FALSE(hub().isSurfaceVisible(KeyboardSurface::Tablet));
        EXPECT_TRUE(hub().isSurfaceVisible(surface));
        EXPECT_EQ(hub().keyboardTypeShowing(), surface);
        expectAPlainClickFromThePad();
    }
}

TEST_F(KeyboardExtrasTest, ModuleButtonsCallTheRemotePanelAndTheTablet) {
    launchConnected();
    press("Remote");
    ASSERT_TRUE(hub().isSurfaceVisible(KeyboardSurface::Remote));
    ASSERT_FALSE(bar().remoteKeysView()->isHidden());
    EXPECT_TRUE(bar().modifierKeysView()->isHidden());
    // The remote panel is a fake here: put the bar where a person can reach it.
    hub().view()->addSubview(bar().view());

    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Media", "holder.mediaMode"},
        {"Web", "holder.webMode"},
        {"Presentation", "holder.presentationMode"},
        {"Apps", "holder.appLauncherMode"},
    };
    for (const auto& [button, call] : cases) {
        log.clear();
        press(button);
        EXPECT_EQ(log, CallLog{call}) << button;
    }
    // Held past 1.5 s, media opens the volume pop-up and still switches on release.
    log.clear();
    driver.longPress(*driver.centerOfLabel("Media"), 1.6);
    EXPECT_EQ(log, (CallLog{"holder.showMediaExtraMenu", "holder.mediaMode"}));

    press("Tablet");
    EXPECT_TRUE(hub().isSurfaceVisible(KeyboardSurface::Tablet));
    EXPECT_EQ(records(), Records{});
}

TEST_F(KeyboardExtrasTest, SelectorSwitchesSurfacesWaitingForTheSystemKeyboardToGo) {
    auto& h = launchConnected();
    ASSERT_TRUE(app->keyboard().isVisible());
    EXPECT_TRUE(bar().isAlphaKeyboardSelected());

    press("Number Pad");
    EXPECT_FALSE(app->keyboard().isVisible());
    EXPECT_TRUE(h.isSurfaceVisible(KeyboardSurface::NumberPad));
    EXPECT_EQ(h.keyboardTypeShowing(), KeyboardSurface::NumberPad);
    EXPECT_TRUE(bar().isNumberKeyboardSelected());

    press("Function Keys");
    EXPECT_FALSE(h.isSurfaceVisible(KeyboardSurface::NumberPad));
    EXPECT_TRUE(h.isSurfaceVisible(KeyboardSurface::FunctionKeys));
    EXPECT_EQ(h.presentedViewController(), nullptr);

    press("Keyboard");
    EXPECT_TRUE(app->keyboard().isVisible());
    EXPECT_FALSE(h.isSurfaceVisible(KeyboardSurface::FunctionKeys));
    EXPECT_TRUE(h.textField()->isFirstResponder());
    EXPECT_EQ(h.keyboardTypeShowing(), KeyboardSurface::System);
    EXPECT_TRUE(defaults().boolForKey(ShellSettings::kKeyboardVisible));
}

TEST_F(KeyboardExtrasTest, HiddenAndShownWithTheKeyboardButton) {
    auto& h = launchConnected();
    press("Function Keys");
    ASSERT_TRUE(h.isSurfaceVisible(KeyboardSurface::FunctionKeys));

    press(MainViewController::kKeyboardButtonLabel);
    EXPECT_FALSE(h.isKeyboardControllerVisible());
    EXPECT_FALSE(defaults().boolForKey(ShellSettings::kKeyboardVisible));
    EXPECT_EQ(h.keyboardButtonImageName(), MainViewController::kKeyboardUpIcon);
    advance(0.5);
    EXPECT_FALSE(driver.centerOfLabel("F5")) << "the keys slid away";

    // Coming back to the app keeps them hidden; the button brings back the same surface.
    app->resignActive();
    app->becomeActive();
    EXPECT_FALSE(h.isKeyboardControllerVisible());
    press(MainViewController::kKeyboardButtonLabel);
    EXPECT_TRUE(h.isSurfaceVisible(KeyboardSurface::FunctionKeys));
    EXPECT_TRUE(driver.centerOfLabel("F5"));
}

TEST_F(KeyboardExtrasTest, LandscapeHidesTheNumberPadChoice) {
    launchConnected();
    bar().setKeyboardType(KeyboardExtrasView::kNumber);
    bar().selector()->setButtonSelected(true, KeyboardExtrasView::kNumber);
    hub().didRotateToInterfaceOrientation(pf::InterfaceOrientation::LandscapeLeft);
    EXPECT_TRUE(bar().isAlphaKeyboardSelected());
    EXPECT_TRUE(bar().selector()->isButtonHidden(KeyboardExtrasView::kNumber));
    EXPECT_TRUE(bar().remoteKey(KeyboardExtrasView::kPresentationKey)->isHidden());
    // Landscape keys are 33 points wide, the selector's 45.
    EXPECT_EQ(bar().modifierKey(KeyboardExtrasView::kCtrl)->frame().width(), 33);
    EXPECT_EQ(bar().selector()->buttons()[0]->frame().width(), 45);

    bar().selector()->setButtonSelected(false, 0);
    EXPECT_EQ(bar().selector()->getSelectedButtonIndex(), 4) << "none selected: the button count";
}

} // namespace
} // namespace trevlin::test
