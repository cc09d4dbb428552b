// The corvane-widget program as a person runs it: trevlin logs in to the desktop simulator
// once, then the widget, with the same home, connects by itself, shows what the simulator
// plays and sends each button's records; without a connection it offers to open the app.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/storage/FileUtil.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/DesktopSim.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestImages.h"

namespace {

using pf::test::ChildProcess;
using pf::test::DesktopSim;
using namespace std::chrono_literals;

class CorvaneWidgetHostTest : public testing::Test {
protected:
    std::string writeScript(const std::string& name, const std::string& text) {
        const std::string path = home.path() + "/" + name;
        std::ofstream(path) << text;
        return path;
    }
    static std::pair<std::string, int> finish(ChildProcess& child) {
        auto out = child.readToEnd(ChildProcess::Stream::Out, 60s);
        auto status = child.waitForExit(10s);
        return {out.value_or("<no end>"), status.value_or(-1)};
    }
    static bool has(const std::string& out, const std::string& text) { return out.find(text) != std::string::npos; }
    // An executable --app with these contents: it passes the check at the start.
    std::string failingApp(const std::string& contents) {
        const std::string path = writeScript("failing-app", contents);
        std::filesystem::permissions(path, std::filesystem::perms(0755));
        return path;
    }
    // The app logs in once: it leaves the address in the shared settings and the password in
    // the shared keychain group.
    void appLogsIn(DesktopSim& sim) {
        ChildProcess app({TREVLIN_APP, "--home", home.path(), "--server", "127.0.0.1:" + std::to_string(sim.tcpPort()),
                          "--script", writeScript("app.script", "await alert For: Office\ntype pw\nalert OK\n"
                                                                "await connection connected\n")},
                         ChildProcess::Output::Capture, ChildProcess::Output::Discard);
        const auto [appOut, appStatus] = finish(app);
        ASSERT_EQ(appStatus, 0) << appOut;
    }

    // The computer the app logs in to first, with a password the widget then shares.
    static DesktopSim::Options office() {
        DesktopSim::Options options;
        options.password = "pw";
        options.computerName = "Office";
        return options;
    }
    // The widget on the app's home, running `script`.
    std::vector<std::string> widgetRunning(const std::string& script) {
        return {TREVLIN_WIDGET, "--assume-wifi", "--home", home.path(), "--script", writeScript("widget.script", script)};
    }

