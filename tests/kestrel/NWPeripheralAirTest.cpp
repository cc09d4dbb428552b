// The pen record against a simulated Kestrel pen in its own process, over the test's air, with
// the pen connected by the engine: what the pen reports, the settings commands, the command
// channel's replies and time-outs, and the application-data store.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iterator>
#include <mutex>

#include "NWKestrelManager/NWKestrelPenConnectionManager.h"
#include "tests/kestrel/EngineRelease.h"
#include "platform/bluetooth/AirBluetooth.h"
#include "platform/storage/UserDefaults.h"
#include "platform/values/Crypto.h"
#include "tests/support/AirProcess.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PenSim.h"
#include "tests/support/RunUntil.h"
#include "tests/support/SimControl.h"
#include "tests/support/TempHome.h"

namespace kestrel::test {
namespace {

using pf::test::PenSim;
using pf::test::SimControl;

// Result of one queued data operation. It is shared between the test and the completion handler,
// so a handler that runs after the test has stopped waiting still has somewhere to write.
struct Outcome {
    // Set after the other two fields, so that a test which sees it true can read them.
    bool done = false;
    std::optional<pf::Data> data;
    std::optional<pf::Error> error;
};

// Remembers every peripheral the engine announces.
class Discoveries final : public NWKestrelDelegate {
public:
    // The engine's fan-out delivers on discoveriesQueue_ while the test thread calls find, so both
    // take the lock.
    void kestrelManagerDidDiscoverPeripheral(const Manager&, const Peripheral& p) override {
        std::lock_guard lock(mutex_);
        all_.push_back(p);
    }
    // Returns null until the pen with this address has been announced, which lets discoverPen poll
    // it. If a pen was announced more than once, the earliest record wins.
    std::shared_ptr<NWPeripheral> find(const std::string& identifier) {
        std::lock_guard lock(mutex_);
        for (const auto& p : all_)
            if (p->parentPeripheral() && p->parentPeripheral()->identifier() == identifier) return p;
        return nullptr;
    }

private:
    std::mutex mutex_;
    std::vector<Peripheral> all_;
};

// A pen the engine connected: work on its record runs on the engine queue.
class EngineLink {
public:
    EngineLink(std::shared_ptr<NWKestrelPenConnectionManager> engine, std::shared_ptr<NWPeripheral> record)
        : engine_(std::move(engine)), record_(std::move(record)) {}
    // Blocks until the work has run, so the work may capture the test's locals by reference. A
    // handler that the work leaves with the record runs later, though; whatever it captures has to
    // live until the test has seen its answer.
    void onEngine(const std::function<void(NWPeripheral&)>& work) { engine_->queue()->sync([&] { work(*record_); }); }
    std::shared_ptr<NWPeripheral> peripheral() const { return record_; }
    // Asks for the disconnection, then polls until the record says it is no longer connected;
    // false means that it never did. The engine may still be clearing up at that point, so a test
    // that needs this finished must also wait for discoveryComplete to turn false.
    bool disconnect() {
        engine_->queue()->sync([&] { engine_->disconnectNWPeripheral(record_); });
        return pf::test::pumpUntil([&] {
            bool connected = true;
            onEngine([&](NWPeripheral& p) { connected = p.isConnected(); });
            return !connected;
        });
    }
    // The latest value of a pen-service characteristic, as the engine received it.
    pf::Data lastValue(const std::string& characteristic) {
        // Stays empty when the characteristic is unknown or has received nothing, so a polling
        // caller simply tries again.
        pf::Data value;
        onEngine([&](NWPeripheral& p) {
            const auto c = p.characteristicFor(pf::BluetoothUuid(NWPeripheral::kPenServiceUUIDString),
                                               pf::BluetoothUuid(characteristic));
            if (c && c->value()) value = *c->value();
        });
        return value;
    }

private:
    std::shared_ptr<NWKestrelPenConnectionManager> engine_;
    std::shared_ptr<NWPeripheral> record_;
};

// A device of its own that only listens to the pen's advertisements.
class AdvertisementWatcher final : public pf::CentralManagerDelegate {
public:
    // A factory rather than a constructor, because the central manager takes the watcher itself as
    // a shared delegate and the shared pointer must exist first.
    static std::shared_ptr<AdvertisementWatcher> create(const std::string& airPath, const std::string& pen) {
        auto watcher = std::make_shared<AdvertisementWatcher>();
        // Set before the central manager exists, since its callbacks read this on another queue
        // without the lock.
        watcher->pen_ = pen;
        watcher->device_ = pf::AirBluetooth::create(airPath);
        watcher->central_ = watcher->device_->makeCentralManager(watcher, pf::executorFor(watcher->queue_));
        return watcher;
    }
    void centralManagerDidUpdateState(pf::CentralManager& central) override {
        // Scanning has to wait for the powered-on state. Duplicates are needed because the same
        // pen must be reported again each time its advertisement changes; with one report per pen
        // the beacon byte would never be seen to flip.
        if (central.state() == pf::ManagerState::PoweredOn) central.scanForPeripherals({}, {.allowDuplicates = true});
    }
    void centralManagerDidDiscoverPeripheral(pf::CentralManager&, const std::shared_ptr<pf::Peripheral>& p,
                                             const pf::AdvertisementData& advertisement, int) override {
        // Other pens may share the air, and their data must not overwrite what is remembered for
        // this one.
        if (p->identifier() != pen_) return;
        std::lock_guard lock(mutex_);
        manufacturerData_ = advertisement.manufacturerData;
    }
    pf::Data manufacturerData() {
        std::lock_guard lock(mutex_);
        return manufacturerData_;
    }

private:
    // Declared before the central manager, so it is destroyed after it; the manager's callbacks
    // run on this queue.
    std::shared_ptr<pf::DispatchQueue> queue_ = pf::DispatchQueue::create("advertisement-watcher");
    std::shared_ptr<pf::AirBluetooth> device_;
    std::shared_ptr<pf::CentralManager> central_;
    std::string pen_;
    std::mutex mutex_;
    pf::Data manufacturerData_;
};

// Gives each test its own home directory, air, notification centres, queues and engine. A test
// starts simulated pens, lets the engine find and connect them, changes a record on the engine
// queue, and then checks what the pen saw or what the record holds. Completions of data operations
// arrive on the main queue, which pumpUntil runs.
class KestrelPenAir : public ::testing::Test {
protected:
    // link stays null if the engine never announced the pen, so code that goes on with the pen has
    // to check it first.
    struct Pen {
        std::unique_ptr<PenSim> sim;
        std::shared_ptr<EngineLink> link;
    };

