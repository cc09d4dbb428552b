// The trevlin program as a person runs it: a real process with its own home, connected to
// the desktop simulator on loopback, played by a script; what it prints and what the
// simulator receives are both checked.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "Classes/connection/ClientSettings.h"
#include "platform/storage/UserDefaults.h"
#include "tests/support/FreePort.h"
#include "tests/support/AirProcess.h"
#include "tests/support/DesktopSim.h"
#include "tests/support/TempHome.h"

namespace {

using pf::test::ChildProcess;
using pf::test::DesktopSim;
using namespace std::chrono_literals;

// Fixture for the runs that need a home. GoogleTest builds a new object per test, so a script or
// setting left by one test cannot reach the next. The usual path is a DesktopSim, then command()
// for the argument list, then run(), which returns only once the app has ended or its time is up.
// After that a test reads the printed text and asks the simulator what it received.
class TrevlinHostTest : public testing::Test {
protected:
    // The stream is a temporary, destroyed at the end of its statement, so the text is flushed and
    // the file closed before the path is handed out. The name is fixed: a second call in the same
    // test replaces the first script, which the tests that loop over cases count on.
    std::string writeScript(const std::string& text) {
        const std::string path = home.path() + "/demo.script";
        std::ofstream(path) << text;
        return path;
    }
    // Builds the arguments for a run that reaches the simulator directly by --server. The
    // simulator must already be running, because its port is read here. The app's home is a folder
    // below the temporary one, so the script lies outside the home that the app writes to.
    std::vector<std::string> command(DesktopSim& sim, std::vector<std::string> extra) {
        std::vector<std::string> argv{TREVLIN_APP, "--home", home.path() + "/app", "--server",
                                      "127.0.0.1:" + std::to_string(sim.tcpPort())};
        // The caller's arguments follow the fixed ones, so a test adds options without repeating
        // the home and the server.
        argv.insert(argv.end(), extra.begin(), extra.end());
        return argv;
    }
    // Runs to the end; the output on standard output, and the exit status.
    static std::pair<std::string, int> run(const std::vector<std::string>& argv) {
        // Standard error is discarded, so a test that uses run() can check only what the app
        // prints on standard output. The tests of refused command lines start their own
        // ChildProcess for that reason.
        ChildProcess app(argv, ChildProcess::Output::Capture, ChildProcess::Output::Discard);
        // Output is read to its end before the exit is waited for. In the other order an app that
        // printed more than a pipe holds would block on its write and not exit.
        auto out = app.readToEnd(ChildProcess::Stream::Out, 60s);
        auto status = app.waitForExit(10s);
        // A run that overstays its limit gives "<no end>" and -1 in place of empty optionals. No
        // test expects the status -1, so a hung app shows up as a plain mismatch on the status.
        return {out.value_or("<no end>"), status.value_or(-1)};
    }

    // The tests that store settings before the run pass this path itself as --home, not the app
    // folder that command() puts below it: the app has to open the same home that the test wrote
    // to.
    pf::test::TempHome home;
};

// The shortest full round: log in, tap, look up a view. The checks come after the app has exited,
// so they also cover records sent at the very end of the script.
TEST_F(TrevlinHostTest, ConnectsAndClicksFromAScript) {
    DesktopSim sim;
    const auto [out, status] = run(command(sim, {"--script", writeScript("# a click\n"
                                                                         "await connection connected\n"
                                                                         "tap 180 250\n"
                                                                         "find class TrackpadView\n")}));
    // The tap's release comes 0.05 s after the lift: the app stays until it is out.
    EXPECT_EQ(status, 0) << out;
    // Three kinds of line are told apart in the output: a change of state ("connection:
    // connected"), the echo of a command behind "> ", and a command's result, indented by two
    // spaces.
    EXPECT_NE(out.find("connection: connected"), std::string::npos) << out;
    EXPECT_NE(out.find("> tap 180 250"), std::string::npos) << out;
    EXPECT_NE(out.find("  TrackpadView ("), std::string::npos) << out;
    EXPECT_EQ(out.find("# a click"), std::string::npos) << "comments are not echoed\n" << out;

    // Every field: no password is stored, and no modifier key is held.
    EXPECT_TRUE(sim.waitFor({"CONNECT", "", "*", "*", "2", "2"}));
    // One tap makes two records, the press with D and the release with U. Both are awaited, since
    // a release that got lost would leave the button held on the computer.
    EXPECT_TRUE(sim.waitFor({"CLICK", "L", "D", ""}));
    EXPECT_TRUE(sim.waitFor({"CLICK", "L", "U", ""}));
}

// No --server: the app searches by DNS-SD. Other tests may advertise the same type at the
// same time, so this simulator has a name of its own and the app remembers only that one.
TEST_F(TrevlinHostTest, WithoutAServerFindsTheSimulatorByDnsSdAndLogsIn) {
    // GTEST_SKIP returns from the test body at once, so without the variable no simulator is
    // started and no setting is written.
    if (std::getenv("TREVLIN_TESTNET") == nullptr) GTEST_SKIP() << "needs the test network's avahi-daemon";
    DesktopSim::Options options;
    options.registerDnssd = true;
    // The process id keeps names apart when several test processes run at once: process 4321
    // advertises trevlin-host-4321.
    options.computerName = "trevlin-host-" + std::to_string(getpid());
    DesktopSim sim(options);
    auto defaults = pf::UserDefaults::standardUserDefaults();
    defaults.setObject(options.computerName, trevlin::ClientSettings::kComputerName);
    // The app is another process and sees only what has been stored, so the settings must be
    // written out before it starts. The test stops here if that fails, because the app would then
    // not know which computer to choose.
    ASSERT_TRUE(defaults.synchronize());

    // command() is not used, as it would add --server and the search would not be tested. The home
    // is home.path() itself, where the name was stored just above.
    const auto [out, status] = run({TREVLIN_APP, "--home", home.path(), "--script",
                                    writeScript("await connection connected\n")});
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("connection: connected"), std::string::npos) << out;
    // The login record is compared field by field. The two starred places are left open; the empty
    // second field and the closing values must match.
    EXPECT_TRUE(sim.waitFor({"CONNECT", "", "*", "*", "2", "2"}));
}

