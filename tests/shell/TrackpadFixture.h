#pragma once
// A trackpad on a 320 x 480 portrait screen wired as the app wires it: a forwarding hub as
// its view controller, the real protocol handler and a Client logged in to the desktop
// simulator over loopback. Touches come from an InputDriver under a manual clock, so the
// trackpad's timers fire only when a script waits; records() returns what the simulator
// received from the pad since the last call.
//
// Layout with the fixture's pictures: move area (0, 0, 320, 435); left button (0, 435,
// 160, 45) and right button (160, 435, 160, 45), both hit 12 points higher; scroll pad
// (115, 380, 90, 100), checked before the buttons.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Classes/connection/Client.h"
#include "Classes/connection/ClientSettings.h"
#include "Classes/connection/CorvaneProtocolHandler.h"
#include "Classes/shell/ShellSettings.h"
#include "Classes/shell/TrackpadDelegate.h"
#include "Classes/shell/TrackpadView.h"
#include "platform/dispatch/Clock.h"
#include "platform/storage/UserDefaults.h"
#include "platform/ui/Application.h"
#include "platform/ui/InputDriver.h"
#include "platform/ui/Window.h"
#include "tests/support/DesktopSim.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempHome.h"

namespace trevlin::test {

// Does what the hub does with the trackpad's role calls, with an empty modifier string,
// and writes down the sounds and the last touch flag.
class ForwardingHub final : public TrackpadDelegate {
public:
    explicit ForwardingHub(std::weak_ptr<CorvaneProtocolHandler> handler) : handler_(std::move(handler)) {}

    void trackpadDidMouseMovePoint(pf::Point delta) override;
    void trackpadDidScrollX(int x, int y) override;
    void trackpadDidClickDown(bool down, bool isLeft) override;
    void hasTrackpadTouches(bool touching) override { this->touching = touching; }
    void playMouseButtonSoundDown(bool down) override { sounds.push_back(down ? "button down" : "button up"); }
    void playMouseScrollSound() override { sounds.push_back("scroll"); }
    void playSound(const std::string& name) override { sounds.push_back(name); }

    std::vector<std::string> sounds;
    bool touching = false;

private:
    std::weak_ptr<CorvaneProtocolHandler> handler_;
};

using Settings = std::vector<std::pair<const char*, bool>>;
using Script = std::function<void(pf::InputDriver&)>;
using Records = std::vector<std::string>;

// One scripted gesture and the records it must produce, for tables of cases.
struct TouchCase {
    std::string name;
    Settings settings;
    Script script;
    Records expected;
};

// `n` fingers side by side, pf::InputDriver::kFingerSpacing apart, the first at (x, y).
std::vector<pf::Point> fingers(int n, double x, double y);
// The fingers of `at` each moved by (dx, dy).
std::vector<pf::Point> shifted(const std::vector<pf::Point>& at, double dx, double dy);

class TrackpadFixture : public testing::Test {
protected:
    TrackpadFixture();
    ~TrackpadFixture() override;

    // A fresh pad (in place of any earlier one) after the defaults and then `settings` are stored.
    std::shared_ptr<TrackpadView> makePad(const Settings& settings = {});
    // Records (fields joined by '|', the tests' record notation) the simulator received from the pad since the last call:
    // pointer, click, scroll, zoom, gesture and hot-key records, in order of arrival.
    Records records();
    // Runs each case on a fresh pad and compares the records it produced.
    void runCases(const std::vector<TouchCase>& cases);

    pf::test::TempHome home;
    pf::test::ScopedEnv resources;
    pf::ManualClock clock;
    pf::test::DesktopSim sim;
    std::shared_ptr<pf::Window> window;
    pf::InputDriver driver{pf::InputDriver::manualClock(clock)};
    std::shared_ptr<CorvaneProtocolHandler> corvane = std::make_shared<CorvaneProtocolHandler>();
    std::shared_ptr<ForwardingHub> hub = std::make_shared<ForwardingHub>(corvane);
    std::shared_ptr<Client> client;
    std::shared_ptr<TrackpadView> pad;

private:
    std::size_t seen_ = 0;
    int marks_ = 0;
};

} // namespace trevlin::test