    void SetUp() override {
        // Registered before the engine is created, so that no announcement can slip by.
        fanOut_->addDelegate(discoveries_, discoveriesQueue_);
        // The model "iPad4,1" makes every record an "iPad Air", which the expected profile sizes
        // and smoothing depths depend on. replyTimeout is virtual and read here, not in a
        // constructor, so a derived fixture's longer deadline takes effect.
        engine_ = NWKestrelPenConnectionManager::create({.delegate = fanOut_,
                                                         .kestrelManager = {},
                                                         .bluetooth = pf::AirBluetooth::create(air_.path()),
                                                         .mainQueue = engineMain_,
                                                         .deviceModel = "iPad4,1",
                                                         .replyTimeout = replyTimeout(),
                                                         .dataOperationTimeout = 3.0,
                                                         .notificationCenter = &center_,
                                                         .darwinNotifications = &darwin_});
    }
    // Runs before the members are destroyed, so the engine is released while the queues,
    // notification centres and air it was given still exist.
    void TearDown() override { releaseEngine(engine_, {engineMain_, discoveriesQueue_}); }
    // Short, so that tests with lost replies end quickly. The delays used for late replies, 1.2 s
    // and 1.5 s, must stay above it or those replies would be in time.
    virtual pf::TimeInterval replyTimeout() const { return 0.5; }

    // A pen with the given revisions the engine has heard of but not connected.
    Pen discoverPen(const std::string& hardware = "H", const std::string& firmware = "1.2.0") {
        Pen pen;
        PenSim::Options options;  // field by field: GCC warns of designated initialisers that leave fields out
        options.airPath = air_.path();
        options.kind = "kestrel";
        pen.sim = std::make_unique<PenSim>(options);
        // The revision is sent with a trailing zero byte, and the record is expected to drop it.
        // It is built as a one-character string because the literal "\0" would append nothing.
        pen.sim->command("set", {"2A27", hardware + std::string(1, '\0')});
        pen.sim->command("set", {"2A26", firmware + std::string(1, '\0')});
        const std::string at = pen.sim->address();
        // EXPECT does not end the function, so a pen that was never found comes back without a
        // link.
        EXPECT_TRUE(pf::test::pumpUntil([&] { return discoveries_->find(at) != nullptr; }));
        if (const auto record = discoveries_->find(at)) pen.link = std::make_shared<EngineLink>(engine_, record);
        return pen;
    }

    // A pen with the given revisions, connected by the engine, once the engine's own steps
    // for a new pen (its replies and its data-store read) are over.
    Pen connectPen(const std::string& hardware = "H", const std::string& firmware = "1.2.0") {
        Pen pen = discoverPen(hardware, firmware);
        if (!pen.link) return pen;
        // The engine's state belongs to its queue, so even the request to connect goes through it.
        engine_->queue()->sync([&] { engine_->connectNWPeripheral(pen.link->peripheral()); });
        EXPECT_TRUE(pf::test::pumpUntil([&] {
            bool ready = false;
            // Every condition guards a later check. A data operation still running, or a handler
            // still queued, would add commands to the pen's log in the middle of a test, or use up
            // a misbehaving reply that the test meant for its own command.
            pen.link->onEngine([&](NWPeripheral& p) {
                ready = p.discoveryComplete() && p.firmwareVersion() == firmware && !p.readOperationInProgress() &&
                        !p.writeOperationInProgress() && p.channel().queuedHandlerCount() == 0 &&
                        !p.channel().isResynchronizing();
            });
            return ready;
        }));
        // The data-store read answers on the main queue, which applies its outcome (a pen with
        // no stored configuration loses its name) on the engine's: both run before the test
        // touches the pen.
        bool answered = false;
        pf::DispatchQueue::main()->async([&answered] { answered = true; });
        EXPECT_TRUE(pf::test::pumpUntil([&] { return answered; }));
        // Does nothing itself, but returns only when the blocks queued before it have run.
        engine_->queue()->sync([] {});
        return pen;
    }

    // No data means erase. The operation joins the record's queue and the call returns at once, so
    // a test can line up several operations on one pen and wait for the last: they finish in the
    // order they were queued.
    std::shared_ptr<Outcome> write(Pen& pen, std::optional<pf::Data> data, const std::string& identifier) {
        auto outcome = std::make_shared<Outcome>();
        auto record = pen.link->peripheral();
        pen.link->onEngine([&](NWPeripheral& p) {
            // The block holds the record and the outcome by shared pointer, because it may start
            // long after this function has returned.
            p.enqueueDataOperationBlock([record, data, identifier, outcome] {
                record->writeApplicationData(data, identifier, [outcome](std::optional<pf::Error> error) {
                    outcome->error = error;
                    outcome->done = true;
                });
            });
        });
        return outcome;
    }

    // Queues behind earlier reads and writes of the same pen. On failure the data stays empty and
    // the error is set.
    std::shared_ptr<Outcome> read(Pen& pen, const std::string& identifier) {
        auto outcome = std::make_shared<Outcome>();
        auto record = pen.link->peripheral();
        pen.link->onEngine([&](NWPeripheral& p) {
            p.enqueueDataOperationBlock([record, identifier, outcome] {
                record->readApplicationDataForIdentifier(
                    identifier, [outcome](std::optional<pf::Data> data, std::optional<pf::Error> error) {
                        outcome->data = data;
                        outcome->error = error;
                        outcome->done = true;
                    });
            });
        });
        return outcome;
    }

    static bool finished(const std::shared_ptr<Outcome>& outcome) {
        // Far above the 3 s data-operation limit and the 0.5 s reply limit, so an operation that
        // times out shows up as an error in its outcome and not as a failed wait.
        return pf::test::pumpUntil([&] { return outcome->done; }, std::chrono::seconds(15));
    }

    static std::int64_t code(const std::shared_ptr<Outcome>& outcome) {
        // -1 stands for success, so comparing with an expected code fails cleanly when no error
        // was reported.
        return outcome->error ? outcome->error->code() : -1;
    }

    static std::vector<std::string> commands(Pen& pen) { return pen.sim->command("commands"); }

    // Waits until the pen has run `line` as one of its commands after the first `after`.
    static bool ran(Pen& pen, const std::string& line, std::size_t after = 0) {
        // The log is fetched again on each poll. The start is clamped to the log's length, because
        // an iterator beyond the end would be undefined. Any position after the start counts, so
        // this does not prove that the line came next.
        return pf::test::pumpUntil([&] {
            const auto lines = commands(pen);
            return std::find(lines.begin() + static_cast<std::ptrdiff_t>(std::min(after, lines.size())), lines.end(),
                             line) != lines.end();
        });
    }

    static std::string slot(Pen& pen, int nvid) {
        // An empty slot reads as an empty string; a reply without any line would throw.
        return SimControl::fields(pen.sim->command("slot " + std::to_string(nvid)).at(0)).at(0);
    }