// Without --script the commands come from standard input. The writing end closes as soon as printf
// is done, probably before the login, and both commands must still be carried out.
TEST_F(TrevlinHostTest, ReadsCommandsFromAPipeAsTheyCome) {
    DesktopSim sim;
    std::string line;
    // Each argument is put in single quotes so that the shell hands it on unchanged. This holds as
    // long as no argument contains a single quote itself.
    for (const auto& arg : command(sim, {})) line += "'" + arg + "' ";
    // The doubled backslashes leave \n for the shell's printf, which turns it into a line end. A
    // pipeline's status is that of its last command, so the status checked below is the app's and
    // not printf's.
    const auto [out, status] =
        run({"/bin/sh", "-c", "printf 'await connection connected\\ntap 180 250 2\\n' | " + line});
    EXPECT_EQ(status, 0) << out;
    // The last number of the tap command asks for two taps, so a press and a release are looked
    // for twice. The streamed counter tells which round failed.
    for (int click = 0; click < 2; ++click) {
        EXPECT_TRUE(sim.waitFor({"CLICK", "L", "D", ""})) << click;
        EXPECT_TRUE(sim.waitFor({"CLICK", "L", "U", ""})) << click;
    }
}

// The simulator wants a password and the fresh home holds none, so the login ends in an alert. The
// script answers it with Cancel, and its last await, which names no text, follows the closing of
// the alert.
TEST_F(TrevlinHostTest, PrintsAlertsWithTheirButtonsAndTakesAnswers) {
    DesktopSim::Options options;
    options.password = "secret";
    DesktopSim sim(options);
    const auto [out, status] = run(command(sim, {"--script", writeScript("await alert For: desktop-sim\n"
                                                                         "alert Cancel\n"
                                                                         "await alert\n")}));
    EXPECT_EQ(status, 0) << out;
    // An alert is printed as two quoted texts, the first of them empty here, and then its buttons
    // in brackets in their order on screen.
    EXPECT_NE(out.find("alert: \"\" \"For: desktop-sim\" [Cancel] [OK]"), std::string::npos) << out;
    EXPECT_NE(out.find("alert closed"), std::string::npos) << out;
}

// A bad command has to stop the script at its own line, with status 1. Status 2 is kept for
// command lines that are refused before a script runs.
TEST_F(TrevlinHostTest, AFailingCommandEndsTheRunWithStatusOne) {
    // The command under test and the start of its message, as it stands after the script's path
    // and line number. A short text such as "tap:" leaves the rest of the message open.
    struct Case {
        const char* command;
        const char* error;
    };
    // A limit past what a wait can count to would wait for ever.
    const Case cases[] = {
        {"tap 10", "tap:"},
        {"await-limit inf", "await-limit: SECONDS above 0 and at most 86400, got: inf"},
        {"await-limit 1e10", "await-limit: SECONDS above 0 and at most 86400, got: 1e10"},
        {"await", "await: WHAT [VALUE], what to wait for (help lists them)"},
    };
    // One simulator serves all the cases; each case starts a new app process and overwrites the
    // script.
    DesktopSim sim;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // The failing line after a comment and a blank line: the error names the file's line 3.
        const std::string script = writeScript("# first\n\n" + std::string(c.command) + "\nwait 600\n");
        const auto [out, status] = run(command(sim, {"--script", script}));
        EXPECT_EQ(status, 1) << out;
        EXPECT_NE(out.find("  " + script + ":3: " + c.error), std::string::npos) << out;
        EXPECT_EQ(out.find("> wait 600"), std::string::npos) << out;
    }
}

TEST_F(TrevlinHostTest, WorksThePadOverTheUSBChannel) {
    // The computer reaches the app's device port through the cable: here, loopback.
    const std::string port = std::to_string(pf::test::freeLoopbackPort());

    DesktopSim::Options options;
    options.computerName = "cable-mac-" + std::to_string(getpid());
    // The same port goes to both sides: the app listens on it and the simulator connects to it. It
    // has to be chosen before either is started.
    options.extraArgs = {"--usb-port", port};
    DesktopSim sim(options);
    // With no computer remembered, the app would log in to the first one DNS-SD offers: another
    // test's simulator, perhaps already gone ("Connection Refused").
    auto defaults = pf::UserDefaults::standardUserDefaults();
    defaults.setObject(options.computerName, trevlin::ClientSettings::kComputerName);
    ASSERT_TRUE(defaults.synchronize());
    // No --server is given, so the cable is the one way to the simulator that the command line
    // names. The pause between the drag and the tap keeps them apart as two gestures.
    const auto [out, status] =
        run({TREVLIN_APP, "--home", home.path(), "--usb-port", port, "--script",
             writeScript("await connection connected\ndrag 100 200 260 320 0.6\nwait 0.5\ntap 180 260\n")});
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("connection: connected"), std::string::npos) << out;
    // The leading "@usb" asks for the transport a record came by, and the closing "..." leaves the
    // remaining fields open, as the distance of a move is not what this test is about.
    EXPECT_TRUE(sim.waitFor({"@usb", "CONNECT", "..."}));
    EXPECT_TRUE(sim.waitFor({"@usb", "MOVE", "..."})) << sim.log();
    EXPECT_TRUE(sim.waitFor({"@usb", "CLICK", "L", "D", "..."}));
    EXPECT_TRUE(sim.waitFor({"@usb", "CLICK", "L", "U", "..."}));
    // hasReceived looks at what is there and does not wait. That is enough here, because the app
    // has already exited and the records expected over the cable have been found.
    EXPECT_FALSE(sim.hasReceived({"@tcp", "..."})) << "nothing went over the network";
}

