// The pen engine against simulated Kestrel pens in their own processes, over the test's air:
// discovery, connection and discovery of the pen's services, and every kind of pen input as
// the firmware sends it reaching the delegates as pen events; two pens keep their own buttons.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <functional>
#include <iterator>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "NWKestrelManager/NWKestrelEvent.h"
#include "NWKestrelManager/NWKestrelPenConnectionManager.h"
#include "tests/kestrel/EngineRelease.h"
#include "platform/bluetooth/AirBluetooth.h"
#include "platform/dispatch/Clock.h"
#include "platform/dnssd/TxtRecord.h"
#include "platform/storage/UserDefaults.h"
#include "platform/ui/Application.h"
#include "platform/values/Plist.h"
#include "platform/values/Uuid.h"
#include "tests/platform/AirRawMember.h"
#include "tests/support/AirProcess.h"
#include "tests/support/ChildProcess.h"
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
    void kestrelManagerDidUpdatePeripheral(const Manager&, const Peripheral& p) override {
        const auto radio = p->parentPeripheral();
        add("peripheral " + p->snapshot().productName + " @" + (radio ? radio->identifier() : "?"));
    }
    void kestrelManagerDidChangeDebugString(const Manager&, const std::string& text) override { add(text); }
    void kestrelManagerDidDiscoverNewPenWithName(const Manager&, const Pen& pen, const std::string&) override {
        add("new pen", pen);
    }
    void kestrelManagerWillConnectPen(const Manager&, const Pen& pen) override { add("will connect", pen); }
    void kestrelManagerDidConnectPen(const Manager&, const Pen& pen) override { add("did connect", pen); }
    void kestrelManagerDidDisconnectPen(const Manager&, const Pen& pen) override { add("did disconnect", pen); }
    void kestrelManagerDidUpdatePen(const Manager&, const Pen& pen) override { add("update pen", pen); }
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
    void kestrelConnectionManagerDidUpdateDebugValueForPeripheral(const Engine&, std::int8_t value,
                                                                 const std::shared_ptr<NWPeripheral>&) override {
        add("debug " + std::to_string(value));
    }
    void kestrelConnectionManagerDidUpdateRSSIForPeripheral(const Engine&, std::uint8_t value,
                                                           const std::shared_ptr<NWPeripheral>&) override {
        add("rssi " + std::to_string(value));
    }
    void kestrelConnectionManagerDidReceivePenRPCDataForPeripheral(const Engine&, std::uint8_t value,
                                                                  const std::shared_ptr<NWPeripheral>&) override {
        add("pen rpc " + std::to_string(value));
    }
    void kestrelConnectionManagerDidReceiveDeviceRPCDataForPeripheral(const Engine&, std::uint8_t value,
                                                                     const std::shared_ptr<NWPeripheral>&) override {
        add("device rpc " + std::to_string(value));
    }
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
                                                         .bluetooth = bluetooth_,
                                                         .mainQueue = main_,
                                                         .deviceModel = "iPad2,5",
                                                         .notificationCenter = &center_,
                                                         .darwinNotifications = &darwin_});
    }
    void TearDown() override { test::releaseEngine(engine_, {main_, receiver_}); }

    std::unique_ptr<PenSim> connectPen(const std::string& firmware = "1.2.0", const std::string& hardware = "H") {
        auto sim = std::make_unique<PenSim>(PenSim::Options{.airPath = air_.path(), .kind = "kestrel"});
        sim->command("set", {"2A27", hardware + '\0'});
        sim->command("set", {"2A26", firmware + '\0'});
        const std::string at = sim->address();
        EXPECT_TRUE(pf::test::pumpUntil([&] { return log_->discovered(at) != nullptr; }));
        const auto record = log_->discovered(at);
        if (!record) return sim;
        engine_->queue()->sync([&] { engine_->connectNWPeripheral(record); });
        EXPECT_TRUE(pf::test::pumpUntil([&] { return log_->has("will connect @" + at) && log_->count("Pen is ready") >= ready_ + 1; }));
        ++ready_;
        EXPECT_TRUE(firmwareKnown(*record, firmware));
        return sim;
    }
    // The firmware is read after the pen is ready, and picks how the engine speaks to it.
    bool firmwareKnown(const NWPeripheral& record, const std::string& firmware) {
        return pf::test::pumpUntil([&] {
            bool known = false;
            engine_->queue()->sync([&] { known = record.firmwareVersion() == firmware; });
            return known;
        });
    }

    bool input(PenSim& sim, const std::string& kind, int value) {
        return pf::test::pumpUntil(
            [&] { return sim.command("input " + kind + " " + std::to_string(value)).at(0) == "1"; });
    }
    // The first "New Pen Found" prompt shown, once a pen was heard often enough; none after 15 s.
    std::shared_ptr<pf::AlertView> firstPrompt() {
        std::shared_ptr<pf::AlertView> prompt;
        pf::test::pumpUntil([&] {
            main_->sync([&] {
                const auto prompts = engine_->connectionPrompts();
                if (!prompts.empty()) prompt = prompts.front();
            });
            return prompt != nullptr;
        }, std::chrono::seconds(15));
        return prompt;
    }
    bool logged(const std::string& line) {
        return pf::test::pumpUntil([&] { return log_->has(line); });
    }
    // Waits until the pen has run `lines`, in this order (others may come between), after its
    // first `after` commands.
    static bool ranInOrder(PenSim& sim, const std::vector<std::string>& lines, std::size_t after = 0) {
        return pf::test::pumpUntil([&] {
            const auto ran = sim.command("commands");
            auto at = ran.begin() + static_cast<std::ptrdiff_t>(std::min(after, ran.size()));
            for (const auto& line : lines) {
                at = std::find(at, ran.end(), line);
                if (at == ran.end()) return false;
                ++at;
            }
            return true;
        });
    }
    std::shared_ptr<NWKestrelPen> penOf(const std::string& address) {
        std::shared_ptr<NWKestrelPen> pen;
        engine_->queue()->sync([&] {
            const auto record = log_->discovered(address);
            if (record && !record->pens().empty()) pen = record->pens().front();
        });
        return pen;
    }

    pf::test::TempHome home_;  // the known-pen records the engine writes
    pf::test::AirProcess air_;
    std::shared_ptr<pf::AirBluetooth> bluetooth_ = pf::AirBluetooth::create(air_.path());
    pf::NotificationCenter center_;
    pf::DarwinNotificationCenter darwin_{home_.path() + "/notify"};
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