    // Must stay above darwin_, whose initialiser builds its path from this directory; members are
    // initialised in the order they are declared.
    pf::test::TempHome home_;
    pf::test::AirProcess air_;
    pf::NotificationCenter center_;
    pf::DarwinNotificationCenter darwin_{home_.path() + "/notify"};
    std::shared_ptr<NWKestrelMulticastDelegate> fanOut_ = std::make_shared<NWKestrelMulticastDelegate>();
    std::shared_ptr<Discoveries> discoveries_ = std::make_shared<Discoveries>();
    std::shared_ptr<pf::DispatchQueue> engineMain_ = pf::DispatchQueue::create("engine-main");
    std::shared_ptr<pf::DispatchQueue> discoveriesQueue_ = pf::DispatchQueue::create("discoveries");
    std::shared_ptr<NWKestrelPenConnectionManager> engine_;
};

TEST_F(KestrelPenAir, RecordHoldsWhatThePenReports) {
    Pen pen = connectPen();
    const pf::Data systemId{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    pen.link->onEngine([&](NWPeripheral& p) {
        EXPECT_EQ(p.modelNumber(), "KC-2");
        EXPECT_EQ(p.manufacturerName(), "Nordwell Design");
        EXPECT_EQ(p.hardwareVersion(), "H");
        EXPECT_EQ(p.firmwareVersion(), "1.2.0");
        EXPECT_EQ(p.systemIdentifier(), "11:22:33:44:55:66:77:88");
        // The digest is taken over the eight raw bytes, not over the text with colons checked
        // above.
        EXPECT_EQ(p.uniqueIdentifier(), pf::hexDigest(pf::DigestAlgorithm::SHA1, systemId));
        EXPECT_EQ(p.deviceTypeIdentifierString(), "iPad Air");
        EXPECT_TRUE(p.configuration().has_value());
        EXPECT_EQ(p.generalConfiguration()->penPressureSmoothingDepth, 8u);
        EXPECT_EQ(p.productName(), "Kestrel Connect");
        EXPECT_EQ(p.UUIDString(), pen.sim->address());
        EXPECT_TRUE(p.isConnected());
        // -1 is the level before any reading, and it is shown as "-". The request below is
        // answered later, which is why the level is polled afterwards.
        EXPECT_EQ(p.batteryLevel(), -1);
        EXPECT_EQ(p.batteryPercentString(), "-");
        p.readBatteryVoltage();
    });
    ASSERT_TRUE(pf::test::pumpUntil([&] {
        std::int32_t level = 0;
        pen.link->onEngine([&](NWPeripheral& p) { level = p.batteryLevel(); });
        return level == 87;
    }));
    pen.sim->command("battery 57");
    pen.sim->command("battery 40");
    ASSERT_TRUE(pf::test::pumpUntil([&] {
        std::int32_t level = 0;
        pen.link->onEngine([&](NWPeripheral& p) { level = p.batteryLevel(); });
        return level == 40;
    }));
    pen.link->onEngine([&](NWPeripheral& p) {
        // The last level is the one before the current. The pen reports 87, 57 and 40, so once 40
        // has arrived this must be 57.
        EXPECT_EQ(p.lastBatteryLevel(), 57);
        EXPECT_EQ(p.batteryPercentString(), "40%");
    });
}

TEST_F(KestrelPenAir, PersistedSettingsLiveInTheKnownPeripheralRecord) {
    Pen pen = connectPen();
    const std::string uuid = pen.sim->address();
    pen.link->onEngine([&](NWPeripheral& p) {
        // The engine keeps every pen it connects for the first time.
        EXPECT_TRUE(p.isRecognized());
        EXPECT_TRUE(p.autoconnectEnabled());
        p.setProductName(std::string("Studio pen"));
        EXPECT_EQ(p.productName(), "Studio pen");
    });
    const auto known = pf::UserDefaults::standardUserDefaults().dictionaryForKey(NWPeripheral::kKnownPeripheralsKey);
    ASSERT_TRUE(known);
    // The engine also kept the beacon state the pen reported.
    EXPECT_EQ(known->at(uuid), pf::Value(pf::Dictionary{{"UUIDString", uuid},
                                                        {"autoConnectable", true},
                                                        {"locatorBeacon", false},
                                                        {"productName", "Studio pen"}}));

    // A later record of the same pen starts from what was kept.
    pen.link->onEngine([&](NWPeripheral& p) {
        // A second record over the same Bluetooth peripheral, with a queue of its own. It was told
        // nothing about the settings, so what it knows must come from the stored dictionary.
        NWPeripheral::Environment environment;
        environment.engineQueue = pf::DispatchQueue::create("later");
        environment.deviceModel = "iPad4,1";
        const auto later = NWPeripheral::peripheralForPeripheral(p.parentPeripheral(), environment);
        EXPECT_TRUE(later->autoconnectEnabled());
        EXPECT_FALSE(later->locatorBeaconEnabled());
        EXPECT_EQ(later->productName(), "Studio pen");
        // Clearing the name brings back the default, and the check further down shows that the key
        // is removed and not stored empty.
        later->setProductName(std::nullopt);
        EXPECT_EQ(later->productName(), "Kestrel Connect");
    });
    const auto after = pf::UserDefaults::standardUserDefaults().dictionaryForKey(NWPeripheral::kKnownPeripheralsKey);
    EXPECT_EQ(after->at(uuid),
              pf::Value(pf::Dictionary{{"UUIDString", uuid}, {"autoConnectable", true}, {"locatorBeacon", false}}));
}

// Pens met before fill the store to one short of its bound: the next pen is remembered, and
// keeps its settings once the store is full; a pen after it still connects but is not kept.
TEST_F(KestrelPenAir, RememberedPensAreBoundedAndTheRememberedKeepTheirSettings) {
    auto defaults = pf::UserDefaults::standardUserDefaults();
    pf::Dictionary metBefore;
    // Stops at the bound minus one entries, which leaves room for exactly one more pen.
    for (std::size_t i = 0; i + 1 < NWPeripheral::kMaxKnownPeripherals; ++i) {
        // The text has 24 fixed characters and 12 zero-padded digits, 36 in all plus the
        // terminator, so 40 bytes hold it.
        char uuid[40];
        std::snprintf(uuid, sizeof uuid, "00000000-0000-4000-8000-%012zu", i);
        metBefore[uuid] = pf::Dictionary{{"UUIDString", std::string(uuid)}, {"autoConnectable", true}};
    }
    defaults.setObject(metBefore, NWPeripheral::kKnownPeripheralsKey);

    Pen last = connectPen();
    last.link->onEngine([&](NWPeripheral& p) {
        EXPECT_TRUE(p.isRecognized());
        // By now this pen has filled the last place, so the name is saved while the store is full.
        // That shows the bound stops new pens, not changes to remembered ones.
        p.setProductName(std::string("Studio pen"));
    });
    // One pen too many. Its settings work on the record for as long as that lives, but nothing
    // about it may reach the store.
    Pen past = connectPen();
    ASSERT_TRUE(past.link);
    past.link->onEngine([&](NWPeripheral& p) {
        EXPECT_TRUE(p.isConnected());
        EXPECT_FALSE(p.isRecognized());
        EXPECT_TRUE(p.autoconnectEnabled()) << "for this run";
        p.setProductName(std::string("Another pen"));
        EXPECT_EQ(p.productName(), "Another pen");
    });

    const auto known = defaults.dictionaryForKey(NWPeripheral::kKnownPeripheralsKey);
    ASSERT_TRUE(known);
    // The size alone could hide a swap, so the next two checks make sure that the later pen is
    // absent and the earlier one still there.
    EXPECT_EQ(known->size(), NWPeripheral::kMaxKnownPeripherals);
    EXPECT_EQ(known->count(past.sim->address()), 0u);
    ASSERT_EQ(known->count(last.sim->address()), 1u);
    EXPECT_EQ(known->at(last.sim->address()), pf::Value(pf::Dictionary{{"UUIDString", last.sim->address()},
                                                                        {"autoConnectable", true},
                                                                        {"locatorBeacon", false},
                                                                        {"productName", "Studio pen"}}));
}

TEST_F(KestrelPenAir, RevisionsChooseTheConfiguration) {
    struct Case {
        const char* hardware;
        const char* firmware;
        bool configured;
        // Compared with the test for firmware 1.2.0, from which settings go out as RPC commands;
        // below it they are written to characteristics.
        bool commandsByRPC;
        std::size_t profileSize;
    } cases[] = {
        {"H", "1.2.0", true, true, 1},        // iPad Air on family H: the preset alone
        {"c", "1.1.0", true, false, 8},       // family A by characteristic
        {"10", "1.1", false, false, 0},      // no revision letter: nothing chosen
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hardware);
        // Each case needs a new pen, because the revisions are set on the simulator before the
        // engine connects and reads them.
        Pen pen = connectPen(c.hardware, c.firmware);
        pen.link->onEngine([&](NWPeripheral& p) {
            EXPECT_EQ(p.configuration().has_value(), c.configured);
            EXPECT_EQ(p.versionIsGreaterThanOrEqualTo("1.2.0"), c.commandsByRPC);
            EXPECT_EQ(p.measurementProfile().size(), c.profileSize);
        });
    }
}

// Sends each setting through the record and checks the line that the simulated pen logs, which
// covers both the choice of command and the conversion of its arguments.
TEST_F(KestrelPenAir, SettingsReachThePenAsCommands) {
    Pen pen = connectPen();
    // Times become whole milliseconds: 0.0015 s is 1.5 ms and is sent as 1. Fifty days are
    // 4,320,000,000 ms, more than 32 bits hold, so the largest value, 4294967295, goes out, and a
    // negative time is sent as 0. Colour parts are scaled by 255 and cut down, so 0.5 gives 127;
    // two components are read as grey with alpha.
    struct Case {
        const char* what;
        std::function<void(NWPeripheral&)> send;
        const char* line;
    } cases[] = {
        {"active", [](NWPeripheral& p) { p.sendConnectionParametersForPowerState(1); }, "connectionParameterUpdate 8 24 0 30"},
        {"unknown state", [](NWPeripheral& p) { p.sendConnectionParametersForPowerState(7); }, "connectionParameterUpdate 8 24 0 30"},
        {"inactive", [](NWPeripheral& p) { p.sendConnectionParametersForPowerState(2); }, "connectionParameterUpdate 16 32 4 30"},
        {"background", [](NWPeripheral& p) { p.sendConnectionParametersForPowerState(3); }, "connectionParameterUpdate 1552 1600 0 60"},
        {"white LED", [](NWPeripheral& p) { p.setLEDColor({1.0, 1.0}, 3); }, "setLEDColor 3000 0 255 255 255"},
        {"red fade", [](NWPeripheral& p) { p.fadeToLEDColor({1, 0, 0, 1}, 0.5, 2); }, "setLEDColor 2000 500 255 0 0"},
        {"CMYK", [](NWPeripheral& p) { p.setLEDColor({1, 1, 1, 1, 1}, 1); }, "setLEDColor 1000 0 0 0 0"},
        {"default LED", [](NWPeripheral& p) { p.setDefaultLEDColor({0, 0.5, 1, 1}); }, "setDefaultLEDColor 0 127 255"},
        {"inactivity", [](NWPeripheral& p) { p.setInactivityDisconnect(0.0015); }, "setInactivityDisconnect 1"},
        {"inactivity off", [](NWPeripheral& p) { p.setInactivityDisconnect(0); }, "setInactivityDisconnect 0"},
        {"hour", [](NWPeripheral& p) { p.setInactivityDisconnect(3600); }, "setInactivityDisconnect 3600000"},
        {"past 32 bits of milliseconds", [](NWPeripheral& p) { p.setInactivityDisconnect(50 * 86400.0); },
         "setInactivityDisconnect 4294967295"},
        {"negative", [](NWPeripheral& p) { p.setInactivityDisconnect(-5); }, "setInactivityDisconnect 0"},
        {"idle", [](NWPeripheral& p) { p.setIdleState(true); }, "setIdleEnabled 1"},
        {"disconnect", [](NWPeripheral& p) { p.disconnectWithOption(3); }, "disconnectWithOption 3"},
        {"build", [](NWPeripheral& p) { p.setSDKBuildNumber(43); }, "sdkBuildNumber 43"},
        {"tip interrupt", [](NWPeripheral& p) { p.sendTipInterruptEnable(false); }, "setTipInterrupt 0"},
        {"tip up", [](NWPeripheral& p) { p.sendTipUpMessage(); }, "tipUpHint"},
        {"beacon", [](NWPeripheral& p) { p.setEnableLocatorBeacon(true); }, "setBeaconRate 3200"},
        {"pairing", [](NWPeripheral& p) { p.attemptLinkAuthentication(); }, "stopRequiringAuthentication"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Counted anew for each row because some rows expect the same line. Without it, "unknown
        // state" would be satisfied by the line that "active" had already produced.
        const std::size_t before = commands(pen).size();
        pen.link->onEngine(c.send);
        EXPECT_TRUE(ran(pen, c.line, before));
    }
    // The tip interrupt is only sent when it changes.
    const std::size_t before = commands(pen).size();
    // The table's "tip interrupt" row left the interrupt off. Turning it off again must send
    // nothing and turning it on must send one command, hence exactly one more line in the log.
    pen.link->onEngine([](NWPeripheral& p) {
        p.setTipInterruptEnabledIfNecessary(false);
        p.setTipInterruptEnabledIfNecessary(true);
    });
    EXPECT_TRUE(ran(pen, "setTipInterrupt 1", before));
    EXPECT_EQ(commands(pen).size(), before + 1);

    std::optional<std::uint16_t> rate;
    pen.link->onEngine([&](NWPeripheral& p) {
        EXPECT_TRUE(p.locatorBeaconEnabled());
        // The handler runs later on the engine queue, so the poll below reads the variable there
        // too.
        p.readLocatorBeaconStateWithHandler([&](std::optional<std::uint16_t> r) { rate = r; });
    });
    EXPECT_TRUE(pf::test::pumpUntil([&] {
        bool got = false;
        pen.link->onEngine([&](NWPeripheral&) { got = rate.has_value(); });
        return got;
    }));
    EXPECT_EQ(rate, 3200);
}

// A caller waiting for the beacon's state hears that none came, as after any lost reply.
TEST_F(KestrelPenAir, LocatorBeaconReadWithoutAReplyStillAnswers) {
    Pen pen = connectPen();
    pen.sim->command("reply lost");
    bool answered = false;
    // Starts with a value, so that finding it empty later proves the handler was given nothing.
    std::optional<std::uint16_t> rate = 7;
    pen.link->onEngine([&](NWPeripheral& p) {
        p.readLocatorBeaconStateWithHandler([&](std::optional<std::uint16_t> r) {
            answered = true;
            rate = r;
        });
    });
    EXPECT_TRUE(pf::test::pumpUntil([&] {
        bool done = false;
        pen.link->onEngine([&](NWPeripheral&) { done = answered; });
        return done;
    }));
    pen.link->onEngine([&](NWPeripheral&) { EXPECT_EQ(rate, std::nullopt); });
}

// No reply can come over a link that is gone, however long the deadline.
class KestrelPenAirLongDeadline : public KestrelPenAir {
protected:
    // Longer than any wait in these tests, so an answer that arrives in time must come from the
    // loss of the link and not from the deadline.
    pf::TimeInterval replyTimeout() const override { return 120; }
    void requestWhileTheLinkIsDown(bool connectedBefore);
};

// A request left waiting when the link went fails then, not never: the reconnection that
// follows starts the channel afresh.
TEST_F(KestrelPenAirLongDeadline, ALostLinkFailsTheRequestsItLeftWaiting) {
    Pen pen = connectPen();
    pen.sim->command("reply lost");
    std::vector<std::optional<std::uint16_t>> answers;  // engine queue
    pen.link->onEngine([&](NWPeripheral& p) {
        // The first waits for the reply the pen loses, the second behind it.
        for (int i = 0; i < 2; ++i)
            p.readLocatorBeaconStateWithHandler([&](std::optional<std::uint16_t> r) { answers.push_back(r); });
    });
    // Both requests are outstanding here: one has been sent and its reply dropped, the other has
    // not had its turn.
    ASSERT_TRUE(pen.link->disconnect());
    engine_->queue()->sync([&] { engine_->connectNWPeripheral(pen.link->peripheral()); });
    ASSERT_TRUE(pf::test::pumpUntil([&] {
        bool ready = false;
        pen.link->onEngine([&](NWPeripheral& p) { ready = p.isConnected() && p.discoveryComplete(); });
        return ready;
    }));
    // Ten seconds against a deadline of 120: if the requests were left to time out, this wait
    // would fail.
    EXPECT_TRUE(pf::test::pumpUntil(
        [&] {
            std::size_t n = 0;
            pen.link->onEngine([&](NWPeripheral&) { n = answers.size(); });
            return n == 2;
        },
        std::chrono::seconds(10)));
    pen.link->onEngine([&](NWPeripheral&) {
        // Exactly two empty answers, so each request is answered once and neither is sent again
        // over the new link.
        EXPECT_EQ(answers, (std::vector<std::optional<std::uint16_t>>{std::nullopt, std::nullopt}));
    });
}

// A request made while the link is down (not yet up, or lost) cannot reach the pen, and the
// connection would drop it unanswered well before its deadline: it fails as it is made.
TEST_F(KestrelPenAirLongDeadline, ARequestMadeWhileTheLinkIsDownFailsAtOnce) {
    for (const bool connectedBefore : {false, true}) {
        SCOPED_TRACE(connectedBefore ? "link lost" : "never connected");
        // A failed ASSERT in the helper leaves only the helper, so the second case still runs.
        requestWhileTheLinkIsDown(connectedBefore);
    }
}

void KestrelPenAirLongDeadline::requestWhileTheLinkIsDown(bool connectedBefore) {
    // A pen that was only discovered has a record but has never had a link; the other case has one
    // and loses it.
    Pen pen = connectedBefore ? connectPen() : discoverPen();
    ASSERT_TRUE(pen.link);
    if (connectedBefore) {
        ASSERT_TRUE(pen.link->disconnect());
        // The record can report the lost connection before the engine has dealt with it. Waiting
        // for discovery to be reset makes sure the request below is made in the settled state.
        ASSERT_TRUE(pf::test::pumpUntil([&] {
            bool gone = false;  // the engine has taken the loss in
            pen.link->onEngine([&](NWPeripheral& p) { gone = !p.discoveryComplete(); });
            return gone;
        }));
    }
    std::vector<std::optional<std::uint16_t>> answers;  // engine queue
    pen.link->onEngine([&](NWPeripheral& p) {
        p.readLocatorBeaconStateWithHandler([&](std::optional<std::uint16_t> r) { answers.push_back(r); });
        // Checked in the same block as the request, so the handler must have run before the call
        // returned.
        EXPECT_EQ(answers, (std::vector<std::optional<std::uint16_t>>{std::nullopt}));
    });
    engine_->queue()->sync([&] { engine_->connectNWPeripheral(pen.link->peripheral()); });
    ASSERT_TRUE(pf::test::pumpUntil([&] {
        bool ready = false;
        pen.link->onEngine([&](NWPeripheral& p) { ready = p.isConnected() && p.discoveryComplete(); });
        return ready;
    }));
    // Reconnected, the pen answers again, and the failed request is not heard a second time.
    std::optional<std::uint16_t> rate;
    // Kept apart from the rate, because an empty rate is also a possible answer and could not show
    // that the handler had run.
    bool answered = false;  // engine queue
    pen.link->onEngine([&](NWPeripheral& p) {
        p.readLocatorBeaconStateWithHandler([&](std::optional<std::uint16_t> r) {
            rate = r;
            answered = true;
        });
    });
    ASSERT_TRUE(pf::test::pumpUntil([&] {
        bool done = false;
        pen.link->onEngine([&](NWPeripheral&) { done = answered; });
        return done;
    }));
    pen.link->onEngine([&](NWPeripheral&) {
        EXPECT_NE(rate, std::nullopt);
        EXPECT_EQ(answers, (std::vector<std::optional<std::uint16_t>>{std::nullopt}));
    });
}

TEST_F(KestrelPenAir, LocatorBeaconShowsInTheAdvertisement) {
    Pen pen = connectPen();
    const auto watcher = AdvertisementWatcher::create(air_.path(), pen.sim->address());
    const auto beaconByte = [&] {
        const pf::Data data = watcher->manufacturerData();
        // The beacon state is the fourth byte. Before any long enough advertisement has been heard
        // the result is -1, which matches neither 0 nor 1, so the polls go on waiting.
        return data.size() >= 4 ? data[3] : -1;
    };
    // Waits for the off state first; otherwise the later 1 would not prove a change.
    ASSERT_TRUE(pf::test::pumpUntil([&] { return beaconByte() == 0; }));
    pen.link->onEngine([](NWPeripheral& p) { p.setEnableLocatorBeacon(true); });
    EXPECT_TRUE(pf::test::pumpUntil([&] { return beaconByte() == 1; }));
    pen.link->onEngine([](NWPeripheral& p) { p.setEnableLocatorBeacon(false); });
    EXPECT_TRUE(pf::test::pumpUntil([&] { return beaconByte() == 0; }));
    EXPECT_TRUE(ran(pen, "setBeaconRate 0"));
}

TEST_F(KestrelPenAir, OlderFirmwareTakesSettingsAsCharacteristicWrites) {
    // Firmware 1.1.0 is below 1.2.0, so the call that sends setBeaconRate to a newer pen must
    // appear here as a write to a characteristic.
    Pen pen = connectPen("D", "1.1.0");
    pen.link->onEngine([](NWPeripheral& p) { p.setEnableLocatorBeacon(true); });
    EXPECT_TRUE(ran(pen, "write AC5D 8"));
    pen.link->onEngine([](NWPeripheral& p) { EXPECT_TRUE(p.locatorBeaconEnabled()); });
}

TEST_F(KestrelPenAir, NoConfigurationSendsNoConnectionParameters) {
    Pen pen = connectPen("0.0.0", "1.2.0");
    pf::test::LogCapture log;
    const std::size_t before = commands(pen).size();
    pen.link->onEngine([](NWPeripheral& p) {
        p.sendConnectionParametersForPowerState(1);
        // Serves as a marker. It is sent after the connection parameters, so once the pen has
        // logged it, an update sent before it would have been logged too, and its absence means
        // something.
        p.setIdleState(false);
    });
    ASSERT_TRUE(ran(pen, "setIdleEnabled 0", before));
    const auto lines = commands(pen);
    // Counts over the whole log, so the engine's own steps while connecting are covered as well.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const auto& l) { return l.rfind("connectionParameterUpdate", 0) == 0; }),
              0);
    EXPECT_TRUE(log.contains("connection parameter update not sent"));
}

// A command whose reply never comes, or comes too late, must not hand its reply to the next.
TEST_F(KestrelPenAir, LostAndLateRepliesDoNotShiftLaterReplies) {
    Pen pen = connectPen();
    pen.sim->command("slot", {"170", "abc"});
    // Gives the beacon a known rate, so that its reply can be told from a checksum.
    pen.link->onEngine([](NWPeripheral& p) { p.setEnableLocatorBeacon(true); });
    ASSERT_TRUE(ran(pen, "setBeaconRate 3200"));
    // The first reply never comes; the second comes 1.5 s after the request, a full second past
    // the 0.5 s limit.
    for (const char* misbehaviour : {"reply lost", "reply late 1 1.5"}) {
        SCOPED_TRACE(misbehaviour);
        pen.sim->command(misbehaviour);
        std::vector<std::optional<pf::Data>> replies;
        pen.link->onEngine([&](NWPeripheral& p) {
            // Both commands expect two bytes in reply, so a checksum handed to the wrong handler
            // would pass by length. Only the content can give it away.
            const NWRPCOperation crc("getChecksumOfDataInNVID", 11, {170, 3}, NWPeripheral::kDeviceServiceUUIDString, 2, false);
            const NWRPCOperation beacon("readLocatorBeacon", 118, {}, NWPeripheral::kDeviceServiceUUIDString, 2, false);
            p.performRPCOperation(crc, [&](const std::optional<pf::Data>& r) { replies.push_back(r); });
            p.performRPCOperation(beacon, [&](const std::optional<pf::Data>& r) { replies.push_back(r); });
        });
        ASSERT_TRUE(pf::test::pumpUntil([&] {
            std::size_t n = 0;
            pen.link->onEngine([&](NWPeripheral&) { n = replies.size(); });
            return n == 2;
        }));
        pen.link->onEngine([&](NWPeripheral& p) {
            EXPECT_EQ(replies[0], std::nullopt);
            // 3200 is 0x0C80, and the low byte is sent first.
            EXPECT_EQ(replies[1], (pf::Data{0x80, 0x0C}));
            // A handler left behind here would receive the first reply of the next round.
            EXPECT_EQ(p.channel().queuedHandlerCount(), 0u);
        });
    }
}

TEST_F(KestrelPenAir, LongRepliesArriveInChunks) {
    // A reply of 45 bytes does not fit into one chunk of 20, so the record has to collect it with
    // three pops: 20, 20 and 5.
    Pen pen = connectPen();
    std::string record;
    for (int i = 0; i < 45; ++i) record.push_back(static_cast<char>('A' + i % 26));
    pen.sim->command("slot", {"175", record});
    std::optional<pf::Data> reply;
    pen.link->onEngine([&](NWPeripheral& p) {
        p.performRPCOperation(NWRPCOperation("readData", 10, {175, 45}, NWPeripheral::kDeviceServiceUUIDString, 45, false),
                              [&](const std::optional<pf::Data>& r) { reply = r; });
    });
    ASSERT_TRUE(pf::test::pumpUntil([&] {
        bool got = false;
        pen.link->onEngine([&](NWPeripheral&) { got = reply.has_value(); });
        return got;
    }));
    EXPECT_EQ(pf::stringFromData(*reply), record);
    const auto lines = commands(pen);
    // The reply is complete, so the log ends with the request and its three pops, and there are at
    // least four lines to step back over.
    const std::vector<std::string> tail(lines.end() - 4, lines.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"readData 175 45", "pop 20", "pop 20", "pop 5"}));
}

