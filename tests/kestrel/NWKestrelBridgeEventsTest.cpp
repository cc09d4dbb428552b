// Pen events that arrive over the bridge: the relay's one pen appears and goes with its
// connect and disconnect messages, its tip and button events reach the delegate without a
// pen, its pressure with one, and its tip-down claims a touch inside its own wider window.
#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "NWKestrelManager/NWKestrelPenConnectionManager.h"
#include "platform/bluetooth/AirBluetooth.h"
#include "platform/dispatch/Clock.h"
#include "platform/ui/Window.h"

namespace kestrel {
namespace {

class BridgeRecorder final : public NWKestrelDelegate {
public:
    void kestrelManagerDidDetectTipDownForPen(const Manager&, const Event& e, const Pen& p) override {
        record("tip down", e, p);
    }
    void kestrelManagerDidDetectTipUpForPen(const Manager&, const Event& e, const Pen& p) override {
        record("tip up", e, p);
    }
    void kestrelManagerDidDetectButtonDownForPen(const Manager&, const Event& e, const Pen& p) override {
        record("button down " + std::to_string(e->button()), e, p);
    }
    void kestrelManagerDidDetectButtonUpForPen(const Manager&, const Event& e, const Pen& p) override {
        record("button up " + std::to_string(e->button()), e, p);
    }
    void kestrelManagerDidChangePressureForPen(const Manager&, const Event& e, const Pen& p) override {
        {
            std::lock_guard lock(mutex_);
            pressures_.push_back(e->pressure());
        }
        record("pressure", e, p);
    }
    std::vector<float> pressures() {
        std::lock_guard lock(mutex_);
        return pressures_;
    }
    void kestrelManagerDidChangeTouchTypeForPen(const Manager&, const Event& e, const Pen& p) override {
        record("touch type " + std::to_string(e->touchType()), e, p);
    }
    void kestrelManagerWillConnectPen(const Manager&, const Pen& p) override { record("will connect", nullptr, p); }
    void kestrelManagerDidConnectPen(const Manager&, const Pen& p) override { record("did connect", nullptr, p); }
    void kestrelManagerDidDisconnectPen(const Manager&, const Pen& p) override { record("did disconnect", nullptr, p); }
    void kestrelManagerDidDiscoverPeripheral(const Manager&, const Peripheral& p) override {
        std::lock_guard lock(mutex_);
        lines_.push_back("discovered " + p->productName());
    }

    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(lines_, {});
    }

private:
    void record(std::string text, const Event& event, const Pen& pen) {
        if (event && event->pen() != pen) text += " (event and pen differ)";
        std::lock_guard lock(mutex_);
        lines_.push_back(text + (pen ? " +pen" : ""));
    }
    std::mutex mutex_;
    std::vector<std::string> lines_;
    std::vector<float> pressures_;
};

nwkestrelbridgeMessage message(std::int32_t type, std::array<std::uint8_t, 4> data = {}) {
    return {.type = type, .length = 0, .data = data};
}

nwkestrelbridgeMessage pressure(float value) {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    return message(NWKestrelNetServerDelegate::Pressure,
                   {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
                    static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)});
}

class BridgeEventsTest : public ::testing::Test {
protected:
    void SetUp() override { fanOut_->addDelegate(recorder_, receiver_); }
    void TearDown() override {
        clock_.advance(10);
        main_->sync([] {});
        engine_->queue()->sync([] {});
    }
    void deliver(std::initializer_list<nwkestrelbridgeMessage> messages) {
        for (const auto& m : messages) engine_->netServerDidReceiveMessage(m);
    }
    // The record belongs to the engine queue: read it there, after the bridge's changes.
    bool discoveryComplete(const std::shared_ptr<NWKestrelPen>& pen) {
        bool complete = false;
        engine_->queue()->sync([&] { complete = pen->peripheral()->discoveryComplete(); });
        return complete;
    }
    std::vector<std::string> lines() {
        main_->sync([] {});
        receiver_->sync([] {});
        return recorder_->take();
    }
    std::shared_ptr<pf::Touch> begin(double x, double y) {
        auto t = std::make_shared<pf::Touch>(window_, pf::Point{x, y}, pf::Clock::uptime());
        t->setMajorRadius(10);
        const pf::TouchSet touches{t};
        engine_->touchClassifier().processTouches(
            touches, pf::Event(pf::EventType::Touches, pf::EventSubtype::None, pf::Clock::uptime(), touches));
        return t;
    }