// The Bluetooth LE link on a private air, with the simulator as the computer's central: the
// trackpad's pointer moves and clicks (realtime records) and a four-finger swipe (an ordinary
// record) take the paths the link's role gives them.
TEST_F(TrevlinHostTest, TheBluetoothLinkCarriesRecordsByItsRole) {
    // One role of the link and what follows from it: the script's first line, if the role has a
    // network login to wait for, and the transport tags on which realtime and ordinary records
    // must arrive.
    struct Case {
        const char* role;
        const char* awaitLogin;
        const char* realtimeVia;
        const char* ordinaryVia;
    };
    // As primary the link carries both kinds of record and there is no network login to await. As
    // side link it carries the pointer's records, while the swipe goes by TCP, so that connection
    // has to stand before the gestures begin.
    const Case cases[] = {
        {"primary", "", "@ble", "@ble"},
        {"side", "await connection connected\n", "@ble", "@tcp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.role);
        // The air must be running before the simulator and the app, as both are given its path.
        // Each case gets its own, so the two cases cannot meet each other's devices. The simulator
        // is declared later and is therefore destroyed first, while the air still exists.
        pf::test::AirProcess air;
        DesktopSim::Options options;
        options.computerName = "Desk on air";
        options.extraArgs = {"--air", air.path()};
        DesktopSim sim(options);
        // command() passes --server for both roles. The primary case therefore shows that the app
        // leaves a known TCP server alone, not merely that it had no address for one.
        const auto [out, status] =
            run(command(sim, {"--bluetooth", c.role, "--air", air.path(), "--script",
                              writeScript(std::string(c.awaitLogin) + "await bluetooth subscribed by Desk on air\n"
                                                                      "drag 100 100 200 150 0.3\n"
                                                                      "tap 180 250\nwait 0.5\n"
                                                                      "swipe 280 260 60 260 4\n")}));
        EXPECT_EQ(status, 0) << out;
        EXPECT_NE(out.find("bluetooth: subscribed by Desk on air"), std::string::npos) << out;
        // The drag gives the moves and the tap the two clicks. All three are realtime records, so
        // they are looked for on the same transport.
        EXPECT_TRUE(sim.waitFor({c.realtimeVia, "MOVE", "..."}));
        EXPECT_TRUE(sim.waitFor({c.realtimeVia, "CLICK", "L", "D", "..."}));
        EXPECT_TRUE(sim.waitFor({c.realtimeVia, "CLICK", "L", "U", "..."}));
        // The swipe runs from x 280 to x 60 at a constant height of 260 with 4 fingers, hence a
        // four-finger swipe to the left.
        EXPECT_TRUE(sim.waitFor({c.ordinaryVia, "GESTURE", "FOURFINGERSWIPELEFT"}));
        EXPECT_FALSE(sim.hasReceived({"@ble", "CONNECT", "..."})) << "no login record over the link";
        // This holds for both roles: even as side link, with a TCP connection open, the pointer
        // must not move over the network as well.
        EXPECT_FALSE(sim.hasReceived({"@tcp", "MOVE", "..."}));
        // The role is a plain C string, so it is turned into a std::string to compare the text and
        // not the pointers.
        if (std::string(c.role) == "primary") {
            EXPECT_TRUE(sim.hasReceived({"@ble", "BT1", "PRIMARY"}));
            EXPECT_FALSE(sim.hasReceived({"@tcp", "CONNECT", "..."})) << "no TCP link while the link is primary";
        } else {
            EXPECT_TRUE(sim.hasReceived({"@tcp", "CONNECT", "..."}));
        }
    }
}

// Neither the help nor these refusals needs a simulator or a home of its own, so this is a plain
// TEST. Help goes to standard output with status 0; a refused command line is explained on
// standard error with status 2.
TEST(TrevlinHostCommandLine, HelpAndBadOptions) {
    {
        ChildProcess app({TREVLIN_APP, "--help"}, ChildProcess::Output::Capture, ChildProcess::Output::Discard);
        const auto out = app.readToEnd(ChildProcess::Stream::Out, 10s);
        EXPECT_EQ(app.waitForExit(10s), 0);
        // An ASSERT, because the loop below reads through the optional, which is empty when the
        // output did not end in time.
        ASSERT_TRUE(out);
        // Only the presence of each text is checked, not its place, so the help can be rearranged
        // freely. Renaming an option or changing one of these phrases does need a change here.
        for (const char* word : {"usage: trevlin", "--home", "--server", "--usb", "--usb-port", "--script", "--bluetooth",
                                 "--air", "await",
                                 "dump", "the media remote", "open NAME", "file browser", "the web remote",
                                 "volume up", "Volume Mute", "Connection History", "await label NAME",
                                 "await entry ENTRY",
                                 // each way a run ends with 1 or 2, as the cases here and below run them
                                 "1 when one failed or the output", "a script that cannot be read",
                                 "a home that cannot keep settings", "a report server's URL"}) {
            EXPECT_NE(out->find(word), std::string::npos) << word;
        }
    }
    // A script that cannot be read is named with the reason; an option with its value left out
    // is named, not taken for the option after it.
    const struct {
        std::vector<std::string> argv;
        // The whole of standard error up to the closing hint, line end included, so an extra
        // message in front of the hint fails the case.
        const char* says;
    } refusals[] = {
        {{TREVLIN_APP, "--server", "nowhere"}, "trevlin: --server: wants HOST:PORT, got: nowhere\n"},
        {{TREVLIN_APP, "--script", "/nonexistent/demo.script"},
         "trevlin: cannot read the script /nonexistent/demo.script: No such file or directory\n"},
        {{TREVLIN_APP, "--script", "/"}, "trevlin: cannot read the script /: Is a directory\n"},
        {{TREVLIN_APP, "--script", "--home", "/tmp"}, "trevlin: --script needs a value\n"},
    };
    for (const auto& c : refusals) {
        // The captured stream is standard error this time, the reverse of what run() does.
        ChildProcess app(c.argv, ChildProcess::Output::Discard, ChildProcess::Output::Capture);
        const auto err = app.readToEnd(ChildProcess::Stream::Err, 10s);
        EXPECT_EQ(app.waitForExit(10s), 2) << c.argv.back();
        ASSERT_TRUE(err);
        // The text is cut at the hint that begins with "Try ". If there is no hint, find gives
        // npos and substr keeps the whole text, so the comparison still works.
        EXPECT_EQ(err->substr(0, err->find("Try ")), c.says);
    }
}

// A command line refused for its CA file says why, and keeps the servers it names out of the
// home too: later plain runs would report there, trusting the default authorities.
TEST(TrevlinHostCommandLine, ARefusedCaFileSaysWhyAndLeavesTheHomeAsItWas) {
    pf::test::TempHome home;
    const std::string script = home.path() + "/demo.script";
    // A valid script that ends at once, so the CA file is the one thing left to refuse.
    std::ofstream(script) << "wait 0\n";
    const struct {
        // An owned string, because two of the paths are put together from the temporary home; the
        // reasons are literals and can stay pointers.
        std::string caFile;
        const char* reason;
    } cases[] = {
        {home.path() + "/missing.pem", "No such file or directory"},
        {home.path(), "Is a directory"},
        // A device with no end is not read until the memory is full.
        {"/dev/zero", "larger than 16 MB, which no bundle of certificates is"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caFile);
        // Port 1 on loopback stands for report servers that the run is not meant to reach, since
        // the app has to give up before it runs the script.
        ChildProcess app({TREVLIN_APP, "--home", home.path() + "/app", "--analytics-server",
                          "https://127.0.0.1:1/report", "--reporting-server", "https://127.0.0.1:1/", "--ca-file",
                          c.caFile, "--script", script},
                         ChildProcess::Output::Discard, ChildProcess::Output::Capture);
        const auto err = app.readToEnd(ChildProcess::Stream::Err, 10s);
        EXPECT_EQ(app.waitForExit(10s), 2);
        // The optional is compared directly: if the output did not end in time it is empty and
        // equals no string. The whole text must match, so no hint or second message may follow.
        EXPECT_EQ(err, "trevlin: cannot read the CA file " + c.caFile + ": " + c.reason + "\n");
        // All the cases share one app home, so a settings file left behind by one case would also
        // fail the cases after it.
        EXPECT_FALSE(std::filesystem::exists(home.path() + "/app/Library/Preferences/BundleInfo.plist"));
    }
}

// A home that cannot keep settings is refused before the script runs, not found out after.
TEST(TrevlinHostCommandLine, AHomeThatCannotKeepSettingsIsRefused) {
    pf::test::TempHome home;
    const std::string script = home.path() + "/demo.script";
    std::ofstream(script) << "wait 0\n";
    const struct {
        // A path that cannot become a folder. The first case uses the script itself, a regular
        // file; the second lies in /proc, where the kernel lets no process create a folder,
        // whatever its rights.
        std::string home;
        const char* reason;
    } cases[] = {
        {script, "Not a directory"},
        {"/proc/trevlin-home", "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.home);
        // Both streams are captured, because the test needs the message on the one and silence on
        // the other.
        ChildProcess app({TREVLIN_APP, "--home", c.home, "--script", script}, ChildProcess::Output::Capture,
                         ChildProcess::Output::Capture);
        const auto out = app.readToEnd(ChildProcess::Stream::Out, 30s);
        const auto err = app.readToEnd(ChildProcess::Stream::Err, 10s);
        EXPECT_EQ(app.waitForExit(10s), 2) << err.value_or("");
        // A script's commands are echoed on standard output, so an empty stream shows that not
        // even the first one was run.
        EXPECT_EQ(out, "");
        ASSERT_TRUE(err);
        // The opening words and the system's reason are checked apart, which leaves the text
        // between them free to change.
        EXPECT_TRUE(err->starts_with("trevlin: --home " + c.home + " cannot keep settings: ")) << *err;
        EXPECT_NE(err->find(c.reason), std::string::npos) << *err;
    }
}

} // namespace

namespace {

// One script goes through the ways to enter keys: the text field, the Return key, the bars of
// function and number keys, and then the pointer that follows the device's attitude.
TEST_F(TrevlinHostTest, TypesUsesTheKeyBarsAndPointsInTheAir) {
    DesktopSim sim;
    // ALT is pressed once and applies to the one letter after it: x carries ALT, PGUP no longer
    // does. SHIFT before HOME on the number pad does not appear as a modifier either. The two
    // attitudes while Trigger is held lie 3 degrees apart, with pauses so that each is taken up.
    const auto [out, status] = run(command(sim, {"--script", writeScript("await connection connected\n"
                                                                         "type hi\n"
                                                                         "select 1 2\n"
                                                                         "type yo\n"
                                                                         "return\n"
                                                                         "wait 0.4\n"
                                                                         "press ALT\n"
                                                                         "type x\n"
                                                                         "press Function Keys\n"
                                                                         "press PGUP\n"
                                                                         "press Number Pad\n"
                                                                         "press SHIFT\n"
                                                                         "press HOME\n"
                                                                         "press Keyboard\n"
                                                                         "press Swap View\n"
                                                                         "hold Trigger\n"
                                                                         "wait 0.3\n"
                                                                         "attitude -3 0 0\n"
                                                                         "wait 0.1\n"
                                                                         "attitude -6 0 0\n"
                                                                         "wait 0.1\n"
                                                                         "release\n")}));
    EXPECT_EQ(status, 0) << out;
    // The pad's field shows what is typed, and so does the echo.
    EXPECT_NE(out.find("> type hi\n"), std::string::npos) << out;
    // A typed character travels with its character code, 104 for h and 105 for i. Named keys such
    // as ENTER or PGUP carry -1 and are known by their name. The last field holds the modifier in
    // force.
    const std::vector<DesktopSim::Record> expected = {
        {"KEY", "104", "h", ""},
        {"KEY", "105", "i", ""},
        // "hi" selected and typed over: two BACKSPACEs, then the new letters.
        {"KEY", "-1", "BACKSPACE", ""},
        {"KEY", "-1", "BACKSPACE", ""},
        {"KEY", "121", "y", ""},
        {"KEY", "111", "o", ""},
        {"KEY", "-1", "ENTER", ""},
        {"KEY", "120", "x", "ALT"},
        {"KEY", "-1", "PGUP", ""},
        {"KEY", "-1", "HOME", ""},
        // 3 degrees to the left: 26.18 points.
        {"MOVE", "26.18", "0.00", "1", ""},
    };
    // Each record is looked for by itself, so others, such as the login, may come as well. The
    // message prints the record that was not found and then the app's whole output.
    for (const auto& record : expected) EXPECT_TRUE(sim.waitFor(record)) << testing::PrintToString(record) << out;
}

} // namespace

namespace {

// The shipped app's remote panel: the media module is there and its keys reach the server.
TEST_F(TrevlinHostTest, OpensTheMediaRemoteAndPlays) {
    DesktopSim sim;
    const auto [out, status] = run(command(sim, {"--script", writeScript("await connection connected\n"
                                                                         "press Remote\n"
                                                                         "wait 0.5\n"
                                                                         "press Media\n"
                                                                         "press Play\n"
                                                                         "press Mute\n"
                                                                         "press Next\n"
                                                                         "wait 0.5\n")}));
    EXPECT_EQ(status, 0) << out;
    // Opening the module switches the computer's mode. Play and Next are sent as program keys, but
    // Mute is an ordinary key record, as the volume keys are.
    const std::vector<DesktopSim::Record> expected = {
        {"SWITCHMODE", "MEDIA"},
        {"PROGRAMKEY", "PLAYPAUSE"},
        {"KEY", "-1", "VOLMUTE", ""},
        {"PROGRAMKEY", "TRACKNEXT"},
    };
    for (const auto& record : expected) EXPECT_TRUE(sim.waitFor(record)) << testing::PrintToString(record) << out;
}

// The slides are known to the simulator before the app connects, and the counter, titles and notes
// on screen have to follow the presses. The exact list of requests is compared at the end.
TEST_F(TrevlinHostTest, PlaysASlideShowOnThePresentationRemote) {
    DesktopSim sim;
    // Name and number of slides; the four slide commands that follow supply the slides themselves,
    // each with its number, title, notes and picture sizes.
    sim.command("presentation Talk 4");
    for (const auto* slide : {"1 First \"Notes one\" 64x48", "2 Second \"Notes two\" 64x48 64x48",
                              "3 Third \"Notes three\" 64x48", "4 Fourth \"Notes four\" 64x48"}) {
        sim.command(std::string("slide ") + slide);
    }
    // Each step waits for the counter before the next press, so the records cannot overtake each
    // other and their order can be compared. "1/4" is awaited twice: after the start and after
    // going back.
    const auto [out, status] = run(command(sim, {"--script", writeScript("await connection connected\n"
                                                                         "press Remote\n"
                                                                         "wait 0.5\n"
                                                                         "press Presentation\n"
                                                                         "press Full Remote\n"
                                                                         "await notes Name: Talk\n"
                                                                         "press Slide Show\n"
                                                                         "await slide 1/4\n"
                                                                         "press Next Slide\n"
                                                                         "await slide 2/4\n"
                                                                         "press Previous Slide\n"
                                                                         "await slide 1/4\n"
                                                                         "wait 0.5\n"
                                                                         "press Go To Slide\n"
                                                                         "wait 1\n"
                                                                         "press 3: Third\n"
                                                                         "await slide 3/4\n"
                                                                         "await notes Notes three\n")}));
    EXPECT_EQ(status, 0) << out;
    // What the screen showed on the way: the counter, the slide titles and the notes.
    for (const char* shown : {"slide: 1/4", "title: First", "slide: 2/4", "title: Second", "notes: Notes two",
                              "slide: 3/4", "title: Third", "notes: Notes three"}) {
        EXPECT_NE(out.find(shown), std::string::npos) << shown << "\n" << out;
    }
    // Every presentation record, in order: the pictures of the slides around the one shown
    // are asked for once each.
    std::vector<DesktopSim::Record> got;
    // Only mode changes and program keys that came over TCP are kept; the login and other traffic
    // would make the list depend on more than the presentation. The check for empty fields must
    // stand before f[0] is read.
    for (const auto& item : sim.received()) {
        const auto& f = item.fields;
        if (item.transport == "tcp" && !f.empty() && (f[0] == "PROGRAMKEY" || f[0] == "SWITCHMODE")) got.push_back(f);
    }
    // The start asks for pictures 1 to 3 and the step to slide 2 adds only picture 4. Going back
    // to 1 and jumping to 3 ask for none, because by then all four have been requested.
    const std::vector<DesktopSim::Record> expected = {
        {"SWITCHMODE", "PRESENTATION"},
        {"SWITCHMODE", "PRESENTATION"},
        {"PROGRAMKEY", "PRESENTATIONSTART"},
        {"PROGRAMKEY", "PRESENTATIONGETSLIDE", "1"},
        {"PROGRAMKEY", "PRESENTATIONGETSLIDE", "2"},
        {"PROGRAMKEY", "PRESENTATIONGETSLIDE", "3"},
        {"PROGRAMKEY", "PRESENTATIONNEXT"},
        {"PROGRAMKEY", "PRESENTATIONGETSLIDE", "4"},
        {"PROGRAMKEY", "PRESENTATIONBACK"},
        {"PROGRAMKEY", "PRESENTATIONGETSLIDELIST"},
        {"PROGRAMKEY", "PRESENTATIONGOTOSLIDE", "3"},
    };
    // The lists are compared whole, so a repeated, additional or reordered request fails the test,
    // which waiting for single records would not show.
    EXPECT_EQ(got, expected) << out;
}

} // namespace

namespace {

// The shipped app's file browser against a Windows computer's tree: opened, walked down,
// back up one folder, down again and a file run; what the screen shows on the way and
// exactly what the computer is asked.
TEST_F(TrevlinHostTest, WalksTheFileBrowserAndRunsAFile) {
    DesktopSim::Options options;
    // The computer reports itself as Windows, so the paths have a drive and backslashes.
    options.os = "WIN";
    DesktopSim sim(options);
    // Paths are escaped twice: four backslashes here are two in the command and one in the path
    // the simulator serves. Only the folder Projects is declared, yet C:, Users and ann can be
    // opened, so its parents come with it. The sizes 2048 and 1048576 are shown as 2.0 KB and 1.0
    // MB.
    for (const char* line : {"tree-dir C:\\\\Users\\\\ann\\\\Projects", "tree-file C:\\\\Users\\\\ann\\\\Projects\\\\notes.txt 2048",
                             "tree-file C:\\\\Users\\\\ann\\\\clip.mov 1048576 0:42"}) {
        sim.command(line);
    }
    // Each folder's list is awaited before an entry in it is opened, since the entry is found by
    // the name on screen. Names are shown without their extension, so notes.txt is opened as
    // notes. The last await has no value and goes with the "files: -" checked below.
    const auto [out, status] = run(command(sim, {"--script", writeScript("await connection connected\n"
                                                                         "files\n"
                                                                         "await files Home: C:\n"
                                                                         "open C:\n"
                                                                         "await files C:: Users\n"
                                                                         "open Users\n"
                                                                         "await files C:\\Users: ann\n"
                                                                         "open ann\n"
                                                                         "await files C:\\Users\\ann: clip (1.0 MB     0:42), Projects\n"
                                                                         "open Projects\n"
                                                                         "await files C:\\Users\\ann\\Projects: notes (2.0 KB)\n"
                                                                         "back\n"
                                                                         "await files C:\\Users\\ann: clip (1.0 MB     0:42), Projects\n"
                                                                         "open Projects\n"
                                                                         "await files C:\\Users\\ann\\Projects: notes\n"
                                                                         "open notes\n"
                                                                         "await files\n")}));
    EXPECT_EQ(status, 0) << out;
    for (const char* shown : {"files: Home: C:\n", "files: C:\\Users\\ann\\Projects: notes (2.0 KB)\n",
                              "files: C:\\Users\\ann: clip (1.0 MB     0:42), Projects\n", "files: -\n"}) {
        EXPECT_NE(out.find(shown), std::string::npos) << shown << out;
    }
    // Opening a folder sends a folder request and then a list request; the first screen sends them
    // the other way round, with an empty path. Going back to ann sends nothing, but opening
    // Projects again asks for its folder and list anew. Only the icon requests are not repeated.
    const std::vector<DesktopSim::Record> expected = {
        {"GETFILESFORPATH", "", "NAME", "ASC"},
        {"GETFOLDERPATH", ""},
        {"GETFOLDERPATH", "C:"},
        {"GETFILESFORPATH", "C:", "NAME", "ASC"},
        {"GETFOLDERPATH", "C:\\Users"},
        {"GETFILESFORPATH", "C:\\Users", "NAME", "ASC"},
        {"GETFOLDERPATH", "C:\\Users\\ann"},
        {"GETFILESFORPATH", "C:\\Users\\ann", "NAME", "ASC"},
        {"GETICONFORPATH", "C:\\Users\\ann\\clip.mov", "icon-6.png"},
        {"GETFOLDERPATH", "C:\\Users\\ann\\Projects"},
        {"GETFILESFORPATH", "C:\\Users\\ann\\Projects", "NAME", "ASC"},
        {"GETICONFORPATH", "C:\\Users\\ann\\Projects\\notes.txt", "icon-5.png"},
        // Back, and down again: the icon is on the phone already.
        {"GETFOLDERPATH", "C:\\Users\\ann\\Projects"},
        {"GETFILESFORPATH", "C:\\Users\\ann\\Projects", "NAME", "ASC"},
        {"SENDPROGRAMACTION", "RUN", "C:\\Users\\ann\\Projects\\notes.txt"},
    };
    // Running the file is the last request of the walk, so once it has arrived the list taken
    // below is complete.
    ASSERT_TRUE(sim.waitFor({"SENDPROGRAMACTION", "..."})) << out;
    std::vector<DesktopSim::Record> asked;
    for (const auto& item : sim.received()) {
        // The conditional makes a string of its own, a copy or an empty one, and the const
        // reference keeps it alive to the end of the loop body. A record without fields thus
        // counts as an empty word.
        const auto& word = item.fields.empty() ? std::string() : item.fields[0];
        // rfind with start 0 tests only the beginning of the word. The request for output devices
        // also starts with GET but does not come from the file browser, so it is left out.
        if (word.rfind("GET", 0) == 0 && word != "GETOUTPUTDEVICES") asked.push_back(item.fields);
        if (word == "SENDPROGRAMACTION") asked.push_back(item.fields);
    }
    EXPECT_EQ(asked, expected) << out;
}

} // namespace

namespace {

// The shipped app's web remote, volume buttons and output picker, played as a person would,
// against a simulator that plays its part from a script of its own.
TEST_F(TrevlinHostTest, WorksTheWebRemoteTheVolumeButtonsAndTheOutputPicker) {
    // This script is the simulator's and must have another name than the app's: writeScript()
    // below replaces demo.script in the same folder.
    const std::string simScript = home.path() + "/desk.sim";
    // The simulator holds back its volume levels until the web remote is open. It sends 0.3 and
    // then 0.4, and the app's script waits for the second, so a display that stopped at the first
    // would run out of time.
    std::ofstream(simScript) << "wait CONNECT ...\n"
                                "output-devices Speakers Built-in AUDIO \"Living Room TV\" AirPlay VIDEO\n"
                                "wait SWITCHMODE WEB\n"
                                "volume 0.3\n"
                                "volume 0.4\n";
    DesktopSim::Options options;
    // The path is set before the simulator is built from the options, and the file is already
    // complete, as its temporary stream closed at the end of the statement above.
    options.scriptPath = simScript;
    DesktopSim sim(options);
    // The volume button is pressed while the web remote is open, and the picker is opened from the
    // media module. The bare volume command at the end prints the phone's own level for the check
    // below.
    const auto [out, status] = run(command(sim, {"--script", writeScript("await connection connected\n"
                                                                         "press Remote\n"
                                                                         "wait 0.5\n"
                                                                         "press Web\n"
                                                                         "await volume 0.40\n"
                                                                         "press Home\n"
                                                                         "volume up\n"
                                                                         "press Media\n"
                                                                         "press Output\n"
                                                                         "wait 0.6\n"
                                                                         "press Living Room TV\n"
                                                                         "wait 0.5\n"
                                                                         "volume\n")}));
    EXPECT_EQ(status, 0) << out;
    // Two forms are checked: the computer's level as it came in, with two decimals, and the
    // phone's own level, with four, as the result of a command.
    EXPECT_NE(out.find("volume: 0.40"), std::string::npos) << out;
    // The phone's own level is back where it was after the press.
    EXPECT_NE(out.find("  volume 0.5000"), std::string::npos) << out;
    // The volume button arrives as a key for the computer. The picked device is sent back with the
    // three values the simulator had announced for it: name, kind and type.
    const std::vector<DesktopSim::Record> expected = {
        {"SWITCHMODE", "WEB"},
        {"PROGRAMKEY", "BROWSERHOME"},
        {"KEY", "-1", "VOLUP", ""},
        {"SWITCHMODE", "MEDIA"},
        {"GETOUTPUTDEVICES"},
        {"SETOUTPUTDEVICE", "Living Room TV", "AirPlay", "VIDEO"},
    };
    for (const auto& record : expected) EXPECT_TRUE(sim.waitFor(record)) << testing::PrintToString(record) << out;
}

} // namespace

namespace {

// Three touches on the dock: a press that starts an application, a hold that closes one from its
// menu, and a hold whose menu puts the computer to sleep.
TEST_F(TrevlinHostTest, WorksTheDockOfTheComputersApplications) {
    const std::string simScript = home.path() + "/apps.sim";
    // The icons are sent in another order than the applications, so they can only be matched by
    // name and path. The 301 in Mail's entry is the number that must come back when Mail is
    // closed.
    std::ofstream(simScript) << "wait -t 30 CONNECT ...\n"
                                "app-list \"Mail,1,/Applications/Mail.app,301,x,16.0,1\" "
                                "\"Notes,0,/Applications/Notes.app,0,x,4.0,1\" "
                                "\"Finder,1,/System/Library/CoreServices/Finder.app,200,x,1,1\"\n"
                                "app-icons \"Notes,/Applications/Notes.app\" "
                                "\"Finder,/System/Library/CoreServices/Finder.app\" \"Mail,/Applications/Mail.app,48\"\n";
    DesktopSim::Options options;
    options.scriptPath = simScript;
    DesktopSim sim(options);
    // After each hold the script waits for the menu entry before it picks it, as the menu takes
    // time to appear. The last pause lets the closing records go out before the app ends.
    const auto [out, status] = run(command(sim, {"--script", writeScript("await connection connected\n"
                                                                         "press Remote\n"
                                                                         "await dock 4 icons\n"
                                                                         "press Notes\n"
                                                                         "hold Mail\n"
                                                                         "await entry Close\n"
                                                                         "pick Close\n"
                                                                         "hold Finder\n"
                                                                         "await entry Sleep\n"
                                                                         "pick Sleep\n"
                                                                         "wait 0.5\n")}));
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("dock: 4 icons"), std::string::npos) << out;
    // Each touch is framed by a SHOW with the name and path and a HIDE, with its action between
    // them. Notes is run by its path, Mail is closed by its number and name, and Sleep is a system
    // action that names no application.
    const std::vector<DesktopSim::Record> expected = {
        {"SENDAPPNOTIFICATION", "SHOW", "Notes", "/Applications/Notes.app"},
        {"SENDPROGRAMACTION", "RUN", "/Applications/Notes.app"},
        {"SENDAPPNOTIFICATION", "HIDE"},
        {"SENDAPPNOTIFICATION", "SHOW", "Mail", "/Applications/Mail.app"},
        {"SENDPROGRAMACTION", "CLOSE", "301", "Mail", "0"},
        {"SENDAPPNOTIFICATION", "HIDE"},
        {"SENDAPPNOTIFICATION", "SHOW", "Finder", "/System/Library/CoreServices/Finder.app"},
        {"SENDSYSTEMACTION", "SLEEP"},
        {"SENDAPPNOTIFICATION", "HIDE"},
    };
    std::vector<DesktopSim::Record> dockRecords;
    for (const auto& item : sim.received()) {
        const auto& word = item.fields.empty() ? std::string() : item.fields[0];
        // Only these three words belong to the dock. Filtering before the comparison keeps the
        // login and the mode changes out, while the order among the dock's own records is still
        // checked.
        if (word == "SENDAPPNOTIFICATION" || word == "SENDPROGRAMACTION" || word == "SENDSYSTEMACTION") {
            dockRecords.push_back(item.fields);
        }
    }
    EXPECT_EQ(dockRecords, expected) << out;
}

// A wait that runs out fails the run, and says how to give the script's waits more time.
TEST_F(TrevlinHostTest, AWaitThatRunsOutEndsTheRunAsAFailure) {
    // The await that cannot come true, and the message it must end with. The wording depends on
    // what is awaited; for the connection it also quotes the state that is still in force.
    struct Case {
        const char* await;
        const char* error;
    };
    const Case cases[] = {
        {"await entry Close", "await: no pop-up entry labelled \"Close\" is on screen after 1 s"},
        {"await label Nowhere", "await: nothing labelled \"Nowhere\" is on screen after 1 s"},
        {"await connection gone", "await: connection is still \"connected\" after 1 s"},
    };
    DesktopSim sim;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.await);
        const std::string script =
            writeScript("await connection connected\nawait-limit 1\n" + std::string(c.await) + "\n");
        const auto [out, status] = run(command(sim, {"--script", script}));
        EXPECT_EQ(status, 1) << out;
        // The message is matched up to its line end, so the hint about await-limit must follow the
        // error directly.
        EXPECT_NE(out.find("  " + script + ":3: " + c.error + " (try `await-limit SECONDS` for a longer wait)\n"),
                  std::string::npos)
            << out;
    }
}

} // namespace