TEST_F(KestrelPenAir, DataStoreWritesReadsAndErases) {
    Pen pen = connectPen();
    const pf::Data settings = pf::dataFromString("tip=B2;scale=40");
    auto written = write(pen, settings, "TEAM1.com.example.paint");
    ASSERT_TRUE(finished(written));
    EXPECT_EQ(written->error, std::nullopt);
    EXPECT_EQ(slot(pen, 162), pf::stringFromData(settings));
    const pf::Data key = NWPeripheral::hashDataForIdentifier("TEAM1.com.example.paint");
    // An index entry is eight bytes: the length, here 15, a zero, the slot number, and a five-byte
    // key made from the identifier. Slot 161 holds the index and records start at 162.
    pf::Data index{static_cast<std::uint8_t>(settings.size()), 0, 162};
    index.insert(index.end(), key.begin(), key.end());
    EXPECT_EQ(slot(pen, 161), pf::stringFromData(index));

    // Three operations are queued before waiting. They run in order, so when the last has finished
    // the other two outcomes are filled in as well.
    auto second = write(pen, pf::dataFromString("other"), "TEAM2.org.example.notes");
    auto back = read(pen, "TEAM1.com.example.paint");
    auto missing = read(pen, "TEAM3.net.example.none");
    ASSERT_TRUE(finished(missing));
    EXPECT_EQ(second->error, std::nullopt);
    EXPECT_EQ(slot(pen, 163), "other");
    EXPECT_EQ(back->data, settings);
    EXPECT_EQ(code(missing), NWDataErrorCode::NoRecord);

    auto erased = write(pen, std::nullopt, "TEAM1.com.example.paint");
    auto gone = read(pen, "TEAM1.com.example.paint");
    auto kept = read(pen, "TEAM2.org.example.notes");
    ASSERT_TRUE(finished(kept));
    EXPECT_EQ(erased->error, std::nullopt);
    // An erased slot keeps a single zero byte. The record counts as gone because the index no
    // longer leads to it, so reading it gives the same error as one never stored.
    EXPECT_EQ(slot(pen, 162), std::string(1, '\0'));
    EXPECT_EQ(code(gone), NWDataErrorCode::NoRecord);
    EXPECT_EQ(kept->data, pf::dataFromString("other"));
}

