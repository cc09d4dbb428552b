// The shipped app's start maps no HTTP or DNS-SD library: the launch's requests wait until a
// while after the first connection, and libcurl (with the thirty-odd libraries it pulls in)
// comes with them; the avahi client (with D-Bus and systemd's) comes when something looks for
// computers on the network. Nor the picture codecs', the crash records' or OpenSSL's
// libraries, which a start to connected does not use: the TLS module and OpenSSL come with
// the first HTTPS request.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/DesktopSim.h"
#include "tests/support/ReportServer.h"
#include "tests/support/PeerWait.h"
#include "tests/support/TempHome.h"

namespace {

using namespace std::chrono_literals;
using pf::test::ChildProcess;

bool maps(pid_t pid, const std::string& library) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::stringstream text;
    text << maps.rdbuf();
    EXPECT_FALSE(text.str().empty()) << "the app's mappings cannot be read";
    return text.str().find(library) != std::string::npos;
}

bool mapsLibcurl(pid_t pid) { return maps(pid, "libcurl"); }

TEST(TrevlinStartLibrariesTest, AStartToConnectedMapsOnlyWhatItUsesAndLibcurlWhenTheLaunchRequestsGoOut) {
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
    for (const char* library : {"libpng", "libjpeg", "libprotobuf-c", "libssl", "libcrypto", "trevlin-tls"}) {
        EXPECT_FALSE(maps(app.pid(), library)) << library;
    }

    // The analytics session is one of the held requests, over HTTPS.
    ASSERT_TRUE(reports.waitFor("/report", 30s)) << reports.log();
    for (const char* library : {"libcurl", "trevlin-tls", "libssl", "libcrypto"}) {
        EXPECT_TRUE(maps(app.pid(), library)) << library;
    }
}

TEST(TrevlinStartLibrariesTest, AStartToConnectedMapsNoDnsSdLibraryUntilTheSettingsLookForComputers) {
    if (std::getenv("TREVLIN_TESTNET") == nullptr) GTEST_SKIP() << "needs the test network's avahi-daemon";
    pf::test::DesktopSim::Options options;
    options.registerDnssd = true;
    options.computerName = "trevlin-libraries-" + std::to_string(getpid());
    pf::test::DesktopSim sim(options);
    pf::test::TempHome home;
    const auto start = [&](const std::string& lines) {
        const std::string script = home.path() + "/script";
        std::ofstream(script) << lines << "wait 60\nquit\n";
        return std::make_unique<ChildProcess>(
            std::vector<std::string>{TREVLIN_APP, "--home", home.path(), "--server",
                                     "127.0.0.1:" + std::to_string(sim.tcpPort()), "--script", script},
            ChildProcess::Output::Capture, ChildProcess::Output::Discard);
    };
    {
        const auto app = start("await connection connected\n");
        ASSERT_TRUE(app->waitForLine(ChildProcess::Stream::Out, "connection: connected", 30s));
        EXPECT_FALSE(maps(app->pid(), "libavahi-client"));
        EXPECT_FALSE(maps(app->pid(), "libdbus"));
    }
    // The settings' server list browses for computers: the simulator shows up in it.
    const auto app = start("press Settings\nawait label " + options.computerName + "\n");
    // Other tests' simulators may be listed beside it. A loaded machine's avahi-daemon may take
    // long between two changes of the list.
    std::optional<std::string> list;
    while ((list = app->waitForLine(ChildProcess::Stream::Out, "servers: ", pf::test::kPeerWait)) &&
           list->find(options.computerName) == std::string::npos) {
    }
    ASSERT_TRUE(list) << "the simulator never showed in the server list";
    EXPECT_TRUE(maps(app->pid(), "libavahi-client"));
}

} // namespace