namespace {

// The settings as a person uses them: open them, wait for the simulator to turn up in the
// list of computers found on the network, pick it. The app remembers another computer's
// name, so only the pick connects it.
TEST_F(TrevlinHostTest, PicksTheSimulatorFromTheSettingsServerList) {
    if (std::getenv("TREVLIN_TESTNET") == nullptr) GTEST_SKIP() << "needs the test network's avahi-daemon";
    DesktopSim::Options options;
    options.registerDnssd = true;
    options.computerName = "trevlin-pick-" + std::to_string(getpid());
    DesktopSim sim(options);
    auto defaults = pf::UserDefaults::standardUserDefaults();
    // A name that no simulator here advertises. If the app remembered the right one, it could
    // connect on its own and the pick would prove nothing.
    defaults.setObject("trevlin-elsewhere-" + std::to_string(getpid()), trevlin::ClientSettings::kComputerName);
    ASSERT_TRUE(defaults.synchronize());

    // The computer's label is awaited before it is pressed, because the list fills as answers come
    // in from the network. The name holds the process id, so the press cannot hit the simulator of
    // another test process.
    const auto [out, status] = run({TREVLIN_APP, "--home", home.path(), "--script",
                                    writeScript("press Settings\n"
                                                "await label " + options.computerName + "\n"
                                                "press " + options.computerName + "\n"
                                                "await connection connected\n")});
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("servers: "), std::string::npos) << out;
    EXPECT_NE(out.find(options.computerName), std::string::npos) << out;
    // All three lights are red because the settings were opened before there was a connection; the
    // pick comes later in the script.
    EXPECT_NE(out.find("lights: wifi red, peer-to-peer red, usb red"), std::string::npos) << out;
    EXPECT_NE(out.find("connection: connected"), std::string::npos) << out;
    EXPECT_TRUE(sim.waitFor({"CONNECT", "", "*", "*", "2", "2"}));
}