    pf::ManualClock clock_;
    std::shared_ptr<pf::DispatchQueue> main_ = pf::DispatchQueue::create("bridge-main");
    std::shared_ptr<pf::DispatchQueue> receiver_ = pf::DispatchQueue::create("bridge-delegate");
    std::shared_ptr<BridgeRecorder> recorder_ = std::make_shared<BridgeRecorder>();
    std::shared_ptr<NWKestrelMulticastDelegate> fanOut_ = std::make_shared<NWKestrelMulticastDelegate>();
    std::shared_ptr<pf::Window> window_ = std::make_shared<pf::Window>();
    std::shared_ptr<NWKestrelPenConnectionManager> engine_ = NWKestrelPenConnectionManager::create(
        {.delegate = fanOut_,
         .kestrelManager = {},
         .bluetooth = pf::AirBluetooth::create(""),
         .mainQueue = main_,
         .deviceModel = "iPad2,5"});
};

TEST_F(BridgeEventsTest, ASessionReachesTheDelegate) {
    using D = NWKestrelNetServerDelegate;
    deliver({message(D::TipDown), pressure(0.5f)});  // nothing is connected yet
    EXPECT_EQ(lines(), std::vector<std::string>{});

    deliver({message(D::Connect)});
    EXPECT_EQ(lines(), (std::vector<std::string>{"discovered Kestrel Pen via bridge", "will connect +pen",
                                                 "did connect +pen"}));
    const auto pen = engine_->bridgePen();
    ASSERT_TRUE(pen);
    EXPECT_EQ(pen->type(), NWKestrelPenConnectionManager::kPenType);
    ASSERT_TRUE(pen->peripheral());
    EXPECT_TRUE(pen->peripheral()->isBridged());
    EXPECT_TRUE(discoveryComplete(pen));
    const auto pens = engine_->activePens();
    EXPECT_NE(std::find(pens.begin(), pens.end(), pen), pens.end());

    deliver({message(D::TipDown), message(D::TipDown), message(D::ButtonDown, {0xFF}), pressure(0.25f),
             message(D::ButtonUp, {2}), message(0), message(8), message(D::TipUp), message(D::Disconnect)});
    EXPECT_EQ(lines(), (std::vector<std::string>{"tip down", "button down -1", "pressure +pen",
                                                 "button up 2", "tip up", "did disconnect +pen"}));
    EXPECT_FALSE(engine_->bridgePen());
    EXPECT_FALSE(discoveryComplete(pen));

    // The float is read little-endian: a firmer reading is a firmer pressure.
    // Each reading taken before the next: a reading still waiting gives way to the next.
    deliver({message(D::Connect), message(D::TipDown)});
    for (const float value : {0.25f, 1.0f, 1.0f}) {
        deliver({pressure(value)});
        lines();
    }
    const auto seen = recorder_->pressures();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_GT(seen[2], seen[1]);
    EXPECT_GT(seen[3], seen[2]);

    // The peripheral stays; it is in the engine's list once.
    engine_->queue()->sync([] {});
    engine_->queue()->sync([&] { EXPECT_EQ(engine_->discoveredPeripherals().size(), 1u); });
}