TEST_F(KestrelPenAir, DataStoreRefusals) {
    Pen pen = connectPen();
    // 30 records fill every slot; their index is consistent, so only the new entry is refused.
    std::string full;
    // Entries for slots 162 to 191, each claiming one byte of data. The three leading bytes go in
    // as a character list because the second is zero and would end a C string.
    for (int i = 0; i < 30; ++i) {
        const pf::Data key = NWPeripheral::hashDataForIdentifier("app" + std::to_string(i));
        full += std::string{1, 0, static_cast<char>(162 + i)} + pf::stringFromData(key);
    }
    const std::size_t before = commands(pen).size();
    // Parentheses make 101 bytes of value 7; braces would make two bytes. The refusal must come
    // before anything is sent, so the command count stays the same.
    auto tooLong = write(pen, pf::Data(101, 7), "TEAM1.com.example.big");
    ASSERT_TRUE(finished(tooLong));
    EXPECT_EQ(code(tooLong), NWDataErrorCode::DataTooLong);
    EXPECT_EQ(commands(pen).size(), before);

    pen.sim->command("slot", {"161", full});
    auto noSlot = write(pen, pf::Data{1}, "TEAM1.com.example.new");
    // "app7" already has an entry, pointing to slot 162 + 7 = 169. Replacing its record needs no
    // new slot, so it succeeds although the index is full.
    auto existing = write(pen, pf::Data{2}, "app7");
    ASSERT_TRUE(finished(existing));
    EXPECT_EQ(code(noSlot), NWDataErrorCode::IndexFull);
    EXPECT_EQ(existing->error, std::nullopt);
    EXPECT_EQ(slot(pen, 169), std::string(1, '\2'));

    // Erasing what was never stored writes nothing, least of all outside the store's slots.
    pen.sim->command("slot", {"161", full});
    const std::size_t beforeErase = commands(pen).size();
    // Succeeds without an error, since the wanted state already holds. Reading the index to find
    // that out is allowed, so only commands that begin with "write" are counted.
    auto absent = write(pen, std::nullopt, "TEAM1.com.example.never");
    ASSERT_TRUE(finished(absent));
    EXPECT_EQ(absent->error, std::nullopt);
    const auto lines = commands(pen);
    std::vector<std::string> writes;
    std::copy_if(lines.begin() + static_cast<std::ptrdiff_t>(beforeErase), lines.end(), std::back_inserter(writes),
                 [](const std::string& line) { return line.starts_with("write"); });
    EXPECT_EQ(writes, std::vector<std::string>{});
    EXPECT_EQ(slot(pen, 161), full);
}