// The connection history wakes the computer tapped there: its magic packet, sent where
// --wake-to points (the test network has no broadcast), arrives on a UDP socket here.
TEST_F(TrevlinHostTest, WakesAComputerFromTheConnectionHistory) {
    // The socket is opened before the app starts, so the packet waits in its queue until it is
    // read. SOCK_CLOEXEC keeps the app from inheriting the descriptor.
    const int listener = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port was left at zero, so the system chooses a free one; getsockname then puts it into
    // the same structure, for use on the command line.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    const std::string name = "trevlin-sleeper-" + std::to_string(getpid());
    auto defaults = pf::UserDefaults::standardUserDefaults();
    // The history needs an entry with a hardware address, as the packet is made from it. It is
    // stored as if an earlier run had connected to that computer.
    defaults.setObject(pf::Array{pf::Dictionary{{"Name", name}, {"MACAddress", "00:1a:2b:3c:4d:5e"}, {"OS", "MAC"}}},
                       trevlin::ClientSettings::kServerHistory);
    // The sleeping computer is also the remembered one, so the app does not log in to some other
    // computer found on the network.
    defaults.setObject(name, trevlin::ClientSettings::kComputerName);
    ASSERT_TRUE(defaults.synchronize());

    // The port is kept in network byte order in the structure, so ntohs is needed before it is
    // printed.
    const auto [out, status] =
        run({TREVLIN_APP, "--home", home.path(), "--wake-to", "127.0.0.1:" + std::to_string(ntohs(address.sin_port)),
             "--script", writeScript("press Settings\npress Connection History\nawait label " + name + "\npress " +
                                     name + "\n")});
    EXPECT_EQ(status, 0) << out;
    // Sent while the script ran, so it is here by now.
    std::uint8_t packet[200];
    // MSG_DONTWAIT returns -1 at once when nothing has arrived, so the test fails instead of
    // hanging. The buffer is larger than the packet expected, so one that is too long is seen as
    // such and not cut to a length that would pass.
    const ssize_t n = ::recv(listener, packet, sizeof packet, MSG_DONTWAIT);
    ::close(listener);
    // Six bytes of 0xFF and sixteen copies of the six-byte address: 6 + 16 * 6 = 102. The socket
    // is closed above, so leaving the test here does not leak it.
    ASSERT_EQ(n, 102);
    const std::uint8_t mac[] = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(packet[i], 0xFF) << i;
    // The index counts from the end of the six leading bytes: i = 6 gives the address's first
    // byte, 11 its last, and 12 begins the second copy.
    for (int i = 6; i < 102; ++i) EXPECT_EQ(packet[i], mac[(i - 6) % 6]) << i;
}

} // namespace

