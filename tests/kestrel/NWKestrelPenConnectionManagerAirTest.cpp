// The pen engine against simulated Kestrel pens in their own processes, over the test's air:
// discovery, connection and discovery of the pen's services, and every kind of pen input as
// the firmware sends it reaching the delegates as pen events; two pens keep their own buttons.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "NWKestrelManager/NWKestrelEvent.h"
#include "NWKestrelManager/NWKestrelPenConnectionManager.h"
#include "platform/bluetooth/AirBluetooth.h"
#include "tests/support/AirProcess.h"
#include "tests/support/PenSim.h"
#include "tests/support/RunUntil.h"
#include "tests/support/TempHome.h"

namespace kestrel {
namespace {

using pf::test::PenSim;

// Records every message as text; pens are named by the peripheral's identifier.
class MessageLog final : public NWKestrelDelegate, public NWKestrelDebugDelegate {
public:
    void kestrelManagerDidDiscoverPeripheral(const Manager&, const Peripheral& p) override {
        std::lock_guard lock(mutex_);
        discovered_.push_back(p);
    }
    void kestrelManagerDidChangeDebugString(const Manager&, const std::string& text) override { add(text); }
    void kestrelManagerDidDiscoverNewPenWithName(const Manager&, const Pen& pen, const std::string&) override {
        add("new pen", pen);
    }
    void kestrelManagerWillConnectPen(const Manager&, const Pen& pen) override { add("will connect", pen); }
    void kestrelManagerDidDetectButtonDownForPen(const Manager&, const Event& e, const Pen& pen) override {
        add("button down " + std::to_string(e->button()), pen);
    }
    void kestrelManagerDidDetectButtonUpForPen(const Manager&, const Event& e, const Pen& pen) override {
        add("button up " + std::to_string(e->button()), pen);
    }
    void kestrelManagerDidChangePressureForPen(const Manager&, const Event& e, const Pen& pen) override {
        add("pressure " + std::to_string(static_cast<int>(e->pressure() * 1000 + 0.5)), pen);
    }
    void kestrelManagerDidDetectTipDownForPen(const Manager&, const Event&, const Pen& pen) override {
        add("tip down", pen);
    }
    void kestrelManagerDidDetectTipUpForPen(const Manager&, const Event&, const Pen& pen) override {
        add("tip up", pen);
    }
    void kestrelManagerDidDetectProximityEnterForPen(const Manager&, const Event& e, const Pen& pen) override {
        add("proximity enter " + std::to_string(e->type()), pen);
    }
    void kestrelManagerDidDetectProximityExitForPen(const Manager&, const Event& e, const Pen& pen) override {
        add("proximity exit " + std::to_string(e->type()), pen);
    }
    void kestrelManagerDidDetectLowBatteryForPen(const Manager&, const Pen& pen) override { add("low battery", pen); }
    void kestrelConnectionManagerDidUpdateRawPressureValueForPeripheral(const Engine&, std::uint32_t raw,
                                                                       const std::shared_ptr<NWPeripheral>&) override {
        add("raw " + std::to_string(raw));
    }
    void kestrelConnectionManagerDidDetectTipLocationChangeForPen(const Engine&,
                                                                 const std::shared_ptr<NWKestrelEvent>& e,
                                                                 const std::shared_ptr<NWKestrelPen>& pen) override {
        add("tip location " + std::to_string(pen->tipLocation()) + " type " + std::to_string(e->type()), pen);
    }

    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    bool has(const std::string& line) const {
        const auto all = lines();
        return std::find(all.begin(), all.end(), line) != all.end();
    }
    std::size_t count(const std::string& line) const {
        const auto all = lines();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), line));
    }
    std::shared_ptr<NWPeripheral> discovered(const std::string& identifier) const {
        std::lock_guard lock(mutex_);
        for (const auto& p : discovered_)
            if (p->parentPeripheral() && p->parentPeripheral()->identifier() == identifier) return p;
        return nullptr;
    }

