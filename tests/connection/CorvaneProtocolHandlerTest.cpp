/*
 * Checks, operation by operation, which record a protocol handler hands to its sender, by which of
 * the two sending paths, and which status text it floats through its delegate. Most tests are
 * tables of cases run through one shared loop, which builds a handler with a recording sender and
 * a logging delegate, performs the operation and compares both outcomes exactly. Tests that need
 * one handler to live through several steps, such as a settings change between clicks or a sender
 * that goes away, build it themselves. Expected records are written with | between fields and
 * converted to wire form before comparison.
 */
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Classes/connection/CorvaneProtocolHandler.h"
#include "platform/values/Geometry.h"
#include "platform/storage/UserDefaults.h"
#include "tests/connection/HandlerDelegateFakes.h"
#include "tests/support/RecordNotation.h"
#include "tests/support/TempHome.h"

namespace trevlin {
namespace {

using Handler = CorvaneProtocolHandler;

// Tells which of the sender's two entry points a record came through: sendData gives Ordinary,
// sendRealtimeData gives Realtime.
enum class Path { Ordinary, Realtime };

struct Sent {
    Path path;
    std::string record;
    // Compares path and record together, so the right bytes sent through the wrong entry point
    // still fail a test. EXPECT_EQ on vectors of Sent relies on this operator.
    bool operator==(const Sent&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// Sent. Without it a failed comparison would dump the raw bytes of the struct instead of the path
// and a legible record.
std::ostream& operator<<(std::ostream& out, const Sent& sent) {
    return out << (sent.path == Path::Realtime ? "realtime " : "ordinary ") << '"'
               << pf::test::notation::readable(sent.record) << '"';
}

// Records are written in the tests' record notation (tests/support/RecordNotation.h).
using pf::test::notation::wire;
// Builds the expectation for a record sent through sendData. The text passes through wire()
// because handlers emit the control byte 0x1e between fields, not the | written in the tables.
Sent ordinary(std::string_view fields) { return {Path::Ordinary, wire(fields)}; }
Sent realtime(std::string_view fields) { return {Path::Realtime, wire(fields)}; }

// Stores each record with its path in one list, so a test can check the order of records even when
// they use different entry points.
class RecordingSender final : public RecordSender {
public:
    void sendData(const std::string& record) override { sent.push_back({Path::Ordinary, record}); }
    void sendRealtimeData(const std::string& record) override { sent.push_back({Path::Realtime, record}); }
    std::vector<Sent> sent;
};

// One operation, what must reach the sender and what must be floated over the trackpad.
struct Case {
    // Label printed when an expectation fails; without it, a failure inside the shared loop would
    // not tell which row of the table it came from.
    const char* call;
    // Receives a handler already wired to its sender and delegate. It may make several calls, for
    // example to set up state before the operation under test.
    std::function<void(Handler&)> run;
    // The complete list in sending order: an extra record fails the case as much as a missing one,
    // and an empty list asserts that nothing is sent.
    std::vector<Sent> records;
    // An empty list means no status text at all, while {""} means one call with the empty text.
    // The handler treats the two differently, so they are not interchangeable.
    std::vector<std::string> status;
};

// Each case runs on a fresh handler, in a home of its own (clicks read the settings).
class CorvaneProtocolHandlerTest : public testing::Test {
protected:
    // Runs each case with its own sender, log, delegate and handler, so no handler state such as a
    // reported volume or custom key list leaks into the next row. EXPECT rather than ASSERT lets
    // the remaining rows run after a failure.
    void expectCases(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            // The handler does not keep its sender or delegate alive, so these local shared
            // pointers must last until the operation has run. Passing temporaries to the setters
            // would leave the handler with nobody to talk to.
            auto sender = std::make_shared<RecordingSender>();
            test::CallLog log;
            auto delegate = std::make_shared<test::FakeMainDelegate>(log);
            Handler handler;
            handler.setRecordSender(sender);
            handler.setDelegate(delegate);
            c.run(handler);
            EXPECT_EQ(sender->sent, c.records) << c.call;
            // The fake logs a floated text as "status|" plus the text, so "Mute" is expected as
            // "status|Mute". Comparing the whole log also catches delegate calls of another kind.
            std::vector<std::string> floated;
            for (const auto& text : c.status) floated.push_back("status|" + text);
            EXPECT_EQ(log.calls, floated) << c.call;
        }
    }

    // GoogleTest builds a new fixture for each TEST_F, so this lasts for one test and not for one
    // table row. Settings stored by a test stay visible to its later rows and to later expectCases
    // calls.
    pf::test::TempHome home_;
};

TEST_F(CorvaneProtocolHandlerTest, PointerRecordsGoRealtimeWithTwoDecimals) {
    expectCases({
        {"move", [](Handler& h) { h.sendMouseMoveX(1.0f, -2.5f, false); }, {realtime("MOVE|1.00|-2.50|0|")}, {}},
        {"move in air with modifiers", [](Handler& h) { h.sendMouseMoveX(12.345f, 0.004f, true, "CTRL+SHIFT"); },
         {realtime("MOVE|12.35|0.00|1|CTRL+SHIFT")}, {}},
        {"move rounds like printf", [](Handler& h) { h.sendMouseMoveX(-0.004f, 999.995f, false, "ALT"); },
         {realtime("MOVE|-0.00|999.99|0|ALT")}, {}},
        {"scroll", [](Handler& h) { h.sendMouseScrollX(-3, 12, "OPT"); }, {realtime("SCROLL|-3|12|OPT")}, {}},
        {"scroll without modifier", [](Handler& h) { h.sendMouseScrollX(0, -1, ""); }, {realtime("SCROLL|0|-1|")}, {}},
        {"zoom in", [](Handler& h) { h.sendMouseZoom(5); }, {realtime("ZOOM|5")}, {}},
        {"zoom out", [](Handler& h) { h.sendMouseZoom(-120); }, {realtime("ZOOM|-120")}, {}},
    });
}

// The first argument picks D (down) or U (up), the second L (left) or R (right). The modifier
// field is present even when empty, which leaves a separator at the end of the record. These rows
// rely on LeftHandOn being unset.
TEST_F(CorvaneProtocolHandlerTest, ClicksGoRealtime) {
    expectCases({
        {"left down", [](Handler& h) { h.sendMouseClickDown(true, true, ""); }, {realtime("CLICK|L|D|")}, {}},
        {"left up", [](Handler& h) { h.sendMouseClickDown(false, true, "CTRL"); }, {realtime("CLICK|L|U|CTRL")}, {}},
        {"right down", [](Handler& h) { h.sendMouseClickDown(true, false, "CTRL+OPT+ALT+SHIFT"); },
         {realtime("CLICK|R|D|CTRL+OPT+ALT+SHIFT")}, {}},
        {"right up", [](Handler& h) { h.sendMouseClickDown(false, false, ""); }, {realtime("CLICK|R|U|")}, {}},
    });
}

// The setting exchanges only the button letter; the down or up letter and the modifiers stay as
// given. Both the string and the boolean form of the setting must work.
TEST_F(CorvaneProtocolHandlerTest, LeftHandOnSwapsTheButtonsWhenSetToYes) {
    // A stored value with the letters expected for a left and for a right click while it is in
    // force.
    struct Setting {
        pf::Value stored;
        const char* left;
        const char* right;
    };
    const Setting settings[] = {
        {pf::Value(), "L", "R"},       // absent
        {pf::Value("YES"), "R", "L"},  // as the settings screen stores it
        {pf::Value(true), "R", "L"},
        {pf::Value("NO"), "L", "R"},
        {pf::Value(false), "L", "R"},
    };
    for (const Setting& s : settings) {
        // Each round overwrites the value of the round before in the same home, so the order of
        // the rows does not matter. It must be stored before expectCases, because the handlers
        // there read it when they click.
        pf::UserDefaults::standardUserDefaults().setObject(s.stored, "LeftHandOn");
        expectCases({
            {"left click", [](Handler& h) { h.sendMouseClickDown(true, true, "SHIFT"); },
             {realtime(std::string("CLICK|") + s.left + "|D|SHIFT")}, {}},
            {"right click", [](Handler& h) { h.sendMouseClickDown(false, false, ""); },
             {realtime(std::string("CLICK|") + s.right + "|U|")}, {}},
        });
    }
}

// Uses one handler for all three clicks: a value cached at construction or at the first click
// would give the same letter each time. Expected are L, then R once YES is stored, then L again
// after the key is removed.
TEST_F(CorvaneProtocolHandlerTest, LeftHandOnIsReadAtEveryClick) {
    auto sender = std::make_shared<RecordingSender>();
    Handler handler;
    handler.setRecordSender(sender);
    auto defaults = pf::UserDefaults::standardUserDefaults();

    // The setting is still absent here, so this click gives the unswapped letter that the next two
    // are measured against.
    handler.sendMouseClickDown(true, true, "");
    defaults.setObject("YES", "LeftHandOn");
    handler.sendMouseClickDown(true, true, "");
    defaults.removeObjectForKey("LeftHandOn");
    handler.sendMouseClickDown(true, true, "");

    EXPECT_EQ(sender->sent, (std::vector<Sent>{realtime("CLICK|L|D|"), realtime("CLICK|R|D|"), realtime("CLICK|L|D|")}));
}

// A plain scroll tap is the hot key B1 without a direction. The status text is floated for the
// full tap and for the release but not for the press, so a press and release pair floats it once.
TEST_F(CorvaneProtocolHandlerTest, GesturesAndScrollTap) {
    expectCases({
        {"gesture", [](Handler& h) { h.sendGesture("SWIPE3LEFT"); }, {ordinary("GESTURE|SWIPE3LEFT")}, {}},
        {"scroll tap", [](Handler& h) { h.sendScrollTap(); }, {ordinary("HOTKEY|B1")}, {""}},
        {"scroll tap down", [](Handler& h) { h.sendScrollTapDown(true); }, {ordinary("HOTKEY|B1|D")}, {}},
        {"scroll tap up", [](Handler& h) { h.sendScrollTapDown(false); }, {ordinary("HOTKEY|B1|U")}, {""}},
    });
}

// Pen samples go by the realtime path and workspace settings by the ordinary one. The button mask
// is written in decimal, so 0x81 appears as 129, and the workspace flag as 1 or 0. The fractions
// chosen are exact in binary, so rounding plays no part here.
TEST_F(CorvaneProtocolHandlerTest, TabletRecordsUseSixDecimals) {
    expectCases({
        {"pen sample", [](Handler& h) { h.sendTabletX(0.25f, 1.5f, -0.125f, 3.0f, 0.75f, 0x81, 2); },
         {realtime("TABLET|0.250000|1.500000|-0.125000|3.000000|0.750000|129|2")}, {}},
        {"pen sample without buttons", [](Handler& h) { h.sendTabletX(100.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0, 0); },
         {realtime("TABLET|100.000000|0.000000|0.000000|0.000000|1.000000|0|0")}, {}},
        {"workspace", [](Handler& h) { h.sendTabletWorkspaceScale(1.5f, 0.5f, 2.0f, -10.25f, 4.0f, true); },
         {ordinary("TABLETWORKSPACE|1.500000|0.500000|2.000000|-10.250000|4.000000|1")}, {}},
        {"workspace off", [](Handler& h) { h.sendTabletWorkspaceScale(1.0f, 1.0f, 1.0f, 0.0f, 0.0f, false); },
         {ordinary("TABLETWORKSPACE|1.000000|1.000000|1.000000|0.000000|0.000000|0")}, {}},
    });
}

// The second field is a key code only when the key is a single UTF-16 unit; otherwise it is -1, as
// for TAB, the empty key or an emoji. The code is the first UTF-8 byte read as signed: é starts
// with 0xC3, which is 195, and 195 - 256 = -61. The same unit count makes sendWord drop "é" but
// send an emoji. A down flag adds a fifth field, 1 or 0.
TEST_F(CorvaneProtocolHandlerTest, KeyRecordsCarryKeyCodesAndModifiers) {
    expectCases({
        {"letter", [](Handler& h) { h.sendKeyChar("A"); }, {ordinary("KEY|65|A|")}, {}},
        {"lower case with modifiers", [](Handler& h) { h.sendKeyChar("a", "CTRL+ALT"); }, {ordinary("KEY|97|a|CTRL+ALT")}, {}},
        {"e acute: first UTF-8 byte, signed", [](Handler& h) { h.sendKeyChar("\u00e9", "SHIFT"); },
         {ordinary("KEY|-61|\u00e9|SHIFT")}, {}},
        {"euro sign", [](Handler& h) { h.sendKeyChar("\u20ac"); }, {ordinary("KEY|-30|\u20ac|")}, {}},
        {"emoji is two UTF-16 units", [](Handler& h) { h.sendKeyChar("\U0001F600"); }, {ordinary("KEY|-1|\U0001F600|")}, {}},
        {"named key", [](Handler& h) { h.sendKeyChar("VOLUP"); }, {ordinary("KEY|-1|VOLUP|")}, {}},
        {"empty key", [](Handler& h) { h.sendKeyChar(""); }, {ordinary("KEY|-1||")}, {}},
        {"key down", [](Handler& h) { h.sendKeyChar("x", "OPT", true); }, {ordinary("KEY|120|x|OPT|1")}, {}},
        {"key up", [](Handler& h) { h.sendKeyChar("TAB", "", false); }, {ordinary("KEY|-1|TAB||0")}, {}},
        {"key with name", [](Handler& h) { h.sendKey("TAB", "Tab"); }, {ordinary("KEY|-1|TAB|")}, {"Tab"}},
        {"key with empty name", [](Handler& h) { h.sendKey("RETURN", ""); }, {ordinary("KEY|-1|RETURN|")}, {""}},
        {"key without name", [](Handler& h) { h.sendKey("ESCAPE", std::nullopt); }, {ordinary("KEY|-1|ESCAPE|")}, {}},
        {"key with modifiers and name", [](Handler& h) { h.sendKey("ESCAPE", "CTRL", "WIN"); },
         {ordinary("KEY|-1|ESCAPE|CTRL")}, {"WIN"}},
        {"word", [](Handler& h) { h.sendWord("hi"); }, {ordinary("KEYSTRING|hi")}, {}},
        {"one-character word sends nothing", [](Handler& h) { h.sendWord("h"); }, {}, {}},
        {"one accented character sends nothing", [](Handler& h) { h.sendWord("\u00e9"); }, {}, {}},
        {"emoji word is two characters", [](Handler& h) { h.sendWord("\U0001F600"); }, {ordinary("KEYSTRING|\U0001F600")}, {}},
        {"hot key", [](Handler& h) { h.sendHotKey("F5", "F5"); }, {ordinary("HOTKEY|F5")}, {"F5"}},
        {"hot key with empty name", [](Handler& h) { h.sendHotKey("F6", ""); }, {ordinary("HOTKEY|F6")}, {""}},
        {"hot key down", [](Handler& h) { h.sendHotKey("F7", "F7", true); }, {ordinary("HOTKEY|F7|D")}, {}},
        {"hot key up", [](Handler& h) { h.sendHotKey("F7", "F7", false); }, {ordinary("HOTKEY|F7|U")}, {"F7"}},
        {"program key", [](Handler& h) { h.sendProgramKey("SHOWDESKTOP", "Desktop"); },
         {ordinary("PROGRAMKEY|SHOWDESKTOP")}, {"Desktop"}},
        {"program key with parameter", [](Handler& h) { h.sendProgramKey("OPENAPP", "Mail", "Mail"); },
         {ordinary("PROGRAMKEY|OPENAPP|Mail")}, {"Mail"}},
        {"link", [](Handler& h) { h.openLink("https://example.org/a?b=c"); },
         {ordinary("OPENLINK|https://example.org/a?b=c")}, {}},
    });
}

// Once a volume has been reported, volume up and down still send their keys but float no text. A
// reported 0.0 counts as a volume; only kNoAudioVolume withdraws the report and brings the text
// back. Mute floats its text either way. Interrupt and resume have no key of their own: they are
// VOLMUTE told apart by the modifiers ALT and ALT+CTRL.
TEST_F(CorvaneProtocolHandlerTest, MediaRecords) {
    expectCases({
        {"volume up", [](Handler& h) { h.sendVolUp(); }, {ordinary("KEY|-1|VOLUP|")}, {"Vol Up"}},
        {"volume down", [](Handler& h) { h.sendVolDown(); }, {ordinary("KEY|-1|VOLDOWN|")}, {"Vol Down"}},
        {"volume up with a volume service",
         [](Handler& h) { h.setAudioVolume(0.0f); h.sendVolUp(); }, {ordinary("KEY|-1|VOLUP|")}, {}},
        {"volume down with a volume service",
         [](Handler& h) { h.setAudioVolume(0.5f); h.sendVolDown(); }, {ordinary("KEY|-1|VOLDOWN|")}, {}},
        {"volume report withdrawn",
         [](Handler& h) { h.setAudioVolume(0.5f); h.setAudioVolume(Handler::kNoAudioVolume); h.sendVolUp(); },
         {ordinary("KEY|-1|VOLUP|")}, {"Vol Up"}},
        {"mute", [](Handler& h) { h.sendVolMute(); }, {ordinary("KEY|-1|VOLMUTE|")}, {"Mute"}},
        {"mute with a volume service", [](Handler& h) { h.setAudioVolume(0.5f); h.sendVolMute(); },
         {ordinary("KEY|-1|VOLMUTE|")}, {"Mute"}},
        {"interrupt", [](Handler& h) { h.sendMediaInterrupt(); }, {ordinary("KEY|-1|VOLMUTE|ALT")}, {"Interrupt"}},
        {"resume", [](Handler& h) { h.sendMediaResume(); }, {ordinary("KEY|-1|VOLMUTE|ALT+CTRL")}, {"Resume"}},
        {"eject", [](Handler& h) { h.sendMediaEject(); }, {ordinary("KEY|-1|EJECT|")}, {"Eject"}},
        {"forward", [](Handler& h) { h.sendMediaTrackForward(); }, {ordinary("PROGRAMKEY|TRACKFORWARD")}, {"Forward"}},
        {"rewind", [](Handler& h) { h.sendMediaTrackRewind(); }, {ordinary("PROGRAMKEY|TRACKREWIND")}, {"Rewind"}},
        {"next", [](Handler& h) { h.sendMediaTrackNext(); }, {ordinary("PROGRAMKEY|TRACKNEXT")}, {"Next"}},
        {"previous", [](Handler& h) { h.sendMediaTrackPrev(); }, {ordinary("PROGRAMKEY|TRACKPREV")}, {"Prev"}},
        {"play", [](Handler& h) { h.sendMediaPlayPause(); }, {ordinary("PROGRAMKEY|PLAYPAUSE")}, {"Play"}},
        {"plus", [](Handler& h) { h.sendMediaPlus(); }, {ordinary("PROGRAMKEY|MEDIAPLUS")}, {"+"}},
        {"minus", [](Handler& h) { h.sendMediaMinus(); }, {ordinary("PROGRAMKEY|MEDIAMINUS")}, {"-"}},
        {"menu", [](Handler& h) { h.sendMediaMenu(); }, {ordinary("PROGRAMKEY|MEDIAMENU")}, {"Menu"}},
        {"output devices", [](Handler& h) { h.sendGetOutputDevices(); }, {ordinary("GETOUTPUTDEVICES")}, {}},
        {"select output device", [](Handler& h) { h.selectOutputDeviceByName("Speakers", "Built-in", "output"); },
         {ordinary("SETOUTPUTDEVICE|Speakers|Built-in|output")}, {}},
    });
}

// Custom keys are numbered from 1: with three names, key 1 floats "Shuffle", key 3 floats "Like",
// and 0, -1 and 4 neither send nor float. The number goes into the command word itself, as in
// MEDIACUSTOMKEY3, and not into a separate field.
TEST_F(CorvaneProtocolHandlerTest, CustomMediaKeysNeedAMatchingName) {
    // Captured by reference in the rows below, which is sound because expectCases runs them before
    // this local goes out of scope.
    const auto withKeys = [](Handler& h) { h.setMediaCustomKeys(std::vector<std::string>{"Shuffle", "Repeat", "Like"}); };
    expectCases({
        {"first", [&](Handler& h) { withKeys(h); h.sendMediaCustom(1); }, {ordinary("PROGRAMKEY|MEDIACUSTOMKEY1")}, {"Shuffle"}},
        {"last", [&](Handler& h) { withKeys(h); h.sendMediaCustom(3); }, {ordinary("PROGRAMKEY|MEDIACUSTOMKEY3")}, {"Like"}},
        {"zero", [&](Handler& h) { withKeys(h); h.sendMediaCustom(0); }, {}, {}},
        {"negative", [&](Handler& h) { withKeys(h); h.sendMediaCustom(-1); }, {}, {}},
        {"past the list", [&](Handler& h) { withKeys(h); h.sendMediaCustom(4); }, {}, {}},
        {"no list yet", [](Handler& h) { h.sendMediaCustom(1); }, {}, {}},
        {"empty list", [](Handler& h) { h.setMediaCustomKeys(std::vector<std::string>{}); h.sendMediaCustom(1); }, {}, {}},
    });
}

// The command word and the floated label are independent texts, so both are spelled out in each
// row. Zoom out and zoom in, for instance, are sent as BROWSERMINUS and BROWSERPLUS but floated as
// "-" and "+".
TEST_F(CorvaneProtocolHandlerTest, BrowserRecords) {
    expectCases({
        {"back", [](Handler& h) { h.sendBrowserBack(); }, {ordinary("PROGRAMKEY|BROWSERBACK")}, {"Back"}},
        {"next", [](Handler& h) { h.sendBrowserNext(); }, {ordinary("PROGRAMKEY|BROWSERNEXT")}, {"Next"}},
        {"location", [](Handler& h) { h.sendBrowserLocation(); }, {ordinary("PROGRAMKEY|BROWSERLOCATION")}, {"Location"}},
        {"search", [](Handler& h) { h.sendBrowserSearch(); }, {ordinary("PROGRAMKEY|BROWSERSEARCH")}, {"Search"}},
        {"home", [](Handler& h) { h.sendBrowserHome(); }, {ordinary("PROGRAMKEY|BROWSERHOME")}, {"Home"}},
        {"reload", [](Handler& h) { h.sendBrowserReload(); }, {ordinary("PROGRAMKEY|BROWSERRELOAD")}, {"Reload"}},
        {"stop", [](Handler& h) { h.sendBrowserStop(); }, {ordinary("PROGRAMKEY|BROWSERSTOP")}, {"Stop"}},
        {"zoom out", [](Handler& h) { h.sendBrowserZoomOut(); }, {ordinary("PROGRAMKEY|BROWSERMINUS")}, {"-"}},
        {"zoom in", [](Handler& h) { h.sendBrowserZoomIn(); }, {ordinary("PROGRAMKEY|BROWSERPLUS")}, {"+"}},
        {"bookmarks", [](Handler& h) { h.sendBrowserBookmarks(); }, {ordinary("PROGRAMKEY|BROWSERBOOKMARKS")}, {"Bookmarks"}},
        {"new tab", [](Handler& h) { h.sendBrowserNewTab(); }, {ordinary("PROGRAMKEY|BROWSERNEWTAB")}, {"New Tab"}},
        {"new window", [](Handler& h) { h.sendBrowserNewWindow(); }, {ordinary("PROGRAMKEY|BROWSERNEWWINDOW")}, {"New Window"}},
    });
}

// PROGRAMKEY records here float one empty text, while the SETOPTION rows float nothing. One slide
// and a range share the word PRESENTATIONGETSLIDE and differ by the number of fields. Pointer
// coordinates drop their fraction, so 10.9 gives 10 and -3.7 gives -3, and -0.5 becomes a plain 0.
// A value beyond the int range is held at its limit, so 1e12 gives 2147483647.
TEST_F(CorvaneProtocolHandlerTest, PresentationRecordsFloatTheEmptyText) {
    expectCases({
        {"next", [](Handler& h) { h.sendPresentationNext(); }, {ordinary("PROGRAMKEY|PRESENTATIONNEXT")}, {""}},
        {"back", [](Handler& h) { h.sendPresentationBack(); }, {ordinary("PROGRAMKEY|PRESENTATIONBACK")}, {""}},
        {"start", [](Handler& h) { h.sendPresentationStart(); }, {ordinary("PROGRAMKEY|PRESENTATIONSTART")}, {""}},
        {"stop", [](Handler& h) { h.sendPresentationStop(); }, {ordinary("PROGRAMKEY|PRESENTATIONSTOP")}, {""}},
        {"slide list", [](Handler& h) { h.sendPresentationGetSlideList(); },
         {ordinary("PROGRAMKEY|PRESENTATIONGETSLIDELIST")}, {""}},
        {"hide pointer", [](Handler& h) { h.sendPresentationHidePointer(); },
         {ordinary("PROGRAMKEY|PRESENTATIONHIDEPOINTER")}, {""}},
        {"go to slide", [](Handler& h) { h.sendPresentationGotoSlide(12); },
         {ordinary("PROGRAMKEY|PRESENTATIONGOTOSLIDE|12")}, {""}},
        {"get slide", [](Handler& h) { h.sendPresentationGetSlide(0); }, {ordinary("PROGRAMKEY|PRESENTATIONGETSLIDE|0")}, {""}},
        {"get slides", [](Handler& h) { h.sendPresentationGetSlides(3, 7); },
         {ordinary("PROGRAMKEY|PRESENTATIONGETSLIDE|3|7")}, {""}},
        {"pointer truncated toward zero", [](Handler& h) { h.sendPresentationShowPointerOnSlide({10.9, -3.7}); },
         {ordinary("PROGRAMKEY|PRESENTATIONSHOWPOINTERONSLIDE|10|-3")}, {""}},
        {"pointer far off the slide", [](Handler& h) { h.sendPresentationShowPointerOnSlide({1e12, -0.5}); },
         {ordinary("PROGRAMKEY|PRESENTATIONSHOWPOINTERONSLIDE|2147483647|0")}, {""}},
        {"pro option", [](Handler& h) { h.sendPresentationOption(true); }, {ordinary("SETOPTION|PRESENTATIONPRO|1")}, {}},
        {"plain option", [](Handler& h) { h.sendPresentationOption(false); }, {ordinary("SETOPTION|PRESENTATION|1")}, {}},
        {"set properties", [](Handler& h) { h.sendPresentationSetProperties(true); },
         {ordinary("SETOPTION|PRESENTATIONPRO|1")}, {}},
    });
}

// The first clipboard argument decides the 1 or 0 in the record; the second is not sent. The
// handler remembers the choice, so sendClipboardOptions repeats the same record without arguments.
// Modes 0 and 4 have no word and send SWITCHMODE with no field after it.
TEST_F(CorvaneProtocolHandlerTest, ClipboardAndModeSettings) {
    expectCases({
        {"clipboard sync on", [](Handler& h) { h.setClipboardOptionOn(true, false); },
         {ordinary("SETOPTION|CLIPBOARDSYNC|1")}, {}},
        {"clipboard sync off", [](Handler& h) { h.setClipboardOptionOn(false, true); },
         {ordinary("SETOPTION|CLIPBOARDSYNC|0")}, {}},
        {"options sent again",
         [](Handler& h) { h.setClipboardOptionOn(true, true); h.sendClipboardOptions(); },
         {ordinary("SETOPTION|CLIPBOARDSYNC|1"), ordinary("SETOPTION|CLIPBOARDSYNC|1")}, {}},
        {"media mode", [](Handler& h) { h.switchToMediaMode(); }, {ordinary("SWITCHMODE|MEDIA")}, {}},
        {"web mode", [](Handler& h) { h.switchToWebMode(); }, {ordinary("SWITCHMODE|WEB")}, {}},
        {"presentation mode", [](Handler& h) { h.switchToPresentationMode(); }, {ordinary("SWITCHMODE|PRESENTATION")}, {}},
        {"mode 0", [](Handler& h) { h.switchToMode(0); }, {ordinary("SWITCHMODE")}, {}},
        {"tablet mode has no record word", [](Handler& h) { h.switchToMode(4); }, {ordinary("SWITCHMODE")}, {}},
    });

    // The alert choice does not show in any record, so it can be checked only through the getters.
    // The two flags are given opposite values to catch a mix-up between them.
    Handler handler;
    handler.setClipboardOptionOn(false, true);
    EXPECT_FALSE(handler.clipboardSyncOn());
    EXPECT_TRUE(handler.clipboardAlertOn());
}

// The calls take the key before the pid, but the records carry the pid first: ("Notes", "77",
// false) gives 77|Notes|0. Hiding a window notification drops the title and path even though both
// are passed. Asking for sleep or shutdown changes only the last word.
TEST_F(CorvaneProtocolHandlerTest, DockRecords) {
    expectCases({
        {"run", [](Handler& h) { h.runApplication("com.example.mail"); },
         {ordinary("SENDPROGRAMACTION|RUN|com.example.mail")}, {}},
        {"switch to window: pid before key",
         [](Handler& h) { h.switchApplication("com.example.mail", "412", true); },
         {ordinary("SENDPROGRAMACTION|SWITCH|412|com.example.mail|1")}, {}},
        {"close", [](Handler& h) { h.closeApplication("Notes", "77", false); },
         {ordinary("SENDPROGRAMACTION|CLOSE|77|Notes|0")}, {}},
        {"hide", [](Handler& h) { h.hideApplication("Notes", "77", true); }, {ordinary("SENDPROGRAMACTION|HIDE|77|Notes|1")}, {}},
        {"sleep", [](Handler& h) { h.shutdownComputer(true); }, {ordinary("SENDSYSTEMACTION|SLEEP")}, {}},
        {"shut down", [](Handler& h) { h.shutdownComputer(false); }, {ordinary("SENDSYSTEMACTION|SHUTDOWN")}, {}},
        {"show window notification", [](Handler& h) { h.showAppWindowNotification(true, "Inbox", "/Apps/Mail"); },
         {ordinary("SENDAPPNOTIFICATION|SHOW|Inbox|/Apps/Mail")}, {}},
        {"hide window notification", [](Handler& h) { h.showAppWindowNotification(false, "Inbox", "/Apps/Mail"); },
         {ordinary("SENDAPPNOTIFICATION|HIDE")}, {}},
        {"managed programs", [](Handler& h) { h.getManagedProgramListForType("DOCK"); },
         {ordinary("GETMANAGEDPROGRAMLIST|DOCK")}, {}},
    });
}

// A missing path becomes an empty field here and the sort fields still follow. This is the
// exception to the rule that a nil text cuts the record short, and the position of the sort fields
// depends on it.
TEST_F(CorvaneProtocolHandlerTest, FileBrowserRecords) {
    expectCases({
        {"folder path", [](Handler& h) { h.requestFolderPath("DOCUMENTS"); }, {ordinary("GETFOLDERPATH|DOCUMENTS")}, {}},
        {"file list", [](Handler& h) { h.requestFileList("/Users/me/My Files", "NAME", "ASC"); },
         {ordinary("GETFILESFORPATH|/Users/me/My Files|NAME|ASC")}, {}},
        {"file list of nil path asks for the empty path",
         [](Handler& h) { h.requestFileList(std::nullopt, "DATE", "DESC"); }, {ordinary("GETFILESFORPATH||DATE|DESC")}, {}},
        {"file icon", [](Handler& h) { h.requestFileIconForPath("C:\\Users\\me", "report.pdf"); },
         {ordinary("GETICONFORPATH|C:\\Users\\me|report.pdf")}, {}},
    });
}

// A nil text argument ends the record there: that field and every later one stay out.
TEST_F(CorvaneProtocolHandlerTest, NilTextEndsTheRecord) {
    using std::nullopt;
    // Nil and empty differ: an empty modifier leaves its separator, as in MOVE|1.00|2.00|0|, while
    // nil leaves none, as in MOVE|1.00|2.00|0. Because fields are known by position, later values
    // such as the window flag or the sort order are dropped too and do not move up. A nil name
    // only suppresses the status text, and a nil word suppresses the whole record.
    expectCases({
        {"window notification without title", [](Handler& h) { h.showAppWindowNotification(true, nullopt, "/p"); },
         {ordinary("SENDAPPNOTIFICATION|SHOW")}, {}},
        {"window notification without path", [](Handler& h) { h.showAppWindowNotification(true, "T", nullopt); },
         {ordinary("SENDAPPNOTIFICATION|SHOW|T")}, {}},
        {"switch without pid drops key and flag", [](Handler& h) { h.switchApplication("k", nullopt, true); },
         {ordinary("SENDPROGRAMACTION|SWITCH")}, {}},
        {"key without modifiers drops the down flag too", [](Handler& h) { h.sendKeyChar("a", nullopt, true); },
         {ordinary("KEY|97|a")}, {}},
        {"move without modifier", [](Handler& h) { h.sendMouseMoveX(1.0f, 2.0f, false, nullopt); },
         {realtime("MOVE|1.00|2.00|0")}, {}},
        {"file list without sort type", [](Handler& h) { h.requestFileList("/", nullopt, "ASC"); },
         {ordinary("GETFILESFORPATH|/")}, {}},
        {"output device without source", [](Handler& h) { h.selectOutputDeviceByName("TV", nullopt, "output"); },
         {ordinary("SETOUTPUTDEVICE|TV")}, {}},
        {"hot key without name floats nothing", [](Handler& h) { h.sendHotKey("F1", nullopt); }, {ordinary("HOTKEY|F1")}, {}},
        {"word nil sends nothing", [](Handler& h) { h.sendWord(nullopt); }, {}, {}},
    });
}

// The handler only observes its sender and delegate, so their owners may release them at any time.
// Operations must then do nothing harmful, and the handler must work again once new ones are set.
TEST_F(CorvaneProtocolHandlerTest, AbsentSenderOrDelegateIsNoFault) {
    auto sender = std::make_shared<RecordingSender>();
    test::CallLog log;
    auto delegate = std::make_shared<test::FakeMainDelegate>(log);
    Handler handler;
    handler.setRecordSender(sender);
    handler.setDelegate(delegate);

    // These are the last owning references, so both objects are destroyed here, and the null
    // checks that follow prove that the handler held none.
    sender.reset();
    delegate.reset();
    EXPECT_EQ(handler.client(), nullptr);
    EXPECT_EQ(handler.delegate(), nullptr);
    // One realtime and one ordinary record, the second also with a status text, so that both
    // sending paths and the delegate call are tried with nobody there.
    handler.sendMouseMoveX(1.0f, 1.0f, false);
    handler.sendBrowserBack();

    // A delegate that shows no status texts keeps the default, which ignores them.
    class SilentDelegate final : public ProtocolHandlerDelegate {};
    // Held in a local variable because the handler would not keep it alive; a temporary would only
    // repeat the case without a delegate.
    auto silent = std::make_shared<SilentDelegate>();
    auto later = std::make_shared<RecordingSender>();
    handler.setDelegate(silent);
    handler.setRecordSender(later);
    handler.sendVolMute();
    // Exactly one record is expected: the move and the browser command issued while no sender
    // existed were dropped, not queued for the next sender. It also shows that a delegate ignoring
    // status texts does not hold back the record.
    EXPECT_EQ(later->sent, (std::vector<Sent>{ordinary("KEY|-1|VOLMUTE|")}));
}

} // namespace
} // namespace trevlin