TEST_F(KestrelPenAir, MalformedIndexIsNeitherRebuiltNorTrusted) {
    struct Case {
        // A whole entry is eight bytes with its slot number third. The rows break this in turn:
        // slot 255, slot 161 (the index itself) in the second entry, and a ninth byte belonging to
        // no entry. The middle row shows that entries after the first are checked too.
        const char* what;
        std::string index;
    } cases[] = {
        {"first entry names slot 255", std::string{4, 0, '\xff', 1, 2, 3, 4, 5, 4, 0, '\xa3', 6, 7, 8, 9, 10}},
        {"a later entry names the index slot", std::string{4, 0, '\xa2', 1, 2, 3, 4, 5, 4, 0, '\xa1', 6, 7, 8, 9, 10}},
        {"not whole entries", std::string{4, 0, '\xa2', 1, 2, 3, 4, 5, 9}},
    };
    Pen pen = connectPen();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // One pen serves all the cases because this replaces the whole index each time.
        pen.sim->command("slot", {"161", c.index});
        pf::test::LogCapture log;
        auto refused = write(pen, pf::dataFromString("mine"), "TEAM1.com.example.paint");
        auto unreadable = read(pen, "TEAM1.com.example.paint");
        ASSERT_TRUE(finished(unreadable));
        EXPECT_EQ(code(refused), NWDataErrorCode::InvalidIndex);
        EXPECT_EQ(code(unreadable), NWDataErrorCode::InvalidIndex);
        EXPECT_TRUE(log.contains("refusing to write application data"));
        // Other applications' records stay where they are.
        EXPECT_EQ(slot(pen, 161), c.index);
        // Two of the damaged indexes name slot 162, and it must still be empty after the refused
        // write.
        EXPECT_EQ(slot(pen, 162), "");
    }
}

