// The trevlin program played through what happens to the phone around the app. What the
// computer (the desktop simulator on loopback) receives is checked.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/AirProcess.h"
#include "tests/support/DesktopSim.h"
#include "tests/support/TempHome.h"

namespace {

using pf::test::ChildProcess;
using pf::test::DesktopSim;
using namespace std::chrono_literals;

class TrevlinDeviceEventsTest : public testing::Test {
protected:
    // Runs `script` against `sim` to the end; the output, and the exit status.
    std::pair<std::string, int> run(DesktopSim& sim, const std::string& script) {
        const std::string path = home.path() + "/device.script";
        std::ofstream(path) << script;
        ChildProcess app({TREVLIN_APP, "--home", home.path() + "/app", "--server",
                          "127.0.0.1:" + std::to_string(sim.tcpPort()), "--script", path},
                         ChildProcess::Output::Capture, ChildProcess::Output::Discard);
        auto out = app.readToEnd(ChildProcess::Stream::Out, 90s);
        auto status = app.waitForExit(10s);
        return {out.value_or("<no end>"), status.value_or(-1)};
    }

    pf::test::TempHome home;
};

// Lines the commands refuse, each with its reason; the script stops there.
TEST_F(TrevlinDeviceEventsTest, RefusedLinesSayWhy) {
    const struct {
        const char* line;
        const char* error;
    } cases[] = {
        {"call ended", "call: no call is under way to be ended"},
        {"call ringing", "call: incoming, dialing, connected or ended, got: ringing"},
    };
    DesktopSim sim;
    for (const auto& c : cases) {
        const auto [out, status] = run(sim, std::string(c.line) + "\n");
        EXPECT_EQ(status, 1) << c.line << '\n' << out;
        EXPECT_NE(out.find(c.error), std::string::npos) << c.line << '\n' << out;
    }
}

} // namespace
