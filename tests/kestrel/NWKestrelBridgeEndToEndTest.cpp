// The pen bridge end to end: the kit, on a device whose facts (the home's device file) say
// iPad without Bluetooth LE, starts its bridge when the host asks for it; the relay
// (pen-sim --kind kestrel-bridge) connects a pen over UDP, and its tip, pressure and button
// messages reach the kit's delegate on the main queue. Device::current() is read once a
// process, so each device runs in a child of this test binary.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "NWKestrelManager/NWKestrelManager.h"
#include "platform/bluetooth/AirBluetooth.h"
#include "platform/storage/Directories.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PenSim.h"
#include "tests/support/RunCommand.h"
#include "tests/support/RunUntil.h"
#include "tests/support/TempHome.h"

using namespace std::chrono_literals;

namespace kestrel {
namespace {

using pf::test::ChildProcess;

constexpr const char* kChildMarker = "KESTREL_BRIDGE_CHILD";
constexpr const char* kExpectBridge = "KESTREL_BRIDGE_EXPECTED";

class PenEvents final : public NWKestrelDelegate {
public:
    void kestrelManagerDidDetectTipDownForPen(const Manager&, const Event&, const Pen&) override { lines.push_back("tip down"); }
    void kestrelManagerDidDetectTipUpForPen(const Manager&, const Event&, const Pen&) override { lines.push_back("tip up"); }
    void kestrelManagerDidDetectButtonDownForPen(const Manager&, const Event& e, const Pen&) override {
        lines.push_back("button down " + std::to_string(e->button()));
    }
    void kestrelManagerDidChangePressureForPen(const Manager&, const Event& e, const Pen&) override {
        if (e->pressure() > 0 && e->pressure() <= 1) lines.push_back("pressure");  // smoothed by the pen
    }
    void kestrelManagerDidConnectPen(const Manager&, const Pen&) override { lines.push_back("connected"); }
    void kestrelManagerDidDisconnectPen(const Manager&, const Pen&) override { lines.push_back("disconnected"); }
    std::vector<std::string> lines;  // main thread only
};

TEST(NWKestrelBridgeChildProcess, RelayedPenEventsReachTheDelegate) {
    if (!std::getenv(kChildMarker)) GTEST_SKIP();
    auto events = std::make_shared<PenEvents>();
    auto manager = NWKestrelManager::kestrelManagerWithDelegate(events, {.bluetooth = pf::AirBluetooth::create("")});
    manager->setEnablePenInputOverNetworkIfIncompatiblePad(true);
    const auto& engine = manager->connectionManager();
    const bool expected = std::string(std::getenv(kExpectBridge)) == "yes";
    ASSERT_EQ(engine->netServer() && engine->netServer()->isRunning(), expected);
    if (expected) {
        const std::string script = pf::Directories::home() + "/relay.script";
        std::ofstream(script) << "connect\ntip down\npressure 0.75\nbutton down 1\ntip up\nexpect tip-up\n";
        ChildProcess relay({pf::test::PenSim::programPath(), "--kind", "kestrel-bridge", "--host", "127.0.0.1",
                            "--port", std::to_string(engine->netServer()->lastPort()), "--script", script},
                           ChildProcess::Output::Capture, ChildProcess::Output::Inherit);
        ASSERT_TRUE(pf::test::pumpUntil([&] { return events->lines.size() >= 5; }, 60s));
        EXPECT_EQ(events->lines,
                  (std::vector<std::string>{"connected", "tip down", "pressure", "button down 1", "tip up"}));
        // A tip that goes up on the screen is told to the relay, which holds the pen.
        engine->sendTipUpMessageToPen(engine->bridgePen());
        EXPECT_TRUE(relay.waitForLine(ChildProcess::Stream::Out, "REPLY tip-up", 60s));
        EXPECT_EQ(relay.waitForExit(60s), 0);
        // Stopped, the bridge holds no socket: nothing is left to close as the process ends, and
        // the relay's pen, which no relay can end any more, is gone.
        manager->setEnablePenInputOverNetworkIfIncompatiblePad(false);
        EXPECT_FALSE(engine->netServer()->isRunning());
        EXPECT_TRUE(pf::test::pumpUntil([&] { return events->lines.back() == "disconnected"; }, 60s));
        EXPECT_FALSE(engine->bridgePen());
    }
    std::ofstream(pf::Directories::home() + "/ran") << "yes";
}

TEST(NWKestrelBridgeEndToEnd, OnlyAPadWithoutBluetoothLEStartsTheBridge) {
    struct Case {
        const char* machine;
        const char* idiom;
        const char* bridge;
    };
    const Case cases[] = {{"iPad2,4", "pad", "yes"}, {"iPad2,5", "pad", "no"}, {"iPhone3,1", "phone", "no"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.machine);
        pf::test::TempHome home;
        const std::string preferences = home.path() + "/Library/Preferences";
        std::filesystem::create_directories(preferences);
        std::ofstream(preferences + "/device.json")
            << R"({"model": "iPad", "machine": ")" << c.machine << R"(", "idiom": ")" << c.idiom << R"("})";
        const int status = pf::test::runCommand(
            {"/proc/self/exe", "--gtest_filter=NWKestrelBridgeChildProcess.*"},
            {std::string(kChildMarker) + "=1", std::string(kExpectBridge) + "=" + c.bridge, "TREVLIN_HOME=" + home.path()});
        EXPECT_EQ(status, 0);
        EXPECT_TRUE(std::ifstream(home.path() + "/ran").good());
    }
}

TEST(NWKestrelBridgeEndToEnd, BluetoothLEByModel) {
    struct Case {
        const char* model;
        bool supportsBLE;
    };
    const Case cases[] = {{"iPad1,1", false}, {"iPad2,4", false}, {"iPad2,5", true}, {"iPhone3,1", false},
                          {"iPhone4,1", true}, {"iPad3,1", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        EXPECT_EQ(NWKestrelPenConnectionManager::deviceSupportsBLE(c.model), c.supportsBLE);
    }
}

} // namespace
} // namespace kestrel