    pf::test::TempHome home;
};

TEST_F(CorvaneWidgetHostTest, AfterTheAppsLoginTheWidgetConnectsShowsTheMediaAndSendsEachButton) {
    DesktopSim sim(office());
    ASSERT_NO_FATAL_FAILURE(appLogsIn(sim));

    ChildProcess widget(widgetRunning("await widget connected\n"
                                      "await song River - Joni\n"
                                      "await player playing\n"
                                      "press Play\npress Prev\npress Next\n"
                                      "press Volume Up\npress Mute\npress Volume Down\nwait 0.5\n"
                                      "press More\n"
                                      "await apps com.spotify,org.vlc\n"
                                      "press com.spotify\npress org.vlc\npress Sleep\n"),
                        ChildProcess::Output::Capture, ChildProcess::Output::Discard);
    // The widget's login has no device identifier; the simulator took its password.
    ASSERT_TRUE(sim.waitFor({"CONNECT", "*", "", "*", "2", "2"}, 20s)) << sim.log();
    const std::string icon = pf::test::base64(pf::test::solidImage(4, 4, {255, 0, 0, 255})->pngData());
    sim.send({"SWITCHMODE", "MEDIA", "Spotify"});
    sim.send({"MEDIAALBUMUPDATE", "Blue", "Joni", "", "Spotify"});
    sim.send({"MEDIATRACKUPDATE", "River", "7", "242", "10", "1"});
    sim.send({"APPLIST", "Spotify\x1f" "1\x1f" "com.spotify\x1f" "321\x1f" "MEDIA\x1d"
                         "Mail\x1f" "1\x1f" "com.mail\x1f" "322\x1f" "APP\x1d"
                         "VLC\x1f" "0\x1f" "org.vlc\x1f" "0\x1f" "MEDIA"});
    sim.send({"APPICON", "Spotify\x1f" "com.spotify\x1f" + icon + "\x1dMail\x1f" "com.mail\x1f" + icon +
                             "\x1dVLC\x1f" "org.vlc\x1f" + icon});
    const auto [out, status] = finish(widget);
    EXPECT_EQ(status, 0) << out;
    EXPECT_TRUE(has(out, "widget: connected")) << out;
    EXPECT_TRUE(has(out, "computer: Connecting to: 127.0.0.1:" + std::to_string(sim.tcpPort()) + " - Spotify")) << out;
    EXPECT_TRUE(has(out, "progress: 0:1")) << out;
    EXPECT_TRUE(has(out, "/ 4:02")) << out;
    EXPECT_TRUE(has(out, "height: 130")) << out;

    const std::vector<DesktopSim::Record> records{
        {"PROGRAMKEY", "PLAYPAUSE"},  // Spotify takes keys without a mode switch first
        {"PROGRAMKEY", "TRACKPREV"},
        {"PROGRAMKEY", "TRACKNEXT"},
        {"KEY", "-1", "VOLUP", ""},
        {"KEY", "-1", "VOLMUTE", ""},
        {"KEY", "-1", "VOLDOWN", ""},
        {"SENDPROGRAMACTION", "SWITCH", "321", "Spotify", "0"},
        {"SENDPROGRAMACTION", "RUN", "org.vlc"},
        {"SENDSYSTEMACTION", "SLEEP"},
    };
    for (const auto& record : records) EXPECT_TRUE(sim.waitFor(record, 2s)) << record.front() << "\n" << sim.log();
    EXPECT_FALSE(sim.hasReceived({"SWITCHMODE", "MEDIA"}));
}

// The notification centre closes over the widget (its link ends, and it counts itself
// connected no more) and opens again: the widget links and logs in anew, so what it shows
// as connected is, and its buttons reach the computer.
TEST_F(CorvaneWidgetHostTest, BackOnScreenTheWidgetLinksAgainBeforeItShowsConnected) {
    DesktopSim sim(office());
    ASSERT_NO_FATAL_FAILURE(appLogsIn(sim));
    ChildProcess widget(widgetRunning("await widget connected\nleave\nawait widget not connected\nshow\n"
                                      "await widget connected\npress Volume Up\n"),
                        ChildProcess::Output::Capture, ChildProcess::Output::Discard);
    ASSERT_TRUE(sim.waitFor({"CONNECT", "pw", "", "*", "2", "2"}, 20s)) << sim.log();
    EXPECT_TRUE(sim.waitFor({"CONNECT", "pw", "", "*", "2", "2"}, 20s)) << sim.log();
    EXPECT_TRUE(sim.waitFor({"KEY", "-1", "VOLUP", ""}, 10s)) << sim.log();
    const auto [out, status] = finish(widget);
    EXPECT_EQ(status, 0) << out;

    // The help tells it so.
    ChildProcess help({TREVLIN_WIDGET, "--help"}, ChildProcess::Output::Capture, ChildProcess::Output::Discard);
    const std::string text = finish(help).first;
    const auto show = text.find("\n  show ");
    ASSERT_NE(show, std::string::npos) << text;
    const std::string entry = text.substr(show, text.find("\n  wait ", show) - show);
    EXPECT_TRUE(has(entry, "links and logs in again")) << entry;
}

// The computer's texts are its own: a line break in one stays within its item's line
// instead of printing a line that claims another item.
TEST_F(CorvaneWidgetHostTest, ALineBreakInTheComputersTextsStaysInItsLine) {
    DesktopSim sim(office());
    ASSERT_NO_FATAL_FAILURE(appLogsIn(sim));
    ChildProcess widget(widgetRunning("await-limit 10\nawait widget connected\n"
                                      "await song River - Joni / widget: not connected\n"),
                        ChildProcess::Output::Capture, ChildProcess::Output::Discard);
    ASSERT_TRUE(sim.waitFor({"CONNECT", "pw", "", "*", "2", "2"}, 20s)) << sim.log();
    sim.send({"SWITCHMODE", "MEDIA", "Spotify"});
    sim.send({"MEDIAALBUMUPDATE", "Blue", "Joni\nwidget: not connected", "", "Spotify"});
    sim.send({"MEDIATRACKUPDATE", "River", "7", "242", "10", "1"});
    const auto [out, status] = finish(widget);
    EXPECT_EQ(status, 0) << out;
    EXPECT_TRUE(has(out, "] song: River - Joni / widget: not connected\n")) << out;
    EXPECT_FALSE(has(out, "\nwidget: not connected")) << out;
}

// Without Wi-Fi (the test network has loopback alone) the widget shows the no-connection
// panel in the layout of its width; its button opens "corvane://", which starts the app.
TEST_F(CorvaneWidgetHostTest, WithoutAConnectionItsButtonOpensTheAppInEachLayout) {
    struct Case {
        const char* width;
        const char* layout;
        const char* height;
        bool withApp;
    };
    const std::vector<Case> cases{
        {"320", "WidgetViewController", "65", false},
        {"375", "WidgetViewControllerWideZoomed", "97", false},
        {"414", "WidgetViewControllerWide", "97", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        std::vector<std::string> argv{TREVLIN_WIDGET, "--home", home.path(), "--width", c.width, "--script",
                                      writeScript("none.script", "await status No local network\ndump\n"
                                                                 "press Open Corvane\nawait opened corvane://\n")};
        if (c.withApp) argv.insert(argv.end(), {"--app", TREVLIN_APP});
        ChildProcess widget(argv, ChildProcess::Output::Capture, ChildProcess::Output::Discard);
        const auto [out, status] = finish(widget);
        EXPECT_EQ(status, 0) << out;
        EXPECT_TRUE(has(out, "detail: Please connect to a WIFI network")) << out;
        EXPECT_TRUE(has(out, std::string("layout: ") + c.layout)) << out;
        EXPECT_TRUE(has(out, std::string("label=\"") + c.layout + "\"")) << out;
        EXPECT_TRUE(has(out, std::string("height: ") + c.height)) << out;
        EXPECT_TRUE(has(out, "opened corvane://")) << out;
        EXPECT_EQ(has(out, "started trevlin"), c.withApp) << out;
    }
    // The app ran in the widget's home.
    EXPECT_TRUE(pf::FileUtil::fileExists(home.path() + "/Library/Preferences/com.halvenworks.trevlin.plist"));
}

TEST_F(CorvaneWidgetHostTest, HelpNamesTheOptionsTheCommandsAndWhatItPrints) {
    ChildProcess widget({TREVLIN_WIDGET, "--help"}, ChildProcess::Output::Capture, ChildProcess::Output::Discard);
    const auto [out, status] = finish(widget);
    EXPECT_EQ(status, 0);
    for (const char* word : {"--home", "--width", "--app", "--assume-wifi", "--script", "corvane://", "Volume Down",
                             "WidgetViewControllerWideZoomed",
                             // the script's commands: the widget host's own, the runner's, the input driver's
                             "\n  press LABEL", "\n  leave ", "\n  show ", "\n  await NAME TEXT", "\n  await-limit S",
                             "\n  wait SECONDS", "\n  dump ", "\n  find label L", "\n  help ", "\n  quit ",
                             "tap X Y"}) {
        EXPECT_TRUE(has(out, word)) << word;
    }
    ChildProcess wrong({TREVLIN_WIDGET, "--width", "12"}, ChildProcess::Output::Discard, ChildProcess::Output::Discard);
    EXPECT_EQ(wrong.waitForExit(10s), 2);
}

// Each way a run ends gives the status the help tells for it. (A stop signal's status and a
// write error's are run in HostStopSignalTest and HostStandardOutputTest.)
TEST_F(CorvaneWidgetHostTest, HelpTellsTheExitStatusOfEachWayARunEnds) {
    ChildProcess help({TREVLIN_WIDGET, "--help"}, ChildProcess::Output::Capture, ChildProcess::Output::Discard);
    const std::string text = finish(help).first;
    const auto start = text.find("exit status:");
    ASSERT_NE(start, std::string::npos) << text;
    // One line, wherever the text breaks.
    std::string told = text.substr(start, text.find("\n\n", start) - start);
    std::replace(told.begin(), told.end(), '\n', ' ');
    for (const char* fragment : {"128 + the signal's number", "the output could not be written"}) {
        EXPECT_TRUE(has(told, fragment)) << fragment << " in: " << told;
    }

    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* script;  // written to a file given with --script; none: the args alone
        int status;
        const char* fragment;
    };
    const Case cases[] = {
        {"every command ran", {}, "leave\nshow\nquit\n", 0, "0 when every command ran"},
        {"a command failed", {}, "leave\nleave\nquit\n", 1, "1 when one failed"},
        {"a bad option", {"--width", "12"}, nullptr, 2, "2 for a bad command line"},
        {"a missing script", {"--script", home.path() + "/missing.script"}, nullptr, 2, "a script that cannot be read"},
        {"a script that is a directory", {"--script", home.path()}, nullptr, 2, "a script that cannot be read"},
        {"a home that is a file", {"--home", writeScript("home", "")}, "quit\n", 2, "a home that cannot keep settings"},
        {"an app that cannot be run", {"--app", home.path()}, "quit\n", 2, "an --app that cannot be run"},
        {"an app that failed", {"--app", failingApp("#!/bin/sh\nexit 3\n")},
         "await status No local network\npress Open Corvane\nawait opened corvane://\n", 1,
         "the app opened could not be started or ended with a failure"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> argv{TREVLIN_WIDGET, "--home", home.path()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        if (c.script) argv.insert(argv.end(), {"--script", writeScript("status.script", c.script)});
        ChildProcess widget(argv, ChildProcess::Output::Capture, ChildProcess::Output::Discard);
        const auto [out, status] = finish(widget);
        EXPECT_EQ(status, c.status) << out;
        EXPECT_TRUE(has(told, c.fragment)) << c.fragment << " in: " << told;
    }
}

// A script's words may part at tabs as well as spaces (a script aligned in an editor), the
// await's too.
TEST_F(CorvaneWidgetHostTest, AScriptsWordsMayPartAtTabs) {
    ChildProcess widget({TREVLIN_WIDGET, "--home", home.path(), "--script",
                         writeScript("tabs.script", "await\tshown\tyes\nleave\t\nawait shown\t no\n")},
                        ChildProcess::Output::Capture, ChildProcess::Output::Discard);
    const auto [out, status] = finish(widget);
    EXPECT_EQ(status, 0) << out;
    EXPECT_TRUE(has(out, "shown: no")) << out;
}

// Input followed from a pipe that pours bytes with no line's end is not kept until the memory
// is full: past the longest script the run ends, failed, naming the line.
TEST_F(CorvaneWidgetHostTest, AnEndlessLineFromAPipeEndsTheRun) {
    ChildProcess widget({"/bin/sh", "-c", "head -c 20000000 /dev/zero | exec \"$0\" --home \"$1\"", TREVLIN_WIDGET,
                         home.path()},
                        ChildProcess::Output::Capture, ChildProcess::Output::Discard);
    const auto [out, status] = finish(widget);
    // Not the line itself, were it echoed.
    const std::string shown = out.substr(0, 2000);
    EXPECT_EQ(status, 1) << shown;
    EXPECT_TRUE(has(out, "  stdin:1: a line longer than 16 MB: the rest of the input is not read")) << shown;
}

// A home that cannot keep settings is refused before the widget shows, as trevlin refuses it:
// the run would go by with warnings and keep nothing.
TEST_F(CorvaneWidgetHostTest, AHomeThatCannotKeepSettingsIsRefused) {
    const std::string script = writeScript("quit.script", "quit\n");
    const struct {
        std::string home;
        const char* reason;
    } cases[] = {
        {script, "Not a directory"},
        {script + "/home", "Not a directory"},
        {"/proc/corvane-home", "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.home);
        ChildProcess widget({TREVLIN_WIDGET, "--home", c.home, "--script", script}, ChildProcess::Output::Capture,
                            ChildProcess::Output::Capture);
        const auto out = widget.readToEnd(ChildProcess::Stream::Out, 30s);
        const auto err = widget.readToEnd(ChildProcess::Stream::Err, 10s);
        EXPECT_EQ(widget.waitForExit(10s), 2) << err.value_or("");
        EXPECT_EQ(out, "");
        ASSERT_TRUE(err);
        EXPECT_TRUE(err->starts_with("corvane-widget: --home " + c.home + " cannot keep settings: ")) << *err;
        EXPECT_NE(err->find(c.reason), std::string::npos) << *err;
    }
}

// A word the widget host's own commands do not take is refused with the line it stands on:
// "leave now" or "show again" ran as the bare command, and the rest of the script on.
TEST_F(CorvaneWidgetHostTest, WordsTheWidgetHostsCommandsDoNotTakeAreRefused) {
    struct Case {
        const char* script;
        int status;
        const char* says;  // after "SCRIPT:LINE: "; none: the script runs to its end
    };
    const Case cases[] = {
        {"leave now\nwait 0\n", 1, "1: leave: takes nothing, got: now"},
        {"leave\nshow again\nwait 0\n", 1, "2: show: takes nothing, got: again"},
        {"help press\nwait 0\n", 1, "1: help: takes nothing, got: press"},
        {"leave\nshow\nhelp\nwait 0\n", 0, nullptr},
    };
    std::vector<std::unique_ptr<ChildProcess>> widgets;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        widgets.push_back(std::make_unique<ChildProcess>(
            std::vector<std::string>{TREVLIN_WIDGET, "--home", home.path(), "--script",
                                     writeScript("words-" + std::to_string(i) + ".script", cases[i].script)},
            ChildProcess::Output::Capture, ChildProcess::Output::Discard));
    }
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].script);
        const auto [out, status] = finish(*widgets[i]);
        EXPECT_EQ(status, cases[i].status) << out;
        EXPECT_EQ(has(out, "> wait 0"), cases[i].says == nullptr) << out;
        if (cases[i].says) {
            EXPECT_TRUE(has(out, ".script:" + std::string(cases[i].says))) << out;
        }
    }
}

