/*
 * Checks the input driver from two sides: its tap and drag calls reach real controls, and its text
 * commands do the same and answer with a result or an error. The fixture's button, label and field
 * sit at fixed places in the window, and the tests refer to them by point, tag, text or class
 * name. Error texts and dump lines are compared literally, so a change of wording or indentation
 * shows up here.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "platform/ui/AlertView.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/TextField.h"
#include "tests/ui/UiFixture.h"

namespace pf::test {
namespace {

// Receives the button's actions in both forms addTarget is given here, with the button as argument
// and without.
class Panel : public std::enable_shared_from_this<Panel> {
public:
    std::string log;
    void down(Button&) { log += "down "; }
    void upInside(Button& b) { log += "up(" + b.currentTitle() + ") "; }
    void upOutside() { log += "outside "; }
};

class Driving : public UiTest {
protected:
    Driving() {
        button->setTitle("Play");
        button->setTitle("Pause", ControlStateSelected);
        button->addTarget(panel, &Panel::down, ControlEventTouchDown);
        button->addTarget(panel, &Panel::upInside, ControlEventTouchUpInside);
        button->addTarget(panel, &Panel::upOutside, ControlEventTouchUpOutside);
        label->setText("Connected");
        label->setTag(5);
        field->setTag(1);
        window->addSubview(button);
        window->addSubview(label);
        window->addSubview(field);
    }
    std::shared_ptr<Panel> panel = std::make_shared<Panel>();
    // The points used below follow from these frames. The button spans x 10 to 110 and y 10 to 50,
    // so (50, 30) hits it; the field spans y 100 to 140, so (100, 120) gives it the focus.
    std::shared_ptr<Button> button = std::make_shared<Button>(Rect{10, 10, 100, 40});
    std::shared_ptr<Label> label = std::make_shared<Label>(Rect{10, 60, 200, 30});
    std::shared_ptr<TextField> field = std::make_shared<TextField>(Rect{10, 100, 300, 40});
};

TEST_F(Driving, ButtonsSendActionsByControlEventAndState) {
    driver.tap({50, 30});
    button->setSelected(true);
    driver.tap({50, 30});
    driver.drag({50, 30}, {50, 300}, 0.2);  // released far outside
    EXPECT_EQ(panel->log, "down up(Play) down up(Pause) down outside ");
    panel.reset();  // a target that is gone is skipped
    // No expectation follows, since the log went with the panel; the test passes by getting
    // through this tap.
    driver.tap({50, 30});
}

TEST_F(Driving, ScriptCommandsDriveTheAppAndReportWhatIsOnScreen) {
    std::istringstream script(
        "# comments and blank lines are skipped\n"
        "\n"
        "tap 50 30\n"
        "tap 100 120\n"
        "type hello world\n"
        "delete 6\n"
        "find tag 1\n"
        "find text Connected\n"
        "dump\n");
    std::ostringstream out;
    EXPECT_TRUE(driver.runScript(script, out));
    // "hello world" has 11 characters and the delete command takes 6 off the end, which leaves
    // "hello".
    EXPECT_EQ(field->text(), "hello");
    EXPECT_EQ(panel->log, "down up(Play) ");
    const std::string text = out.str();
    EXPECT_NE(text.find("TextField (10, 100, 300, 40) tag=1 text=\"hello\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Label (10, 60, 200, 30) tag=5 text=\"Connected\"\n"), std::string::npos);
    // Each level is indented by two spaces, and the button, added first, comes right after the
    // window.
    EXPECT_NE(text.find("Window (0, 0, 375, 667)\n  Button (10, 10, 100, 40) text=\"Play\"\n"), std::string::npos);
    // The keyboard rests on the bottom edge: 451 plus its height of 216 is 667.
    EXPECT_NE(text.find("Keyboard (0, 451, 375, 216)"), std::string::npos);

    auto alert = std::make_shared<AlertView>("Tip", "Hello", std::weak_ptr<AlertViewDelegate>{}, "OK");
    alert->show();
    EXPECT_TRUE(driver.execute("alert OK").ok);
    EXPECT_FALSE(alert->isVisible());

    struct Case {
        const char* line;
        const char* error;
    };
    // The first entry counts on the alert having been dismissed above. A coordinate equal to the
    // screen's size is already outside, so x = 375 fails on a screen 375 points wide.
    const Case errors[] = {
        {"alert OK", "alert: no alert has a button titled \"OK\""},
        {"tap 1", "tap: usage: tap X Y [TAPS] [FINGERS]"},
        {"drag 1 2 three 4 5", "drag: usage: drag X1 Y1 X2 Y2 SECONDS [FINGERS]"},
        {"find text Nowhere", "find: nothing matches"},
        {"fly 1 2", "fly: unknown command"},
        {"tap 375 10", "tap: (375, 10) is outside the screen (375 x 667 points)"},
        {"drag 10 10 10 -1 0.2", "drag: (10, -1) is outside the screen (375 x 667 points)"},
        {"pinch 10 700 20 40 0.2", "pinch: (10, 700) is outside the screen (375 x 667 points)"},
        // No amount, and counts no hand or tap makes.
        {"wait nan", "wait: usage: wait SECONDS"},
        {"pinch 50 30 20 40 nan", "pinch: usage: pinch X Y FROM_DISTANCE TO_DISTANCE SECONDS"},
        {"tap 50 30 0", "tap: TAPS is a whole number from 1 to 10, got: 0"},
        {"tap 50 30 1.5", "tap: TAPS is a whole number from 1 to 10, got: 1.5"},
        {"tap 50 30 1 11", "tap: FINGERS is a whole number from 1 to 10, got: 11"},
        {"drag 10 10 20 20 0.2 0", "drag: FINGERS is a whole number from 1 to 10, got: 0"},
        {"spin tag 0 60", "spin: usage: spin tag N SECONDS"},
    };
    for (const auto& e : errors) {
        const auto result = driver.execute(e.line);
        EXPECT_FALSE(result.ok) << e.line;
        EXPECT_EQ(result.output, e.error);
    }
}

// What follows the command word's one space is typed as it stands, spaces included.
TEST_F(Driving, TypeAndPasteKeepTheirTextExactly) {
    struct Case {
        const char* line;
        const char* text;
    };
    // One space after the word is the separator, so "type" with two spaces types one. A trailing
    // carriage return is dropped, and the bare word types nothing yet succeeds.
    const Case cases[] = {
        {"type  ", " "},
        {"type a  b ", "a  b "},
        {"type   two before\r", "  two before"},
        {"paste  x ", " x "},
        {"type", ""},
    };
    for (const auto& c : cases) {
        // Each case starts from an empty field, and the tap gives it the focus so that the text
        // goes there.
        field->setText("");
        driver.tap({100, 120});
        EXPECT_TRUE(driver.execute(c.line).ok) << c.line;
        EXPECT_EQ(field->text(), c.text) << c.line;
    }
}

TEST_F(Driving, DumpSkipsTheInsideOfHiddenViews) {
    auto box = std::make_shared<View>(Rect{0, 200, 100, 100});
    box->addSubview(std::make_shared<Label>(Rect{0, 0, 10, 10}));
    box->setHidden(true);
    window->addSubview(box);
    const std::string dump = driver.dump();
    EXPECT_NE(dump.find("  View (0, 200, 100, 100) hidden\n"), std::string::npos) << dump;
    // Four spaces mark a view inside box; the fixture's own label, printed at two, does not match.
    EXPECT_EQ(dump.find("    Label"), std::string::npos);
    EXPECT_EQ(driver.findByClass("Label"), label);
}

// Lives in pf::test and in an unnamed namespace within it, so its full type name carries both.
class PadView final : public View {
public:
    using View::View;
};

// Scripts name app views the way dumps print them: without any namespace.
TEST_F(Driving, ClassNamesDropEveryNamespace) {
    auto pad = std::make_shared<PadView>(Rect{0, 300, 50, 50});
    window->addSubview(pad);
    EXPECT_EQ(InputDriver::className(*pad), "PadView");
    EXPECT_EQ(driver.findByClass("PadView"), pad);
    EXPECT_NE(driver.dump().find("  PadView (0, 300, 50, 50)"), std::string::npos) << driver.dump();
}

} // namespace
} // namespace pf::test
