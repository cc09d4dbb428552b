// Typing through the hidden field in the running hub: each editing action on the simulated
// keyboard and the records the simulator receives for it, Return and its double tap, the
// key buffer, and the echo label.
#include <gtest/gtest.h>

#include <functional>

#include "Classes/shell/HiddenFieldTyping.h"
#include "Classes/shell/ShellSettings.h"
#include "platform/ui/Keyboard.h"
#include "tests/shell/SurfacesFixture.h"

namespace trevlin::test {
namespace {

using Records = std::vector<pf::test::DesktopSim::Record>;

class TypingTest : public SurfacesTest {
protected:
    pf::Keyboard& keyboard() { return app->keyboard(); }
    std::string fieldText() { return hub().textField()->text(); }
};

const Records kBackspace = {{"KEY", "-1", "BACKSPACE", ""}};

Records backspaces(int n) {
    Records out;
    for (int i = 0; i < n; ++i) out.push_back(kBackspace[0]);
    return out;
}

TEST_F(TypingTest, EditingActionsBecomeExactRecords) {
    struct Case {
        const char* name;
        std::function<void(pf::Keyboard&)> before;  // set-up whose records are not checked
        std::function<void(pf::Keyboard&)> action;
        Records expected;
        std::string fieldAfter;
    };
    const std::vector<Case> cases = {
        {"type a character", nullptr, [](auto& k) { k.type("a"); }, {{"KEY", "97", "a", ""}}, " a"},
        {"type an accented character", nullptr, [](auto& k) { k.type("\xC3\xA9"); },
         {{"KEY", "-61", "\xC3\xA9", ""}}, " \xC3\xA9"},
        {"paste a word", nullptr, [](auto& k) { k.paste("hello"); }, {{"KEYSTRING", "hello"}}, " hello"},
        // A record's end and a field separator in the text would make the rest a record of its own.
        {"paste a word holding framing bytes", nullptr,
         [](auto& k) { k.paste("a\x04SENDSYSTEMACTION\x1eSHUTDOWN"); },
         {{"KEYSTRING", "aSENDSYSTEMACTIONSHUTDOWN"}}, " a\x04SENDSYSTEMACTION\x1eSHUTDOWN"},
        {"type a record's end", nullptr, [](auto& k) { k.type("\x04"); }, {{"KEY", "4", "", ""}}, " \x04"},
        {"complete a word", [](auto& k) { k.type("hel"); }, [](auto& k) { k.complete("hello"); },
         {{"KEYSTRING", "lo"}}, " hello"},
        {"a space on the empty field", nullptr, [](auto& k) { k.type(" "); }, {{"KEY", "32", " ", ""}}, " "},
        {"delete one", [](auto& k) { k.type("ab"); }, [](auto& k) { k.deleteBackward(); }, kBackspace, " a"},
        {"delete the last one restores the sentinel", [](auto& k) { k.type("a"); },
         [](auto& k) {
             k.deleteBackward();
             k.deleteBackward();
         },
         backspaces(2), " "},
        {"delete on the empty field", nullptr, [](auto& k) { k.deleteBackward(); }, kBackspace, " "},
        {"delete an emoji",
         [](auto& k) {
             k.type("a");
             k.type("\xF0\x9F\x98\x80");
         },
         [](auto& k) { k.deleteBackward(); }, kBackspace, " a"},
        // The phone's delete key takes a whole emoji sequence at once; the computer, which
        // shows it as one character too, loses it to one backspace.
        {"delete an emoji with a skin tone", [](auto& k) { k.paste("a\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"); },
         [](auto& k) {
             k.select(2, 4);
             k.deleteBackward();
         },
         kBackspace, " a"},
        {"delete a family of joined emoji",
         [](auto& k) {
             k.paste("a\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7");
         },
         [](auto& k) {
             k.select(2, 8);
             k.deleteBackward();
         },
         kBackspace, " a"},
        {"delete two flags and a keycap",
         [](auto& k) {
             k.paste("a\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA"
                     "1\xEF\xB8\x8F\xE2\x83\xA3");
         },
         [](auto& k) {
             k.select(2, 11);
             k.deleteBackward();
         },
         backspaces(3), " a"},
        {"delete a selection of 3", [](auto& k) { k.type("abcde"); },
         [](auto& k) {
             k.select(3, 3);
             k.deleteBackward();
         },
         backspaces(3), " ab"},
        {"replace a selection", [](auto& k) { k.type("abc"); },
         [](auto& k) {
             k.select(1, 3);
             k.type("x");
         },
         [] {
             auto r = backspaces(3);
             r.push_back({"KEY", "120", "x", ""});
             return r;
         }(),
         " x"},
    };
    launchConnected();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the resting field.
        hub().textField()->setText(HiddenFieldTyping::kSentinel);
        keyboard().type("z");
        keyboard().deleteBackward();
        if (c.before) c.before(keyboard());
        records();
        c.action(keyboard());
        EXPECT_EQ(records(), c.expected);
        EXPECT_EQ(fieldText(), c.fieldAfter);
        advance(2.5);  // the echo ends and the field rests again
        EXPECT_EQ(fieldText(), " ");
        records();
    }
}

TEST_F(TypingTest, DictationPlaceholderSendsNothingAndItsTextGoesAsAWord) {
    launchConnected();
    keyboard().dictate();
    EXPECT_EQ(records(), Records{});
    keyboard().select(1, 1);
    keyboard().paste("hi there");
    EXPECT_EQ(records(), (Records{{"KEYSTRING", "hi there"}}));
}

TEST_F(TypingTest, ReturnSendsEnterAfterADelayAndTwoMakeATab) {
    launchConnected();
    advance(1);  // "Connected" has floated away
    keyboard().pressReturn();
    EXPECT_EQ(records(), Records{}) << "not before 0.2 s";
    advance(0.25);
    EXPECT_EQ(records(), (Records{{"KEY", "-1", "ENTER", ""}}));
    EXPECT_EQ(hub().lblAnimatedText()->text(), "Enter");

    keyboard().pressReturn();
    advance(0.1);
    keyboard().pressReturn();
    advance(0.5);
    EXPECT_EQ(records(), (Records{{"KEY", "-1", "TAB", ""}}));
}

// Typing schedules the echo; the echo used to cancel every delayed call, the pending Return
// among them, which lost the ENTER and turned the next Return into a TAB.
TEST_F(TypingTest, ReturnRightAfterTypingStillSendsEnter) {
    launchConnected();
    keyboard().type("a");
    advance(0.1);
    keyboard().pressReturn();
    advance(0.15);  // the echo runs in between
    advance(0.1);
    EXPECT_EQ(records(), (Records{{"KEY", "97", "a", ""}, {"KEY", "-1", "ENTER", ""}}));
    advance(1);
    keyboard().pressReturn();
    advance(0.3);
    EXPECT_EQ(records(), (Records{{"KEY", "-1", "ENTER", ""}}));
}

TEST_F(TypingTest, ModifierAndKeyGoTogetherAndFloatTheKey) {
    launchConnected();
    advance(1);  // "Connected" has floated away
    ASSERT_TRUE(driver.press("CTRL"));
    keyboard().type("c");
    EXPECT_EQ(records(), (Records{{"KEY", "99", "c", "CTRL"}}));
    EXPECT_EQ(hub().lblAnimatedText()->text(), "c");
    EXPECT_EQ(fieldText(), " ") << "the field is reset after a modified key";
}

TEST_F(TypingTest, EchoShowsTheTypedTextThenFades) {
    launchConnected();
    keyboard().type("hi");
    advance(0.25);
    EXPECT_EQ(hub().lblTypedText()->text(), " hi");
    EXPECT_EQ(hub().lblTypedText()->alpha(), 1);
    advance(2.0);
    EXPECT_EQ(hub().lblTypedText()->alpha(), 0);
    EXPECT_EQ(fieldText(), " ");
}

TEST_F(TypingTest, KeyBufferGathersTheTextAndSendsItKeyByKey) {
    set(ShellSettings::kKeyBuffer, true);
    launchConnected();
    EXPECT_FALSE(hub().textField()->isHidden()) << "the field shows what gathers";
    EXPECT_EQ(hub().textField()->autocorrectionType(), pf::AutocorrectionType::Yes);
    keyboard().type("abc");
    EXPECT_EQ(records(), Records{});
    EXPECT_EQ(fieldText(), " abc");

    // Return only flushes the buffer: no ENTER, one key every 0.05 s.
    keyboard().pressReturn();
    advance(0.21);
    EXPECT_EQ(records(), (Records{{"KEY", "97", "a", ""}}));
    advance(0.05);
    EXPECT_EQ(records(), (Records{{"KEY", "98", "b", ""}}));
    advance(0.05);
    EXPECT_EQ(records(), (Records{{"KEY", "99", "c", ""}}));
    EXPECT_EQ(fieldText(), " ");

    // Return on the empty field sends ENTER.
    keyboard().pressReturn();
    advance(0.25);
    EXPECT_EQ(records(), (Records{{"KEY", "-1", "ENTER", ""}}));

    // Without Return the buffer goes out when the echo ends, 4 s after typing stops.
    keyboard().type("xy");
    advance(3.0);
    EXPECT_EQ(records(), Records{});
    advance(1.5);
    EXPECT_EQ(records(), (Records{{"KEY", "120", "x", ""}, {"KEY", "121", "y", ""}}));
}

// A key typed with a modifier goes at once and ends the buffer: what gathered before it goes
// first, without the modifier, instead of being cleared away with the field.
TEST_F(TypingTest, KeyBufferSendsItsTextBeforeAModifiedKey) {
    set(ShellSettings::kKeyBuffer, true);
    launchConnected();
    advance(1);
    keyboard().type("ab");
    ASSERT_TRUE(driver.press("CTRL"));
    keyboard().type("c");
    advance(0.5);
    EXPECT_EQ(records(), (Records{{"KEY", "97", "a", ""}, {"KEY", "98", "b", ""}, {"KEY", "99", "c", "CTRL"}}));
    EXPECT_EQ(fieldText(), " ");
    advance(5);
    EXPECT_EQ(records(), Records{}) << "nothing goes twice";
}

// Deleting in the key buffer: the computer has none of the buffered text, so clearing the
// field is one BACKSPACE (the sentinel's), and the text left, with or without the sentinel,
// goes out whole when typing ends.
TEST_F(TypingTest, KeyBufferDeletesOnlyWhatTheComputerHas) {
    struct Case {
        const char* name;
        std::string typed;
        std::function<void(pf::Keyboard&)> action;
        Records atOnce;
        Records whenTypingEnds;
    };
    const std::vector<Case> cases = {
        {"clear the field with its sentinel", "abc",
         [](auto& k) {
             k.select(0, 4);
             k.deleteBackward();
         },
         kBackspace, {}},
        {"delete the sentinel", "abc",
         [](auto& k) {
             k.select(1, 0);
             k.deleteBackward();
         },
         {}, {{"KEY", "97", "a", ""}, {"KEY", "98", "b", ""}, {"KEY", "99", "c", ""}}},
        {"delete the sentinel before a two-byte character", "\xC3\xA9" "bc",
         [](auto& k) {
             k.select(1, 0);
             k.deleteBackward();
         },
         {}, {{"KEY", "-61", "\xC3\xA9", ""}, {"KEY", "98", "b", ""}, {"KEY", "99", "c", ""}}},
    };
    set(ShellSettings::kKeyBuffer, true);
    launchConnected();
    advance(1);  // "Connected" has floated away
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        records();
        keyboard().type(c.typed);
        c.action(keyboard());
        EXPECT_EQ(records(), c.atOnce);
        advance(5);
        EXPECT_EQ(records(), c.whenTypingEnds);
        EXPECT_EQ(fieldText(), " ");
    }
}