TEST_F(KestrelPenAir, ChecksumMismatchIsCaughtOnEveryTransfer) {
    Pen pen = connectPen();
    // A record has to be there first; otherwise the read would end at the index and never ask for
    // the second checksum.
    auto stored = write(pen, pf::dataFromString("abc"), "TEAM1.com.example.paint");
    ASSERT_TRUE(finished(stored));
    ASSERT_EQ(stored->error, std::nullopt);
    // The first checksum of a read is the index's, the second the record's.
    for (const char* wrong : {"reply badsum 1 0", "reply badsum 1 1"}) {
        SCOPED_TRACE(wrong);
        pf::test::LogCapture log;
        pen.sim->command(wrong);
        auto outcome = read(pen, "TEAM1.com.example.paint");
        ASSERT_TRUE(finished(outcome));
        EXPECT_EQ(code(outcome), NWDataErrorCode::ChecksumMismatch);
        // The bytes had already arrived when the checksum failed, and they must not be handed over
        // along with the error.
        EXPECT_EQ(outcome->data, std::nullopt);
        EXPECT_TRUE(log.contains("checksum mismatch"));
    }
    // A write checks the index it read, then the record it wrote.
    pen.sim->command("reply badsum 1 1");
    auto writeCaught = write(pen, pf::dataFromString("xyz"), "TEAM1.com.example.paint");
    ASSERT_TRUE(finished(writeCaught));
    EXPECT_EQ(code(writeCaught), NWDataErrorCode::ChecksumMismatch);
}

// The pen checksums as many bytes as it is asked about, so a reply cut short passes its
// checksum: taken for the whole index, a write would save an index without the other records.
TEST_F(KestrelPenAir, RepliesCutShortAreNotTakenWhole) {
    struct Case {
        const char* what;
        std::vector<const char*> misbehaviour;  // a late reply of 0 s passes one reply unchanged
        // Chooses the operation that meets the short reply. The rows about the index use a write,
        // where mistaking part of the index for all of it would cost other records.
        bool writes;
    } cases[] = {
        {"the index's length", {"reply short"}, true},
        {"the index's entries", {"reply late 1 0", "reply short"}, true},
        {"the record", {"reply late 3 0", "reply short"}, false},
    };
    Pen pen = connectPen();
    // Two records are stored, so that an index saved from a shortened copy would visibly lose one
    // of them.
    ASSERT_TRUE(finished(write(pen, pf::dataFromString("0123456789"), "TEAM1.com.example.a")));
    ASSERT_TRUE(finished(write(pen, pf::dataFromString("second"), "TEAM1.com.example.b")));
    const std::string index = slot(pen, 161), first = slot(pen, 162), second = slot(pen, 163);
    // Two entries of eight bytes each.
    ASSERT_EQ(index.size(), 16u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The order matters: letting one reply pass moves the cut from the index's length to its
        // entries. Letting three pass, the length, the entries and the index's checksum, moves it
        // to the record.
        for (const char* line : c.misbehaviour) pen.sim->command(line);
        auto outcome = c.writes ? write(pen, pf::dataFromString("third"), "TEAM1.com.example.c")
                                : read(pen, "TEAM1.com.example.a");
        // Queued right behind the disturbed operation, to show that the next one starts clean and
        // still finds its record.
        auto other = read(pen, "TEAM1.com.example.b");
        ASSERT_TRUE(finished(other));
        // Any error will do, since what counts is that the short data was not accepted.
        EXPECT_NE(outcome->error, std::nullopt);
        EXPECT_EQ(outcome->data, std::nullopt);
        EXPECT_EQ(slot(pen, 161), index);
        EXPECT_EQ(other->data, pf::dataFromString("second"));
        // Puts all three slots back, so that each case starts from the same store.
        for (const auto& [nvid, bytes] : {std::pair{"161", index}, {"162", first}, {"163", second}})
            pen.sim->command("slot", {nvid, bytes});
    }
}

