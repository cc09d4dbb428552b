// The function-key panel on its own: the key grid's layout rules, hot-key titles, and the
// arrows' auto-repeat timing under the manual clock.
#include <gtest/gtest.h>

#include "Classes/modules/FunctionKeysViewController.h"
#include "platform/dispatch/Clock.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Touch.h"
#include "platform/ui/Window.h"
#include "tests/support/KeyHighlightFinger.h"

namespace trevlin::test {
namespace {

// Tests the function-key panel by driving its buttons and reading back what it sends to its
// delegate. The fixture builds the panel around a recording delegate that turns calls into short
// strings, so a test compares one ordered list to check what was sent, how often and in which
// order. Time moves only when a test advances the manual clock, which makes the repeat counts
// exact. Most tests fire control events straight at a button; the last plays a finger through a
// window. The buttons exist once view() has been called, so each test starts with that.
class RecordingBar final : public KeyBarDelegate {
public:
    void sendKeyWithName(const std::string& key, const std::string& name) override { calls.push_back(key + "/" + name); }
    void extraKeyDown(const std::string& key, const std::string&) override { calls.push_back("extra " + key); }
    void sendKeyWithoutShift(const std::string& key) override { calls.push_back("noshift " + key); }
    void sendKeyWithModifier(const std::string& key, const std::string& m) override { calls.push_back(key + "+" + m); }
    void hotKeyDown(const std::string& key, const std::string& name) override { calls.push_back("hot " + key + "/" + name); }
    // State changes leave no entry, so the expected lists hold key calls alone.
    void shiftKeyChangedState(bool) override {}
    void modifierKeyChangedState(const std::string&, bool) override {}
    std::vector<std::string> calls;
};

class FunctionKeysTest : public testing::Test {
protected:
    // The members, the panel among them, are built before this body runs, but the panel's view is
    // first asked for in the tests, when the screen has been reset and the application is set.
    FunctionKeysTest() {
        pf::Screen::main().reset();
        pf::Application::setShared(app);
    }
    // Members are destroyed only after this body, so the panel is released by hand while the
    // shared application is still there.
    ~FunctionKeysTest() override {
        keys.reset();
        pf::Application::setShared(nullptr);
    }
    // Delivers the event to the button itself, with no hit testing, so the panel need not be in a
    // window.
    static void touch(pf::Button& button, unsigned event) { button.sendActionsForControlEvents(event); }