// The settings' options tab changes a setting the hub hands on to the computer when the
// settings close;
// the support tab's "Tell a friend" finds no mail account here and opens a mail address that
// carries the whole prepared mail, encoded.
TEST_F(TrevlinHostTest, ChangesAnOptionAndMailsAFriendFromTheSupportTab) {
    DesktopSim sim;
    // In a mailto address the subject and body must be percent-encoded: a space becomes %20, a
    // comma %2C, a colon %3A and a slash %2F. The ampersand between the two fields stays as it is,
    // because it separates them.
    const std::string mailto =
        "mailto:?subject=I%20found%20a%20great%20app%20you%20should%20check%20out"
        "&body=Check%20out%20this%20app%20that%20turns%20your%20iPhone%2C%20iPod%20or%20iPad%20into%20a%20"
        "wireless%20trackpad%20and%20remote%20for%20your%20computer%3A%20https%3A%2F%2Fwww.halvenworks.com%2F";
    // The two drags move the finger up by 450 points each, which scrolls the options down to Sync;
    // the pause after them lets the list come to rest before the press. Done closes the settings,
    // and with that the change is sent. They are then opened a second time for the support tab.
    const auto [out, status] = run(command(sim, {"--script", writeScript("await connection connected\n"
                                                                         "press Settings\n"
                                                                         "wait 0.5\n"
                                                                         "press Options\n"
                                                                         "wait 0.5\n"
                                                                         "drag 180 600 180 150 1\n"
                                                                         "drag 180 600 180 150 1\n"
                                                                         "wait 1\n"
                                                                         "press Sync\n"
                                                                         "press Done\n"
                                                                         "wait 0.5\n"
                                                                         "press Settings\n"
                                                                         "wait 0.5\n"
                                                                         "press Support\n"
                                                                         "wait 0.5\n"
                                                                         "press Tell a friend\n"
                                                                         "await opened " + mailto + "\n")}));
    EXPECT_EQ(status, 0) << out;
    // The value 0 shows that the press switched the option off, so it was on in a new home.
    EXPECT_TRUE(sim.waitFor({"SETOPTION", "CLIPBOARDSYNC", "0"})) << out;
}