private:
    void add(std::string line, const Pen& pen = nullptr) {
        if (pen) {
            const auto owner = pen->peripheral();
            line += " @" + (owner && owner->parentPeripheral() ? owner->parentPeripheral()->identifier() : "?");
        }
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
    }
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    std::vector<Peripheral> discovered_;
};

class KestrelEngineAir : public ::testing::Test {
protected:
    void SetUp() override {
        fanOut_->addDelegate(log_, receiver_);
        engine_ = NWKestrelPenConnectionManager::create({.delegate = fanOut_,
                                                         .kestrelManager = {},
                                                         .bluetooth = pf::AirBluetooth::create(air_.path()),
                                                         .mainQueue = main_,
                                                         .deviceModel = "iPad2,5"});
    }
    void TearDown() override {
        engine_->queue()->sync([] {});
        engine_.reset();
    }

    std::unique_ptr<PenSim> connectPen(const std::string& firmware = "1.2.0") {
        auto sim = std::make_unique<PenSim>(PenSim::Options{.airPath = air_.path(), .kind = "kestrel"});
        sim->command("set", {"2A27", std::string("H") + '\0'});
        sim->command("set", {"2A26", firmware + '\0'});
        const std::string at = sim->address();
        EXPECT_TRUE(pf::test::pumpUntil([&] { return log_->discovered(at) != nullptr; }));
        const auto record = log_->discovered(at);
        if (!record) return sim;
        engine_->queue()->sync([&] { engine_->connectNWPeripheral(record); });
        EXPECT_TRUE(pf::test::pumpUntil([&] { return log_->has("will connect @" + at) && log_->count("Pen is ready") >= ready_ + 1; }));
        ++ready_;
        EXPECT_TRUE(pf::test::pumpUntil([&] {
            bool known = false;
            engine_->queue()->sync([&] { known = record->firmwareVersion() == firmware; });
            return known;
        }));
        return sim;
    }

    bool input(PenSim& sim, const std::string& kind, int value) {
        return pf::test::pumpUntil(
            [&] { return sim.command("input " + kind + " " + std::to_string(value)).at(0) == "1"; });
    }
    bool logged(const std::string& line) {
        return pf::test::pumpUntil([&] { return log_->has(line); });
    }

    pf::test::TempHome home_;  // the known-pen records the engine writes
    pf::test::AirProcess air_;
    std::shared_ptr<pf::DispatchQueue> main_ = pf::DispatchQueue::create("engine-main");
    std::shared_ptr<pf::DispatchQueue> receiver_ = pf::DispatchQueue::create("engine-delegate");
    std::shared_ptr<NWKestrelMulticastDelegate> fanOut_ = std::make_shared<NWKestrelMulticastDelegate>();
    std::shared_ptr<MessageLog> log_ = std::make_shared<MessageLog>();
    std::shared_ptr<NWKestrelPenConnectionManager> engine_;
    std::size_t ready_ = 0;
};

