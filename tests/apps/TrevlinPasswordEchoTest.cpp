// The trevlin program echoes each script command; the server password a script gives the
// login prompt is not echoed, as the prompt's field does not show it: whether by the password
// command or typed (or pasted) into the field by hand.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "tests/support/DesktopSim.h"
#include "tests/support/TempHome.h"

namespace {

using pf::test::ChildProcess;
using pf::test::DesktopSim;
using namespace std::chrono_literals;

TEST(TrevlinPasswordEcho, ThePasswordGivenToThePromptIsEchoedHidden) {
    struct Case {
        const char* answer;
        const char* echo;
    };
    const Case cases[] = {
        {"password s3cret\n", "> password (hidden)"},
        {"type s3cret\nalert OK\n", "> type (hidden)"},
        {"paste s3cret\nalert OK\n", "> paste (hidden)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        pf::test::TempHome home;
        DesktopSim::Options options;
        options.password = "s3cret";
        DesktopSim sim(options);
        const std::string script = home.path() + "/login.script";
        std::ofstream(script) << "await alert For: desktop-sim\n" << c.answer << "await connection connected\n";
        ChildProcess app({TREVLIN_APP, "--home", home.path() + "/app", "--server",
                          "127.0.0.1:" + std::to_string(sim.tcpPort()), "--script", script},
                         ChildProcess::Output::Capture, ChildProcess::Output::Discard);
        const std::string out = app.readToEnd(ChildProcess::Stream::Out, 60s).value_or("<no end>");
        EXPECT_EQ(app.waitForExit(10s), 0) << out;

        EXPECT_NE(out.find(c.echo), std::string::npos) << out;
        EXPECT_EQ(out.find("s3cret"), std::string::npos) << out;
        // Hidden on screen only: the prompt still took it, and the server got it.
        EXPECT_TRUE(sim.waitFor({"CONNECT", "s3cret", "..."})) << out;
    }
}

} // namespace