TEST_F(KestrelPenAir, LateReplyAfterTimeOutNeverReachesTheNextOperation) {
    Pen pen = connectPen();
    ASSERT_TRUE(finished(write(pen, pf::dataFromString("first"), "TEAM1.com.example.a")));
    ASSERT_TRUE(finished(write(pen, pf::dataFromString("second"), "TEAM1.com.example.b")));
    // The index's length comes back after the command's time-out.
    pen.sim->command("reply late 1 1.2");
    // The reply to this read is still on its way when the next begins. If it were taken for the
    // next read's answer, the index length would go wrong or the wrong record would come back.
    auto late = read(pen, "TEAM1.com.example.a");
    auto next = read(pen, "TEAM1.com.example.b");
    ASSERT_TRUE(finished(next));
    EXPECT_EQ(code(late), NWDataErrorCode::TimedOut);
    EXPECT_EQ(next->error, std::nullopt);
    EXPECT_EQ(next->data, pf::dataFromString("second"));
}

TEST_F(KestrelPenAir, DataOperationErrorsBeforeAnythingIsSent) {
    // Both parts of this test end with an error of their own, so a caller can tell a pen that is
    // too old from one that is not connected.
    Pen old = connectPen("H", "1.0.9");
    auto tooOld = read(old, "TEAM1.com.example.a");
    ASSERT_TRUE(finished(tooOld));
    EXPECT_EQ(code(tooOld), NWDataErrorCode::FirmwareTooOld);

    Pen pen = connectPen();
    ASSERT_TRUE(pen.link->disconnect());
    auto offline = write(pen, pf::Data{1}, "TEAM1.com.example.a");
    ASSERT_TRUE(finished(offline));
    EXPECT_EQ(code(offline), NWDataErrorCode::NotConnected);
}

TEST_F(KestrelPenAir, DisconnectingFailsThePendingOperationAtOnce) {
    Pen pen = connectPen();
    pen.sim->command("reply lost 3");
    const std::size_t before = commands(pen).size();
    auto outcome = read(pen, "TEAM1.com.example.a");
    // Makes sure that the read has reached the pen and is waiting for its reply; otherwise the
    // disconnection could come before it and NotConnected would be the answer.
    ASSERT_TRUE(ran(pen, "readIndex", before));
    ASSERT_TRUE(pen.link->disconnect());
    // 400 ms is less than the 0.5 s reply limit, so the failure has to come from the
    // disconnection.
    ASSERT_TRUE(pf::test::pumpUntil([&] { return outcome->done; }, std::chrono::milliseconds(400)));
    // An operation already under way reports TimedOut when the link goes, unlike one started
    // without a link, which reports NotConnected.
    EXPECT_EQ(code(outcome), NWDataErrorCode::TimedOut);
}

TEST_F(KestrelPenAir, ConfigurationAppRecordIsReadAndKept) {
    Pen pen = connectPen();
    // Like Outcome, but this call delivers a parsed dictionary instead of raw bytes.
    struct Answer {
        bool done = false;
        std::optional<pf::Dictionary> record;
        std::optional<pf::Error> error;
    };
    const auto readConfiguration = [&] {
        auto outcome = std::make_shared<Answer>();
        pen.link->onEngine([&](NWPeripheral& p) {
            p.readKestrelConnectAppConfigurationWithCompletionHandler(
                [outcome](std::optional<pf::Dictionary> record, std::optional<pf::Error> error) {
                    outcome->record = record;
                    outcome->error = error;
                    outcome->done = true;
                });
        });
        // EXPECT, because ASSERT returns without a value and cannot be used in a lambda that
        // returns one.
        EXPECT_TRUE(pf::test::pumpUntil([&] { return outcome->done; }));
        return outcome;
    };
    const auto absent = readConfiguration();
    EXPECT_EQ(absent->error->code(), NWDataErrorCode::NoRecord);

    // Each field starts with its length: 6 for "n=Nib1", 4 for "t=B2" and 4 for "o=12". The hex
    // escapes end where they should only because n, t and o are not hex digits; a key starting
    // with a to f would be swallowed by the escape.
    ASSERT_TRUE(finished(write(pen, pf::dataFromString("\x06n=Nib1\x04t=B2\x04o=12"),
                               NWPeripheral::kConfigurationAppIdentifier)));
    // Finds the new record although the earlier call ended with NoRecord, so a failed read must
    // not be remembered as the answer.
    const auto first = readConfiguration();
    ASSERT_TRUE(first->record);
    EXPECT_EQ(*first->record, (pf::Dictionary{{"n", "Nib1"}, {"o", "12"}, {"t", "B2"}}));
    // Kept: the second answer needs no pen.
    const std::size_t before = commands(pen).size();
    EXPECT_EQ(readConfiguration()->record, first->record);
    EXPECT_EQ(commands(pen).size(), before);
}

TEST_F(KestrelPenAir, PenInputFramesFollowTheFirmware) {
    struct Case {
        const char* firmware;
        const char* characteristic;
        // 700 is 0x02BC. Newer firmware sends a leading 1 and then both bytes, low byte first;
        // older firmware sends a single byte, 700 / 4 = 175.
        pf::Data frame;
    } cases[] = {
        {"1.2.0", "0000AC8C-5FD4-11E1-9651-0002A5D5C51B", {1, 0xBC, 0x02}},
        {"1.1.0", "0000AC80-5FD4-11E1-9651-0002A5D5C51B", {175}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.firmware);
        Pen pen = connectPen("H", c.firmware);
        // Repeated until the simulator answers 1, so the check below starts only after an input
        // has been accepted.
        ASSERT_TRUE(pf::test::pumpUntil([&] { return pen.sim->command("input pressure 700").at(0) == "1"; }));
        EXPECT_TRUE(pf::test::pumpUntil([&] { return pen.link->lastValue(c.characteristic) == c.frame; }));
    }
}

// Both pens use the same application identifier and have their operations under way together, so
// any state shared between the two records would mix up the contents.
TEST_F(KestrelPenAir, TwoPensKeepTheirOwnRecords) {
    Pen first = connectPen();
    Pen second = connectPen("D", "1.2.0");
    auto a = write(first, pf::dataFromString("for the first"), "TEAM1.com.example.paint");
    auto b = write(second, pf::dataFromString("for the second"), "TEAM1.com.example.paint");
    // Both outcomes are waited for, since the order of operations is kept within one pen but not
    // between two.
    ASSERT_TRUE(finished(a));
    ASSERT_TRUE(finished(b));
    auto readA = read(first, "TEAM1.com.example.paint");
    auto readB = read(second, "TEAM1.com.example.paint");
    ASSERT_TRUE(finished(readA));
    ASSERT_TRUE(finished(readB));
    EXPECT_EQ(readA->data, pf::dataFromString("for the first"));
    EXPECT_EQ(readB->data, pf::dataFromString("for the second"));
}

} // namespace
} // namespace kestrel::test