// Each input as the firmware sends it, and the message it becomes.
TEST_F(KestrelEngineAir, PenInputBecomesPenEvents) {
    struct Step {
        const char* kind;
        int value;
        std::vector<std::string> expected;
    };
    struct Case {
        const char* firmware;
        std::vector<Step> steps;
    } cases[] = {
        {"1.2.0",
         {{"tip", 1, {"tip down"}},
          {"pressure", 512, {"raw 512"}},
          {"location", 2, {"tip location 2 type 10"}},
          {"proximity", 1, {"proximity enter 8"}},
          {"proximity", 0, {"proximity exit 9"}},
          {"buttons", 0x81, {"button down 0", "button down 7"}},
          {"buttons", 0x80, {"button up 0"}},
          {"tip", 0, {"tip up"}}}},
        {"1.1.0",
         {{"tip", 1, {"tip down"}},
          {"pressure", 700, {"raw 175"}},
          {"buttons", 2, {"button down 1"}},
          {"tip", 2, {"tip up"}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.firmware);
        auto sim = connectPen(c.firmware);
        const std::string at = " @" + sim->address();
        for (const auto& step : c.steps) {
            SCOPED_TRACE(std::string(step.kind) + " " + std::to_string(step.value));
            ASSERT_TRUE(input(*sim, step.kind, step.value));
            for (const auto& line : step.expected) {
                const bool penless = line.rfind("raw", 0) == 0;
                EXPECT_TRUE(logged(penless ? line : line + at)) << line;
            }
        }
    }
    // The raw reading is reported once per sample, as the pen sent it.
    EXPECT_EQ(log_->count("raw 512"), 1u);
    EXPECT_FALSE(log_->has("raw 0"));
}

TEST_F(KestrelEngineAir, FirstPressureAfterTipDownIsTheSample) {
    auto sim = connectPen();
    const std::string at = " @" + sim->address();
    ASSERT_TRUE(input(*sim, "tip", 1));
    ASSERT_TRUE(logged("tip down" + at));
    ASSERT_TRUE(input(*sim, "pressure", 512));
    EXPECT_TRUE(logged("pressure 500" + at));
}

// Each pen keeps its own last button byte: the same press on two pens is two presses.
TEST_F(KestrelEngineAir, TwoPensKeepTheirOwnButtons) {
    auto first = connectPen();
    auto second = connectPen();
    ASSERT_TRUE(input(*first, "buttons", 1));
    ASSERT_TRUE(logged("button down 0 @" + first->address()));
    ASSERT_TRUE(input(*second, "buttons", 1));
    EXPECT_TRUE(logged("button down 0 @" + second->address()));
    ASSERT_TRUE(input(*first, "buttons", 0));
    EXPECT_TRUE(logged("button up 0 @" + first->address()));
    EXPECT_FALSE(log_->has("button up 0 @" + second->address()));
}

// A level of 5 or less warns, once a process.
TEST_F(KestrelEngineAir, LowBatteryIsReportedOnce) {
    auto sim = connectPen();
    const std::string at = " @" + sim->address();
    const auto record = log_->discovered(sim->address());
    for (int level : {6, 5, 4}) {
        SCOPED_TRACE(level);
        const auto answer = sim->command("notify", {"2A19", std::string(1, static_cast<char>(level))});
        ASSERT_FALSE(answer.empty());
        ASSERT_EQ(answer.at(0), "1");
        ASSERT_TRUE(pf::test::pumpUntil([&] {
            int seen = 0;
            engine_->queue()->sync([&] { seen = record->batteryLevel(); });
            return seen == level;
        }));
        receiver_->sync([] {});
        EXPECT_EQ(log_->count("low battery" + at), level == 6 ? 0u : 1u);
    }
}

// A pen heard advertising three times between 0.5 s and 8 s after it was first heard is
// announced once as a new pen; the engine does not connect it by itself.
TEST_F(KestrelEngineAir, NewPenIsAnnouncedOnce) {
    PenSim sim(PenSim::Options{.airPath = air_.path(), .kind = "kestrel"});
    const std::string at = sim.address();
    ASSERT_TRUE(pf::test::pumpUntil([&] { return log_->discovered(at) != nullptr; }));
    const auto record = log_->discovered(at);
    ASSERT_TRUE(pf::test::pumpUntil([&] { return log_->has("new pen @" + at); }, std::chrono::seconds(15)));
    ASSERT_TRUE(pf::test::pumpUntil([&] {
        std::uint32_t counted = 0;
        engine_->queue()->sync([&] { counted = record->recentAdvertisingCount(); });
        return counted >= 5;
    }, std::chrono::seconds(15)));
    receiver_->sync([] {});
    EXPECT_EQ(log_->count("new pen @" + at), 1u);
    bool advertising = false, connecting = true;
    engine_->queue()->sync([&] {
        advertising = record->isAdvertising();
        connecting = record->isBeingConnected() || record->isConnected();
    });
    EXPECT_TRUE(advertising);
    EXPECT_FALSE(connecting);
}

} // namespace
} // namespace kestrel