// The buffer goes out key by key; what is sent meanwhile (a TAB, another buffer) waits
// behind it instead of slipping in between its keys.
TEST_F(TypingTest, KeysSentWhileTheBufferGoesOutFollowIt) {
    set(ShellSettings::kKeyBuffer, true);
    launchConnected();
    advance(1);  // "Connected" has floated away
    keyboard().type("abc");
    keyboard().pressReturn();
    advance(0.1);
    keyboard().pressReturn();
    advance(0.5);
    EXPECT_EQ(records(), (Records{{"KEY", "97", "a", ""},
                                  {"KEY", "98", "b", ""},
                                  {"KEY", "99", "c", ""},
                                  {"KEY", "-1", "TAB", ""}}));

    keyboard().type("abcd");
    keyboard().pressReturn();
    advance(0.21);  // "a" is out
    keyboard().type("xy");
    keyboard().pressReturn();
    keyboard().pressReturn();
    advance(1);
    EXPECT_EQ(records(), (Records{{"KEY", "97", "a", ""},
                                  {"KEY", "98", "b", ""},
                                  {"KEY", "99", "c", ""},
                                  {"KEY", "100", "d", ""},
                                  {"KEY", "120", "x", ""},
                                  {"KEY", "121", "y", ""},
                                  {"KEY", "-1", "TAB", ""}}));
}

