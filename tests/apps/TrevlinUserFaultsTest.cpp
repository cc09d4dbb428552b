// What a person meets in the trevlin program: passwords over the USB cable, an address typed
// right after launch, the settings' own search, the motion pointer's next press, a Windows
// network share in the file browser, and the records right after a login. Each runs the
// real program against the desktop simulator. Then what both hosts make of a standard input
// they cannot follow, and of script numbers that are no amount.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Classes/connection/ClientSettings.h"
#include "Classes/modules/FileBrowserViewController.h"
#include "platform/storage/UserDefaults.h"
#include "platform/values/Text.h"
#include "tests/support/FreePort.h"
#include "tests/support/DesktopSim.h"
#include "tests/support/RememberNobody.h"
#include "tests/support/TempHome.h"

namespace {

using pf::test::ChildProcess;
using pf::test::DesktopSim;
using pf::test::rememberNobody;
using namespace std::chrono_literals;

bool inTestNetwork() { return std::getenv("TREVLIN_TESTNET") != nullptr; }

class TrevlinUserFaultsTest : public testing::Test {
protected:
    std::string script(const std::string& text) {
        const std::string path = home.path() + "/run-" + std::to_string(++scripts) + ".script";
        std::ofstream(path) << text;
        return path;
    }
    // Starts the app in the home `at` on `commands`: standard output and error together.
    std::unique_ptr<ChildProcess> start(const std::string& at, const std::vector<std::string>& options,
                                        const std::string& commands) {
        std::string line = "exec '" + std::string(TREVLIN_APP) + "' --home '" + at + "'";
        for (const auto& option : options) line += " '" + option + "'";
        line += " --script '" + script(commands) + "' 2>&1";
        return std::make_unique<ChildProcess>(std::vector<std::string>{"/bin/sh", "-c", line},
                                              ChildProcess::Output::Capture, ChildProcess::Output::Discard);
    }
    // What a started app printed to its end, and its exit status.
    static std::pair<std::string, int> finish(ChildProcess& app, std::chrono::seconds deadline) {
        auto out = app.readToEnd(ChildProcess::Stream::Out, deadline);
        auto status = app.waitForExit(10s);
        return {out.value_or("<no end>"), status.value_or(-1)};
    }
    // Runs the app (its home is the test's) to the end.
    std::pair<std::string, int> run(std::vector<std::string> options, const std::string& commands,
                                    std::chrono::seconds deadline = 90s) {
        return finish(*start(home.path(), options, commands), deadline);
    }
    // Runs that end at their first failing line, then idle out their last second: side by
    // side, each in a home of its own. What each printed and its exit status, in order.
    std::vector<std::pair<std::string, int>> runEach(const std::vector<std::string>& scripts) {
        std::vector<std::unique_ptr<ChildProcess>> apps;
        for (const auto& commands : scripts) {
            apps.push_back(start(home.path() + "/case-" + std::to_string(++homes), {}, commands));
        }
        std::vector<std::pair<std::string, int>> results;
        for (auto& app : apps) results.push_back(finish(*app, 30s));
        return results;
    }
    static std::string server(const DesktopSim& sim) { return "127.0.0.1:" + std::to_string(sim.tcpPort()); }
    static std::string unique(const std::string& what) { return what + "-" + std::to_string(::getpid()); }
    static std::vector<DesktopSim::Record> logins(DesktopSim& sim) {
        std::vector<DesktopSim::Record> out;
        for (const auto& item : sim.received()) {
            if (!item.fields.empty() && item.fields[0] == "CONNECT") out.push_back(item.fields);
        }
        return out;
    }

