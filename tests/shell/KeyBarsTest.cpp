// The number pad and the function keys in the running hub: every key and the record the
// simulator receives, the navigation face under shift, the OS shortcut modifier, Enter and
// Tab, hot-key names from the server and arrow auto-repeat.
#include <gtest/gtest.h>

#include "Classes/modules/FunctionKeysViewController.h"
#include "Classes/shell/NumberPadViewController.h"
#include "tests/shell/SurfacesFixture.h"

namespace trevlin::test {
namespace {

using Records = std::vector<pf::test::DesktopSim::Record>;

// Drives the hub's number pad and function keys by button label and compares what the simulator
// receives with the expected records. Each test launches a connected hub, opens one surface, then
// alternates a press with a check of records(), which is expected to hold just what arrived since
// the previous check. That makes the order matter: a check left out would let its key show up in
// the next comparison. Modifiers latched on the toolbar and the manual clock carry over between
// steps of a test in the same way.
class KeyBarsTest : public SurfacesTest {
protected:
    // The assertion ends only this helper, not the calling test, so after a missing label the test
    // runs on and its later checks may fail too.
    void press(const std::string& label) { ASSERT_TRUE(driver.press(label)) << label; }
    Records key(const std::string& name, const std::string& modifiers = "") {
        // A one-character name travels with its character code, any longer name with -1: "c" gives
        // KEY, 99, c, while "F1" gives KEY, -1, F1. The modifier field is present even when empty.
        return {{"KEY", name.size() == 1 ? std::to_string(int(name[0])) : "-1", name, modifiers}};
    }
};

TEST_F(KeyBarsTest, NumberPadNumericFaceSendsEachKey) {
    launchConnected();
    press("Number Pad");
    for (const char* name : {"BACKSPACE", "NUM_DIVIDE", "NUM_MULTIPLY", "NUM_SUBTRACT", "NUM7", "NUM8", "NUM9",
                             "NUM_ADD", "NUM4", "NUM5", "NUM6", "NUM_EQUAL", "NUM1", "NUM2", "NUM3", "NUM0",
                             "NUM_DECIMAL"}) {
        press(name);
        EXPECT_EQ(records(), key(name)) << name;
    }
    // The keys take the toolbar's modifiers once.
    press("CTRL");
    press("NUM1");
    EXPECT_EQ(records(), key("NUM1", "CTRL"));
    press("NUM2");
    EXPECT_EQ(records(), key("NUM2"));
}

TEST_F(KeyBarsTest, NumberPadNavigationFaceUnderShift) {
    launchConnected();
    press("Number Pad");
    press("SHIFT");
    // A borrowed pointer: the hub keeps the controller, so it is used here only while the pad
    // stays presented. The cast gives null if another kind of controller is up.
    auto* pad = dynamic_cast<NumberPadViewController*>(hub().presentedViewController().get());
    ASSERT_NE(pad, nullptr);
    EXPECT_TRUE(pad->modifiedState());
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"BACKSPACE", "BACKSPACE"}, {"NUM_DIVIDE", "NUM_DIVIDE"}, {"NUM_MULTIPLY", "NUM_MULTIPLY"},
        {"NUM_SUBTRACT", "NUM_SUBTRACT"}, {"HOME", "HOME"}, {"UP", "UP"}, {"PGUP", "PGUP"}, {"NUM_ADD", "NUM_ADD"},
        {"LEFT", "LEFT"}, {"RIGHT", "RIGHT"}, {"NUM_EQUAL", "NUM_EQUAL"}, {"END", "END"}, {"DOWN", "DOWN"},
        {"PGDN", "PGDN"}, {"INSERT", "INSERT"}, {"DELETE", "DELETE"},
    };
    for (const auto& [label, name] : cases) {
        press(label);
        EXPECT_EQ(records(), key(name)) << label << ": shift chooses the face and is not sent";
    }
    press("Blank");
    EXPECT_EQ(records(), Records{}) << "the navigation face's middle key does nothing";
    // Shift stays; CTRL goes with one key.
    press("ALT");
    press("LEFT");
    EXPECT_EQ(records(), key("LEFT", "ALT"));
    EXPECT_TRUE(pad->modifiedState());
    // A second press unlatches SHIFT and brings the numeric face back, which is why NUM4 can be
    // found by its label again.
    press("SHIFT");
    EXPECT_FALSE(pad->modifiedState());
    press("NUM4");
    EXPECT_EQ(records(), key("NUM4"));
}

