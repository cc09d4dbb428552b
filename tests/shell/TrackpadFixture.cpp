/*
 * Sets up a logged-in trackpad, plays gestures on it and reads back what reached the simulator.
 * The constructor prepares pictures, screen, window and connection, and makePad() then puts a new
 * pad between the hub and the protocol handler. The hub forwards through that same handler, and
 * records() sends its marker there too, after the script's own output. The index seen_ carries
 * over from one records() call to the next, so each record is looked at once.
 */
#include "tests/shell/TrackpadFixture.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>

#include "platform/dispatch/RunLoop.h"
#include "platform/ui/Screen.h"
#include "tests/connection/SimLogin.h"
#include "tests/support/RecordNotation.h"
#include "tests/support/RunUntil.h"
#include "tests/support/TestImages.h"

namespace trevlin::test {

using pf::test::pumpUntil;

namespace {

void writePicture(const std::filesystem::path& dir, const char* name, int width, int height) {
    const auto bytes = pf::test::solidImage(width, height, {90, 90, 90, 255})->pngData();
    std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                      static_cast<std::streamsize>(bytes.size()));
}

const std::set<std::string> kPadCommands{"MOVE", "CLICK", "SCROLL", "ZOOM", "GESTURE", "HOTKEY"};
constexpr const char* kMarkPrefix = "END-OF-SCRIPT-";

} // namespace

// The handler is held weakly, so a call that comes after it is gone sends nothing.
void ForwardingHub::trackpadDidMouseMovePoint(pf::Point delta) {
    if (auto handler = handler_.lock()) handler->sendMouseMoveX(float(delta.x), float(delta.y), false, "");
}

void ForwardingHub::trackpadDidScrollX(int x, int y) {
    if (auto handler = handler_.lock()) handler->sendMouseScrollX(x, y, "");
}

void ForwardingHub::trackpadDidClickDown(bool down, bool isLeft) {
    if (auto handler = handler_.lock()) handler->sendMouseClickDown(down, isLeft, "");
}

// The variable is set before the directory exists, which is enough as long as the pictures are
// written before makePad() creates a pad. Their sizes fix the layout: two buttons 160 wide fill
// the 320 points, and their height of 45 leaves 480 - 45 = 435 for moves.
TrackpadFixture::TrackpadFixture() : resources("TREVLIN_RESOURCES", (home.path() + "/resources").c_str()) {
    const std::filesystem::path dir = home.path() + "/resources";
    std::filesystem::create_directories(dir);
    writePicture(dir, "TrackpadMouseButtonVerticalLeft.png", 160, 45);
    writePicture(dir, "TrackpadMouseButtonVerticalRight.png", 160, 45);
    writePicture(dir, "TrackpadMouseScrollpad.png", 90, 100);
    writePicture(dir, "TouchHighlight.png", 10, 10);

    pf::Screen::main().setSize({320, 480});
    pf::Screen::main().setScale(1);
    pf::Application::setShared(std::make_shared<pf::Application>());
    window = std::make_shared<pf::Window>();
    window->makeKeyAndVisible();

    client = loggedInClient(sim, corvane);
    // Skips what the login itself sent, so the first records() starts with the pad's output.
    seen_ = sim.received().size();
}

// The shared application and the main screen outlive the fixture, so both are put back for the
// next test.
TrackpadFixture::~TrackpadFixture() {
    if (pad) pad->removeFromSuperview();
    pad.reset();
    window.reset();
    client.reset();
    pf::Application::setShared(nullptr);
    pf::Screen::main().reset();
}

std::shared_ptr<TrackpadView> TrackpadFixture::makePad(const Settings& settings) {
    if (pad) pad->removeFromSuperview();
    auto defaults = pf::UserDefaults::standardUserDefaults();
    ShellSettings::configureDefaultSettings(defaults);
    // What an earlier case stored does not carry over.
    for (const auto& [key, on] : Settings{{ShellSettings::kTapClickOn, true},
                                          {ShellSettings::kDragLockOn, false},
                                          {ShellSettings::kPinchToZoomOn, true},
                                          {ShellSettings::kLeftHandOn, false},
                                          {ShellSettings::kScrollDirectionNatural, false},
                                          {ShellSettings::kThreeFingerSwipe, false}}) {
        defaults.setBool(on, key);
    }
    // Runs after the defaults so that a case's own values win.
    for (const auto& [key, on] : settings) defaults.setBool(on, key);
    pad = TrackpadView::create(pf::Screen::main().bounds());
    window->addSubview(pad);
    pad->setViewController(hub);
    pad->setProtocolHandler(corvane, client);
    pad->setSamplingInterval(ShellSettings::samplingIntervalForFrequency(130));
    hub->sounds.clear();
    return pad;
}

// The counter makes each marker unique; a repeated one would be found at once among older records,
// ending the wait too early.
Records TrackpadFixture::records() {
    const std::string mark = kMarkPrefix + std::to_string(++marks_);
    corvane->sendGesture(mark);
    const pf::test::DesktopSim::Record markRecord{"GESTURE", mark};
    EXPECT_TRUE(pumpUntil([&] { return sim.hasReceived(markRecord); })) << "the simulator never got " << mark;

    Records out;
    const auto items = sim.received();
    for (std::size_t i = seen_; i < items.size(); ++i) {
        // Advanced before the break so that the marker is consumed too: with records at 5 and 6
        // and the marker at 7, the next call starts at 8.
        seen_ = i + 1;
        const auto& fields = items[i].fields;
        // Must come before the filter, which lets GESTURE through and would report the marker as
        // pad output.
        if (fields == markRecord) break;
        if (fields.empty() || !kPadCommands.count(fields[0])) continue;
        out.push_back(pf::test::notation::joined(fields));
    }
    return out;
}

void TrackpadFixture::runCases(const std::vector<TouchCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        makePad(c.settings);
        // Nothing advances the clock after this, so a script has to wait out any delayed click
        // itself.
        c.script(driver);
        EXPECT_EQ(records(), c.expected);
    }
}

std::vector<pf::Point> fingers(int n, double x, double y) {
    std::vector<pf::Point> points;
    for (int i = 0; i < n; ++i) points.push_back({x + i * pf::InputDriver::kFingerSpacing, y});
    return points;
}

// Keeps the order, so each finger stays at its index: (100, 100) shifted by (10, -5) becomes (110,
// 95).
std::vector<pf::Point> shifted(const std::vector<pf::Point>& at, double dx, double dy) {
    std::vector<pf::Point> points;
    for (const auto& p : at) points.push_back({p.x + dx, p.y + dy});
    return points;
}

} // namespace trevlin::test