    pf::test::TempHome home;
    int scripts = 0;
    int homes = 0;
};

// Computer A on the network and computer B on the cable each keep their own password: the
// cable's login never carries A's, B's refusal leaves A's alone, and the password typed for
// the cable is kept for the cable, also on a first start with no server addressed.
TEST_F(TrevlinUserFaultsTest, TheCableAndTheNetworkKeepTheirOwnPasswords) {
    const std::string answer = "await alert For: Cable Mac\ntype bravo\nalert OK\nawait connection connected\n";
    const std::uint16_t usbPort = pf::test::freeLoopbackPort();
    DesktopSim::Options cableOptions;
    cableOptions.password = "bravo";
    cableOptions.computerName = "Cable Mac";
    cableOptions.extraArgs = {"--usb-port", std::to_string(usbPort), "--usb-ping-interval", "0"};
    {
        // A first start over the cable alone: the typed password goes with the next login.
        rememberNobody();
        DesktopSim cable(cableOptions);
        const auto [out, status] = run({"--usb-port", std::to_string(usbPort)}, answer);
        EXPECT_EQ(status, 0) << out;
        EXPECT_EQ(logins(cable).back().at(1), "bravo") << out;
    }
    DesktopSim::Options deskOptions;
    deskOptions.password = "alpha";
    deskOptions.computerName = "Desk A";
    DesktopSim desk(deskOptions);
    {
        // Computer A gets its password typed and stored.
        const auto [out, status] =
            run({"--server", server(desk)}, "await alert For: Desk A\ntype alpha\nalert OK\nawait connection connected\n");
        ASSERT_EQ(status, 0) << out;
    }
    {
        // A is the fixed address, B is on the cable: the cable goes first, with B's password.
        DesktopSim cable(cableOptions);
        const auto [out, status] =
            run({"--server", server(desk), "--usb-port", std::to_string(usbPort)}, "await connection connected\n");
        EXPECT_EQ(status, 0) << out;
        for (const auto& login : logins(cable)) EXPECT_EQ(login.at(1), "bravo") << out;
        EXPECT_FALSE(logins(cable).empty()) << out;
    }
    {
        // A still logs in with its own password, unasked.
        const auto [out, status] = run({"--server", server(desk)}, "await connection connected\n");
        EXPECT_EQ(status, 0) << out;
        EXPECT_EQ(out.find("For: Desk A"), std::string::npos) << out;
        ASSERT_FALSE(logins(desk).empty());
        EXPECT_EQ(logins(desk).back().at(1), "alpha");
    }
}

// The launch's attempt holds off other starts for 10 s; an address the user types in that
// time is still tried.
TEST_F(TrevlinUserFaultsTest, AnAddressTypedRightAfterLaunchIsTried) {
    rememberNobody();
    DesktopSim sim;
    const auto [out, status] = run({}, "press Settings\n"
                                       "press IP Address\ntype 127.0.0.1\n"
                                       "press Port\ntype " + std::to_string(sim.tcpPort()) + "\n"
                                       "press Done\n"
                                       "await connection connected\n");
    EXPECT_EQ(status, 0) << out;
    EXPECT_TRUE(sim.hasReceived({"CONNECT", "..."}));
}

// The launch's search gives up after 15 s; the settings' own search, opened before that,
// goes on showing what is announced later, under no alert.
TEST_F(TrevlinUserFaultsTest, TheSettingsSearchOutlivesTheLaunchSearch) {
    if (!inTestNetwork()) GTEST_SKIP() << "needs the test network's avahi-daemon";
    rememberNobody();
    const std::string name = unique("late-desk");
    std::string line = "exec '" + std::string(TREVLIN_APP) + "' --home '" + home.path() + "' --script '" +
                       script("press Settings\nwait 16\nawait label " + name + "\n") + "'";
    ChildProcess app({"/bin/sh", "-c", line}, ChildProcess::Output::Capture, ChildProcess::Output::Discard);
    ASSERT_TRUE(app.waitForLine(ChildProcess::Stream::Out, "> await label", 40s));
    DesktopSim::Options options;
    options.registerDnssd = true;
    options.computerName = name;
    DesktopSim sim(options);
    const auto out = app.readToEnd(ChildProcess::Stream::Out, 40s).value_or("<no end>");
    EXPECT_EQ(app.waitForExit(10s), 0) << out;
    EXPECT_EQ(out.find("Unable to connect"), std::string::npos) << out;
}

// The motion pointer moves while its left button is held; the phone turns between two
// presses, and the second press starts where the phone then points.
TEST_F(TrevlinUserFaultsTest, TheMotionPointersLeftButtonStartsEachPressAfresh) {
    DesktopSim sim;
    const auto [out, status] = run({"--server", server(sim)}, "await connection connected\n"
                                                              "press Swap View\n"
                                                              "attitude 1 1 0\n"
                                                              "hold Left Button\nwait 0.3\n"
                                                              "attitude 3 1 0\nwait 0.2\n"
                                                              "release\n"
                                                              "attitude 60 1 0\nwait 0.2\n"
                                                              "hold Left Button\nwait 0.3\n"
                                                              "attitude 62 1 0\nwait 0.2\n"
                                                              "release\n");
    ASSERT_EQ(status, 0) << out;
    ASSERT_TRUE(sim.waitFor({"CLICK", "L", "U", "..."}));
    ASSERT_TRUE(sim.waitFor({"CLICK", "L", "U", "..."}));
    int moves = 0;
    for (const auto& item : sim.received()) {
        if (item.fields.empty() || item.fields[0] != "MOVE") continue;
        ++moves;
        EXPECT_LT(std::fabs(std::stod(item.fields.at(1))), 30) << "a jump: " << item.fields.at(1);
    }
    EXPECT_GE(moves, 2);
}

// A Windows network share: every folder from the computer down keeps its two leading
// backslashes, going in and coming back.
TEST_F(TrevlinUserFaultsTest, AWindowsShareIsListedFolderByFolder) {
    DesktopSim::Options options;
    options.os = "WIN";
    DesktopSim sim(options);
    sim.command("tree-dir " + DesktopSim::quote("\\\\server\\share\\Docs"));
    sim.command("tree-file " + DesktopSim::quote("\\\\server\\share\\Docs\\notes.txt") + " 2048");
    auto defaults = pf::UserDefaults::standardUserDefaults();
    defaults.setObject("\\\\server\\share\\Docs",
                       pf::formatC(trevlin::FileBrowserViewController::kCurrentPathKeyFormat, "CONNECTEDIP"));
    defaults.synchronize();
    const auto [out, status] = run({"--server", server(sim)}, "await connection connected\n"
                                                              "files\n"
                                                              "await files \\\\server\\share\\Docs: notes (2.0 KB)\n"
                                                              "back\n"
                                                              "await files \\\\server\\share: Docs\n");
    EXPECT_EQ(status, 0) << out;
    EXPECT_TRUE(sim.hasReceived({"GETFILESFORPATH", "\\\\server\\share", "..."})) << out;
    EXPECT_FALSE(sim.hasReceived({"GETFILESFORPATH", "\\server\\share", "..."})) << out;
}

// After CONNECT come the login's own options, then what was held from before the link (an
// option the login sends anyway goes once); a quiet, healthy link is never reported dead.
TEST_F(TrevlinUserFaultsTest, TheLoginsRecordsComeFirstAndAQuietLinkLivesOn) {
    DesktopSim sim;
    const auto [out, status] = run({"--server", server(sim)}, "await connection connected\n"
                                                              "tap 180 250\n"
                                                              "wait 16\n");
    ASSERT_EQ(status, 0) << out;
    std::vector<DesktopSim::Record> options;
    const auto items = sim.received();
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items.front().fields.at(0), "CONNECT");
    for (const auto& item : items) {
        if (!item.fields.empty() && item.fields[0] == "SETOPTION") options.push_back(item.fields);
    }
    ASSERT_EQ(options.size(), 2u) << testing::PrintToString(options);
    EXPECT_EQ(options[0].at(1).rfind("PRESENTATION", 0), 0u) << testing::PrintToString(options);
    EXPECT_EQ(options[1].at(1), "CLIPBOARDSYNC");
    EXPECT_EQ(items.at(1).fields.at(0), "SETOPTION") << "the login's own records come right after it";
    EXPECT_EQ(out.find("Connection DIED"), std::string::npos) << out;
}