// A pen sending readings faster than the delegate's queue runs: the delegate gets the newest
// reading waiting, and the tip going up after them, not every reading piled up.
TEST_F(KestrelEngineAir, ReadingsWaitingForTheDelegateGiveWayToTheNewest) {
    auto sim = connectPen();
    const std::string at = " @" + sim->address();
    ASSERT_TRUE(input(*sim, "tip", 1));
    ASSERT_TRUE(logged("tip down" + at));
    const auto pen = penOf(sim->address());
    ASSERT_TRUE(pen);

    std::promise<void> release;
    receiver_->async([held = release.get_future().share()] { held.wait(); });
    for (int raw = 100; raw < 150; ++raw) ASSERT_TRUE(input(*sim, "pressure", raw));
    ASSERT_TRUE(input(*sim, "tip", 0));
    ASSERT_TRUE(pf::test::pumpUntil([&] {
        bool down = true;
        engine_->queue()->sync([&] { down = pen->tipIsDown(); });
        return !down;
    }));
    release.set_value();
    ASSERT_TRUE(logged("tip up" + at));

    const auto lines = log_->lines();
    const auto down = std::find(lines.begin(), lines.end(), "tip down" + at);
    const auto up = std::find(lines.begin(), lines.end(), "tip up" + at);
    ASSERT_LT(down, up);
    // A reading never passes another message (a peripheral update may come between them), so
    // each such message may let one more through.
    std::vector<std::string> raws, pressures;
    std::size_t others = 0;
    for (auto it = std::next(down); it != up; ++it) {
        if (it->starts_with("raw ")) raws.push_back(*it);
        else if (it->starts_with("pressure ")) pressures.push_back(*it);
        else ++others;
    }
    ASSERT_FALSE(raws.empty());
    EXPECT_EQ(raws.back(), "raw 149");
    EXPECT_LE(raws.size(), others + 1) << ::testing::PrintToString(raws);
    EXPECT_LE(pressures.size(), others + 1) << ::testing::PrintToString(pressures);
    EXPECT_EQ(std::count_if(up, lines.end(), [](const std::string& l) { return l.starts_with("pressure "); }), 0)
        << "no reading passes the tip going up";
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

// Every row of the characteristic dispatch: the value as the pen sends it, the messages it
// becomes (pen events and debug readings, nothing else) and what it leaves on the record.
TEST_F(KestrelEngineAir, EveryCharacteristicRowHasItsEffect) {
    auto sim = connectPen("1.2.0");
    const std::string at = " @" + sim->address();
    const auto record = log_->discovered(sim->address());
    ASSERT_NE(record, nullptr);
    std::shared_ptr<pf::GattService> penService;
    engine_->queue()->sync([&] { penService = record->pens().front()->parentService(); });
    using Check = std::function<void(const NWPeripheral&)>;
    struct Row {
        const char* name;
        const char* characteristic;
        std::string value;
        std::vector<std::string> messages;
        Check check = nullptr;
    };
    const Row rows[] = {
        {"image slot", "F000FFC1-0451-4000-B000-000000000000", std::string("\x01\x00", 2), {},
         [](const NWPeripheral& p) { EXPECT_EQ(p.firmwareImageVersion(), 1); }},
        {"image slot kept", "F000FFC1-0451-4000-B000-000000000000", std::string("\x00\x00", 2), {},
         [](const NWPeripheral& p) { EXPECT_EQ(p.firmwareImageVersion(), 1); }},
        {"device frame rssi", "0000AC60-5FD4-11E1-9651-0002A5D5C51B", "\x01\x2c", {"rssi 44"}},
        {"device frame debug", "0000AC60-5FD4-11E1-9651-0002A5D5C51B", std::string("\x00\xfe", 2), {"debug -2"}},
        {"device frame of another type", "0000AC60-5FD4-11E1-9651-0002A5D5C51B", "\x02\x05", {}},
        {"pen frame tip down", "0000AC8C-5FD4-11E1-9651-0002A5D5C51B", std::string("\x00\x01", 2), {"tip down" + at}},
        {"pen frame pressure, 16 bits", "0000AC8C-5FD4-11E1-9651-0002A5D5C51B", std::string("\x01\x00\x04", 3),
         {"raw 1024", "pressure 1000" + at}},
        {"pen frame proximity", "0000AC8C-5FD4-11E1-9651-0002A5D5C51B", "\x02\x01", {"proximity enter 8" + at}},
        {"pen frame buttons", "0000AC8C-5FD4-11E1-9651-0002A5D5C51B", "\x04\x03",
         {"button down 0" + at, "button down 1" + at}},
        {"pen frame location", "0000AC8C-5FD4-11E1-9651-0002A5D5C51B", "\x03\x04", {"tip location 4 type 10" + at}},
        {"pen frame of type 5", "0000AC8C-5FD4-11E1-9651-0002A5D5C51B", "\x05\x01", {}},
        {"pen frame, type only: tip up", "0000AC8C-5FD4-11E1-9651-0002A5D5C51B", std::string("\x00", 1),
         {"tip up" + at}},
        {"pen frame, type only: pressure 0",
         "0000AC8C-5FD4-11E1-9651-0002A5D5C51B", "\x01", {"raw 0", "pressure 50" + at}},  // the tip is up: the resting pressure
        {"model", "2a24", std::string("K-1\0", 4), {},
         [](const NWPeripheral& p) { EXPECT_EQ(p.modelNumber(), "K-1"); }},
        {"manufacturer", "2a29", "Nordwell", {}, [](const NWPeripheral& p) { EXPECT_EQ(p.manufacturerName(), "Nordwell"); }},
        {"hardware", "2A27", std::string("H2\0", 3), {},
         [](const NWPeripheral& p) { EXPECT_EQ(p.hardwareVersion(), "H2"); }},
        {"system identifier", "2a23", "\x01\x02\x03\x04\x05\x06\x07\x08", {},
         [](const NWPeripheral& p) {
             EXPECT_EQ(p.systemIdentifier(), "01:02:03:04:05:06:07:08");
             EXPECT_EQ(p.uniqueIdentifier(), "dd5783bcf1e9002bc00ad5b83a95ed6e4ebb4ad5");
         }},
        {"locator beacon on", "0000AC5D-5FD4-11E1-9651-0002A5D5C51B", "\x08", {},
         [](const NWPeripheral& p) { EXPECT_TRUE(p.locatorBeaconEnabled()); }},
        {"locator beacon off", "0000AC5D-5FD4-11E1-9651-0002A5D5C51B", std::string("\x00", 1), {},
         [](const NWPeripheral& p) { EXPECT_FALSE(p.locatorBeaconEnabled()); }},
        {"signal strength", "0000AC5E-5FD4-11E1-9651-0002A5D5C51B", "\x30", {"rssi 48"}},
        {"pen command reply", "0000AC8B-5FD4-11E1-9651-0002A5D5C51B", "\x07\x01", {"pen rpc 7"}},
        {"device command reply", "0000AC61-5FD4-11E1-9651-0002A5D5C51B", "\x09", {"device rpc 9"}},
        {"buttons", "0000AC7D-5FD4-11E1-9651-0002A5D5C51B", "\x02", {"button up 0" + at}},
        {"debug value", "0000AC59-5FD4-11E1-9651-0002A5D5C51B", "\xff", {"debug -1"}},
        {"battery", "2A19", "\x32", {}, [](const NWPeripheral& p) { EXPECT_EQ(p.batteryLevel(), 50); }},
        {"tip state", "0000AC7E-5FD4-11E1-9651-0002A5D5C51B", "\x01", {"tip down" + at}},
        {"byte pressure", "0000AC80-5FD4-11E1-9651-0002A5D5C51B", "\xff", {"raw 255", "pressure 1000" + at}},
        {"tip state up", "0000AC7E-5FD4-11E1-9651-0002A5D5C51B", "\x02", {"tip up" + at}},
    };
    // Command replies of the pen's own set-up may arrive at any time: only the row's own count.
    static const char* const kMessages[] = {"tip ", "pressure", "raw", "button", "proximity", "rssi", "debug ",
                                            "low battery"};
    engine_->queue()->sync([&] { record->setFirmwareImageVersion(0xFFFF); });
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        receiver_->sync([] {});
        const std::size_t before = log_->lines().size();
        engine_->queue()->sync([&] {
            const pf::Data value(row.value.begin(), row.value.end());
            engine_->didUpdateValueForCharacteristic(pf::BluetoothUuid(row.characteristic), value, penService, record);
        });
        receiver_->sync([] {});
        const auto lines = log_->lines();
        std::vector<std::string> messages;
        for (auto line = lines.begin() + static_cast<std::ptrdiff_t>(before); line != lines.end(); ++line)
            if (std::find(row.messages.begin(), row.messages.end(), *line) != row.messages.end() ||
                std::any_of(std::begin(kMessages), std::end(kMessages),
                            [&](const char* prefix) { return line->rfind(prefix, 0) == 0; }))
                messages.push_back(*line);
        EXPECT_EQ(messages, row.messages);
        if (row.check) engine_->queue()->sync([&] { row.check(*record); });
    }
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

// A pen is made ready by its firmware's means once its version is known, and only then
// declared connected; the LED and the tip-up hint take the same two routes.
TEST_F(KestrelEngineAir, ReadinessLedAndTipUpByFirmware) {
    struct Case {
        const char* firmware;
        std::vector<std::string> ready;
        std::vector<std::string> fade;
        // Red not a number, fade time not a number, a negative duration: each a defined byte.
        std::vector<std::string> oddFade;
        // Components past either end of 0..1 (infinite, far above, far below) are the nearest end.
        std::vector<std::string> wideFade;
        const char* tipUp;
    } cases[] = {
        {"1.2.0",
         {"setLEDColor 0 0 0 0 0", "setIdleEnabled 0", "sdkBuildNumber 43", "readLocatorBeacon", "parameter 0 0",
          "batchMP 0=8"},
         {"setLEDColor 20000 1000 255 127 0"},
         {"setLEDColor 0 0 0 127 0"},
         {"setLEDColor 20000 1000 255 255 0"},
         "tipUpHint"},
        {"1.0.0",
         {"write AC7A 0", "write AC7B 0", "write AC7C 0", "write AC72 0", "write AC71 0", "write AC5A 5",
          "parameter 0 0", "parameter 0 8"},
         {"write AC7A 255", "write AC7B 127", "write AC7C 0", "write AC72 20", "write AC71 255"},
         {"write AC7A 0", "write AC7B 127", "write AC7C 0", "write AC72 255", "write AC71 0"},
         {"write AC7A 255", "write AC7B 255", "write AC7C 0", "write AC72 20", "write AC71 255"},
         "write AC8A 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.firmware);
        auto sim = connectPen(c.firmware);
        EXPECT_TRUE(ranInOrder(*sim, c.ready)) << ::testing::PrintToString(sim->command("commands"));
        EXPECT_TRUE(ranInOrder(*sim, {"sdkBuildNumber 43"}));  // on the device service's own stack
        EXPECT_TRUE(logged("did connect @" + sim->address()));
        const auto pen = penOf(sim->address());
        ASSERT_TRUE(pen);
        const auto before = sim->command("commands").size();
        engine_->queue()->sync([&] { engine_->fadeToLEDColor({1.0, 0.5, 0.0, 1.0}, pen, 1.0, 20.0); });
        EXPECT_TRUE(ranInOrder(*sim, c.fade, before));
        const auto fadeEnd = sim->command("commands").size();
        const double nan = std::numeric_limits<double>::quiet_NaN();
        engine_->queue()->sync([&] { engine_->fadeToLEDColor({nan, 0.5, 0.0, 1.0}, pen, nan, -1.0); });
        EXPECT_TRUE(ranInOrder(*sim, c.oddFade, fadeEnd));
        const auto oddEnd = sim->command("commands").size();
        const double inf = std::numeric_limits<double>::infinity();
        engine_->queue()->sync([&] { engine_->fadeToLEDColor({inf, 1e10, -1e10, 1.0}, pen, 1.0, 20.0); });
        EXPECT_TRUE(ranInOrder(*sim, c.wideFade, oddEnd));
        engine_->sendTipUpMessageToPen(pen);
        EXPECT_TRUE(ranInOrder(*sim, {c.tipUp}, before));
    }
}

// While the bridge runs, an older pen's fades (its readiness's LED off, then the host's) are
// also sent to the relay, as floats in 0..1 and seconds; a pen that takes commands sends
// nothing there.
TEST_F(KestrelEngineAir, OldFirmwareFadeReachesTheBridge) {
    engine_->enablePenInputOverNetwork(true);
    ASSERT_TRUE(engine_->netServer()->isRunning());
    const std::string script = home_.path() + "/relay.script";
    std::ofstream(script) << "connect\n"
                             "expect red 0\nexpect green 0\nexpect blue 0\nexpect fade-time 0\nexpect duration 0\n"
                             "expect red 1\nexpect green 0.5\nexpect blue 0\nexpect fade-time 1.5\nexpect duration 20\n";
    pf::test::ChildProcess relay({PenSim::programPath(), "--kind", "kestrel-bridge", "--host", "127.0.0.1", "--port",
                                  std::to_string(engine_->netServer()->lastPort()), "--script", script},
                                 pf::test::ChildProcess::Output::Capture, pf::test::ChildProcess::Output::Inherit);
    ASSERT_TRUE(pf::test::pumpUntil([&] { return engine_->bridgePen() != nullptr; }));
    auto current = connectPen("1.2.0");
    auto old = connectPen("1.0.0");
    const std::pair<PenSim*, std::vector<double>> fades[] = {{current.get(), {0.25, 1.0}},
                                                             {old.get(), {1.0, 0.5, 0.0, 1.0}}};
    for (const auto& fade : fades) {
        const auto pen = penOf(fade.first->address());
        ASSERT_TRUE(pen);
        engine_->queue()->sync([&] { engine_->fadeToLEDColor(fade.second, pen, 1.5, 20.0); });
    }
    // The sends leave from the main queue: once a later block has run there, they are out.
    std::atomic<bool> sent{false};
    pf::DispatchQueue::main()->async([&] { sent = true; });
    ASSERT_TRUE(pf::test::pumpUntil([&] { return sent.load(); }));
    // A relayed fade of the current pen (red 0.25) would have come between the two.
    for (const char* line : {"REPLY red 4 0", "REPLY duration 4 0", "REPLY red 4 1", "REPLY green 4 0.5", "REPLY blue 4 0", "REPLY fade-time 4 1.5",
                             "REPLY duration 4 20"})
        EXPECT_TRUE(relay.waitForLine(pf::test::ChildProcess::Stream::Out, line, std::chrono::seconds(10))) << line;
    EXPECT_EQ(relay.waitForExit(std::chrono::seconds(10)), 0);
    engine_->enablePenInputOverNetwork(false);
}

// A 1.1 pen is woken 3.5 s after its version is known. Disconnected before that and connected
// again, its first connection's wake-up is cancelled, not merely skipped for want of a
// connection: once both would be due, the pen has been declared connected once, by the new
// connection's own wake-up.
TEST_F(KestrelEngineAir, DisconnectionCancelsTheDelayedWakeUp) {
    pf::ManualClock clock;
    auto sim = connectPen("1.1.0");
    const std::string at = " @" + sim->address();
    const auto record = log_->discovered(sim->address());
    ASSERT_TRUE(record);
    ASSERT_TRUE(ranInOrder(*sim, {"write AC5A 4"}));  // asleep until the wake-up
    const auto before = sim->command("commands").size();
    engine_->queue()->sync([&] { engine_->disconnectNWPeripheral(record); });
    ASSERT_TRUE(pf::test::pumpUntil([&] { return log_->has("Disconnected a pen"); }));
    engine_->queue()->sync([&] { engine_->connectNWPeripheral(record); });
    ASSERT_TRUE(ranInOrder(*sim, {"write AC5A 4"}, before));  // the new connection's version adjustments
    engine_->queue()->sync([] {});
    clock.advance(3.5);
    ASSERT_TRUE(pf::test::pumpUntil([&] { return log_->has("did connect" + at); }));
    engine_->queue()->sync([] {});
    receiver_->sync([] {});
    EXPECT_EQ(log_->count("did connect" + at), 1u);
}

// The one-second tick marks a pen that went quiet as no longer advertising, but only while
// the engine's owner (its delegate) is there: without one the tick stops for good.
TEST_F(KestrelEngineAir, ScanTickStopsWithoutADelegate) {
    pf::ManualClock clock(pf::Clock::uptime());  // the tick already pending stays due
    struct Case {
        const char* name;
        bool dropDelegate;
        bool advertisingAfterSilence;
    } cases[] = {
        {"delegate kept", false, false},
        {"delegate gone", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PenSim sim({.airPath = air_.path(), .kind = "kestrel"});
        ASSERT_TRUE(pf::test::pumpUntil([&] { return log_->discovered(sim.address()) != nullptr; }));
        const auto record = log_->discovered(sim.address());
        const auto advertising = [&] {
            bool v = false;
            engine_->queue()->sync([&] { v = record->isAdvertising(); });
            return v;
        };
        const auto tick = [&] {
            clock.advance(NWKestrelPenConnectionManager::kScanViewTick);
            main_->sync([] {});
            engine_->queue()->sync([] {});
        };
        ASSERT_TRUE(pf::test::pumpUntil([&] {
            tick();
            return advertising();
        }));
        if (c.dropDelegate) fanOut_.reset();
        sim.command("advertise off");
        engine_->queue()->sync([] {});  // advertisements already heard
        for (int second = 0; second < 10; ++second) tick();
        EXPECT_EQ(advertising(), c.advertisingAfterSilence);
    }
}

// Disconnecting tells the pen first, by each firmware's means, even while a command waits for
// the pen's reply: the link is dropped in the same turn.
TEST_F(KestrelEngineAir, DisconnectionReachesThePenBeforeTheLinkGoes) {
    struct Case {
        const char* firmware;
        const char* told;
    } cases[] = {{"1.2.0", "disconnectWithOption 0"}, {"1.0.0", "write AC5A 0"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.firmware);
        auto sim = connectPen(c.firmware);
        const auto record = log_->discovered(sim->address());
        ASSERT_TRUE(record);
        const auto before = sim->command("commands").size();
        engine_->queue()->sync([&] {
            record->readLocatorBeaconStateWithHandler(nullptr);
            engine_->disconnectNWPeripheral(record);
        });
        EXPECT_TRUE(ranInOrder(*sim, {c.told}, before)) << ::testing::PrintToString(sim->command("commands"));
    }
}

// A radio that leaves the powered-on state drops every link without reporting each one. A
// connected pen still goes as on any disconnection, and one still being connected is let go
// as on a failed connection: once the radio is back, the pen that connects by itself is
// connected again, as a single pen.
TEST_F(KestrelEngineAir, RadioLeavingPoweredOnLetsThePensGoAndItsReturnReconnects) {
    using Radio = std::function<void(pf::AirBluetooth&)>;
    const Radio powerOff = [](pf::AirBluetooth& b) { b.setPowered(false); };
    const Radio powerOn = [](pf::AirBluetooth& b) { b.setPowered(true); };
    struct Case {
        const char* name;
        bool connected;  // else still being connected when the radio goes
        Radio off;
        Radio on;        // none: the radio comes back by itself
    } cases[] = {
        {"powered off", true, powerOff, powerOn},
        {"unauthorised", true, [](pf::AirBluetooth& b) { b.setAuthorized(false); },
         [](pf::AirBluetooth& b) { b.setAuthorized(true); }},
        {"resetting", true, [](pf::AirBluetooth& b) { b.reset(); }, nullptr},
        {"powered off while connecting", false, powerOff, powerOn},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<PenSim> sim;
        if (c.connected) {
            sim = connectPen();
        } else {
            sim = std::make_unique<PenSim>(PenSim::Options{.airPath = air_.path(), .kind = "kestrel"});
            sim->command("set", {"2A26", std::string("1.2.0") + '\0'});
            sim->command("fault connect ignore");
            ASSERT_TRUE(pf::test::pumpUntil([&] { return log_->discovered(sim->address()) != nullptr; }));
            const auto record = log_->discovered(sim->address());
            engine_->queue()->sync([&] { record->setAutoconnectEnabled(true); });
            ASSERT_TRUE(pf::test::pumpUntil([&] {
                bool connecting = false;
                engine_->queue()->sync([&] { connecting = record->isBeingConnected(); });
                return connecting;
            }));
        }
        const std::string at = sim->address();
        const auto record = log_->discovered(at);
        ASSERT_TRUE(record);
        const auto penOfRecord = [&] {
            std::size_t mine = 0;
            bool connected = false;
            engine_->queue()->sync([&] {
                for (const auto& pen : engine_->activePens()) mine += pen->peripheral() == record;
                connected = record->isConnected();
            });
            return std::make_pair(mine, connected);
        };
        const auto ready = log_->count("Pen is ready");

        c.off(*bluetooth_);
        if (c.connected) {
            EXPECT_TRUE(logged("did disconnect @" + at));
        }
        if (c.on) {
            engine_->queue()->sync([] {});
            EXPECT_EQ(penOfRecord(), std::make_pair(std::size_t{0}, false));
            c.on(*bluetooth_);
        }
        if (!c.connected) sim->command("fault connect none");
        EXPECT_TRUE(pf::test::pumpUntil([&] { return log_->count("Pen is ready") > ready; }));
        EXPECT_TRUE(pf::test::pumpUntil([&] { return penOfRecord() == std::make_pair(std::size_t{1}, true); }));
        ready_ = log_->count("Pen is ready");
    }
}

// A connection asked for while the radio is off goes nowhere on the platform: its return must
// not find the pen still marked as being connected, or the pen is never connected again.
TEST_F(KestrelEngineAir, AConnectionAskedForWhileTheRadioIsOffIsMadeOnceItIsBack) {
    auto sim = connectPen();
    const std::string at = sim->address();
    const auto record = log_->discovered(at);
    ASSERT_TRUE(record);
    bluetooth_->setPowered(false);
    ASSERT_TRUE(logged("did disconnect @" + at));
    engine_->queue()->sync([&] { engine_->connectNWPeripheral(record); });
    bluetooth_->setPowered(true);
    EXPECT_TRUE(pf::test::pumpUntil([&] { return log_->count("Pen is ready") > ready_; }));
    ready_ = log_->count("Pen is ready");
}

// A connection the radio's going off ends, or one asked for while it was off, is shown as
// connecting no more once the radio has settled it.
TEST_F(KestrelEngineAir, AConnectionTheRadioLetGoIsNotShownAsConnecting) {
    auto sim = std::make_unique<PenSim>(PenSim::Options{.airPath = air_.path(), .kind = "kestrel"});
    const std::string at = sim->address();
    ASSERT_TRUE(pf::test::pumpUntil([&] { return log_->discovered(at) != nullptr; }));
    const auto record = log_->discovered(at);
    sim.reset();  // gone: the connection stays pending
    const auto settled = [&](pf::ManagerState state) {
        const bool reported = pf::test::pumpUntil([&] { return engine_->managerState() == static_cast<int>(state); });
        engine_->queue()->sync([] {});
        return reported;
    };
    struct Step {
        const char* name;
        bool powered;
        pf::ManagerState state;
    };
    for (const Step step : {Step{"pending, then the radio goes off", false, pf::ManagerState::PoweredOff},
                            Step{"asked while off, then the radio is back", true, pf::ManagerState::PoweredOn}}) {
        SCOPED_TRACE(step.name);
        engine_->queue()->sync([&] { engine_->connectNWPeripheral(record); });
        EXPECT_TRUE(record->snapshot().beingConnected);
        bluetooth_->setPowered(step.powered);
        ASSERT_TRUE(settled(step.state));
        EXPECT_FALSE(record->snapshot().beingConnected);
    }
}

// Asked to pair, a current pen requires an authenticated link for AC60 and the engine reads
// it: the pen refuses the unpaired read, the radio pairs and reads again, once. When the
// user declines the pairing there is no second read.
TEST_F(KestrelEngineAir, PairingIsAskedForAndRetriedOnce) {
    engine_->queue()->sync([&] { engine_->setInitiatePairing(true); });
    struct Case {
        bool accepted;
        std::size_t reads;
    } cases[] = {{true, 2}, {false, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.accepted ? "accepted" : "declined");
        bluetooth_->setPairingAccepted(c.accepted);
        auto sim = connectPen("1.2.0");
        EXPECT_TRUE(ranInOrder(*sim, {"requireAuthentication", "stopRequiringAuthentication"}));
        const auto reads = [&] { return sim->command("has READ * * 0000AC60-5FD4-11E1-9651-0002A5D5C51B").size(); };
        EXPECT_TRUE(pf::test::pumpUntil([&] { return reads() >= c.reads; })) << ::testing::PrintToString(sim->command("received"));
        // A third read would follow the second at once: the pen's answer to it is back first.
        engine_->queue()->sync([] {});
        EXPECT_EQ(reads(), c.reads) << ::testing::PrintToString(sim->command("received")) << ::testing::PrintToString(sim->command("commands"));
    }
}

// Power-state rows, idle, inactivity and disconnection as each firmware takes them.
TEST_F(KestrelEngineAir, PowerStatesByFirmware) {
    using Engine = NWKestrelPenConnectionManager;
    struct Step {
        const char* name;
        std::function<void(Engine&)> apply;
        std::vector<std::string> old;      // firmware 1.0.0
        std::vector<std::string> current;  // firmware 1.2.0
    };
    const std::vector<Step> steps = {
        {"inactive",
         [](Engine& e) { e.updateConnectionParametersForAllPeripheralsWithPowerState(Engine::NWKestrelPowerStateInactive); },
         {"write AC51 16", "write AC52 0", "write AC53 32", "write AC54 0", "write AC55 4", "write AC56 30",
          "write AC57 0"},
         {"connectionParameterUpdate 16 32 4 30"}},
        {"background",
         [](Engine& e) { e.updateConnectionParametersForAllPeripheralsWithPowerState(Engine::NWKestrelPowerStateBackground); },
         {"write AC51 16", "write AC52 6", "write AC53 64", "write AC54 6", "write AC55 0", "write AC56 60",
          "write AC57 0"},
         {"connectionParameterUpdate 1552 1600 0 60"}},
        {"idle", [](Engine& e) { e.setIdleStateForAllPeripherals(true); }, {"write AC5A 4"}, {"setIdleEnabled 1"}},
        {"half an hour", [](Engine& e) { e.setInactivityDisconnectTimerForAllPeripherals(1800); }, {"write AC5A 17"},
         {"setInactivityDisconnect 1800000"}},
        {"two hours", [](Engine& e) { e.setInactivityDisconnectTimerForAllPeripherals(7200); }, {"write AC5A 18"},
         {"setInactivityDisconnect 7200000"}},
        {"none", [](Engine& e) { e.setInactivityDisconnectTimerForAllPeripherals(0); }, {"write AC5A 16"},
         {"setInactivityDisconnect 0"}},
        // Not a number, or sixteen hours in the past (whose hour count would be disconnect option 0): no timer.
        {"not a number",
         [](Engine& e) { e.setInactivityDisconnectTimerForAllPeripherals(std::numeric_limits<double>::quiet_NaN()); },
         {"write AC5A 16"}, {"setInactivityDisconnect 0"}},
        {"in the past", [](Engine& e) { e.setInactivityDisconnectTimerForAllPeripherals(-57600); }, {"write AC5A 16"},
         {"setInactivityDisconnect 0"}},
        {"silent advertise", [](Engine& e) { e.disconnectFromAllPeripheralsWithSilentAdvertise(); }, {"write AC5A 2"},
         {"disconnectWithOption 2"}},
    };
    auto old = connectPen("1.0.0");
    auto current = connectPen("1.2.0");
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        const auto oldBefore = old->command("commands").size();
        const auto currentBefore = current->command("commands").size();
        engine_->queue()->sync([&] { step.apply(*engine_); });
        EXPECT_TRUE(ranInOrder(*old, step.old, oldBefore));
        EXPECT_TRUE(ranInOrder(*current, step.current, currentBefore));
    }
    // Old firmware counts whole hours up to 239 of them.
    const auto before = old->command("commands").size();
    engine_->queue()->sync([&] { engine_->setInactivityDisconnectTimer(10000000, log_->discovered(old->address())); });
    EXPECT_TRUE(ranInOrder(*old, {"write AC5A 255"}, before));
}

// What the configuration app stored on the pen, read again when that app says it changed: its
// name for the pen, and its calibration sent at once as one-parameter batches; the threshold,
// which no family has a command for, is not sent.
TEST_F(KestrelEngineAir, ConfigurationAppSettingsReachThePen) {
    auto sim = connectPen("1.2.0", "D");
    const auto record = log_->discovered(sim->address());
    ASSERT_TRUE(record);
    const auto text = [](const std::string& s) { return std::optional<pf::Data>(pf::Data(s.begin(), s.end())); };
    const auto txt = pf::TxtRecord::dataFromTXTRecordDictionary({{"n", text("Studio Pen")}, {"o", text("5")},
                                                                {"h", text("9")}});
    ASSERT_TRUE(txt);
    std::atomic<bool> written = false;
    engine_->queue()->sync([&] {
        record->writeApplicationData(*txt, NWPeripheral::kConfigurationAppIdentifier, [&](std::optional<pf::Error> error) {
            EXPECT_FALSE(error);
            written = true;
        });
    });
    ASSERT_TRUE(pf::test::pumpUntil([&] { return written.load(); }));
    const auto before = sim->command("commands").size();
    // The configuration app, elsewhere, says the name changed.
    pf::DarwinNotificationCenter configurationApp(home_.path() + "/notify");
    ASSERT_TRUE(configurationApp.post(NWKestrelPenConnectionManager::kPenNameChangeNotification));
    EXPECT_TRUE(ranInOrder(*sim, {"batchMP 27=5"}, before));
    EXPECT_TRUE(pf::test::pumpUntil([&] {
        std::string name;
        engine_->queue()->sync([&] { name = record->productName(); });
        return name == "Studio Pen";
    }));
    const auto ran = sim->command("commands");
    for (auto line = ran.begin() + static_cast<std::ptrdiff_t>(before); line != ran.end(); ++line)
        EXPECT_EQ(line->find("53="), std::string::npos) << *line;
}

// A name the settings file cannot hold, from the configuration app's record on the pen or from
// its radio: a NUL once ended the app at every connection, broken UTF-8 left a file the next
// launch could not read (and so lost every setting). Such a name is no name: none is kept, and
// the radio's is shown as when the pen has none.
TEST_F(KestrelEngineAir, APenNameTheSettingsCannotHoldIsNoName) {
    auto sim = connectPen("1.2.0", "D");
    const auto record = log_->discovered(sim->address());
    ASSERT_TRUE(record);
    pf::DarwinNotificationCenter configurationApp(home_.path() + "/notify");
    const auto configure = [&](const std::string& name) {
        const auto txt = pf::TxtRecord::dataFromTXTRecordDictionary({{"n", pf::Data(name.begin(), name.end())}});
        ASSERT_TRUE(txt);
        std::atomic<bool> written = false;
        engine_->queue()->sync([&] {
            record->writeApplicationData(*txt, NWPeripheral::kConfigurationAppIdentifier,
                                         [&](std::optional<pf::Error>) { written = true; });
        });
        ASSERT_TRUE(pf::test::pumpUntil([&] { return written.load(); }));
        ASSERT_TRUE(configurationApp.post(NWKestrelPenConnectionManager::kPenNameChangeNotification));
    };
    const auto named = [&](const std::string& expected) {
        return pf::test::pumpUntil([&] {
            std::string name;
            engine_->queue()->sync([&] { name = record->productName(); });
            return name == expected;
        });
    };
    const auto namedByTheRadio = [&] {
        return pf::test::pumpUntil([&] {
            std::string name, radio;
            engine_->queue()->sync([&] {
                name = record->productName();
                radio = record->parentPeripheral()->name();
            });
            return name != "Studio Pen" && name == radio;
        });
    };
    std::string uuid;
    engine_->queue()->sync([&] { uuid = record->UUIDString().value_or(""); });
    auto defaults = pf::UserDefaults::standardUserDefaults();
    defaults.setObject(pf::Value(std::string("kept")), "AnotherSetting");
    ASSERT_TRUE(defaults.synchronize());

    struct Case {
        const char* from;
        std::string name;
    };
    const Case cases[] = {
        {"configuration", std::string("Stu\0dio", 7)},
        {"configuration", "\xC3" "A"},
        {"configuration", "Caf\xE9"},
        {"radio", std::string("Pen\0X", 5)},
        {"radio", "Pen \xFF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from + (" " + ::testing::PrintToString(c.name)));
        configure("Studio Pen");
        ASSERT_TRUE(named("Studio Pen"));
        if (std::string(c.from) == "radio") {
            sim->command("name", {c.name});
        } else {
            configure(c.name);
        }
        ASSERT_TRUE(namedByTheRadio());

        std::ifstream in(defaults.path(), std::ios::binary);
        const pf::Data bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        pf::Error error;
        const auto stored = pf::Plist::propertyListWithData(bytes, nullptr, &error);
        ASSERT_TRUE(stored) << error.localizedDescription();
        EXPECT_EQ((*stored)["AnotherSetting"], pf::Value(std::string("kept")));
        const auto* entry = (*stored)[NWPeripheral::kKnownPeripheralsKey][uuid].asDictionary();
        ASSERT_TRUE(entry);
        EXPECT_FALSE(entry->contains("productName"));
    }
}

// The application's life cycle sets the pens' power behaviour.
TEST_F(KestrelEngineAir, LifeCycleSetsPowerBehaviour) {
    struct Case {
        const char* notification;
        std::vector<std::string> expected;
    } cases[] = {
        {pf::kApplicationWillResignActiveNotification, {"setIdleEnabled 1", "setInactivityDisconnect 345600000"}},
        {pf::kApplicationDidEnterBackgroundNotification, {"connectionParameterUpdate 16 32 4 30"}},
        {pf::kApplicationDidBecomeActiveNotification,
         {"connectionParameterUpdate 8 24 0 30", "setInactivityDisconnect 0", "setIdleEnabled 0", "sdkBuildNumber 43"}},
        {pf::kApplicationWillTerminateNotification, {"connectionParameterUpdate 16 32 4 30"}},
    };
    auto sim = connectPen();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.notification);
        const auto before = sim->command("commands").size();
        center_.post(c.notification);
        EXPECT_TRUE(ranInOrder(*sim, c.expected, before));
    }
}

// A device advertising as a pen under ever new identifiers: the engine keeps a bounded number
// of pens it only heard, forgetting the first heard and so letting the radio forget them too;
// a linked pen and one the user let go stay.
TEST_F(KestrelEngineAir, ACrowdOfAdvertisersIsForgottenButLinkedAndLetGoPensStay) {
    const auto linkedSim = connectPen();
    const auto letGoSim = connectPen();
    const std::string linked = linkedSim->address(), letGo = letGoSim->address();
    engine_->queue()->sync([&] { engine_->disconnectNWPeripheral(log_->discovered(letGo)); });
    ASSERT_TRUE(logged("did disconnect @" + letGo));

    const auto advertise = [&](const std::string& address) {
        pf::test::RawMember raw(air_.path(), address,
                                {{"ADV", "*", "crowd", "0000AC50-5FD4-11E1-9651-0002A5D5C51B", ""}, {"SYNC", ""}});
        EXPECT_TRUE(raw.answered());
        return pf::test::pumpUntil([&] { return log_->discovered(address) != nullptr; });
    };
    const std::string first = pf::Uuid::create().string();
    ASSERT_TRUE(advertise(first));
    const std::weak_ptr<pf::Peripheral> firstRadio = log_->discovered(first)->parentPeripheral();
    for (std::size_t i = 0; i < NWKestrelPenConnectionManager::kMaxIdlePeripherals + 20; ++i)
        ASSERT_TRUE(advertise(pf::Uuid::create().string())) << i;

    std::size_t kept = 0;
    bool firstKept = true, linkedKept = false, letGoKept = false;
    engine_->queue()->sync([&] {
        kept = engine_->discoveredPeripherals().size();
        firstKept = engine_->peripheralWithUUIDString(first) != nullptr;
        linkedKept = engine_->peripheralWithUUIDString(linked) != nullptr;
        letGoKept = engine_->peripheralWithUUIDString(letGo) != nullptr;
    });
    EXPECT_LE(kept, NWKestrelPenConnectionManager::kMaxIdlePeripherals);
    EXPECT_FALSE(firstKept);
    EXPECT_TRUE(firstRadio.expired()) << "the radio forgets what the engine let go";
    EXPECT_TRUE(linkedKept);
    EXPECT_TRUE(letGoKept) << "a pen the user let go is not connected again by itself";
    ASSERT_TRUE(input(*linkedSim, "tip", 1));
    EXPECT_TRUE(logged("tip down @" + linked)) << "the linked pen still speaks";
}

// A pen heard often enough is offered in a prompt; its answer finds the pen again by its
// identifier and connects it.
TEST_F(KestrelEngineAir, PromptConnectsTheNewPen) {
    PenSim sim(PenSim::Options{.airPath = air_.path(), .kind = "kestrel"});
    const std::string at = sim.address();
    const auto prompt = firstPrompt();
    ASSERT_TRUE(prompt);
    EXPECT_EQ(prompt->title(), "New Pen Found");
    EXPECT_EQ(prompt->message(), "Would you like to start using Kestrel Connect?");
    EXPECT_EQ(prompt->buttonTitleAtIndex(prompt->cancelButtonIndex()), "No");
    main_->sync([&] { prompt->dismissWithClickedButtonIndex(1, false); });
    EXPECT_TRUE(logged("will connect @" + at));
    bool autoconnect = false;
    engine_->queue()->sync([&] { autoconnect = log_->discovered(at)->autoconnectEnabled(); });
    EXPECT_TRUE(autoconnect);
    main_->sync([&] { EXPECT_TRUE(engine_->connectionPrompts().empty()); });
}

// The host may connect a new pen itself while the prompt offering it is up; a yes to the
// prompt then finds the pen linked, and the radio makes no second connection. The pen is not
// left marked as being connected: shown connecting once its link goes, and never connected
// again by itself.
TEST_F(KestrelEngineAir, AYesToAPromptForALinkedPenLeavesNoConnectionPending) {
    PenSim::Options options;  // field by field: GCC warns of designated initialisers that leave fields out
    options.airPath = air_.path();
    options.kind = "kestrel";
    PenSim sim(options);
    sim.command("set", {"2A26", std::string("1.2.0") + '\0'});
    const std::string at = sim.address();
    const auto prompt = firstPrompt();
    ASSERT_TRUE(prompt);
    const auto record = log_->discovered(at);
    ASSERT_TRUE(record);
    engine_->queue()->sync([&] { engine_->connectNWPeripheral(record); });
    ASSERT_TRUE(pf::test::pumpUntil([&] { return log_->count("Pen is ready") == 1; }));
    ASSERT_TRUE(firmwareKnown(*record, "1.2.0"));

    main_->sync([&] { prompt->dismissWithClickedButtonIndex(1, false); });
    main_->sync([] {});
    engine_->queue()->sync([] {});  // the answer is the engine queue's
    EXPECT_FALSE(record->snapshot().beingConnected);

    // The pen drops the link and goes on advertising: it is connected again.
    sim.command("disconnect");
    EXPECT_TRUE(logged("did disconnect @" + at));
    EXPECT_TRUE(pf::test::pumpUntil([&] { return log_->count("Pen is ready") == 2; }));
}

// A pen's prompt outlasts a crowd of advertisers that makes the engine forget pens it only
// heard: the user's yes still connects that pen, though it left meanwhile.
TEST_F(KestrelEngineAir, APromptedPenIsKeptForTheAnswer) {
    auto sim = std::make_unique<PenSim>(PenSim::Options{.airPath = air_.path(), .kind = "kestrel"});
    const std::string at = sim->address();
    const auto prompt = firstPrompt();
    ASSERT_TRUE(prompt);
    sim.reset();
    for (std::size_t i = 0; i <= NWKestrelPenConnectionManager::kMaxIdlePeripherals; ++i) {
        const std::string address = pf::Uuid::create().string();
        pf::test::RawMember raw(air_.path(), address,
                                {{"ADV", "*", "crowd", "0000AC50-5FD4-11E1-9651-0002A5D5C51B", ""}, {"SYNC", ""}});
        ASSERT_TRUE(raw.answered());
        ASSERT_TRUE(pf::test::pumpUntil([&] { return log_->discovered(address) != nullptr; }));
    }
    main_->sync([&] { prompt->dismissWithClickedButtonIndex(1, false); });
    bool connecting = false;
    engine_->queue()->sync([&] {
        const auto record = engine_->peripheralWithUUIDString(at);
        connecting = record && record->autoconnectEnabled() && record->isBeingConnected();
    });
    EXPECT_TRUE(connecting);
}

// A pen that is not connected is connected, a connected one let go; the bridge's record, with
// no radio peripheral, is left alone.
TEST_F(KestrelEngineAir, ToggleConnectsOrLetsGo) {
    PenSim sim(PenSim::Options{.airPath = air_.path(), .kind = "kestrel"});
    sim.command("set", {"2A26", std::string("1.2.0") + '\0'});
    const std::string at = sim.address();
    ASSERT_TRUE(pf::test::pumpUntil([&] { return log_->discovered(at) != nullptr; }));
    const auto record = log_->discovered(at);
    const auto connected = [&] {
        bool yes = false;
        engine_->queue()->sync([&] { yes = record->isConnected(); });
        return yes;
    };

    engine_->queue()->sync([&] { engine_->toggleConnectionforNWPeripheral(record); });
    ASSERT_TRUE(logged("will connect @" + at));
    ASSERT_TRUE(pf::test::pumpUntil([&] { return log_->has("Pen is ready"); }));
    ASSERT_TRUE(firmwareKnown(*record, "1.2.0"));
    ASSERT_TRUE(connected());

    const auto before = sim.command("commands").size();
    engine_->queue()->sync([&] { engine_->toggleConnectionforNWPeripheral(record); });
    EXPECT_TRUE(ranInOrder(sim, {"disconnectWithOption 0"}, before));
    EXPECT_TRUE(pf::test::pumpUntil([&] { return !connected(); }));
    engine_->queue()->sync([&] { EXPECT_TRUE(record->autoconnectTemporarilyDisabled()); });
    // The pen's peripheral is told of first, then the pen's going.
    ASSERT_TRUE(logged("did disconnect @" + at));
    const auto lines = log_->lines();
    const auto gone = std::find(lines.begin(), lines.end(), "did disconnect @" + at);
    ASSERT_NE(gone, lines.begin());
    EXPECT_EQ(*std::prev(gone), "peripheral Kestrel Connect @" + at);

    const auto bridged = NWPeripheral::peripheralForPeripheral(nullptr, {.engineQueue = engine_->queue()});
    engine_->queue()->sync([&] {
        engine_->toggleConnectionforNWPeripheral(bridged);
        EXPECT_FALSE(bridged->isBeingConnected());
    });
}

// A pen is updated with its peripheral while it is connected; once it was told gone, its
// peripheral's later updates no longer name it.
TEST_F(KestrelEngineAir, APenToldGoneIsNotUpdatedAgain) {
    auto sim = connectPen();
    const std::string at = " @" + sim->address();
    const auto record = log_->discovered(sim->address());
    ASSERT_TRUE(record);
    struct Step {
        const char* name;
        bool connected;
    } steps[] = {{"connected", true}, {"let go", false}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        if (!step.connected) {
            engine_->queue()->sync([&] { engine_->disconnectNWPeripheral(record); });
            ASSERT_TRUE(logged("did disconnect" + at));
        }
        engine_->queue()->sync([] {});
        receiver_->sync([] {});
        const auto from = log_->lines().size();
        const std::string name = std::string("Renamed ") + step.name;
        engine_->queue()->sync([&] { engine_->setProductName(name, record); });
        ASSERT_TRUE(logged("peripheral " + name + at));
        receiver_->sync([] {});
        const auto lines = log_->lines();
        EXPECT_EQ(std::find(lines.begin() + static_cast<std::ptrdiff_t>(from), lines.end(), "update pen" + at) !=
                      lines.end(),
                  step.connected);
    }
}

// A pen takes its radio name, by the radio's report or when the engine asks for every name;
// only a changed name is announced.
TEST_F(KestrelEngineAir, ProductNamesFollowTheRadioAndOnlyChangesAreAnnounced) {
    auto sim = connectPen();
    const std::string at = " @" + sim->address();
    const auto record = log_->discovered(sim->address());
    ASSERT_TRUE(record);
    const auto announced = [&](std::size_t from) {
        engine_->queue()->sync([] {});
        receiver_->sync([] {});
        const auto lines = log_->lines();
        std::vector<std::string> names;
        for (auto line = lines.begin() + static_cast<std::ptrdiff_t>(from); line != lines.end(); ++line)
            if (line->rfind("peripheral ", 0) == 0) names.push_back(*line);
        return names;
    };

    sim->command("name", {"Studio Pen"});
    ASSERT_TRUE(logged("peripheral Studio Pen" + at));

    engine_->queue()->sync([&] { record->setProductName(std::string("Stale")); });
    auto from = log_->lines().size();
    engine_->queue()->sync([&] {
        engine_->updateProductNames();
        engine_->updateProductNames();
        EXPECT_EQ(record->productName(), "Studio Pen");
    });
    EXPECT_EQ(announced(from), std::vector<std::string>{"peripheral Studio Pen" + at});

    from = log_->lines().size();
    engine_->queue()->sync([&] { engine_->setProductName("Studio Pen", record); });
    EXPECT_TRUE(announced(from).empty());
}

// Before the engine goes, its connected pens are told to idle, by each firmware's means and
// ahead of any command awaiting its reply, and let go; the engine no longer hears the radio
// nor tells its delegates anything.
TEST_F(KestrelEngineAir, PreparedForDeallocThePensIdleAndAreLetGo) {
    struct Pen {
        std::unique_ptr<PenSim> sim;
        const char* told;
        std::size_t before = 0;
    } pens[] = {{connectPen("1.2.0"), "setIdleEnabled 1"}, {connectPen("1.0.0"), "write AC5A 4"}};
    for (auto& pen : pens) {
        pen.before = pen.sim->command("commands").size();
        const auto record = log_->discovered(pen.sim->address());
        ASSERT_TRUE(record);
        engine_->queue()->sync([&] { record->readLocatorBeaconStateWithHandler(nullptr); });
    }
    engine_->prepareForDealloc();
    for (auto& pen : pens) {
        SCOPED_TRACE(pen.told);
        EXPECT_TRUE(ranInOrder(*pen.sim, {pen.told}, pen.before)) << ::testing::PrintToString(pen.sim->command("commands"));
        EXPECT_TRUE(pf::test::pumpUntil([&] { return pen.sim->command("centrals").empty(); }));
    }

    const auto heard = log_->lines().size();
    const auto record = log_->discovered(pens[0].sim->address());
    engine_->queue()->sync([&] { engine_->setProductName("Renamed", record); });
    receiver_->sync([] {});
    EXPECT_EQ(log_->lines().size(), heard);
    EXPECT_FALSE(log_->has("Disconnected a pen"));
}

} // namespace
} // namespace kestrel