// CTRL tapped while the buffer goes out is meant for the next key typed, not for the
// buffer's next character.
TEST_F(TypingTest, ModifierTappedWhileTheBufferGoesOutWaitsForTheNextKey) {
    set(ShellSettings::kKeyBuffer, true);
    launchConnected();
    advance(1);  // "Connected" has floated away
    keyboard().type("abcd");
    keyboard().pressReturn();
    advance(0.21);  // "a" is out
    ASSERT_TRUE(driver.press("CTRL"));
    advance(0.5);
    EXPECT_EQ(records(), (Records{{"KEY", "97", "a", ""},
                                  {"KEY", "98", "b", ""},
                                  {"KEY", "99", "c", ""},
                                  {"KEY", "100", "d", ""}}));
    keyboard().type("x");
    EXPECT_EQ(records(), (Records{{"KEY", "120", "x", "CTRL"}}));
}

// The setting changes when the settings close, maybe while typed text is still echoed: that
// text reaches the computer once, whichever way the switch went.
TEST_F(TypingTest, SwitchingTheKeyBufferWhileTypingSendsTheTextOnce) {
    struct Case {
        const char* name;
        bool bufferedFirst;
        Records whileTyping;
        Records afterTheSwitch;
    };
    const Records abc = {{"KEY", "97", "a", ""}, {"KEY", "98", "b", ""}, {"KEY", "99", "c", ""}};
    const std::vector<Case> cases = {
        {"turned on while the sent text is echoed", false, abc, {}},
        {"turned off while the text is held back", true, {}, abc},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set(ShellSettings::kKeyBuffer, c.bufferedFirst);
        launchConnected();
        advance(1);  // "Connected" has floated away
        records();
        keyboard().type("abc");
        EXPECT_EQ(records(), c.whileTyping);
        advance(1);
        set(ShellSettings::kKeyBuffer, !c.bufferedFirst);
        hub().applyPrefsToView();
        advance(5);
        EXPECT_EQ(records(), c.afterTheSwitch);
        EXPECT_EQ(fieldText(), " ");
        tearDownHub();
    }
}

TEST_F(TypingTest, KeyBufferOffHidesTheField) {
    launchConnected();
    EXPECT_TRUE(hub().textField()->isHidden());
    EXPECT_EQ(hub().textField()->autocorrectionType(), pf::AutocorrectionType::No);
    keyboard().type("abc");
    EXPECT_EQ(records(), (Records{{"KEY", "97", "a", ""}, {"KEY", "98", "b", ""}, {"KEY", "99", "c", ""}}));
}

} // namespace
} // namespace trevlin::test