// Standard input that no run loop can watch has its end at hand: /dev/null is an empty
// script; a closed one, or a directory, is refused. Each run ends by itself, and no crash is
// left for the next launch to report.
TEST_F(TrevlinUserFaultsTest, BothHostsEndCleanlyOnAStandardInputTheyCannotFollow) {
    struct Host {
        const char* program;
        const char* name;
    };
    struct Input {
        std::string redirection;
        int status;
        const char* says;
    };
    // Read whole before the first command: a file past any script is refused, not held in
    // memory (a device without an end would fill it).
    const std::string huge = home.path() + "/huge.script";
    std::ofstream(huge).close();
    std::filesystem::resize_file(huge, 17u << 20);
    const Host hosts[] = {{TREVLIN_APP, "trevlin"}, {TREVLIN_WIDGET, "corvane-widget"}};
    const Input inputs[] = {
        {"</dev/null", 0, ""},
        {"<&-", 2, ": cannot read standard input: Bad file descriptor"},
        {"</", 2, ": cannot read standard input: Is a directory"},
        {"<'" + huge + "'", 2, ": cannot read standard input: File too large"},
    };
    for (const auto& host : hosts) {
        for (const auto& input : inputs) {
            SCOPED_TRACE(host.name + (" " + input.redirection));
            // A home of its own: a crash is told apart from the run before.
            const std::string at = home.path() + "/run-" + std::to_string(++scripts);
            const std::string line =
                "exec '" + std::string(host.program) + "' --home '" + at + "' " + input.redirection + " 2>&1";
            ChildProcess app({"/bin/sh", "-c", line}, ChildProcess::Output::Capture, ChildProcess::Output::Discard);
            const auto out = app.readToEnd(ChildProcess::Stream::Out, 30s).value_or("<no end>");
            EXPECT_EQ(app.waitForExit(10s), input.status) << out;
            if (input.status != 0) {
                EXPECT_NE(out.find(host.name + std::string(input.says)), std::string::npos) << out;
            }
            if (!std::filesystem::exists(at)) continue;
            for (const auto& entry : std::filesystem::recursive_directory_iterator(at)) {
                EXPECT_NE(entry.path().extension(), ".flrecord") << entry.path();
                EXPECT_NE(entry.path().filename(), "live_report.klcrash") << entry.path();
            }
        }
    }
}

