// trevlin as a person meets it at the keyboard: a typo does not end the session, the text
// typed arrives as typed, options given for one run stay with that run, the password prompt
// says what it wants and takes an answer, and stderr stays quiet.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "Classes/connection/ClientSettings.h"
#include "platform/storage/UserDefaults.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/DesktopSim.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempHome.h"

namespace {

using pf::test::ChildProcess;
using pf::test::DesktopSim;
using namespace std::chrono_literals;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

std::string shellQuoted(const std::vector<std::string>& argv) {
    std::string line;
    for (const auto& arg : argv) line += "'" + arg + "' ";
    return line;
}

class TrevlinHostSessionTest : public testing::Test {
protected:
    std::string write(const std::string& name, const std::string& text) {
        const std::string path = home.path() + "/" + name;
        std::ofstream(path) << text;
        return path;
    }
    std::vector<std::string> app(DesktopSim& sim, std::vector<std::string> extra = {}) {
        std::vector<std::string> argv{TREVLIN_APP, "--home", home.path(), "--server",
                                      "127.0.0.1:" + std::to_string(sim.tcpPort())};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return argv;
    }
    struct Run {
        std::string out;
        std::string err;
        int status = -1;
    };
    static Run run(const std::vector<std::string>& argv) {
        ChildProcess child(argv, ChildProcess::Output::Capture, ChildProcess::Output::Capture);
        Run result;
        result.out = child.readToEnd(ChildProcess::Stream::Out, 60s).value_or("<no end>");
        result.err = child.readToEnd(ChildProcess::Stream::Err, 10s).value_or("<no end>");
        result.status = child.waitForExit(10s).value_or(-1);
        return result;
    }