TEST_F(KeyBarsTest, NumberPadShortcutsCarryTheComputersModifier) {
    for (const char* os : {"MAC", "WIN"}) {
        SCOPED_TRACE(os);
        // Set before the launch, so that the hub connects to a simulator already reporting this
        // system.
        simOptions.os = os;
        launchConnected();
        press("Number Pad");
        const std::string modifier = std::string(os) == "MAC" ? "ALT" : "CTRL";
        const std::vector<std::pair<std::string, std::string>> cases = {
            {"Cut", "x"}, {"Copy", "c"}, {"Paste", "v"}, {"Open", "o"}, {"Close", "w"}, {"Save", "s"}, {"New", "n"}};
        for (const auto& [label, letter] : cases) {
            press(label);
            // On the MAC pass Copy is expected as KEY, 99, c, ALT; on the WIN pass the last field
            // is CTRL.
            EXPECT_EQ(records(), key(letter, modifier)) << label;
        }
        press("Backspace");
        EXPECT_EQ(records(), key("BACKSPACE"));
        // Ends this pass's hub so that the next system starts with a launch of its own.
        tearDownHub();
    }
}

TEST_F(KeyBarsTest, NumberPadEnterOnceOrTwiceForTab) {
    launchConnected();
    press("Number Pad");
    press("Enter");
    // Nothing goes out yet, because a second tap would turn the Enter into a Tab; the key is sent
    // only once the wait has run out, within 0.25 s.
    EXPECT_EQ(records(), Records{});
    advance(0.25);
    EXPECT_EQ(records(), key("NUM_ENTER"));
    press("Enter");
    press("Enter");
    // Runs well past the wait, to show that the pair yields a single TAB and no late NUM_ENTER.
    advance(0.5);
    EXPECT_EQ(records(), key("TAB"));

    // The pad put away while Enter waits for a second tap: the Enter still goes.
    press("Enter");
    press("Keyboard");
    advance(0.5);
    EXPECT_EQ(records(), key("NUM_ENTER"));
}

TEST_F(KeyBarsTest, FunctionKeysSendTheirKeysWithStatusTexts) {
    launchConnected();
    press("Function Keys");
    for (const char* name : {"ESCAPE", "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12",
                             "DELETE", "HOME", "END", "PGUP", "PGDN"}) {
        press(name);
        EXPECT_EQ(records(), key(name)) << name;
        // The status shows the name with only its first letter kept upper case, while the record
        // carries it unchanged.
        EXPECT_EQ(hub().statusMessage(), FunctionKeysViewController::capitalized(name));
    }
    EXPECT_EQ(FunctionKeysViewController::capitalized("PGUP"), "Pgup");
    EXPECT_EQ(FunctionKeysViewController::capitalized("F5"), "F5");
}

TEST_F(KeyBarsTest, HotKeysTakeTheServersNamesAndSendHotkeyRecords) {
    launchConnected();
    press("Function Keys");
    sim().send({"HOTKEYS", "Copy", "Paste", "Undo", "Redo"});
    // The names arrive over the connection, so the loop has to run until the new title is on
    // screen before the key is pressed.
    ASSERT_TRUE(pumpUntil([&] { return driver.findByText("Undo") != nullptr; }));
    // The button is still found as HK3 and sends that identifier; the server's third name, Undo,
    // serves only as title and status text.
    press("HK3");
    EXPECT_EQ(records(), (Records{{"HOTKEY", "HK3"}}));
    EXPECT_EQ(hub().statusMessage(), "Undo");

    // Three names leave the titles as they were.
    sim().send({"HOTKEYS", "A", "B", "C"});
    records();
    EXPECT_TRUE(driver.findByText("Undo"));
}

TEST_F(KeyBarsTest, ArrowsSendOnceOnATapAndRepeatWhileHeld) {
    launchConnected();
    press("Function Keys");
    press("UP");
    EXPECT_EQ(records(), key("UP"));

    // Held 0.5 s: at 0.3 s and 0.42 s, nothing on release.
    driver.longPress(*driver.centerOfLabel("LEFT"), 0.5);
    // Repeats come 0.12 s apart, so the next would fall at 0.54 s, after the release at 0.5 s: two
    // records in all.
    EXPECT_EQ(records(), (Records{key("LEFT")[0], key("LEFT")[0]}));
    // A further second would expose a repeat timer still running after the finger has lifted.
    advance(1);
    EXPECT_EQ(records(), Records{});
}

} // namespace
} // namespace trevlin::test