// A keyboard types text: bytes no keyboard makes (a NUL, bytes that are not UTF-8) are refused
// before they reach a field whose text the settings keep.
TEST_F(TrevlinUserFaultsTest, TextNoKeyboardTypesIsRefused) {
    const std::string cases[] = {std::string("type 90\xff" "99"), std::string("type 90\0" "99", 9),
                                 std::string("paste 90\xff" "99")};
    std::vector<std::string> scripts;
    for (const auto& typed : cases) {
        scripts.push_back("press Settings\npress IP Address\ntype 127.0.0.1\npress Port\n" + typed + "\nreturn\n");
    }
    const auto results = runEach(scripts);
    for (std::size_t i = 0; i < results.size(); ++i) {
        SCOPED_TRACE(cases[i].substr(0, 5));
        const auto& [out, status] = results[i];
        EXPECT_EQ(status, 1) << out;
        EXPECT_NE(out.find("not text a keyboard types"), std::string::npos) << out;
    }
}

// nan, the infinities, counts no hand or tap makes and times that run backwards are refused
// like any bad line: the run ends at once with the failure's status, having touched nothing
// and run nothing undefined.
TEST_F(TrevlinUserFaultsTest, ScriptNumbersThatAreNoAmountAreRefused) {
    struct Case {
        const char* script;
        const char* says;
    };
    const Case cases[] = {
        {"wait nan", "wait: usage"},
        {"wait inf", "wait: usage"},
        {"tap 10 10 1e10", "tap: TAPS is a whole number"},
        // The phone clamps a level past either end, and the app takes that for a button press.
        {"volume set 2", "volume: LEVEL is from 0 to 1, got: 2"},
        {"volume set -1", "volume: LEVEL is from 0 to 1, got: -1"},
        {"tap 10 10 0", "tap: TAPS is a whole number"},
        {"tap 10 10 1 0", "tap: FINGERS is a whole number"},
        {"swipe 10 10 100 100 -3", "swipe: FINGERS is a whole number"},
        {"longpress 10 10 nan", "longpress: usage"},
        {"press Settings\npress Options\nslide Frequency nan", "slide: not a number: nan"},
        {"wait -1", "wait: SECONDS is 0 or more, got: -1"},
        {"longpress 10 10 -1", "longpress: SECONDS is 0 or more, got: -1"},
        {"drag 10 10 100 100 -1", "drag: SECONDS is 0 or more, got: -1"},
        {"scroll 10 10 100 100 -0.5", "scroll: SECONDS is 0 or more, got: -0.5"},
        {"swipe 10 10 100 100 2 -1", "swipe: SECONDS is 0 or more, got: -1"},
        {"pinch 100 100 50 150 -1", "pinch: SECONDS is 0 or more, got: -1"},
        {"tablet open\ntouch down 100 300\ntouch move 150 300 -1", "touch move: SECONDS is 0 or more, got: -1"},
    };
    std::vector<std::string> scripts;
    for (const auto& c : cases) scripts.push_back(std::string(c.script) + "\n");
    const auto results = runEach(scripts);
    for (std::size_t i = 0; i < results.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.script);
        const auto& [out, status] = results[i];
        EXPECT_EQ(status, 1) << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
        EXPECT_EQ(out.find("runtime error"), std::string::npos) << out;
    }
    // The slider row is refused for its number: a number moves it.
    const auto [out, status] = run({}, "press Settings\npress Options\nslide Frequency 57\n", 30s);
    EXPECT_EQ(status, 0) << out;
}

