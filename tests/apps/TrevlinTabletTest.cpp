// The drawing tablet in the trevlin program, against the desktop simulator: a finger stroke
// with force, and simulated Quill and Kestrel pens on the app's air driven through the
// pen's control socket.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "tests/support/AirProcess.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/DesktopSim.h"
#include "tests/support/PenSim.h"
#include "tests/support/TempHome.h"
#include "tests/support/PeerWait.h"

namespace {

using pf::test::ChildProcess;
using pf::test::DesktopSim;
using namespace std::chrono_literals;

double field(const DesktopSim::Record& record, std::size_t index) { return std::atof(record.at(index).c_str()); }

class TrevlinTablet : public testing::Test {
protected:
    // A simulated pen of `kind` on the air, played through `control_`.
    void startPen(const std::string& kind, const std::string& name) {
        pen_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{pf::test::PenSim::programPath(), "--air", air_.path(), "--kind", kind, "--name",
                                     name, "--control", control_, "--advertising-interval", "0.05", "--log",
                                     home_.path() + "/pen.log"},
            ChildProcess::Output::Capture, ChildProcess::Output::Discard);
        ASSERT_TRUE(pen_->waitForLine(ChildProcess::Stream::Out, "READY", pf::test::kPeerWait));
    }

    // Runs the app on `script` to its end; its standard output, after checking it succeeded.
    std::string runApp(const std::string& script) {
        const std::string path = home_.path() + "/tablet.script";
        std::ofstream(path) << script;
        ChildProcess app({TREVLIN_APP, "--home", appHome_, "--server", "127.0.0.1:" + std::to_string(sim_.tcpPort()),
                          "--air", air_.path(), "--pen-control", control_, "--script", path},
                         ChildProcess::Output::Capture, ChildProcess::Output::Inherit);
        const auto out = app.readToEnd(ChildProcess::Stream::Out, 100s).value_or("<no end>");
        EXPECT_EQ(app.waitForExit(10s), 0) << out;
        return out;
    }

    // The TABLET records so far.
    std::vector<DesktopSim::Record> samples() {
        std::vector<DesktopSim::Record> out;
        for (const auto& item : sim_.received()) {
            if (!item.fields.empty() && item.fields[0] == "TABLET") out.push_back(item.fields);
        }
        return out;
    }

    // A Kestrel pen's stroke at (150, 250): begun at the pen's touch, not at the palm's
    // before it (which only moves the pointer, without pressure), with the pen's pressure,
    // ended; then the pen's first button, and the workspace closed.
    void expectAPenStrokeAndNoPalmStroke() {
        EXPECT_TRUE(sim_.waitFor({"TABLETWORKSPACE", "0.950000", "*", "1.000000", "0.000000", "0.000000", "1"}))
            << sim_.log();
        EXPECT_TRUE(sim_.waitFor({"TABLET", "*", "*", "0.400000", "*", "0.000000", "0", "0"})) << sim_.log();
        EXPECT_TRUE(sim_.waitFor({"TABLET", "*", "*", "*", "*", "-1.000000", "0", "0"})) << sim_.log();
        EXPECT_TRUE(sim_.waitFor({"TABLET", "*", "*", "*", "*", "*", "2", "0"})) << sim_.log();
        EXPECT_TRUE(sim_.waitFor({"TABLETWORKSPACE", "0.000000", "0.000000", "0.000000", "0.000000", "0.000000", "1"}))
            << sim_.log();
        bool penPressure = false;
        for (const auto& sample : samples()) {
            if (field(sample, 3) < 0.3) {
                EXPECT_EQ(sample.at(5), "-1.000000") << "the palm drew: " << sim_.log();
            }
            penPressure = penPressure || (field(sample, 5) > 0 && field(sample, 5) < 1);
        }
        EXPECT_TRUE(penPressure) << sim_.log();
    }

    pf::test::TempHome home_;
    const std::string appHome_ = home_.path() + "/app";
    const std::string control_ = home_.path() + "/pen.control";
    pf::test::AirProcess air_;
    DesktopSim sim_;
    std::unique_ptr<ChildProcess> pen_;
};