    // Declared first, so it exists before the panel and outlives it.
    pf::ManualClock clock;
    std::shared_ptr<pf::Application> app = std::make_shared<pf::Application>();
    std::shared_ptr<RecordingBar> bar = std::make_shared<RecordingBar>();
    std::shared_ptr<FunctionKeysViewController> keys = FunctionKeysViewController::create(bar);
};

TEST_F(FunctionKeysTest, GridFollowsTheLayoutRules) {
    auto view = keys->view();
    const double width = view->bounds().width();
    EXPECT_EQ(keys->contentView()->frame().origin.y, 40);
    EXPECT_EQ(keys->contentView()->frame().height(), view->bounds().height() - 40);
    // Five rows share the height, each giving up 10 for its gaps: a content height of 250 gives
    // keys 40 high, with tops at 5, 55, 105, 155 and 205, and 5 left below the last.
    const double keyHeight = (keys->contentView()->bounds().height() - 5 * 10) / 5;
    // The row is centred on the view by the screen's width; when both widths are equal this is
    // just the 3-point margin.
    const double x0 = (width - pf::Screen::main().bounds().width()) / 2 + 3;

    struct Row {
        std::vector<std::shared_ptr<pf::Button>> buttons;
        int row;
    };
    const auto& f = keys->functionButtons();
    const auto& m = keys->miscButtons();
    const std::vector<Row> rows = {
        {{keys->hotkeyButtons().begin(), keys->hotkeyButtons().end()}, 0},
        {{f.begin(), f.begin() + 7}, 1},
        {{f.begin() + 7, f.end()}, 2},
        {{m.begin(), m.begin() + 5}, 3},
        {{m.begin() + 5, m.end()}, 4},
    };
    for (const auto& row : rows) {
        const double n = double(row.buttons.size());
        // Each key gives up 6 points, half on either side. Five keys across 320 are 58 wide and
        // start at 3, 67, 131, 195 and 259, so the last ends at 317, 3 short of the edge.
        const double keyWidth = (width - 6 * n) / n;
        for (std::size_t i = 0; i < row.buttons.size(); ++i) {
            const pf::Rect frame = row.buttons[i]->frame();
            EXPECT_DOUBLE_EQ(frame.origin.x, x0 + double(i) * (keyWidth + 6)) << row.row << "/" << i;
            EXPECT_DOUBLE_EQ(frame.origin.y, 5 + row.row * (10 + keyHeight));
            EXPECT_DOUBLE_EQ(frame.width(), keyWidth);
            EXPECT_DOUBLE_EQ(frame.height(), keyHeight);
            EXPECT_EQ(row.buttons[i]->layer().cornerRadius, 5);
        }
    }
    // The hidden keys on either side of the up arrow went through the frame checks above too: they
    // keep their slots, and the arrow stays in the middle of its row.
    EXPECT_TRUE(m[1]->isHidden());
    EXPECT_TRUE(m[3]->isHidden());
    EXPECT_FALSE(m[2]->isHidden());
}

TEST_F(FunctionKeysTest, HotKeyTitlesNeedTheWordAndFourNames) {
    keys->view();
    keys->setHotKeyNames(std::vector<std::string>{"HOTKEYS", "Copy", "Paste", "Undo", "Redo"});
    EXPECT_EQ(keys->hotkeyButtons()[3]->currentTitle(), "Redo");
    // One name short, so the whole list is ignored and the earlier titles stay; the press below
    // still reports "Paste".
    keys->setHotKeyNames(std::vector<std::string>{"HOTKEYS", "A", "B", "C"});
    EXPECT_EQ(keys->hotkeyButtons()[0]->currentTitle(), "Copy");
    touch(*keys->hotkeyButtons()[1], pf::ControlEventTouchDown);
    EXPECT_TRUE(keys->highlightImage()->superview());
    touch(*keys->hotkeyButtons()[1], pf::ControlEventTouchUpInside);
    EXPECT_EQ(bar->calls, (std::vector<std::string>{"hot HK2/Paste"}));
    EXPECT_FALSE(keys->highlightImage()->superview());
}

TEST_F(FunctionKeysTest, ArrowRepeatsAfterThreeTenthsThenEveryTwelveHundredths) {
    keys->view();
    auto up = keys->miscButtons()[2];
    touch(*up, pf::ControlEventTouchDown);
    // The repeats fall at 0.30 and 0.42 s. The checks stand at 0.29, 0.31 and 0.43 s, just around
    // them.
    clock.advance(0.29);
    EXPECT_TRUE(bar->calls.empty());
    clock.advance(0.02);
    EXPECT_EQ(bar->calls.size(), 1u);
    clock.advance(0.12);
    EXPECT_EQ(bar->calls.size(), 2u);
    clock.advance(0.07);  // 0.5 s held
    // Released at 0.50 s, before the third repeat due at 0.54. As the arrow has already repeated,
    // the release adds no call of its own.
    touch(*up, pf::ControlEventTouchUpInside);
    clock.advance(1);
    EXPECT_EQ(bar->calls, (std::vector<std::string>{"UP/Up", "UP/Up"}));

    // A quick tap: once, on release.
    bar->calls.clear();
    touch(*up, pf::ControlEventTouchDown);
    clock.advance(0.1);
    EXPECT_TRUE(bar->calls.empty());
    touch(*up, pf::ControlEventTouchUpInside);
    clock.advance(1);
    EXPECT_EQ(bar->calls, (std::vector<std::string>{"UP/Up"}));
}

// A held arrow whose touch ends off the key (slid away, or taken by the system) stops
// repeating and sends nothing more.
TEST_F(FunctionKeysTest, HeldArrowStopsWhenItsTouchEndsOffTheKey) {
    keys->view();
    const std::pair<const char*, unsigned> ends[] = {{"up outside", pf::ControlEventTouchUpOutside},
                                                     {"cancel", pf::ControlEventTouchCancel}};
    for (const auto& [name, end] : ends) {
        SCOPED_TRACE(name);
        bar->calls.clear();
        auto up = keys->miscButtons()[2];
        touch(*up, pf::ControlEventTouchDown);
        // Long enough for the repeats at 0.30 and 0.42 s, but not the one at 0.54.
        clock.advance(0.5);
        touch(*up, end);
        EXPECT_EQ(bar->calls, (std::vector<std::string>{"UP/Up", "UP/Up"}));
        EXPECT_FALSE(keys->highlightImage()->superview());
        clock.advance(2);
        EXPECT_EQ(bar->calls.size(), 2u);

        // Ended before the first repeat: nothing at all.
        bar->calls.clear();
        touch(*up, pf::ControlEventTouchDown);
        clock.advance(0.1);
        // Unlike a lift on the key, which would send a quick tap here, this ending must send
        // nothing.
        touch(*up, end);
        clock.advance(2);
        EXPECT_TRUE(bar->calls.empty());
        EXPECT_FALSE(keys->highlightImage()->superview());
    }
}

// A held arrow whose touch never comes back to the panel (the app went to the background,
// or the hub took the panel off the screen under the finger) stops repeating at once, and
// its late release sends nothing either.
TEST_F(FunctionKeysTest, HeldArrowStopsWhenTheAppLeavesOrThePanelGoes) {
    auto window = std::make_shared<pf::Window>(pf::Screen::main().bounds());
    window->addSubview(keys->view());
    struct Case {
        const char* name;
        double heldBefore;  // before the first repeat, or after two
        std::function<void()> leave;
        std::function<void()> comeBack;
    };
    const Case cases[] = {
        {"background, before the repeat", 0.1, [&] { app->enterBackground(); }, [&] { app->enterForeground(); }},
        {"background, repeating", 0.5, [&] { app->enterBackground(); }, [&] { app->enterForeground(); }},
        {"interrupted, repeating", 0.5, [&] { app->resignActive(); }, [&] { app->becomeActive(); }},
        {"panel taken away, repeating", 0.5, [&] { keys->view()->removeFromSuperview(); },
         [&] { window->addSubview(keys->view()); }},
    };
    // Each case starts from an active application, so leaving is a real change of state.
    app->becomeActive();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bar->calls.clear();
        auto up = keys->miscButtons()[2];
        touch(*up, pf::ControlEventTouchDown);
        clock.advance(c.heldBefore);
        // Empty for the case held 0.1 s, two calls for those held 0.5 s.
        const auto before = bar->calls;
        c.leave();
        clock.advance(2);
        // In the 0.1 s case nothing has been sent yet, so this release would count as a quick tap
        // had leaving not ended the press.
        touch(*up, pf::ControlEventTouchUpInside);
        clock.advance(1);
        EXPECT_EQ(bar->calls, before);
        EXPECT_FALSE(keys->highlightImage()->superview());
        // Undoes the leaving before the next case, which needs the panel in the window and the
        // application active.
        c.comeBack();

        // Back again, the arrow works as before.
        bar->calls.clear();
        touch(*up, pf::ControlEventTouchDown);
        touch(*up, pf::ControlEventTouchUpInside);
        EXPECT_EQ(bar->calls, (std::vector<std::string>{"UP/Up"}));
    }
}

// One finger on a key, through the window: the highlight shows only while the finger is on
// the key, and only a lift on the key sends it. The arrow is let go before it repeats.
TEST_F(FunctionKeysTest, AKeysHighlightFollowsTheFinger) {
    auto window = std::make_shared<pf::Window>(pf::Screen::main().bounds());
    window->addSubview(keys->view());
    window->setHidden(false);
    const std::pair<std::shared_ptr<pf::Button>, std::string> keysAndSent[] = {
        {keys->functionButtons()[1], "F1/F1"}, {keys->miscButtons()[7], "DOWN/Down"}};
    for (const auto& [key, sent] : keysAndSent) {
        ASSERT_EQ(key->window(), window);
        // Converting to a null view gives window coordinates, the ones the finger is played in.
        const pf::Point on = key->convertPointToView(pf::Point{key->bounds().width() / 2, key->bounds().height() / 2}, nullptr);
        // Two rows away, up or down, wherever the panel has room.
        const double away = pf::Control::kTouchSlop + 2 * key->bounds().height();
        // The distance includes the touch slop, since a finger only just outside the key would
        // still count as on it. It goes up from a key in the lower half and down from one in the
        // upper half.
        const pf::Point off{on.x, on.y > window->bounds().height() / 2 ? on.y - away : on.y + away};
        ASSERT_TRUE(window->bounds().contains(off));
        for (const auto& c : pf::test::keyFingerCases()) {
            SCOPED_TRACE(key->currentTitle() + ": " + c.name);
            bar->calls.clear();
            pf::test::playKeyFinger(*app, window, on, off, c, [&] { return keys->highlightImage()->superview() != nullptr; });
            // Gives a repeat left running time to show up as extra calls in the exact comparison
            // below.
            clock.advance(1);
            EXPECT_EQ(bar->calls, c.sends ? std::vector<std::string>{sent} : std::vector<std::string>{});
        }
    }
}

} // namespace
} // namespace trevlin::test