// A script's line is quoted back in its echo and its failure: a control character in it (an
// escape sequence that clears the screen or retitles the window, a bell, a carriage return)
// or a byte that is no UTF-8 shows as \xNN there instead of reaching the terminal. Printable
// text, tabs and characters beyond ASCII show as they are.
TEST_F(TrevlinUserFaultsTest, ControlCharactersOfALineShowEscaped) {
    struct Case {
        std::string script;
        const char* echo;   // after "> "
        const char* error;  // after "SCRIPT:1: "
    };
    const Case cases[] = {
        {"press Se\x1b[2Jttings", R"(press Se\x1b[2Jttings)", R"(press: nothing on screen is labelled "Se\x1b[2Jttings")"},
        {"\x1b]0;owned\x07wait 0", R"(\x1b]0;owned\x07wait 0)", R"(\x1b]0;owned\x07wait: unknown command)"},
        {std::string("press A\0B\rC\x7f" "D", 13), R"(press A\x00B\x0dC\x7fD)",
         R"(press: nothing on screen is labelled "A\x00B\x0dC\x7fD")"},
        // A C1 control (a terminal's one-byte escape sequence start) and a byte no UTF-8 has.
        {"press A\xc2\x9b" "2J\xff", R"(press A\xc2\x9b2J\xff)", R"(press: nothing on screen is labelled "A\xc2\x9b2J\xff")"},
        {"press R\xc3\xa9glages\t2", "press R\xc3\xa9glages\t2", "press: nothing on screen is labelled \"R\xc3\xa9glages\t2\""},
    };
    const std::string raw[] = {"\x1b", "\x07", "\r", "\x7f", std::string(1, '\0'), "\xc2\x9b", "\xff"};
    std::vector<std::string> scripts;
    for (const auto& c : cases) scripts.push_back(c.script + "\nwait 0\n");
    const auto results = runEach(scripts);
    for (std::size_t i = 0; i < results.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.echo);
        const auto& [out, status] = results[i];
        EXPECT_EQ(status, 1) << out;
        EXPECT_NE(out.find("> " + std::string(c.echo) + "\n"), std::string::npos) << out;
        EXPECT_NE(out.find(".script:1: " + std::string(c.error)), std::string::npos) << out;
        for (const auto& bytes : raw) EXPECT_EQ(out.find(bytes), std::string::npos) << out;
    }
}

// A finger held between commands comes down and slides on the glass only, as a gesture's do.
TEST_F(TrevlinUserFaultsTest, AHeldFingerStaysOnTheScreen) {
    struct Case {
        const char* script;
        const char* says;
    };
    const Case cases[] = {
        {"touch down -50 300", "touch down: (-50, 300) is outside the screen (375 x 667 points)"},
        {"touch down 100 300\ntouch move 100 667", "touch move: (100, 667) is outside the screen (375 x 667 points)"},
    };
    std::vector<std::string> scripts;
    for (const auto& c : cases) scripts.push_back(std::string(c.script) + "\ntouch up\n");
    const auto results = runEach(scripts);
    for (std::size_t i = 0; i < results.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.script);
        const auto& [out, status] = results[i];
        EXPECT_EQ(status, 1) << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
        EXPECT_EQ(out.find("> touch up"), std::string::npos) << out;
    }
}

