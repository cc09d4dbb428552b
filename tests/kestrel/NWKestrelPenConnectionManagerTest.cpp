// The engine's view of a peripheral's advertising and reachability under the manual clock,
// and when it connects a pen by itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NWKestrelManager/NWKestrelPenConnectionManager.h"
#include "platform/bluetooth/AirBluetooth.h"
#include "platform/dispatch/Clock.h"
#include "platform/ui/Window.h"

namespace kestrel {
namespace {

// Writes each suggestion down as a word in order of arrival, "off" for disabling and "on" for
// enabling, so a test can compare the whole sequence and notice a repeated or extra suggestion.
class SuggestionLog final : public NWKestrelDelegate {
public:
    void kestrelManagerDidSuggestDisablingGesturesForRegisteredViews(const Manager&) override { lines.push_back("off"); }
    void kestrelManagerDidSuggestEnablingGesturesForRegisteredViews(const Manager&) override { lines.push_back("on"); }
    std::vector<std::string> lines;  // written on the delegate queue, read after draining it
};

// Builds a fresh engine for each test. Members are initialised in declaration order and engine_
// takes fanOut_ and mainQueue_ in its initialiser, so those two must stay declared above it.
class EngineTest : public ::testing::Test {
protected:
    void TearDown() override {
        // The empty block returns only once work queued ahead of it has run, so the fixture
        // doesn't drop its engine with that work still pending.
        engine_->queue()->sync([] {});
        engine_.reset();
    }
    // Makes a record with no platform peripheral behind it, tied to the engine's own queue. The
    // table tests take a new one per row, so no flag or timestamp carries over.
    std::shared_ptr<NWPeripheral> record() {
        return NWPeripheral::peripheralForPeripheral(
            nullptr, NWPeripheral::Environment{.engineQueue = engine_->queue(), .deviceModel = "iPad2,5"});
    }

