// The example each host's --help ends with, pasted into a shell as a person would: it runs as
// given (only the server's port is the test simulator's) and the computer receives what it
// plays.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/DesktopSim.h"
#include "tests/support/TempHome.h"

namespace {

using pf::test::ChildProcess;
using pf::test::DesktopSim;
using namespace std::chrono_literals;

// The indented lines after the help's "example" line, unindented.
std::string exampleOf(const std::string& help) {
    // The block starts at a line beginning with "example" and ends at the first later line that is
    // neither indented by two spaces nor another such heading. Help text without that heading
    // gives an empty string.
    std::istringstream lines(help);
    std::string example;
    bool inside = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("example")) {
            inside = true;
        } else if (inside && line.starts_with("  ")) {
            // Only the first two spaces go, so deeper indentation inside the example survives, and
            // the newline keeps the commands separate for the shell.
            example += line.substr(2) + "\n";
        } else if (inside) {
            // An empty line ends the block too, since it does not start with two spaces.
            break;
        }
    }
    return example;
}

TEST(HostHelpExample, RunsAsPastedAndReachesTheComputer) {
    const struct {
        const char* program;
        DesktopSim::Record reaches;
    } cases[] = {
        {TREVLIN_APP, {"@tcp", "KEY", "*", "o", "..."}},
        {TREVLIN_WIDGET, {"@tcp", "PROGRAMKEY", "PLAYPAUSE"}},
    };
    // The directories of both programs go on the PATH, so the example can call either by its bare
    // name.
    const std::string apps = std::filesystem::path(TREVLIN_APP).parent_path().string() + ":" +
                             std::filesystem::path(TREVLIN_WIDGET).parent_path().string();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        ChildProcess help({c.program, "--help"}, ChildProcess::Output::Capture, ChildProcess::Output::Discard);
        std::string example = exampleOf(help.readToEnd(ChildProcess::Stream::Out, 10s).value_or(""));
        const auto address = example.find("127.0.0.1:9099");
        // Help that gave no output in 10 s ends here as well: it becomes an empty example, in
        // which no address is found.
        ASSERT_NE(address, std::string::npos) << example;

        // Each case has its own simulator and home, so a record received from one program cannot
        // satisfy the check for the other.
        DesktopSim sim;
        for (auto at = address; at != std::string::npos; at = example.find("127.0.0.1:9099", at)) {
            example.replace(at, 14, "127.0.0.1:" + std::to_string(sim.tcpPort()));
        }
        pf::test::TempHome home;
        // With -e, bash stops at the first simple command that fails and exits with its status, so
        // a broken early line is not hidden by a later one that succeeds.
        ChildProcess shell({"/usr/bin/env", "PATH=" + apps + ":/usr/bin:/bin", "TREVLIN_HOME=" + home.path(), "bash",
                            "-e", "-c", example},
                           ChildProcess::Output::Capture, ChildProcess::Output::Discard);
        const auto out = shell.readToEnd(ChildProcess::Stream::Out, 120s);
        EXPECT_EQ(shell.waitForExit(10s), 0) << example << out.value_or("<no end>");
        EXPECT_TRUE(sim.hasReceived(c.reaches)) << out.value_or("<no end>");
    }
}

} // namespace