TEST_F(TrevlinTablet, AFingerWithForceAndAQuillPenDrawOnTheComputer) {
    startPen("quill", "JP Quill");
    const auto out = runApp("await connection connected\n"
                            "tablet open\n"
                            "await pen Alive\n"
                            "force 3 6\n"
                            "drag 100 200 200 300 0.5\n"
                            "force 0\n"
                            "tablet close\n"
                            "pen type Quill Touch\n"
                            "tablet open\n"
                            "await pen Pairing\n"
                            "pen await READ * * 2A58\n"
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
                            "tablet close\n");
    EXPECT_NE(out.find("pen: Connected"), std::string::npos) << out;

    // The finger: the workspace with the surface's aspect, a stroke from pressure 0 through
    // the force's share (3 of 6, past the default floor) to the lift, and the workspace closed.
    const auto opened = sim_.waitFor({"TABLETWORKSPACE", "0.950000", "*", "1.000000", "0.000000", "0.000000", "1"});
    ASSERT_TRUE(opened) << sim_.log();
    EXPECT_TRUE(sim_.waitFor({"TABLET", "*", "*", "*", "*", "0.000000", "0", "0"}));
    EXPECT_TRUE(sim_.waitFor({"TABLET", "*", "*", "*", "*", "0.459459", "0", "0"})) << sim_.log();
    EXPECT_TRUE(sim_.waitFor({"TABLET", "*", "*", "*", "*", "-1.000000", "0", "0"}));
    EXPECT_TRUE(sim_.waitFor({"TABLETWORKSPACE", "0.000000", "0.000000", "0.000000", "0.000000", "0.000000", "1"}));

    // The pen: active once it connected, a stroke with the pen's own pressure, and its button.
    EXPECT_TRUE(sim_.waitFor({"TABLETWORKSPACE", "0.950000", "*", "1.000000", "0.000000", "0.000000", "1"})) << sim_.log();
    bool penPressure = false;
    for (;;) {
        const auto sample = sim_.waitFor({"TABLET", "..."}, 1s);
        if (!sample) break;
        const double pressure = field(*sample, 5);
        if (pressure > 0 && pressure < 1) {
            penPressure = true;
            break;
        }
    }
    EXPECT_TRUE(penPressure) << sim_.log();
    // The pen's touch may end after its button was pressed (the rejector lets it go late).
    EXPECT_TRUE(sim_.waitFor({"TABLET", "*", "*", "*", "*", "-1.000000", "*", "0"})) << sim_.log();
    EXPECT_TRUE(sim_.hasReceived({"TABLET", "*", "*", "*", "*", "*", "2", "0"})) << sim_.log();
}

// A palm on the glass while the tip is up, then a stroke by the Kestrel pen of the stored pen
// type 3, and its button.
constexpr const char* kKestrelStroke = "await connection connected\n"
                                       "pen type 3\n"
                                       "tablet open\n"
                                       "await pen-light green\n"
                                       "touch down 60 400\n"
                                       "touch move 90 420 0.3\n"
                                       "touch up\n"
                                       "pen tip down\n"
                                       "await pen-tip down\n"
                                       "touch down 150 250\n"
                                       "pen pressure 1500\n"
                                       "touch move 250 350 0.3\n"
                                       "touch up\n"
                                       "pen tip up\n"
                                       "await pen-tip up\n"
                                       "pen button 1 down\n"
                                       "pen button 1 up\n"
                                       "tablet close\n";

// The tablet finds the Kestrel pen on the air and connects it; the palm draws nothing, the
// touch that comes with the tip draws with the pen's pressure, and the pen's button reaches
// the computer.
TEST_F(TrevlinTablet, AKestrelPenDrawsAndAPalmDoesNot) {
    startPen("kestrel", "Kestrel Connect");
    const auto out = runApp(kKestrelStroke);
    expectAPenStrokeAndNoPalmStroke();
    EXPECT_NE(out.find("pen-tip: down"), std::string::npos) << out;
}

// On a pad without Bluetooth LE the tablet's Kestrel pen comes through the pen bridge: a relay
// holding the pen waits for the bridge to appear on DNS-SD once the tablet opens, connects the
// pen and relays its tip, pressure and button. The relay's first button is the pen's first.
// The kit's manager outlives the tablet, so the app ends with the bridge still running.
TEST_F(TrevlinTablet, AKestrelPenThroughTheBridgeDrawsAndAPalmDoesNot) {
    const std::string preferences = appHome_ + "/Library/Preferences";
    std::filesystem::create_directories(preferences);
    std::ofstream(preferences + "/device.json") << R"({"model": "iPad", "machine": "iPad2,4", "idiom": "pad"})";
    const std::string connect = home_.path() + "/relay.script";
    std::ofstream(connect) << "connect\n";
    // The app's bridge goes by the host name of the test network's DNS-SD daemon; other
    // tests' bridges beside it have names of their own.
    ChildProcess relay({pf::test::PenSim::programPath(), "--kind", "kestrel-bridge", "--service", "trevlin-testnet",
                        "--find-timeout", "100", "--script", connect, "--control", control_},
                       ChildProcess::Output::Capture, ChildProcess::Output::Inherit);
    // The relay finds the bridge through the DNS-SD daemon, slow on a loaded machine.
    const auto out = runApp(std::string("await-limit 60\n") + kKestrelStroke);
    EXPECT_TRUE(relay.waitForLine(ChildProcess::Stream::Out, "SENT tip down", pf::test::kPeerWait));
    expectAPenStrokeAndNoPalmStroke();
}

} // namespace
