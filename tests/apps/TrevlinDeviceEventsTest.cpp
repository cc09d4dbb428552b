// The trevlin program played through what happens to the phone around the app: a phone
// call, the home button and the app's icon, and the icon's quick actions. What the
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

    static std::vector<std::string> matching(DesktopSim& sim, const std::string& word) {
        std::vector<std::string> found;
        for (const auto& item : sim.received()) {
            if (item.fields.empty() || item.fields[0] != word) continue;
            std::string line;
            for (const auto& field : item.fields) line += field + " ";
            found.push_back(line);
        }
        return found;
    }

    pf::test::TempHome home;
};

// A call that comes in while the app is in front: leaving for it pauses the computer's
// media and the link drops a second later; back after the call, the app logs in again and
// the media resume.
TEST_F(TrevlinDeviceEventsTest, ACallPausesTheComputersMediaAndTheReturnResumesIt) {
    DesktopSim sim;
    const auto [out, status] = run(sim, "await connection connected\n"
                                        "call incoming\n"
                                        "background\n"
                                        "await connection not connected\n"
                                        "call connected\n"
                                        "call ended\n"
                                        "foreground\n"
                                        "await connection connected\n"
                                        "wait 0.5\n");
    ASSERT_EQ(status, 0) << out;
    EXPECT_TRUE(sim.waitFor({"CONNECT", "..."}));
    EXPECT_TRUE(sim.waitFor({"KEY", "*", "VOLMUTE", "ALT"})) << sim.log();
    EXPECT_TRUE(sim.waitFor({"CONNECT", "..."})) << sim.log();
    EXPECT_TRUE(sim.waitFor({"KEY", "*", "VOLMUTE", "ALT+CTRL"})) << sim.log();
}

// Without a call the same trip disconnects and reconnects, and the media are left alone.
TEST_F(TrevlinDeviceEventsTest, BackgroundThenForegroundLogsInAgain) {
    DesktopSim sim;
    const auto [out, status] = run(sim, "await connection connected\n"
                                        "background\n"
                                        "await connection not connected\n"
                                        "foreground\n"
                                        "await connection connected\n"
                                        "wait 0.5\n");
    ASSERT_EQ(status, 0) << out;
    EXPECT_EQ(matching(sim, "CONNECT").size(), 2u) << sim.log();
    EXPECT_TRUE(matching(sim, "KEY").empty()) << sim.log();
}

// The quick action brings the app back in its mode: the remote panel with that remote, and
// the computer told which one.
TEST_F(TrevlinDeviceEventsTest, AQuickActionOpensItsRemote) {
    DesktopSim sim;
    const auto [out, status] = run(sim, "await connection connected\n"
                                        "shortcut WebMode\n"
                                        "await connection connected\n"
                                        "find label Reload\n");
    ASSERT_EQ(status, 0) << out;
    EXPECT_TRUE(sim.waitFor({"SWITCHMODE", "WEB"})) << sim.log();
}

// A quick action the app does not have is refused before the app leaves the front: its
// link to the computer stays up, with no second login.
TEST_F(TrevlinDeviceEventsTest, AQuickActionTheAppHasNotLeavesItInFront) {
    DesktopSim sim;
    const auto [out, status] = run(sim, "await connection connected\nshortcut MediaMod\n");
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("device.script:2: shortcut: the app has no quick action MediaMod"), std::string::npos) << out;
    EXPECT_EQ(matching(sim, "CONNECT").size(), 1u) << sim.log();
}

// Lines the commands refuse, each with its reason; the script stops there.
TEST_F(TrevlinDeviceEventsTest, RefusedLinesSayWhy) {
    const struct {
        const char* line;
        const char* error;
    } cases[] = {
        {"call ended", "call: no call is under way to be ended"},
        {"call ringing", "call: incoming, dialing, connected or ended, got: ringing"},
        {"foreground", "foreground: not in the background"},
        {"shortcut CameraMode", "shortcut: the app has no quick action CameraMode"},
    };
    DesktopSim sim;
    for (const auto& c : cases) {
        const auto [out, status] = run(sim, std::string(c.line) + "\n");
        EXPECT_EQ(status, 1) << c.line << '\n' << out;
        EXPECT_NE(out.find(c.error), std::string::npos) << c.line << '\n' << out;
    }
}

} // namespace