    std::shared_ptr<NWKestrelMulticastDelegate> fanOut_ = std::make_shared<NWKestrelMulticastDelegate>();
    std::shared_ptr<pf::DispatchQueue> mainQueue_ = pf::DispatchQueue::create("engine-test-main");
    std::shared_ptr<NWKestrelPenConnectionManager> engine_ = NWKestrelPenConnectionManager::create(
        {.delegate = fanOut_,
         .kestrelManager = {},
         .bluetooth = pf::AirBluetooth::create(""),
         .mainQueue = mainQueue_,
         .deviceModel = "iPad2,5"});
};

TEST_F(EngineTest, AdvertisingAndLocatable) {
    // Time moves only when told to, so the ages set below are still exact when the engine compares
    // them with the clock.
    pf::ManualClock clock;
    struct Case {
        const char* name;
        double sinceAdvertisement;
        double sinceBeacon;
        bool advertising;
        // The rows bracket two limits: an advertisement counts as current at 4.4 s but not at 5 s,
        // and a beacon still counts at 10 s but not at 25 s. The first two rows pair a fresh
        // advertisement with a 100 s old beacon, so the advertisement alone is enough to make a
        // pen locatable.
        bool locatable;
    } cases[] = {
        {"heard just now", 1, 100, true, true},
        {"heard 4.4 s ago", 4.4, 100, true, true},
        {"heard 5 s ago, beacon 10 s ago", 5, 10, false, true},
        {"both old, not connected", 5, 25, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto peripheral = record();
        const double now = pf::Clock::uptime();
        peripheral->setLastDiscoveryTimestamp(now - c.sinceAdvertisement);
        peripheral->setLastLocatorBeaconTimestamp(now - c.sinceBeacon);
        peripheral->setIsLocatable(!c.locatable);  // so that a change is there to see
        engine_->updateAdvertisingAndLocatableStatesForPeripheral(peripheral);
        EXPECT_EQ(peripheral->isAdvertising(), c.advertising);
        EXPECT_EQ(peripheral->isLocatable(), c.locatable);
    }
}

TEST_F(EngineTest, AutoConnectPredicate) {
    // The rows fit one rule: the pen must be advertising and not already being connected, and
    // either any pen is allowed or its own autoconnect is on and not temporarily disabled.
    struct Case {
        const char* name;
        bool anyPen;
        bool autoconnect;
        bool temporarilyDisabled;
        bool beingConnected;
        bool advertising;
        bool connects;
    } cases[] = {
        {"its own pen, advertising", false, true, false, false, true, true},
        {"any pen allowed", true, false, false, false, true, true},
        {"not its pen", false, false, false, false, true, false},
        {"disabled for now", false, true, true, false, true, false},
        {"any pen even when disabled for now", true, true, true, false, true, true},
        {"already being connected", false, true, false, true, true, false},
        {"not advertising", true, true, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto peripheral = record();
        // This setting lives on the engine, which the rows share, so every row has to write it,
        // even when false.
        engine_->setAutoconnectToAnyNWPeripheral(c.anyPen);
        peripheral->setAutoconnectEnabled(c.autoconnect);
        peripheral->setAutoconnectTemporarilyDisabled(c.temporarilyDisabled);
        peripheral->setIsBeingConnected(c.beingConnected);
        peripheral->setIsAdvertising(c.advertising);
        EXPECT_EQ(engine_->shouldConnectToDiscoveredPeripheral(*peripheral), c.connects);
    }
}

// Suggestions go out only when the wish changes; with no pen tip down, the check enables.
TEST_F(EngineTest, GestureSuggestionsAreEdgeTriggered) {
    const auto queue = pf::DispatchQueue::create("suggestions");
    const auto log = std::make_shared<SuggestionLog>();
    fanOut_->addDelegate(log, queue);
    // Logs nothing: the expected list starts with "off", so the wish is already "enabled" at the
    // start. The next call gives "off", its repeat nothing, the check "on", and the last call
    // nothing again.
    engine_->setEnableAppGesturesForAllViews(true);
    engine_->setEnableAppGesturesForAllViews(false);
    engine_->setEnableAppGesturesForAllViews(false);
    engine_->checkAndEnableAppGesturesForAllViews();
    engine_->setEnableAppGesturesForAllViews(true);
    // Suggestions arrive on this queue, so it is drained before the log is read here.
    queue->sync([] {});
    EXPECT_EQ(log->lines, (std::vector<std::string>{"off", "on"}));
}

// The image-slot row answers only a record that asked (0xFFFF); the slot is little-endian.
TEST_F(EngineTest, FirmwareImageSlotIsTakenWhenAsked) {
    // Bytes 00 01 read as 0 + 1 * 256 = 0x100. An empty value still answers the request, turning
    // 0xFFFF into 0, while a record holding 0 ignores the slot 1 it is sent.
    struct Case {
        std::uint16_t before;
        pf::Data value;
        std::uint16_t after;
    } cases[] = {{0xFFFF, {0x01, 0x00}, 1}, {0xFFFF, {0x00, 0x01}, 0x100}, {0xFFFF, {}, 0}, {0, {0x01, 0x00}, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.after);
        const auto peripheral = record();
        peripheral->setFirmwareImageVersion(c.before);
        // Delivers the value on the engine's queue. Because sync blocks until the block is done,
        // capturing by reference is sound and the result can be read straight after.
        engine_->queue()->sync([&] {
            engine_->didUpdateValueForCharacteristic(pf::BluetoothUuid("F000FFC1-0451-4000-B000-000000000000"), c.value,
                                                     nullptr, peripheral);
        });
        EXPECT_EQ(peripheral->firmwareImageVersion(), c.after);
    }
}

// The re-enabling check that follows cancelled touches yields to any later choice: a large palm
// after the host enabled gestures keeps them off past the check's time.
TEST_F(EngineTest, GestureCheckYieldsToALaterChoice) {
    pf::ManualClock clock;
    const auto queue = pf::DispatchQueue::create("suggestions");
    const auto log = std::make_shared<SuggestionLog>();
    fanOut_->addDelegate(log, queue);
    const auto window = std::make_shared<pf::Window>();
    // Hands a single touch directly to the classifier, with no view or recognizer involved, in an
    // event stamped with the manual clock's current time.
    const auto process = [&](const std::shared_ptr<pf::Touch>& t) {
        const pf::TouchSet touches{t};
        engine_->touchClassifier().processTouches(
            touches, pf::Event(pf::EventType::Touches, pf::EventSubtype::None, pf::Clock::uptime(), touches));
    };
    const auto touchAt = [&](double radius) {
        auto t = std::make_shared<pf::Touch>(window, pf::Point{100, 100}, pf::Clock::uptime());
        t->setMajorRadius(radius);
        return t;
    };
    // Moves time forward, then waits on the engine's main queue so that work which came due there
    // has run before the next step.
    const auto drain = [&](double seconds) {
        clock.advance(seconds);
        mainQueue_->sync([] {});
    };

    const auto cancelled = touchAt(10);
    process(cancelled);
    // The same touch object is processed twice, first as begun and then as cancelled, so the
    // classifier sees one touch change phase.
    cancelled->update(pf::TouchPhase::Cancelled, {100, 100}, pf::Clock::uptime());
    process(cancelled);  // off, and a check in 4 s
    drain(1);
    engine_->setEnableAppGesturesForAllViews(true);
    process(touchAt(90));  // a large palm: off again
    // 1 + 3.5 = 4.5 s have now passed since the cancellation, beyond the 4 s check. Had the check
    // still acted, a second "on" would end the log.
    drain(3.5);
    queue->sync([] {});
    EXPECT_EQ(log->lines, (std::vector<std::string>{"off", "on", "off"}));
}

} // namespace
} // namespace kestrel
