// The drawing tablet in the trevlin program: a finger stroke with force, then a stroke of a
// simulated Quill pen on the app's air, driven through the pen's control socket; the
// desktop simulator receives the tablet's samples and workspace messages.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "tests/support/AirProcess.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/DesktopSim.h"
#include "tests/support/PenSim.h"
#include "tests/support/TempHome.h"

namespace {

using pf::test::ChildProcess;
using pf::test::DesktopSim;
using namespace std::chrono_literals;

double field(const DesktopSim::Record& record, std::size_t index) { return std::atof(record.at(index).c_str()); }

TEST(TrevlinTablet, AFingerWithForceAndAQuillPenDrawOnTheComputer) {
    pf::test::TempHome home;
    pf::test::AirProcess air;
    DesktopSim sim;
    const std::string control = home.path() + "/pen.control";
    ChildProcess pen({pf::test::PenSim::programPath(), "--air", air.path(), "--kind", "quill", "--name", "JP Quill",
                      "--control", control, "--advertising-interval", "0.05", "--log", home.path() + "/pen.log"},
                     ChildProcess::Output::Capture, ChildProcess::Output::Discard);
    ASSERT_TRUE(pen.waitForLine(ChildProcess::Stream::Out, "READY", 10s));

    const std::string script = home.path() + "/tablet.script";
    std::ofstream(script) << "await connection connected\n"
                             "tablet open\n"
                             "await pen Alive\n"
                             "force 3 6\n"
                             "drag 100 200 200 300 0.5\n"
                             "force 0\n"
                             "tablet close\n"
                             "pen type Quill Touch\n"
                             "tablet open\n"
                             "await pen Pairing\n"
                             "wait 1\n"
                             "pen tip down\n"
                             "await pen Connected\n"
                             "pen tip up\n"
                             "wait 0.3\n"
                             "pen pressure 1500\n"
                             "drag 150 250 250 350 0.5\n"
                             "pen tip up\n"
                             "pen button 1 down\n"
                             "pen button 1 up\n"
                             "wait 0.3\n"
                             "tablet close\n"
                             // The Quill link lets the pen go on its own queue after the close.
                             "wait 0.5\n";
    ChildProcess app({TREVLIN_APP, "--home", home.path() + "/app", "--server", "127.0.0.1:" + std::to_string(sim.tcpPort()),
                      "--air", air.path(), "--pen-control", control, "--script", script},
                     ChildProcess::Output::Capture, ChildProcess::Output::Inherit);
    const auto out = app.readToEnd(ChildProcess::Stream::Out, 90s).value_or("<no end>");
    ASSERT_EQ(app.waitForExit(10s), 0) << out;
    EXPECT_NE(out.find("pen: Connected"), std::string::npos) << out;

    // The finger: the workspace with the surface's aspect, a stroke from pressure 0 through
    // the force's share (3 of 6, past the default floor) to the lift, and the workspace closed.
    const auto opened = sim.waitFor({"TABLETWORKSPACE", "0.950000", "*", "1.000000", "0.000000", "0.000000", "1"});
    ASSERT_TRUE(opened) << sim.log();
    EXPECT_TRUE(sim.waitFor({"TABLET", "*", "*", "*", "*", "0.000000", "0", "0"}));
    EXPECT_TRUE(sim.waitFor({"TABLET", "*", "*", "*", "*", "0.459459", "0", "0"})) << sim.log();
    EXPECT_TRUE(sim.waitFor({"TABLET", "*", "*", "*", "*", "-1.000000", "0", "0"}));
    EXPECT_TRUE(sim.waitFor({"TABLETWORKSPACE", "0.000000", "0.000000", "0.000000", "0.000000", "0.000000", "1"}));

    // The pen: active once it connected, a stroke with the pen's own pressure, and its button.
    EXPECT_TRUE(sim.waitFor({"TABLETWORKSPACE", "0.950000", "*", "1.000000", "0.000000", "0.000000", "1"})) << sim.log();
    bool penPressure = false;
    for (;;) {
        const auto sample = sim.waitFor({"TABLET", "..."}, 1s);
        if (!sample) break;
        const double pressure = field(*sample, 5);
        if (pressure > 0 && pressure < 1) {
            penPressure = true;
            break;
        }
    }
    EXPECT_TRUE(penPressure) << sim.log();
    // The pen's touch may end after its button was pressed (the rejector lets it go late).
    EXPECT_TRUE(sim.waitFor({"TABLET", "*", "*", "*", "*", "-1.000000", "*", "0"})) << sim.log();
    EXPECT_TRUE(sim.hasReceived({"TABLET", "*", "*", "*", "*", "*", "2", "0"})) << sim.log();
}

} // namespace