// The relay's float is whatever a sender on the network put there: a reading that is not a
// number or infinite must not reach the smoothing, nor a negative one the events.
TEST_F(BridgeEventsTest, OddPressureStaysWithinRange) {
    using D = NWKestrelNetServerDelegate;
    const struct {
        const char* name;
        float value;
    } cases[] = {{"not a number", std::bit_cast<float>(0x7FC00000u)},
                 {"minus infinity", std::bit_cast<float>(0xFF800000u)},
                 {"negative", -5.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = recorder_->pressures().size();
        deliver({message(D::Connect), message(D::TipDown)});
        // Each taken before the next, as above.
        for (const float value : {c.value, 0.5f, 0.5f}) {
            deliver({pressure(value)});
            lines();
        }
        const auto pen = engine_->bridgePen();
        ASSERT_TRUE(pen);
        const auto seen = recorder_->pressures();
        ASSERT_EQ(seen.size(), before + 3);
        for (std::size_t i = before; i < seen.size(); ++i)
            EXPECT_TRUE(std::isfinite(seen[i]) && seen[i] >= 0 && seen[i] <= 1) << "event " << i - before << ": " << seen[i];
        const float last = pen->lastPressure();
        EXPECT_TRUE(std::isfinite(last) && last >= 0 && last <= 1) << last;
        deliver({message(D::TipUp), message(D::Disconnect)});
        lines();
    }
}

// A second connect replaces the pen; the peripheral is then left as not discovered.
TEST_F(BridgeEventsTest, ConnectWhileConnectedReplacesThePen) {
    deliver({message(NWKestrelNetServerDelegate::Connect)});
    const auto first = engine_->bridgePen();
    lines();
    deliver({message(NWKestrelNetServerDelegate::Connect)});
    EXPECT_EQ(lines(), (std::vector<std::string>{"did disconnect +pen", "will connect +pen", "did connect +pen"}));
    const auto second = engine_->bridgePen();
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
    EXPECT_EQ(second->peripheral(), first->peripheral());
    EXPECT_FALSE(discoveryComplete(second));
    engine_->queue()->sync(
        [&] { EXPECT_EQ(second->peripheral()->pens(), std::vector<std::shared_ptr<NWKestrelPen>>{second}); });
}

// The engine queue reads the bridge's record on its own ticks while messages change it on the
// main queue (a ThreadSanitizer build tells whether the changes are made there too); the
// record and what it published end as the last message left them.
TEST_F(BridgeEventsTest, TheRecordChangesOnTheEngineQueueWhileTheEngineReadsIt) {
    using D = NWKestrelNetServerDelegate;
    deliver({message(D::Connect)});
    const auto record = engine_->bridgePen()->peripheral();
    std::atomic<bool> done{false};
    std::function<void()> read = [&] {
        if (done) return;
        for (const auto& peripheral : engine_->discoveredPeripherals())
            if (peripheral->discoveryComplete()) (void)peripheral->pens().size();
        engine_->queue()->async(read);
    };
    engine_->queue()->async(read);
    for (int i = 0; i < 199; ++i) deliver({message(i % 3 == 2 ? D::Disconnect : D::Connect)});
    done = true;
    // A read posted before the first wait sees `done` before the second.
    engine_->queue()->sync([] {});
    engine_->queue()->sync([] {});
    const auto last = engine_->bridgePen();  // the last message connected after a disconnect
    ASSERT_TRUE(last);
    EXPECT_TRUE(discoveryComplete(last));
    EXPECT_TRUE(record->snapshot().discoveryComplete);
    engine_->queue()->sync([&] { EXPECT_EQ(record->pens(), std::vector<std::shared_ptr<NWKestrelPen>>{last}); });
    lines();
}

// The bridge's window reaches 0.2 s back, wider than any tip-down window of the air's pens; a
// touch that waited longer has become a finger by then.
TEST_F(BridgeEventsTest, TipDownClaimsATouchInsideTheBridgeWindow) {
    struct Case {
        const char* name;
        double touchLead;
        bool claimed;
    } cases[] = {{"began 0.1 s before", 0.1, true}, {"began 0.21 s before", 0.21, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        deliver({message(NWKestrelNetServerDelegate::Connect)});
        const auto touch = begin(100, 100);
        clock_.advance(c.touchLead);
        lines();
        deliver({message(NWKestrelNetServerDelegate::TipDown)});
        const auto seen = lines();
        EXPECT_EQ(engine_->touchClassifier().penTypeForTouch(touch) == NWKestrelPenConnectionManager::kPenType, c.claimed)
            << ::testing::PrintToString(seen);
        deliver({message(NWKestrelNetServerDelegate::TipUp), message(NWKestrelNetServerDelegate::Disconnect)});
        touch->update(pf::TouchPhase::Ended, {100, 100}, pf::Clock::uptime());
        const pf::TouchSet touches{touch};
        engine_->touchClassifier().processTouches(
            touches, pf::Event(pf::EventType::Touches, pf::EventSubtype::None, pf::Clock::uptime(), touches));
        clock_.advance(1);
        lines();
    }
}

using BridgeEventsDeathTest = BridgeEventsTest;

// Product names are taken from the radio's peripherals; the bridge's record has none, and
// keeps its own name. A null radio peripheral would crash, so the child process tells.
TEST_F(BridgeEventsDeathTest, ProductNamesLeaveTheBridgesRecordAlone) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            deliver({message(NWKestrelNetServerDelegate::Connect)});
            const auto record = engine_->bridgePen()->peripheral();
            std::string name;
            engine_->queue()->sync([&] {
                engine_->updateProductNames();
                name = record->productName();
            });
            std::_Exit(name == "Kestrel Pen via bridge" ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace kestrel
