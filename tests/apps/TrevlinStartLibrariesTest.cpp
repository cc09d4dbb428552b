// The shipped app's start maps no HTTP library: the launch's requests wait until a while after
// the first connection, and libcurl (with the thirty-odd libraries it pulls in) comes with them.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/ChildProcess.h"
#include "tests/support/DesktopSim.h"
#include "tests/support/ReportServer.h"
#include "tests/support/TempHome.h"

namespace {

using namespace std::chrono_literals;
using pf::test::ChildProcess;

bool mapsLibcurl(pid_t pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::stringstream text;
    text << maps.rdbuf();
    EXPECT_FALSE(text.str().empty()) << "the app's mappings cannot be read";
    return text.str().find("libcurl") != std::string::npos;
}

TEST(TrevlinStartLibrariesTest, AStartToConnectedMapsNoHttpLibraryUntilTheLaunchRequestsGoOut) {
    pf::test::ReportServer reports;
    reports.route("/report", {{}});
    pf::test::DesktopSim sim;
    pf::test::TempHome home;
    const std::string script = home.path() + "/script";
    std::ofstream(script) << "await connection connected\nwait 60\nquit\n";
    ChildProcess app({TREVLIN_APP, "--home", home.path(), "--server", "127.0.0.1:" + std::to_string(sim.tcpPort()),
                      "--analytics-server", reports.url("/report"), "--ca-file", reports.caFile(), "--script", script},
                     ChildProcess::Output::Capture, ChildProcess::Output::Discard);
    // The requests wait kLaunchRequestDelay past the first connection: time enough to look.
    ASSERT_TRUE(app.waitForLine(ChildProcess::Stream::Out, "connection: connected", 30s));
    EXPECT_FALSE(mapsLibcurl(app.pid()));

    // The analytics session is one of the held requests.
    ASSERT_TRUE(reports.waitFor("/report", 30s)) << reports.log();
    EXPECT_TRUE(mapsLibcurl(app.pid()));
}

} // namespace
