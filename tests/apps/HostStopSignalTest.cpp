// Ctrl-C, SIGTERM, a closed terminal (SIGHUP) or a closed output (SIGPIPE) while a script's
// command is under way: both host programs end the run then, themselves, with 128 + the
// signal's number, and run no further line of the script.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>

#include "tests/support/ChildProcess.h"
#include "tests/support/TempHome.h"

namespace {

using pf::test::ChildProcess;
using namespace std::chrono_literals;

TEST(HostStopSignalTest, AStopSignalEndsTheCommandUnderWayAndTheScript) {
    struct Case {
        const char* program;
        const char* script;
        const char* underWay;  // the command's line, printed as it starts
        int signal;
    };
    // Each command alone takes far longer than the run may take after the signal.
    const Case cases[] = {
        {TREVLIN_APP, "wait 30\nwait 30\n", "> wait 30", SIGINT},
        {TREVLIN_APP, "await-limit 30\nawait loading never\nwait 30\n", "> await loading never", SIGTERM},
        {TREVLIN_WIDGET, "wait 30\nwait 30\n", "> wait 30", SIGTERM},
        {TREVLIN_WIDGET, "await-limit 30\nawait shown never\nwait 30\n", "> await shown never", SIGINT},
        {TREVLIN_APP, "wait 30\nwait 30\n", "> wait 30", SIGHUP},
        {TREVLIN_APP, "wait 30\nwait 30\n", "> wait 30", SIGPIPE},
        {TREVLIN_WIDGET, "wait 30\nwait 30\n", "> wait 30", SIGPIPE},
        // Movements that long are made of few long steps: once stopped, the steps left run at
        // once, and a count past an int's range must not become a huge one (or a negative one).
        {TREVLIN_APP, "drag 10 10 100 100 1e7\nwait 30\n", "> drag 10 10 100 100 1e7", SIGINT},
        {TREVLIN_APP, "drag 10 10 100 100 1e8 2\nwait 30\n", "> drag 10 10 100 100 1e8 2", SIGTERM},
        {TREVLIN_APP, "pinch 180 300 50 150 1e7\nwait 30\n", "> pinch 180 300 50 150 1e7", SIGINT},
        {TREVLIN_APP, "touch down 100 300\ntouch move 150 300 1e7\nwait 30\n", "> touch move 150 300 1e7", SIGINT},
        {TREVLIN_WIDGET, "drag 10 10 100 100 1e7\nwait 30\n", "> drag 10 10 100 100 1e7", SIGTERM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.underWay);
        pf::test::TempHome home;
        const std::string script = home.path() + "/stop.script";
        std::ofstream(script) << c.script;
        ChildProcess app({c.program, "--home", home.path(), "--script", script}, ChildProcess::Output::Capture,
                         ChildProcess::Output::Discard);
        ASSERT_TRUE(app.waitForLine(ChildProcess::Stream::Out, c.underWay, 60s));
        ASSERT_EQ(::kill(app.pid(), c.signal), 0);
        const auto status = app.waitForStatus(15s);
        ASSERT_TRUE(status);
        ASSERT_TRUE(WIFEXITED(*status)) << "ended by the signal, not by the run";
        EXPECT_EQ(WEXITSTATUS(*status), 128 + c.signal);
        const std::string rest = app.readToEnd(ChildProcess::Stream::Out, 10s).value_or("<no end>");
        EXPECT_EQ(rest.find("> wait"), std::string::npos) << rest;
    }
}

} // namespace