// A word a command does not take is refused with the line it stands on, not dropped: "files
// Documents" would open the folder last shown, "pen tip down hard" press no harder, "quit
// now" end the run as if the script were done. The names with spaces a command takes stay.
TEST_F(TrevlinUserFaultsTest, WordsACommandDoesNotTakeAreRefused) {
    struct Case {
        const char* script;
        const char* says;  // after "SCRIPT:LINE: "
    };
    const Case refused[] = {
        {"files Documents", "1: files: takes nothing (open NAME goes into a folder), got: Documents"},
        {"files\nback up", "2: back: takes nothing, got: up"},
        {"quit now", "1: quit: takes nothing, got: now"},
        {"pen type quill extra", "1: pen type: finger, quill, pencil or a pen type number, got: quill extra"},
        {"pen tip down hard", "1: pen tip: down or up, got: down hard"},
        {"pen button 1 down now", "1: pen button: 1|2 down|up, got: 1 down now"},
        {"force 1 2 3", "1: force: F [MAX], numbers 0 or more, got: 1 2 3"},
        {"tablet open\ntouch down 100 300\ntouch up now", "3: touch: down X Y, move X Y [SECONDS] or up, got: up now"},
        {"tablet open\ntouch down 100 300\ntouch move 150 300 0.1 0.2",
         "3: touch: down X Y, move X Y [SECONDS] or up, got: move 150 300 0.1 0.2"},
        {"shake now", "1: shake: takes nothing, got: now"},
        {"dump all", "1: dump: takes nothing, got: all"},
        {"help press", "1: help: takes nothing, got: press"},
        {"touch down 100 300\nrelease now", "2: release: takes nothing, got: now"},
        {"press Settings\npress IP Address\nreturn now", "3: return: takes nothing, got: now"},
        {"press Settings\npress IP Address\ndictate now", "3: dictate: takes nothing, got: now"},
        {"press Settings\npress IP Address\ncomplete", "3: complete: usage: complete WORD"},
    };
    const char* taken[] = {"pen type Quill Touch", "force 1 6.67", "quit",
                           "volume set 0\nvolume set 1\nshake\ndump\ntouch down 100 300\nrelease\nhelp"};
    std::vector<std::string> scripts;
    for (const auto& c : refused) scripts.push_back(std::string(c.script) + "\nwait 0\n");
    for (const char* script : taken) scripts.push_back(std::string(script) + "\n");
    const auto results = runEach(scripts);
    for (std::size_t i = 0; i < std::size(refused); ++i) {
        SCOPED_TRACE(refused[i].script);
        const auto& [out, status] = results[i];
        EXPECT_EQ(status, 1) << out;
        EXPECT_NE(out.find(std::string(".script:") + refused[i].says), std::string::npos) << out;
        EXPECT_EQ(out.find("> wait 0"), std::string::npos) << out;
    }
    for (std::size_t i = 0; i < std::size(taken); ++i) {
        SCOPED_TRACE(taken[i]);
        const auto& [out, status] = results[std::size(refused) + i];
        EXPECT_EQ(status, 0) << out;
    }
}

// A script some editors save with a byte order mark before its first line runs as written,
// from a file and from a pipe; the mark is no part of the first command.
TEST_F(TrevlinUserFaultsTest, AByteOrderMarkBeforeTheFirstLineIsNoPartOfIt) {
    const std::string commands = "\xEF\xBB\xBFwait 0\nquit\n";
    const std::string piped = "printf '\\357\\273\\277wait 0\\nquit\\n' | '" + std::string(TREVLIN_APP) +
                              "' --home '" + home.path() + "/piped' 2>&1";
    ChildProcess fromPipe({"/bin/sh", "-c", piped}, ChildProcess::Output::Capture, ChildProcess::Output::Discard);
    const auto fromFile = runEach({commands}).front();
    const auto fromPipeEnded = finish(fromPipe, 30s);
    for (const auto& [out, status] : {fromFile, fromPipeEnded}) {
        EXPECT_EQ(status, 0) << out;
        EXPECT_NE(out.find("] > wait 0\n"), std::string::npos) << out;
        EXPECT_EQ(out.find("unknown command"), std::string::npos) << out;
    }
}

} // namespace