// An --app that looked runnable at the start but fails once the widget opens it: the run goes
// on, says so, and ends with status 1 instead of as if the app had run.
TEST_F(CorvaneWidgetHostTest, AnAppThatFailsWhenOpenedFailsTheRun) {
    const std::string script = writeScript("open.script", "await status No local network\npress Open Corvane\n"
                                                          "await opened corvane://\nwait 0\n");
    const struct {
        const char* what;
        const char* program;
        const char* says;
    } cases[] = {
        {"ends at once with a failure", "#!/bin/sh\nexit 3\n", "trevlin ended with status 3"},
        {"is killed", "#!/bin/sh\nkill -KILL $$\n", "trevlin ended by signal 9"},
        {"cannot be executed", "#!/missing/interpreter\n", "cannot start trevlin: No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ChildProcess widget({TREVLIN_WIDGET, "--home", home.path(), "--app", failingApp(c.program), "--script", script},
                            ChildProcess::Output::Capture, ChildProcess::Output::Discard);
        const auto [out, status] = finish(widget);
        EXPECT_EQ(status, 1) << out;
        EXPECT_TRUE(has(out, "opened corvane://")) << out;
        EXPECT_TRUE(has(out, c.says)) << out;
        EXPECT_TRUE(has(out, "> wait 0")) << out;
    }
}

// An --app that cannot be run is refused before the widget shows: it is started only when the
// widget opens it, and the run went on as if it had been, ending well.
TEST_F(CorvaneWidgetHostTest, AnAppThatCannotBeRunIsRefused) {
    const std::string script = writeScript("open.script", "await status No local network\npress Open Corvane\n"
                                                          "await opened corvane://\n");
    const struct {
        std::string app;
        const char* reason;
    } cases[] = {
        {home.path() + "/missing-trevlin", "No such file or directory"},
        {home.path(), "Is a directory"},
        {script, "Permission denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.app);
        ChildProcess widget({TREVLIN_WIDGET, "--home", home.path(), "--app", c.app, "--script", script},
                            ChildProcess::Output::Capture, ChildProcess::Output::Capture);
        const auto out = widget.readToEnd(ChildProcess::Stream::Out, 30s);
        const auto err = widget.readToEnd(ChildProcess::Stream::Err, 10s);
        EXPECT_EQ(widget.waitForExit(10s), 2) << out.value_or("");
        EXPECT_EQ(out, "");
        ASSERT_TRUE(err);
        EXPECT_EQ(*err, "corvane-widget: --app " + c.app + " cannot be run: " + c.reason + "\n");
    }
}

} // namespace