    pf::test::TempHome home;
};

// The same commands from a pipe, from a file on standard input and from --script: at the
// keyboard a failure is printed and the next command runs; a script file stops there.
TEST_F(TrevlinHostSessionTest, AFailureEndsAScriptFileButNotASession) {
    const std::string commands = "await connection connected\n"
                                 "fly 1 2\n"
                                 "tap 400 10\n"
                                 "help\n"
                                 "type  a\n";
    struct Case {
        const char* how;
        bool goesOn;
    };
    const Case cases[] = {{"pipe", true}, {"stdin file", true}, {"--script", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        DesktopSim sim;
        const std::string how = c.how;
        const std::string file = write("commands", commands);
        const Run result =
            how == "--script"  ? run(app(sim, {"--script", file}))
            : how == "pipe"    ? run({"/bin/sh", "-c", "cat '" + file + "' | " + shellQuoted(app(sim))})
                               : run({"/bin/sh", "-c", shellQuoted(app(sim)) + "< '" + file + "'"});
        EXPECT_EQ(result.status, 1) << "a command failed\n" << result.out;
        // Each failure names its line, where the lines came from.
        const std::string source = how == "--script" ? file : "stdin";
        EXPECT_TRUE(has(result.out, "  " + source + ":2: fly: unknown command (try `help`)\n")) << result.out;
        EXPECT_EQ(has(result.out, "  " + source + ":3: tap: (400, 10) is outside the screen (375 x 667 points)"),
                  c.goesOn)
            << result.out;
        EXPECT_EQ(has(result.out, "  commands, one per line"), c.goesOn) << result.out;
        // Every command of the host's own, as help lists it.
        for (const char* command : {"  password TEXT ", "  help ", "  open #N ", "hold-row ROW", "delete-row ROW",
                                    "  sort Name | Date | Asc | Desc ", "  slide-picture left | right ",
                                    "  slide-strip left | right "}) {
            EXPECT_EQ(has(result.out, command), c.goesOn) << command << "\n" << result.out;
        }
        if (c.goesOn) {
            // "type" and two spaces: a space, then the letter.
            EXPECT_TRUE(sim.waitFor({"KEY", "32", " ", ""})) << result.out;
            EXPECT_TRUE(sim.waitFor({"KEY", "97", "a", ""})) << result.out;
        }
        // The hub's sounds do not ship, and the test network has no interface but loopback:
        // what every start meets is no error of this one.
        for (const char* noise : {"loading sound at path", "if_nametoindex"}) {
            EXPECT_FALSE(has(result.err, noise)) << noise << "\n" << result.err;
        }
    }
}

// --server, --usb and --bluetooth hold for their run: the settings they write are back as
// they were when it ends, by its end of input or by a signal, so the next run without them
// finds what the settings screens stored.
TEST_F(TrevlinHostSessionTest, OptionsGivenForARunAreGoneAfterIt) {
    using trevlin::ClientSettings;
    auto defaults = pf::UserDefaults::standardUserDefaults();
    defaults.setObject("192.0.2.7", ClientSettings::kUseIP);
    defaults.setObject("9099", ClientSettings::kUsePort);
    ASSERT_TRUE(defaults.synchronize());

    DesktopSim sim;
    const std::vector<std::string> extra = {"--usb", "--bluetooth", "primary"};
    const std::string fifo = home.path() + "/input";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Held open here, so the session's input never ends: only the signal stops it.
    const int keep = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(keep, 0);
    struct Case {
        const char* how;
        int status;
    };
    for (const Case& c : {Case{"end of input", 0}, Case{"SIGTERM", 128 + SIGTERM}}) {
        SCOPED_TRACE(c.how);
        int status = -1;
        if (std::string(c.how) == "SIGTERM") {
            ChildProcess child({"/bin/sh", "-c", "exec " + shellQuoted(app(sim, extra)) + "< '" + fifo + "'"},
                               ChildProcess::Output::Capture, ChildProcess::Output::Discard);
            ASSERT_TRUE(child.waitForLine(ChildProcess::Stream::Out, "screen: ", 30s));
            ::kill(child.pid(), SIGTERM);
            status = child.waitForExit(20s).value_or(-1);
        } else {
            auto args = extra;
            args.insert(args.end(), {"--script", write("s", "wait 0.2\n")});
            status = run(app(sim, args)).status;
        }
        EXPECT_EQ(status, c.status);
        ASSERT_TRUE(defaults.synchronize());
        EXPECT_EQ(defaults.stringForKey(ClientSettings::kUseIP), "192.0.2.7");
        EXPECT_EQ(defaults.stringForKey(ClientSettings::kUsePort), "9099");
        EXPECT_FALSE(defaults.boolForKey(ClientSettings::kIncludesUSB));
        EXPECT_FALSE(defaults.boolForKey(ClientSettings::kBluetoothIsPrimaryConnection));
    }
    ::close(keep);
}

// A run given --server and --usb that crashes never reaches its end: the next run puts back
// what it set before it connects anywhere.
TEST_F(TrevlinHostSessionTest, OptionsGivenForARunThatCrashedAreGoneAfterTheNext) {
    using trevlin::ClientSettings;
    DesktopSim sim;
    {
        // The sanitizers' handlers stay out of the way of the crash.
        pf::test::ScopedEnv asan("ASAN_OPTIONS", "detect_leaks=0:handle_abort=0");
        // The start writes its settings a quarter of a second after the first connection.
        const Run crashed = run(app(sim, {"--usb", "--script",
                                          write("crash", "await connection connected\nwait 1\ncrash SIGABRT\n")}));
        ASSERT_EQ(crashed.status, 128 + SIGABRT) << crashed.out;
    }
    const auto logins = [&sim] {
        int count = 0;
        for (const auto& item : sim.received()) count += !item.fields.empty() && item.fields[0] == "CONNECT";
        return count;
    };
    ASSERT_EQ(logins(), 1);

    const Run next = run({TREVLIN_APP, "--home", home.path(), "--script", write("next", "wait 2\n")});
    EXPECT_EQ(next.status, 0) << next.out;
    EXPECT_EQ(logins(), 1) << "the next run went back to the crashed run's server\n" << next.out;
    auto defaults = pf::UserDefaults::standardUserDefaults();
    ASSERT_TRUE(defaults.synchronize());
    EXPECT_EQ(defaults.stringForKey(ClientSettings::kUseIP), std::nullopt);
    EXPECT_EQ(defaults.stringForKey(ClientSettings::kUsePort), std::nullopt);
    EXPECT_FALSE(defaults.boolForKey(ClientSettings::kIncludesUSB));
}

// A computer with a password: the prompt says what it asks for, and "password" answers it,
// wrong and then right, as --help says; with its TEXT left out it answers nothing.
TEST_F(TrevlinHostSessionTest, ThePasswordPromptSaysWhatItWantsAndTakesTheAnswer) {
    DesktopSim::Options options;
    options.password = "open sesame";
    options.computerName = "Vault";
    DesktopSim sim(options);
    const Run empty = run(app(sim, {"--script", write("e", "await alert For: Vault\npassword\n")}));
    EXPECT_EQ(empty.status, 1) << empty.out;
    EXPECT_TRUE(has(empty.out, "/e:2: password: TEXT, the password to answer the prompt with, got nothing"))
        << empty.out;
    const Run result = run(app(sim, {"--script", write("s", "await alert For: Vault\n"
                                                            "password wrong\n"
                                                            "await alert\n"
                                                            "await alert For: Vault\n"
                                                            "password open sesame\n"
                                                            "await connection connected\n")}));
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(occurrences(result.out, "alert: \"\" \"For: Vault\" [Cancel] [OK] asks for: password (hidden)"), 2u)
        << result.out;
    EXPECT_TRUE(sim.waitFor({"CONNECT", "wrong", "..."})) << sim.log();
    EXPECT_TRUE(sim.waitFor({"CONNECT", "open sesame", "..."})) << sim.log();

    const Run none = run(app(sim, {"--script", write("t", "await connection connected\npassword x\n")}));
    EXPECT_EQ(none.status, 1);
    EXPECT_TRUE(has(none.out, "  " + home.path() + "/t:2: password: no password prompt is on screen")) << none.out;
}

// File rows by name and by number: held (the computer opens the folder that holds the
// item), deleted from the favourites; the sort header's segments ask for the list again.
TEST_F(TrevlinHostSessionTest, FileRowsAreHeldDeletedAndSorted) {
    DesktopSim::Options options;
    options.os = "WIN";
    DesktopSim sim(options);
    for (const char* line : {"tree-dir C:\\\\Users\\\\ann", "tree-file C:\\\\Users\\\\notes.txt 2048"}) sim.command(line);
    // Typed at the keyboard: a row that is not there is only a typo.
    const std::string input = write("input", "await connection connected\n"
                                             "files\n"
                                             "await files Home: C:\n"
                                             "open #1\n"
                                             "await files C:: Users\n"
                                             "sort Desc\n"
                                             "sort Date\n"
                                             "open Users\n"
                                             "await files C:\\Users: notes (2.0 KB), ann\n"
                                             "press Add Favorite\n"
                                             "alert Yes\n"
                                             "press Favorites\n"
                                             "await files Favorites: Users\n"
                                             "delete-row #1\n"
                                             "await files Favorites:\n"
                                             "back\n"
                                             "await files C:\\Users: notes (2.0 KB), ann\n"
                                             "hold-row nowhere\n"
                                             "delete-row notes\n"
                                             "hold-row notes\n"
                                             "await files\n");
    const Run result = run({"/bin/sh", "-c", shellQuoted(app(sim)) + "< '" + input + "'"});
    EXPECT_EQ(result.status, 1) << result.out;
    EXPECT_TRUE(has(result.out, "  stdin:18: hold-row: no row \"nowhere\" in C:\\Users: notes (2.0 KB), ann")) << result.out;
    EXPECT_TRUE(has(result.out, "  stdin:19: delete-row: \"notes\" cannot be deleted (only a favourite can)")) << result.out;
    EXPECT_TRUE(has(result.out, "files: -")) << "the hold closed the browser\n" << result.out;
    const std::vector<DesktopSim::Record> expected = {
        {"GETFILESFORPATH", "C:", "NAME", "ASC"},
        {"GETFILESFORPATH", "C:", "NAME", "DESC"},
        {"GETFILESFORPATH", "C:", "DATE", "DESC"},
        {"GETFILESFORPATH", "C:\\Users", "DATE", "DESC"},
        {"SENDPROGRAMACTION", "RUN", "C:/Users"},
    };
    for (const auto& record : expected) EXPECT_TRUE(sim.waitFor(record)) << testing::PrintToString(record) << result.out;
}

// The slide show's pictures: taps on their two sides step back and on, swipes along the
// strip ask the computer for the slide they bring.
TEST_F(TrevlinHostSessionTest, TheSlidePicturesAndTheirStripAnswerTouches) {
    DesktopSim sim;
    sim.command("presentation Talk 4");
    for (const auto* slide : {"1 First \"\" 64x48", "2 Second \"\" 64x48", "3 Third \"\" 64x48",
                              "4 Fourth \"\" 64x48"}) {
        sim.command(std::string("slide ") + slide);
    }
    // A tap or a move locks the strip until the computer follows (a second at most): the
    // next touch waits that out, as a presenter would.
    const Run result = run(app(sim, {"--script", write("s", "await connection connected\n"
                                                            "press Remote\n"
                                                            "wait 0.5\n"
                                                            "press Presentation\n"
                                                            "press Full Remote\n"
                                                            "await notes Name: Talk\n"
                                                            "press Slide Show\n"
                                                            "await title First\n"
                                                            "slide-strip left\n"
                                                            "await title Second\n"
                                                            "wait 1.1\n"
                                                            "slide-strip left\n"
                                                            "await title Third\n"
                                                            "wait 1.1\n"
                                                            "slide-picture right\n"
                                                            "await title Fourth\n"
                                                            "wait 1.1\n"
                                                            "slide-picture left\n"
                                                            "await title Third\n"
                                                            "wait 1.1\n"
                                                            "slide-strip right\n"
                                                            "await title Second\n"
                                                            "slide-strip down\n")}));
    EXPECT_EQ(result.status, 1) << result.out;
    EXPECT_TRUE(has(result.out, "  " + home.path() + "/s:23: slide-strip: left or right, got: down")) << result.out;
    std::vector<DesktopSim::Record> moves;
    for (const auto& item : sim.received()) {
        const auto& f = item.fields;
        if (f.size() > 1 && f[0] == "PROGRAMKEY" && f[1] != "PRESENTATIONGETSLIDE" && f[1] != "PRESENTATIONSTART") {
            moves.push_back(f);
        }
    }
    const std::vector<DesktopSim::Record> expected = {
        {"PROGRAMKEY", "PRESENTATIONGOTOSLIDE", "2"},
        {"PROGRAMKEY", "PRESENTATIONGOTOSLIDE", "3"},
        {"PROGRAMKEY", "PRESENTATIONNEXT"},
        {"PROGRAMKEY", "PRESENTATIONBACK"},
        {"PROGRAMKEY", "PRESENTATIONGOTOSLIDE", "2"},
    };
    EXPECT_EQ(moves, expected) << result.out;
}

// The computer's name is its own: a line break in it stays within the prompt's line instead of
// printing a line that claims another item.
TEST_F(TrevlinHostSessionTest, ALineBreakInTheComputersNameStaysInItsLine) {
    DesktopSim::Options options;
    options.password = "pw";
    options.computerName = "Vault\nconnection: connected";
    DesktopSim sim(options);
    const Run result = run(app(sim, {"--script", write("s", "await-limit 5\nawait connection connected\n")}));
    EXPECT_NE(result.status, 0) << result.out;
    EXPECT_TRUE(has(result.out, "alert: \"\" \"For: Vault / connection: connected\" [Cancel] [OK]")) << result.out;
    EXPECT_FALSE(has(result.out, "\nconnection: connected")) << result.out;
}

// The notification centre closes over the widget: it leaves the screen and lets go of the
// computer; it comes back and links again.
TEST_F(TrevlinHostSessionTest, TheWidgetLeavesTheScreenAndComesBack) {
    DesktopSim sim;
    ASSERT_EQ(run(app(sim, {"--script", write("app", "await connection connected\n")})).status, 0);
    const std::string input = write("widget", "await widget connected\n"
                                              "leave\n"
                                              "await shown no\n"
                                              "await widget not connected\n"
                                              "dump\n"
                                              "leave\n"
                                              "show\n"
                                              "await shown yes\n"
                                              "await widget connected\n"
                                              "find label Play\n");
    const Run widget = run({"/bin/sh", "-c",
                            shellQuoted({TREVLIN_WIDGET, "--assume-wifi", "--home", home.path()}) + "< '" + input + "'"});
    EXPECT_EQ(widget.status, 1) << "the second leave failed\n" << widget.out;
    EXPECT_TRUE(has(widget.out, "  stdin:6: leave: the widget is off screen already")) << widget.out;
    const auto left = widget.out.find("> leave");
    const auto back = widget.out.find("> show");
    ASSERT_NE(back, std::string::npos) << widget.out;
    EXPECT_FALSE(has(widget.out.substr(left, back - left), "  Window (")) << "nothing of it on screen\n" << widget.out;
    EXPECT_TRUE(has(widget.out.substr(back), "shown: yes")) << widget.out;
    EXPECT_TRUE(has(widget.out.substr(back), "  Button (")) << "its buttons are back\n" << widget.out;
    int logins = 0;
    for (const auto& item : sim.received()) logins += !item.fields.empty() && item.fields[0] == "CONNECT";
    EXPECT_EQ(logins, 3) << "the app's login, the widget's first and its login on coming back\n" << sim.log();
}

// A fixed address that cannot work says so on the screen: a port nobody listens on, and a
// host name that does not resolve (the test network has no name server).
TEST_F(TrevlinHostSessionTest, AnAddressThatCannotWorkShowsAnAlert) {
    if (std::getenv("TREVLIN_TESTNET") == nullptr) GTEST_SKIP() << "resolving a name needs the test network's isolation";
    struct Case {
        const char* server;
        const char* title;
        const char* message;
    };
    const Case cases[] = {
        {"127.0.0.1:1", "Connection Refused", "Unable to connect to server."},
        {"nohost.invalid:9099", "Unable to connect", "Unable to connect, please check that your IP and Port are correct."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server);
        const Run result = run({TREVLIN_APP, "--home", home.path(), "--server", c.server, "--script",
                                write("s", std::string("await alert ") + c.title + "\n")});
        EXPECT_EQ(result.status, 0) << result.out;
        const std::string alert = std::string("alert: \"") + c.title + "\" \"" + c.message;
        EXPECT_TRUE(has(result.out, alert)) << result.out;
    }
}

}  // namespace
