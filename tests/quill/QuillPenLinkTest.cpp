#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/bluetooth/AirBluetooth.h"
#include "platform/bluetooth/AirFrame.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/storage/UserDefaults.h"
#include "quill/QuillBT4Connection.h"
#include "quill/QuillConversions.h"
#include "quill/QuillError.h"
#include "quill/QuillPersistentStore.h"
#include "quill/QuillStylusMultiColorLEDStrategy.h"
#include "quill/QuillStylusSimpleLEDStrategy.h"
#include "tests/quill/QuillConnectedPeripheral.h"
#include "tests/quill/QuillSimulatedPen.h"
#include "tests/support/AirProcess.h"
#include "tests/support/PenSim.h"
#include "tests/support/RunUntil.h"
#include "tests/support/TempHome.h"

namespace quill {
namespace {

using pf::test::PenSim;
using pf::test::pumpUntil;

using quill::test::bytes;

// Every upward message, as one line each, in order (on the main thread).
class Recorder final : public QuillStylusConnectionDelegate, public QuillStylusStateDelegate {
public:
    void quillStylusDiscovered(const std::shared_ptr<QuillStylus>& s) override { add("discovered " + s->getName()); }
    void quillStylusPairing(const std::shared_ptr<QuillStylus>& s) override { add("pairing " + s->getName()); }
    void quillStylusConnected(const std::shared_ptr<QuillStylus>& s) override { add("connected " + s->getName()); }
    void quillStylusDisconnected(const std::shared_ptr<QuillStylus>& s) override { add("disconnected " + s->getName()); }
    void quillStylusWillDisconnect(const std::shared_ptr<QuillStylus>& s) override { add("will disconnect " + s->getName()); }
    void quillStylusDiscoveryCancelled() override { add("cancelled"); }
    void quillStylusPressed() override { add("pressed"); }
    void quillStylusReleased() override { add("released"); }
    void quillStylusButton1Pressed() override { add("button 1 down"); }
    void quillStylusButton1Released() override { add("button 1 up"); }
    void quillStylusButton2Pressed() override { add("button 2 down"); }
    void quillStylusButton2Released() override { add("button 2 up"); }
    void quillStylusPressureUpdate(std::uint32_t p) override { add("pressure " + std::to_string(p)); }
    void quillStylusBatteryLevelUpdate(const std::shared_ptr<QuillStylus>&, std::uint32_t v) override {
        add("battery " + std::to_string(v));
    }

    bool has(const std::string& line) const {
        std::lock_guard lock(mutex_);
        return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

private:
    void add(std::string line) {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
    }
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

class QuillPenLinkTest : public ::testing::Test {
protected:
    QuillPenLinkTest() {
        // The link's settings are the shared store's, which outlives a test: this test's home's.
        QuillPersistentStore::sharedInstance().setUserDefaults(pf::UserDefaults::standardUserDefaults());
        start();
    }
    // A pen still in use keeps posting to the main queue: let it go, so nothing is left there.
    ~QuillPenLinkTest() override {
        if (const auto stylus = link_ ? link_->mainStylus() : nullptr) {
            link_->disconnectStylus(stylus);
            pumpUntil([&] { return recorder_->has("disconnected " + stylus->getName()); });
        }
    }

    void start() {
        // Names heard are kept in the home, as the device keeps them across launches.
        device_ = pf::AirBluetooth::create(air_.path(), home_.path() + "/peripheral-names.plist");
        device_->setSupervisionTimeout(0.3);
        link_ = QuillBT4Connection::create(device_);
        link_->setConnectionDelegate(recorder_);
        link_->setStateDelegate(recorder_);
    }

    std::unique_ptr<PenSim> pen(const std::string& name) { return quill::test::simulatedQuillPen(air_.path(), name); }

    // The scan's candidate is this pen, connected and read, waiting for its press.
    bool awaitsItsPress(const std::string& name) {
        return pumpUntil([&] {
            const auto c = link_->connectingStylus();
            return c && c->getName() == name && c->hasPressureCalibrator();
        });
    }

    // A pen's goodbye waits on its transceiver writes: allow past the discovery time-out.
    static bool releasedByTheLink(PenSim& sim) {
        return pumpUntil([&] { return sim.command("centrals").empty(); }, std::chrono::seconds(10));
    }

    // Scans, presses the candidate's tip until it is the main pen.
    std::shared_ptr<QuillStylus> pressToConnect(PenSim& sim, const std::string& name) {
        link_->startScanningAndImmediatelyConnect(true);
        if (!quill::test::pressCandidateTip(link_, sim, name)) return nullptr;
        if (!pumpUntil([&] { return recorder_->has("connected " + name); })) return nullptr;
        return link_->mainStylus();
    }

    // Connects the pen, then restarts the link: the pen is remembered and no longer connected
    // (nor connectable, unless `advertising`).
    // `whileStopped` readies the pen before the new link starts: at power-on the link may
    // already reconnect the pen it remembers.
    bool restartRemembering(PenSim& sim, const std::string& name, bool advertising = true,
                            const std::function<void()>& whileStopped = {}) {
        if (!pressToConnect(sim, name)) return false;
        if (!advertising) sim.command("advertise", {"off"});
        link_.reset();
        if (!pumpUntil([&] { return sim.command("centrals").empty(); })) return false;
        if (whileStopped) whileStopped();
        recorder_->clear();
        start();
        return true;
    }

    pf::test::TempHome home_;
    pf::test::AirProcess air_;
    std::shared_ptr<pf::AirBluetooth> device_;
    std::shared_ptr<QuillBT4Connection> link_;
    const std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
};

TEST_F(QuillPenLinkTest, PressAndHoldMakesTheMainPenWhoseInputLEDAndStorageWork) {
    std::vector<std::string> posted;
    auto& center = pf::NotificationCenter::defaultCenter();
    std::vector<pf::NotificationCenter::ObserverToken> tokens;
    for (const char* name : {QuillBT4Connection::kTrackingPressureNotification,
                             QuillBT4Connection::kTrackingPressureSuccessfulNotification,
                             QuillBT4Connection::kTrackingPressureFailedNotification, kQuillStylusNotificationBatteryLevelNormal}) {
        tokens.push_back(center.addObserver(name, nullptr, [&posted](const pf::Notification& n) {
            const auto* info = n.userInfo.asDictionary();
            posted.push_back(n.name + (info ? " " + *info->at("name").asString() : std::string()));
        }));
    }
    auto sim = pen("JP Quill");
    const auto stylus = pressToConnect(*sim, "JP Quill");
    ASSERT_TRUE(stylus) << testing::PrintToString(recorder_->lines());
    ASSERT_TRUE(pumpUntil([&] { return posted.size() == 3; })) << testing::PrintToString(posted);
    // The battery's first status may come before or after the link's own news.
    std::erase(posted, std::string(kQuillStylusNotificationBatteryLevelNormal));
    EXPECT_EQ(posted, (std::vector<std::string>{"QuillStylusTrackingPressureForConnectionNotification JP Quill",
                                                "QuillStylusTrackingPressureForConnectionSuccessfulNotification JP Quill"}));
    for (const auto token : tokens) center.removeObserver(token);
    EXPECT_EQ(stylus->model(), 4u);
    EXPECT_EQ(stylus->firmwareVersion(), "JP 2.2.7");
    EXPECT_EQ(stylus->hardwareVersion(), "JP-B");
    EXPECT_TRUE(std::dynamic_pointer_cast<QuillStylusMultiColorLEDStrategy>(stylus->ledStrategy()));
    EXPECT_FALSE(link_->isCurrentlyScanning());
    ASSERT_TRUE(pumpUntil([&] { return recorder_->has("battery 100"); })) << "raw 28 is full";

    // Input of the main pen: pressure through the calibrator, buttons, contact. The tip is
    // still down from the press that chose the pen.
    sim->command("notify", {"2A5A", bytes({0, 0, 0, 0, 0, 0, 0, 0})});
    ASSERT_TRUE(pumpUntil([&] { return recorder_->has("released"); }));
    recorder_->clear();
    sim->command("notify", {"2A5A", bytes({0x40, 0x01, 0, 0, 0, 0, 0, 0})});  // raw 512, button 1
    sim->command("notify", {"2A5A", bytes({0x00, 0x01})});                                  // short: dropped
    sim->command("notify", {"2A5A", bytes({0, 0, 0, 0, 0, 0, 0, 0})});
    ASSERT_TRUE(pumpUntil([&] { return recorder_->has("released"); })) << testing::PrintToString(recorder_->lines());
    const QuillDualCalibrationPointPressureCalibrator calibrator(0x1235);
    EXPECT_EQ(recorder_->lines(), (std::vector<std::string>{
                                      "button 1 down", "pressure " + std::to_string(calibrator.calibratedPressureForRawPressure(512)),
                                      "pressed", "button 1 up", "pressure 0", "released"}));
    EXPECT_EQ(stylus->shortPacketCount(), 1u);

    // LED and storage requests from this (main) thread reach the pen.
    std::optional<pf::Error> error;
    EXPECT_TRUE(stylus->ledStrategy()->writeCurrentLEDColor(pf::Color{1, 0, 0, 1}, 1.0, &error, nullptr));
    EXPECT_EQ(sim->command("led"), std::vector<std::string>{"FF00003F"});
    EXPECT_TRUE(stylus->storageStrategy()->writeCurrentURLString("https://ink.example", &error, nullptr));
    EXPECT_EQ(stylus->storageStrategy()->readURLStringAtIndex(0, &error, nullptr), "https://ink.example");
    EXPECT_EQ(sim->command("storage 2 32 2"), std::vector<std::string>{"\\x00\\x01"});

    // The identity colour shows for a while, then the LED goes dark.
    stylus->ledStrategy()->setIdentityLEDColor(pf::Color{0, 0, 1, 1});
    stylus->displayIdentityColor();
    const auto ledShows = [&](const std::string& rgb) {
        const auto led = sim->command("led");
        return led.size() == 1 && led[0].starts_with(rgb);
    };
    ASSERT_TRUE(pumpUntil([&] { return ledShows("0000FF"); })) << testing::PrintToString(sim->command("led"));
    EXPECT_TRUE(pumpUntil([&] { return ledShows("000000"); })) << testing::PrintToString(sim->command("led"));

    // Command words, in the order asked, after the transceiver settings the configuration
    // gives this model (power 1, gain 1, no second transmitter) that came with becoming main.
    stylus->calibrate();
    stylus->inUse();
    stylus->standBy();
    ASSERT_TRUE(pumpUntil([&] { return sim->command("words").size() >= 5; }));
    EXPECT_EQ(sim->command("words"), (std::vector<std::string>{"0x7001", "0x4001", "0x2000", "0x0014", "0x0fa0"}));
    EXPECT_EQ(stylus->transmitterPower(), 1u);
    EXPECT_EQ(stylus->receiverGain(), 1u);

    // Leaving restores the radio settings, one write after the other's confirmation.
    link_->disconnectStylus(stylus);
    ASSERT_TRUE(pumpUntil([&] { return recorder_->has("disconnected JP Quill"); }));
    const auto words = sim->command("words");
    const auto gain = std::find(words.begin(), words.end(), "0x4001");
    ASSERT_NE(gain, words.end()) << testing::PrintToString(words);
    EXPECT_NE(std::find(gain, words.end(), "0x7000"), words.end()) << testing::PrintToString(words);
    EXPECT_FALSE(link_->mainStylus());
}

TEST_F(QuillPenLinkTest, StorageMisbehaviourThroughTheAirEndsEachRequestWithItsError) {
    link_->setOperationTimeout(1.0);
    auto sim = pen("Ink Storage");
    const auto stylus = pressToConnect(*sim, "Ink Storage");
    ASSERT_TRUE(stylus);
    const auto storage = stylus->storageStrategy();
    struct Case {
        std::vector<std::string> fault;  // a storage-fault line, or a characteristic fault
        std::int64_t code;               // 0: written
    };
    const std::vector<Case> cases = {
        {{"storage-fault", "flag", "4"}, 306},
        {{"storage-fault", "flag", "1"}, 305},
        {{"storage-fault", "type", "0x99"}, 307},
        {{"storage-fault", "sequence", "0xEE"}, 305},
        {{"storage-fault", "short"}, 307},
        {{"storage-fault", "no-reply"}, 102},
        {{"storage-fault", "none"}, 0},
        {{"fault", "2A2D", "error", "3"}, static_cast<std::int64_t>(pf::AttError::WriteNotPermitted)},
        {{"fault", "2A2D", "none"}, 0},
        // The late answer of a timed-out write arrives while the next request waits for its
        // own (slow) answer: it must not end that request.
        {{"storage-fault", "late", "1.3"}, 102},
        {{"storage-fault", "late", "0.6"}, 0},
        {{"storage-fault", "none"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.fault));
        sim->command(c.fault[0], std::vector<std::string>(c.fault.begin() + 1, c.fault.end()));
        std::optional<pf::Error> error;
        const bool written = storage->writeOwnerLink("https://owner.example", &error, nullptr);
        EXPECT_EQ(written, c.code == 0);
        EXPECT_EQ(error ? error->code() : 0, c.code);
    }

    // Gone in the middle of a request: it ends at once, not by its time-out.
    link_->setOperationTimeout(30);
    sim->command("storage-fault", {"vanish"});
    std::optional<pf::Error> error;
    EXPECT_FALSE(storage->writeOwnerLink("https://gone.example", &error, nullptr));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 104);
    EXPECT_TRUE(pumpUntil([&] { return recorder_->has("disconnected Ink Storage"); }));
}

TEST_F(QuillPenLinkTest, FactoryResetAndTransceiverSettingsThroughTheAir) {
    link_->setOperationTimeout(1.0);
    auto sim = pen("Ink Storage");
    const auto stylus = pressToConnect(*sim, "Ink Storage");
    ASSERT_TRUE(stylus);

    // Either step of the reset failing fails the whole, in both forms.
    struct ResetCase {
        std::vector<std::string> fault;
        bool asynchronous;
        bool reset;
    };
    const std::vector<ResetCase> resets = {
        {{"fault", "2A2C", "none"}, false, true},
        {{"fault", "2A2C", "none"}, true, true},
        {{"fault", "2A2C", "error", "3"}, false, false},
        {{"fault", "2A2C", "error", "3"}, true, false},
        {{"fault", "2A20", "error", "3"}, false, false},
        {{"fault", "2A20", "error", "3"}, true, false},
    };
    for (const auto& c : resets) {
        SCOPED_TRACE(testing::PrintToString(c.fault) + (c.asynchronous ? " async" : " sync"));
        sim->command(c.fault[0], std::vector<std::string>(c.fault.begin() + 1, c.fault.end()));
        std::optional<pf::Error> error;
        bool reset = false;
        if (c.asynchronous) {
            std::optional<bool> answered;
            std::mutex mutex;
            stylus->resetToFactoryDefaults(nullptr, [&](bool success, const auto& e) {
                std::lock_guard lock(mutex);
                answered = success;
                error = e;
            });
            ASSERT_TRUE(pumpUntil([&] {
                std::lock_guard lock(mutex);
                return answered.has_value();
            }));
            reset = *answered;
        } else {
            reset = stylus->resetToFactoryDefaults(&error, nullptr);
        }
        EXPECT_EQ(reset, c.reset);
        if (c.reset) {
            EXPECT_FALSE(error);
        } else {
            ASSERT_TRUE(error);
            EXPECT_EQ(error->code(), QuillErrorCode::ResetFailed);
            EXPECT_EQ(error->localizedDescription(), "Unable to reset all settings on stylus");
            EXPECT_EQ(failureReason(*error), "One or more reset commands failed to complete");
        }
        sim->command("fault", {"2A2C", "none"});
        sim->command("fault", {"2A20", "none"});
    }

    // A setting is kept only once the pen took it.
    EXPECT_EQ(stylus->receiverGain(), 1u);
    std::optional<pf::Error> error;
    EXPECT_TRUE(stylus->setReceiverGain(3, &error, nullptr));
    EXPECT_TRUE(stylus->setTransmitterPower(2, &error, nullptr));
    sim->command("fault", {"2A21", "error", "3"});
    EXPECT_FALSE(stylus->setReceiverGain(5, &error, nullptr));
    EXPECT_FALSE(stylus->setTransmitterPower(7, &error, nullptr));
    sim->command("fault", {"2A21", "none"});
    EXPECT_EQ(stylus->receiverGain(), 3u);
    EXPECT_EQ(stylus->transmitterPower(), 2u);
    EXPECT_TRUE(stylus->setSecondTransmitterEnabled(true, &error, nullptr)) << "no second transmitter: nothing to do";
    EXPECT_FALSE(stylus->secondTransmitterEnabled());
}

TEST_F(QuillPenLinkTest, AnswersOnTheMainQueueThenForgetTurnOffAndReset) {
    auto sim = pen("JP Quill");
    const auto stylus = pressToConnect(*sim, "JP Quill");
    ASSERT_TRUE(stylus);
    std::optional<bool> anyConnected;
    std::optional<std::size_t> known;
    link_->determineIfAnyStylusesAreConnected([&](bool connected) { anyConnected = connected; });
    link_->numberOfKnownStyluses([&](std::size_t count) { known = count; });
    ASSERT_TRUE(pumpUntil([&] { return anyConnected && known; }));
    EXPECT_TRUE(*anyConnected);
    EXPECT_EQ(*known, 1u);

    // Forgotten and turned off: no longer the main pen, nothing remembered, the power-off pair sent.
    // The words of starting to use the pen may still be on their way: wait for the pair itself.
    const std::vector<std::string> powerOff{"0x5000", "0x0fff"};
    link_->forgetAndTurnOffStylus(stylus);
    EXPECT_TRUE(pumpUntil([&] {
        const auto words = sim->command("words");
        return words.size() >= 2 && std::vector<std::string>(words.end() - 2, words.end()) == powerOff;
    }));
    EXPECT_FALSE(link_->mainStylus());
    EXPECT_FALSE(pf::UserDefaults::standardUserDefaults().stringForKey(QuillBT4Connection::kLastKnownIdentifierKey));
    EXPECT_FALSE(stylus->shouldConnectOnDiscoveryCompletion());

    auto& store = QuillPersistentStore::sharedInstance();
    store.setPreferredStylusName("JP Quill");
    link_->reset();
    EXPECT_TRUE(pumpUntil([&] { return !store.preferredStylusName(); }));
}

TEST_F(QuillPenLinkTest, ABatteryAnswerWithoutItsByteIsNoReading) {
    auto sim = pen("JP Quill");
    sim->command("set", {"2A19", ""});
    const auto stylus = pressToConnect(*sim, "JP Quill");
    ASSERT_TRUE(stylus);
    const auto batteryReads = [&] {
        std::size_t reads = 0;
        for (const auto& frame : sim->received({"READ", "..."})) {
            if (!frame.empty() && (frame.back() == "2A19" || frame.back() == "2a19")) ++reads;
        }
        return reads;
    };
    ASSERT_TRUE(pumpUntil([&] { return batteryReads() >= 2; })) << testing::PrintToString(sim->received({"READ", "..."}));

    // Taken as readings of 0, the empty answers would show a critical battery and hold the
    // level down once the pen answered properly.
    sim->command("set", {"2A19", bytes({28})});
    const auto levels = [&] {
        std::vector<std::string> found;
        for (const auto& line : recorder_->lines()) {
            if (line.starts_with("battery ")) found.push_back(line);
        }
        return found;
    };
    ASSERT_TRUE(pumpUntil([&] { return !levels().empty(); }));
    EXPECT_EQ(levels().front(), "battery 100");
    EXPECT_EQ(stylus->batteryLevel(), 100u);
    EXPECT_EQ(stylus->batteryLevelStatus(), 1u);
}

TEST_F(QuillPenLinkTest, NamesGiveModelsAndEachModelItsSignalMinimum) {
    auto touch = pen("JT Touch");
    auto fine = pen("JPS Fine");
    auto unknown = pen("XY12");
    for (auto* sim : {touch.get(), fine.get(), unknown.get()}) sim->command("rssi", {"*", "-70"});
    link_->startScanningAndImmediatelyConnect(false);
    ASSERT_TRUE(pumpUntil([&] { return recorder_->has("discovered JT Touch"); }));
    for (auto* sim : {fine.get()}) sim->command("rssi", {"*", "-60"});
    ASSERT_TRUE(pumpUntil([&] { return recorder_->has("discovered JPS Fine"); }));
    EXPECT_EQ(link_->numberOfKnownStyluses(), 2u) << "XY12 is no pen";
}

TEST_F(QuillPenLinkTest, TwoPensOfOneModelStayApart) {
    auto first = pen("JT Pen");
    auto second = pen("JT Pen");
    link_->startScanningAndImmediatelyConnect(false);
    ASSERT_TRUE(pumpUntil([&] { return link_->numberOfKnownStyluses() == 2; }));
}

TEST_F(QuillPenLinkTest, ACandidateThatVanishesGivesWayToTheNext) {
    auto first = pen("JN First");
    first->command("rssi", {"*", "-40"});
    link_->startScanningAndImmediatelyConnect(true);
    ASSERT_TRUE(pumpUntil([&] { return recorder_->has("pairing JN First"); }));
    auto second = pen("JN Second");
    second->command("rssi", {"*", "-60"});
    first->command("leave");
    ASSERT_TRUE(pumpUntil([&] { return recorder_->has("pairing JN Second"); })) << testing::PrintToString(recorder_->lines());
    // Another pen than the main one leaving is announced, but no main pen was lost.
    ASSERT_TRUE(pumpUntil([&] { return recorder_->has("will disconnect JN First"); }));
    EXPECT_FALSE(recorder_->has("disconnected JN First"));
    const auto next = pressToConnect(*second, "JN Second");
    ASSERT_TRUE(next);
    EXPECT_TRUE(std::dynamic_pointer_cast<QuillStylusSimpleLEDStrategy>(next->ledStrategy()));
    EXPECT_TRUE(pumpUntil([&] {
        const auto words = second->command("words");
        return std::find(words.begin(), words.end(), "0x3002") != words.end();
    })) << "a single-LED pen shows green when chosen";

    // Turned off: the power-off pair, in order.
    next->turnOff();
    ASSERT_TRUE(pumpUntil([&] {
        const auto words = second->command("words");
        const auto off = std::find(words.begin(), words.end(), "0x5000");
        return off != words.end() && off + 1 != words.end() && off[1] == "0x0fff";
    })) << testing::PrintToString(second->command("words"));
    EXPECT_TRUE(pumpUntil([&] { return next->state() == QuillStylus::Idle; }));
}

// Out of range the connection ends by supervision time-out: the main pen is lost and said to be.
TEST_F(QuillPenLinkTest, AMainPenOutOfRangeIsLost) {
    auto sim = pen("JP Far");
    const auto stylus = pressToConnect(*sim, "JP Far");
    ASSERT_TRUE(stylus);
    sim->command("rssi", {"*", "out"});
    ASSERT_TRUE(pumpUntil([&] { return recorder_->has("disconnected JP Far"); })) << testing::PrintToString(recorder_->lines());
    EXPECT_TRUE(recorder_->has("will disconnect JP Far"));
    EXPECT_FALSE(link_->mainStylus());
    EXPECT_EQ(stylus->state(), QuillStylus::Idle);
}

// A pen object dropped earlier that only now asks to disconnect must not end the connection
// a newer object holds on the same peripheral.
TEST_F(QuillPenLinkTest, AStalePensLateDisconnectLeavesTheNewConnection) {
    auto sim = pen("JP Stale");
    const auto stylus = pressToConnect(*sim, "JP Stale");
    ASSERT_TRUE(stylus);
    // Made on btQueue, as the link makes its pens: making one takes the peripheral's delegate.
    std::shared_ptr<QuillStylus> stale;
    link_->btQueue()->sync([&] { stale = QuillStylus::stylusForPeripheral(stylus->peripheral(), link_->btQueue()); });
    ASSERT_TRUE(stale);
    link_->quillStylusWishesToDisconnectPeripheral(*stale);
    // Each snapshot is a trip through btQueue: the first runs after the wish, the second after
    // whatever the wish set off there.
    link_->mainStylus();
    EXPECT_TRUE(link_->mainStylus() == stylus);
    EXPECT_EQ(stylus->state(), QuillStylus::InUse);
}

// A central manager for reports made by hand: the link never uses the one a report names.
class IdleCentral final : public pf::CentralManager {
public:
    pf::ManagerState state() const override { return pf::ManagerState::PoweredOn; }
    void scanForPeripherals(const std::vector<pf::BluetoothUuid>&, pf::ScanOptions) override {}
    void stopScan() override {}
    bool isScanning() const override { return false; }
    void connect(const std::shared_ptr<pf::Peripheral>&, pf::ConnectOptions) override {}
    void cancelPeripheralConnection(const std::shared_ptr<pf::Peripheral>&) override {}
    std::vector<std::shared_ptr<pf::Peripheral>> retrievePeripherals(const std::vector<std::string>&) override { return {}; }
    std::vector<std::shared_ptr<pf::Peripheral>> retrieveConnectedPeripherals(const std::vector<pf::BluetoothUuid>&) override {
        return {};
    }
};

// The radio may still deliver sightings it had queued when the scan ended: they made pens (and,
// for a scan that connects, a connection attempt) nobody had looked for.
TEST_F(QuillPenLinkTest, APenHeardOnceTheScanEndedIsIgnored) {
    struct Case {
        const char* name;
        std::function<void()> scan;
    };
    const std::vector<Case> cases = {
        {"stopped", [&] {
             link_->startScanningAndImmediatelyConnect(true);
             ASSERT_TRUE(pumpUntil([&] { return link_->isCurrentlyScanning(); }));
             link_->stopScanning();
         }},
        {"stopped by a reset", [&] {
             link_->startScanningAndImmediatelyConnect(true);
             ASSERT_TRUE(pumpUntil([&] { return link_->isCurrentlyScanning(); }));
             link_->reset();
         }},
        {"never started", [] {}},
    };
    IdleCentral central;
    const auto peripheral = std::make_shared<quill::test::ConnectedPeripheral>("JP Late", "0F100D00-0000-4000-8000-00000000AA01");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.scan();
        // On btQueue, after the scan's end, as the manager reports.
        link_->btQueue()->sync([&] {
            for (int i = 0; i < 10; ++i) link_->centralManagerDidDiscoverPeripheral(central, peripheral, {}, -40);
        });
        EXPECT_EQ(link_->numberOfKnownStyluses(), 0u);
        EXPECT_FALSE(link_->connectingStylus());
    }
    // Heard during a scan, the same reports make the pen.
    link_->startScanningAndImmediatelyConnect(false);
    ASSERT_TRUE(pumpUntil([&] { return link_->isCurrentlyScanning(); }));
    link_->btQueue()->sync([&] { link_->centralManagerDidDiscoverPeripheral(central, peripheral, {}, -40); });
    EXPECT_EQ(link_->numberOfKnownStyluses(), 1u);
    link_->stopScanning();
}

// A pen object made again for a peripheral whose former object still waits for answers (the
// link had let it go) became the peripheral's delegate: it took the old object's answers as
// its own, the answer to a request it never had answered included, and the old object's
// requests failed.
TEST_F(QuillPenLinkTest, APenMadeAgainTakesOnlyTheAnswersToItsOwnRequests) {
    // Held by its block too: a case cut short leaves the request to end later.
    class Outcome {
    public:
        QuillStylusCharacteristicReaderWriter::WriteBlock block() {
            return [state = state_](bool success, const std::optional<pf::Error>&) {
                std::lock_guard lock(state->mutex);
                state->success = success;
            };
        }
        std::optional<bool> success() const {
            std::lock_guard lock(state_->mutex);
            return state_->success;
        }

    private:
        struct State {
            std::mutex mutex;
            std::optional<bool> success;
        };
        const std::shared_ptr<State> state_ = std::make_shared<State>();
    };
    struct Case {
        const char* name;
        const char* fault;  // how the pen answers the new object's request
        bool answered;
    };
    const std::vector<Case> cases = {
        {"both answered in turn", "delay", true},
        {"only the old one's answered", "no-reply", false},
    };
    auto sim = pen("JP Asked");
    const auto old = pressToConnect(*sim, "JP Asked");
    ASSERT_TRUE(old);
    old->setOperationTimeout(4);
    const auto redWords = [&] {
        const auto words = sim->command("words");
        return std::count(words.begin(), words.end(), "0x3001");
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome first;
        Outcome second;
        const auto before = redWords();
        sim->command("fault", {"2A21", "delay", "1"});
        old->writeMeasurementInterval(QuillCommandWord::LedRed, first.block());
        ASSERT_TRUE(pumpUntil([&] { return redWords() > before; }));
        if (std::string(c.fault) != "delay") sim->command("fault", {"2A21", c.fault});
        // Made on btQueue as the link makes its pens; connected already, it only discovers.
        std::shared_ptr<QuillStylus> again;
        link_->btQueue()->sync([&] {
            again = QuillStylus::stylusForPeripheral(old->peripheral(), link_->btQueue());
            again->setOperationTimeout(3);
            again->setState(QuillStylus::Connected);
            again->discoverServices();
        });
        ASSERT_TRUE(pumpUntil([&] { return again->ledStrategy() != nullptr; }));
        again->writeMeasurementInterval(QuillCommandWord::LedOff, second.block());
        ASSERT_TRUE(pumpUntil([&] { return first.success() && second.success(); }, std::chrono::seconds(10)));
        EXPECT_TRUE(*first.success());
        EXPECT_EQ(*second.success(), c.answered);
        sim->command("fault", {"2A21", "none"});
        // The main pen is the peripheral's delegate again before the other goes: nothing else
        // would hear the peripheral.
        link_->btQueue()->sync([&] { old->peripheral()->setDelegate(old); });
    }
}

// Each request the pen never answered kept its asker's place for as long as the link lasted:
// a pen object made again then had its answers taken, one per such request, however many
// the former object had sent into the silence.
TEST_F(QuillPenLinkTest, RequestsNeverAnsweredCostAPenMadeAgainOnlyAFewAnswers) {
    constexpr int kUnanswered = 100;
    auto sim = pen("JP Silent");
    const auto old = pressToConnect(*sim, "JP Silent");
    ASSERT_TRUE(old);
    sim->command("fault", {"2A21", "no-reply"});
    old->setOperationTimeout(0.05);
    const auto ended = std::make_shared<std::atomic<int>>(0);
    for (int i = 0; i < kUnanswered; ++i) {
        old->writeMeasurementInterval(QuillCommandWord::LedRed, [ended](bool, const std::optional<pf::Error>&) { ++*ended; });
    }
    ASSERT_TRUE(pumpUntil([&] { return *ended == kUnanswered; }, std::chrono::seconds(60)));
    sim->command("fault", {"2A21", "none"});

    // Made on btQueue as the link makes its pens; connected already, it only discovers.
    std::shared_ptr<QuillStylus> again;
    link_->btQueue()->sync([&] {
        again = QuillStylus::stylusForPeripheral(old->peripheral(), link_->btQueue());
        again->setOperationTimeout(0.5);
        again->setState(QuillStylus::Connected);
        again->discoverServices();
    });
    ASSERT_TRUE(pumpUntil([&] { return again->ledStrategy() != nullptr; }));
    int failed = 0;
    for (bool written = false; !written && failed < kUnanswered / 4;) {
        const auto outcome = std::make_shared<std::atomic<int>>(0);  // 1 acknowledged, 2 failed
        again->writeMeasurementInterval(QuillCommandWord::LedOff, [outcome](bool ok, const std::optional<pf::Error>&) {
            *outcome = ok ? 1 : 2;
        });
        ASSERT_TRUE(pumpUntil([&] { return *outcome != 0; }, std::chrono::seconds(10)));
        written = *outcome == 1;
        if (!written) ++failed;
    }
    EXPECT_LT(failed, kUnanswered / 4);
    link_->btQueue()->sync([&] { old->peripheral()->setDelegate(old); });
}

TEST_F(QuillPenLinkTest, ARememberedPenReconnectsAfterTheSDKRestarts) {
    auto sim = pen("AM Ink");
    ASSERT_TRUE(restartRemembering(*sim, "AM Ink"));
    link_->retrieveLastKnownQuillStylus();
    ASSERT_TRUE(pumpUntil([&] { return recorder_->has("connected AM Ink"); })) << testing::PrintToString(recorder_->lines());
    EXPECT_EQ(link_->mainStylus()->identifier(), sim->address());
}

// An advertiser picks its identifier: one the settings file cannot hold is used, not remembered.
TEST_F(QuillPenLinkTest, APenWhoseIdentifierIsNotTextIsUsedButNotRemembered) {
    PenSim::Options options;
    options.airPath = air_.path();
    options.kind = "quill";
    options.name = "AM Ink";
    options.address = "PEN-\xff\xfe";
    options.supervisionTimeout = 0.3;
    PenSim sim(options);
    ASSERT_EQ(sim.address(), "PEN-\xff\xfe");
    const auto stylus = pressToConnect(sim, "AM Ink");
    ASSERT_TRUE(stylus);
    EXPECT_EQ(stylus->identifier(), sim.address());
    auto defaults = pf::UserDefaults::standardUserDefaults();
    EXPECT_FALSE(defaults.stringForKey(QuillBT4Connection::kLastKnownIdentifierKey));
    defaults.setBool(true, "AnotherSetting");
    EXPECT_TRUE(defaults.synchronize());
}

// The platform reports no disconnection when the radio goes: the link must still let its pens
// go, or the app keeps a pen it no longer has and the remembered one never comes back.
TEST_F(QuillPenLinkTest, TheMainPenIsLostWithTheRadioAndReconnectsWhenItIsBack) {
    struct Case {
        const char* name;
        std::function<void(pf::AirBluetooth&)> off;
        std::function<void(pf::AirBluetooth&)> on;  // nothing: the radio comes back by itself
    };
    const std::vector<Case> cases = {
        {"powered off", [](auto& d) { d.setPowered(false); }, [](auto& d) { d.setPowered(true); }},
        {"unauthorised", [](auto& d) { d.setAuthorized(false); }, [](auto& d) { d.setAuthorized(true); }},
        // Resetting is followed by the radio's state again on its own.
        {"resetting", [](auto& d) { d.reset(); }, nullptr},
    };
    auto sim = pen("AM Radio");
    ASSERT_TRUE(pressToConnect(*sim, "AM Radio")) << testing::PrintToString(recorder_->lines());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = link_->mainStylus();
        ASSERT_TRUE(before);
        ASSERT_EQ(before->state(), QuillStylus::InUse);
        recorder_->clear();
        c.off(*device_);
        ASSERT_TRUE(pumpUntil([&] { return recorder_->has("disconnected AM Radio"); })) << testing::PrintToString(recorder_->lines());
        EXPECT_TRUE(recorder_->has("will disconnect AM Radio"));
        if (c.on) {
            EXPECT_FALSE(link_->mainStylus());
            c.on(*device_);
        } else {
            EXPECT_NE(link_->mainStylus(), before);
        }
        ASSERT_TRUE(pumpUntil([&] { return recorder_->has("connected AM Radio"); })) << testing::PrintToString(recorder_->lines());
        const auto after = link_->mainStylus();
        ASSERT_TRUE(after);
        EXPECT_EQ(after->identifier(), sim->address());
        EXPECT_EQ(after->state(), QuillStylus::InUse);
        EXPECT_EQ(before->state(), QuillStylus::Idle);
    }
}

// A scan waiting for the radio (asked for while it was off, or running when it went) and then
// stopped started all the same once the radio was back. Here the remembered pen, found again at
// power-on, would end such a scan: no scan, nothing to cancel.
TEST_F(QuillPenLinkTest, AScanStoppedWhileTheRadioIsOffStaysStopped) {
    struct Case {
        const char* name;
        std::function<void()> scanAndRadioOff;
    };
    const auto radioOff = [&](const std::string& name) {
        device_->setPowered(false);
        return pumpUntil([&] { return recorder_->has("disconnected " + name); });
    };
    const std::vector<Case> cases = {
        {"asked for while off",
         [&] {
             ASSERT_TRUE(radioOff("AM Back"));
             link_->startScanningAndImmediatelyConnect(true);
         }},
        {"running when the radio went",
         [&] {
             link_->startScanningAndImmediatelyConnect(true);
             ASSERT_TRUE(radioOff("AM Back"));
         }},
    };
    auto sim = pen("AM Back");
    ASSERT_TRUE(pressToConnect(*sim, "AM Back"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        recorder_->clear();
        c.scanAndRadioOff();
        link_->stopScanning();
        recorder_->clear();
        device_->setPowered(true);
        ASSERT_TRUE(pumpUntil([&] { return recorder_->has("connected AM Back"); })) << testing::PrintToString(recorder_->lines());
        EXPECT_FALSE(recorder_->has("cancelled")) << testing::PrintToString(recorder_->lines());
        EXPECT_FALSE(link_->isCurrentlyScanning());
    }
}

// A remembered pen still out of reach when the user chooses another pen must not come back
// later: neither held connected unused nor taking over from the chosen one.
TEST_F(QuillPenLinkTest, ARememberedPenStillToConnectIsLetGoWhenAnotherIsChosen) {
    auto late = pen("AM Late");
    ASSERT_TRUE(restartRemembering(*late, "AM Late", false));
    // Held by the link, its connection pending (the link may have asked at power-on already).
    link_->retrieveLastKnownQuillStylus();
    ASSERT_TRUE(pumpUntil([&] { return link_->numberOfKnownStyluses() == 1; }));
    auto chosen = pen("JP Chosen");
    ASSERT_TRUE(pressToConnect(*chosen, "JP Chosen")) << testing::PrintToString(recorder_->lines());
    recorder_->clear();

    late->command("advertise", {"on"});
    link_->startScanningAndImmediatelyConnect(false);
    // Had the link kept the pen, it is not discovered anew but taken into use.
    ASSERT_TRUE(pumpUntil([&] { return recorder_->has("discovered AM Late") || recorder_->has("connected AM Late"); }))
        << testing::PrintToString(recorder_->lines());
    // The link has heard the pen, so a connection still pending went out to it; the pen takes
    // its frames in order, so once it has this later scan it has handled any such request.
    const auto scans = late->received({"SCAN"}).size();
    link_->stopScanning();
    link_->startScanningAndImmediatelyConnect(false);
    ASSERT_TRUE(pumpUntil([&] { return late->received({"SCAN"}).size() > scans; }));
    EXPECT_TRUE(late->command("centrals").empty());
    link_->stopScanning();
    ASSERT_TRUE(link_->mainStylus());
    EXPECT_EQ(link_->mainStylus()->getName(), "JP Chosen");
    EXPECT_FALSE(recorder_->has("connected AM Late")) << testing::PrintToString(recorder_->lines());
}

// A remembered pen that drops while its versions are read is not used; once back, it is.
TEST_F(QuillPenLinkTest, ARememberedPenLostDuringItsReadsIsNotUsedAndReconnectsLater) {
    auto sim = pen("AM Gone");
    ASSERT_TRUE(restartRemembering(*sim, "AM Gone", true, [&] { sim->command("fault", {"2A26", "vanish"}); }));
    link_->retrieveLastKnownQuillStylus();
    ASSERT_TRUE(pumpUntil([&] { return recorder_->has("will disconnect AM Gone"); })) << testing::PrintToString(recorder_->lines());
    EXPECT_FALSE(link_->mainStylus());

    sim->command("fault", {"2A26", "none"});
    sim->command("join");
    link_->retrieveLastKnownQuillStylus();
    ASSERT_TRUE(pumpUntil([&] { return recorder_->has("connected AM Gone") && !sim->command("centrals").empty(); }))
        << testing::PrintToString(recorder_->lines());
    const auto lines = recorder_->lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "connected AM Gone"), 1) << testing::PrintToString(lines);
    ASSERT_TRUE(link_->mainStylus());
    EXPECT_EQ(link_->mainStylus()->state(), QuillStylus::InUse);
}

// A pen the link lets go ends its connection: a connected pen stops advertising, so one left
// connected could not be found again.
TEST_F(QuillPenLinkTest, ACandidateLetGoBeforeItsPressEndsItsConnection) {
    struct Case {
        const char* name;
        std::function<void(PenSim&)> letGo;
    };
    const std::vector<Case> cases = {
        {"JP Stopped", [&](PenSim&) { link_->stopScanning(); }},
        // Left to the discovery time-out; silent, so the scan does not take it again.
        {"JP Silent", [](PenSim& sim) { sim.command("advertise", {"off"}); }},
        // Touched too lightly to choose it (which also ends its discovery time-out), then
        // lifted: the candidate reports pressure 0 and is given up. Silent as above.
        {"JP Lifted",
         [](PenSim& sim) {
             sim.command("advertise", {"off"});
             sim.command("notify", {"2A5A", bytes({0x05, 0, 0, 0, 0, 0, 0, 0})});  // raw 40
             sim.command("notify", {"2A5A", bytes({0, 0, 0, 0, 0, 0, 0, 0})});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        recorder_->clear();
        auto sim = pen(c.name);
        link_->startScanningAndImmediatelyConnect(true);
        ASSERT_TRUE(awaitsItsPress(c.name)) << testing::PrintToString(recorder_->lines());
        ASSERT_FALSE(sim->command("centrals").empty());
        c.letGo(*sim);
        EXPECT_TRUE(releasedByTheLink(*sim)) << testing::PrintToString(recorder_->lines());
        link_->stopScanning();
    }
}

// A remembered pen whose services could not be found stayed connected and unused for good: a
// connected pen does not advertise, so nothing took it up again and the app heard nothing.
TEST_F(QuillPenLinkTest, ARememberedPenWhoseDiscoveryFailsIsLetGoAndTriedAgain) {
    // A pen by its name whose database lacks the pen service: its discovery finds nothing.
    PenSim::Options options;
    options.airPath = air_.path();
    options.kind = "generic";
    options.name = "AM Plain";
    options.supervisionTimeout = 0.3;
    PenSim sim(options);
    ASSERT_TRUE(pumpUntil([&] { return device_->peripheralNames().name(sim.address()) == "AM Plain"; }));
    pf::UserDefaults::standardUserDefaults().setObject(pf::Value(sim.address()), QuillBT4Connection::kLastKnownIdentifierKey);
    for (std::size_t attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE(attempt);
        recorder_->clear();
        link_->retrieveLastKnownQuillStylus();
        ASSERT_TRUE(pumpUntil([&] { return sim.received({"DISCOVER", "..."}).size() == attempt; }));
        ASSERT_TRUE(pumpUntil([&] { return recorder_->has("will disconnect AM Plain"); }))
            << testing::PrintToString(recorder_->lines());
        EXPECT_TRUE(releasedByTheLink(sim));
        EXPECT_EQ(link_->numberOfKnownStyluses(), 0u);
        EXPECT_FALSE(link_->mainStylus());
        EXPECT_FALSE(recorder_->has("connected AM Plain"));
    }
}

// The pen's side of a failed discovery, each way the radio reports one: the link is told once.
TEST(QuillPenDiscovery, AFailedDiscoveryIsToldToTheLinkOnce) {
    class Link final : public QuillStylusDelegate {
    public:
        void quillStylusServiceDiscoveryFailed(QuillStylus&) override { ++failures; }
        int failures = 0;
    };
    const pf::Error refused = pf::bluetoothError(pf::BluetoothErrorCode::NotConnected, "The device is not connected.");
    struct Case {
        const char* name;
        QuillStylus::State state;
        bool withServices;
        std::function<void(QuillStylus&, test::ConnectedPeripheral&)> report;
        int failures;
    };
    const std::vector<Case> cases = {
        {"services refused", QuillStylus::Connected, true,
         [&](QuillStylus& s, test::ConnectedPeripheral& p) { s.peripheralDidDiscoverServices(p, refused); }, 1},
        {"no service found", QuillStylus::Connected, false,
         [](QuillStylus& s, test::ConnectedPeripheral& p) { s.peripheralDidDiscoverServices(p, std::nullopt); }, 1},
        {"every service's characteristics refused", QuillStylus::Connected, true,
         [&](QuillStylus& s, test::ConnectedPeripheral& p) {
             s.peripheralDidDiscoverServices(p, std::nullopt);
             for (const auto& service : p.services()) s.peripheralDidDiscoverCharacteristics(p, service, refused);
         },
         1},
        // Gone already: its disconnection ends it.
        {"no longer connected", QuillStylus::Disconnecting, true,
         [&](QuillStylus& s, test::ConnectedPeripheral& p) { s.peripheralDidDiscoverServices(p, refused); }, 0},
    };
    const auto bt = pf::DispatchQueue::create("test.bt");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto peripheral = std::make_shared<test::ConnectedPeripheral>("JP Found", "0F100D00-0000-4000-8000-00000000AA02");
        peripheral->discovered.clear();
        if (c.withServices) {
            peripheral->discovered.push_back(std::make_shared<pf::GattService>(pf::BluetoothUuid(kQuillPenService), true));
            peripheral->discovered.push_back(std::make_shared<pf::GattService>(pf::BluetoothUuid(kQuillStorageService), true));
        }
        const auto link = std::make_shared<Link>();
        const auto stylus = QuillStylus::stylusForPeripheral(peripheral, bt);
        ASSERT_TRUE(stylus);
        stylus->setStylusDelegate(link);
        bt->sync([&] {
            stylus->setState(c.state);
            stylus->discoverServices();
            c.report(*stylus, *peripheral);
        });
        EXPECT_EQ(link->failures, c.failures);
    }
}

// A pen whose connection failed (a scan's candidate, or the remembered pen looked for at
// start) stayed known to the link, and a scan never queued it again: pressing its tip did
// nothing until the scan started over. It is now found again.
TEST_F(QuillPenLinkTest, APenWhoseConnectionFailedIsTriedAgainByTheScan) {
    struct Case {
        const char* name;
        std::function<bool(PenSim&)> refuse;  // until the pen has refused the link's request
    };
    const auto refusedAfter = [](PenSim& sim, std::size_t connects) {
        return pumpUntil([&] { return sim.received({"CONNECT", "..."}).size() > connects; });
    };
    const std::vector<Case> cases = {
        {"JP Shy",
         [&](PenSim& sim) {
             sim.command("fault", {"connect", "refuse"});
             link_->startScanningAndImmediatelyConnect(true);
             return refusedAfter(sim, 0) && pumpUntil([&] { return !link_->connectingStylus(); });
         }},
        {"AM Shy",
         [&](PenSim& sim) {
             // Heard once, so that its name is known, then remembered and looked for.
             link_->startScanningAndImmediatelyConnect(false);
             if (!pumpUntil([&] { return recorder_->has("discovered AM Shy"); })) return false;
             link_->stopScanning();
             pf::UserDefaults::standardUserDefaults().setObject(pf::Value(sim.address()),
                                                                QuillBT4Connection::kLastKnownIdentifierKey);
             sim.command("fault", {"connect", "refuse"});
             link_->retrieveLastKnownQuillStylus();
             return refusedAfter(sim, 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        recorder_->clear();
        auto sim = pen(c.name);
        ASSERT_TRUE(c.refuse(*sim)) << testing::PrintToString(recorder_->lines());
        sim->command("fault", {"connect", "none"});
        link_->startScanningAndImmediatelyConnect(true);
        ASSERT_TRUE(quill::test::pressCandidateTip(link_, *sim, c.name)) << testing::PrintToString(recorder_->lines());
        ASSERT_TRUE(pumpUntil([&] { return recorder_->has(std::string("connected ") + c.name); }))
            << testing::PrintToString(recorder_->lines());
        link_->disconnectAndForgetStylus(link_->mainStylus());
        ASSERT_TRUE(releasedByTheLink(*sim));
    }
}

TEST_F(QuillPenLinkTest, TheMainPenReplacedByAnotherEndsItsConnection) {
    auto first = pen("JP First");
    ASSERT_TRUE(pressToConnect(*first, "JP First"));
    // Lifted, as a hand would before pressing the other pen.
    first->command("notify", {"2A5A", bytes({0, 0, 0, 0, 0, 0, 0, 0})});
    auto second = pen("JP Second");
    ASSERT_TRUE(pressToConnect(*second, "JP Second")) << testing::PrintToString(recorder_->lines());
    EXPECT_TRUE(releasedByTheLink(*first)) << testing::PrintToString(recorder_->lines());
    EXPECT_FALSE(second->command("centrals").empty());
}

// The remembered pen connecting while a scan's candidate waits for its press is used, and the
// candidate let go.
TEST_F(QuillPenLinkTest, ACandidateIsLetGoWhenTheRememberedPenConnects) {
    auto late = pen("AM Late");
    ASSERT_TRUE(restartRemembering(*late, "AM Late", false));
    link_->retrieveLastKnownQuillStylus();
    ASSERT_TRUE(pumpUntil([&] { return link_->numberOfKnownStyluses() == 1; }));
    auto other = pen("JP Other");
    link_->startScanningAndImmediatelyConnect(true);
    ASSERT_TRUE(awaitsItsPress("JP Other")) << testing::PrintToString(recorder_->lines());
    late->command("advertise", {"on"});
    ASSERT_TRUE(pumpUntil([&] { return recorder_->has("connected AM Late"); })) << testing::PrintToString(recorder_->lines());
    const auto main = link_->mainStylus();
    ASSERT_TRUE(main);
    EXPECT_EQ(main->getName(), "AM Late");
    EXPECT_TRUE(releasedByTheLink(*other)) << testing::PrintToString(recorder_->lines());
    EXPECT_EQ(link_->numberOfKnownStyluses(), 1u);
}

// Advertisers on the air written by hand: each a member of its own that says who it is and
// advertises once, as a crowd of pens (or something posing as them) does.
class Advertisers final {
public:
    Advertisers(const std::string& airPath, const std::string& namePrefix, int count) {
        for (int i = 0; i < count; ++i) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::snprintf(address.sun_path, sizeof address.sun_path, "%s", airPath.c_str());
            EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
            fds_.push_back(fd);
            char identifier[40];
            std::snprintf(identifier, sizeof identifier, "0F100D00-0000-4000-8000-%012d", i);
            std::string frames;
            pf::air::encodeFrame({"HELLO", "", identifier}, frames);
            pf::air::encodeFrame({"ADV", "*", namePrefix + std::to_string(i), kQuillPenService, ""}, frames);
            EXPECT_EQ(::send(fd, frames.data(), frames.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frames.size()));
        }
    }
    ~Advertisers() {
        for (const int fd : fds_) ::close(fd);
    }
    Advertisers(const Advertisers&) = delete;
    Advertisers& operator=(const Advertisers&) = delete;

private:
    std::vector<int> fds_;
};

// A crowd of pens heard during a scan is tracked only up to a bound, the oldest forgotten
// first; the pen waiting for its press stays, and is chosen once pressed. Every pen heard was
// kept until the scan ended.
TEST_F(QuillPenLinkTest, ACrowdOfPensHeardIsBoundedAndTheCandidateStays) {
    auto sim = pen("JP Quill");
    link_->startScanningAndImmediatelyConnect(true);
    ASSERT_TRUE(awaitsItsPress("JP Quill"));
    sim->command("notify", {"2A5A", bytes({0x06, 0x40, 0, 0, 0, 0, 0, 0})});  // light: no time-out, no choice

    constexpr int kCrowd = static_cast<int>(QuillBT4Connection::kMaxTrackedPeripherals) + 16;
    const Advertisers crowd(air_.path(), "JP Crowd ", kCrowd);
    const auto discovered = [&] {
        const auto lines = recorder_->lines();
        return std::count_if(lines.begin(), lines.end(), [](const auto& l) { return l.starts_with("discovered JP Crowd "); });
    };
    ASSERT_TRUE(pumpUntil([&] { return discovered() == kCrowd; })) << discovered();
    EXPECT_LE(link_->numberOfKnownStyluses(), QuillBT4Connection::kMaxTrackedPeripherals);
    ASSERT_EQ(link_->connectingStylus() ? link_->connectingStylus()->getName() : "", "JP Quill");

    sim->command("notify", {"2A5A", bytes({0xff, 0xe0, 0, 0, 0, 0, 0, 0})});
    ASSERT_TRUE(pumpUntil([&] { return recorder_->has("connected JP Quill"); })) << testing::PrintToString(recorder_->lines());
    sim->command("notify", {"2A5A", bytes({0, 0, 0, 0, 0, 0, 0, 0})});
    EXPECT_EQ(link_->numberOfKnownStyluses(), 1u) << "the crowd goes with the scan";
}

}  // namespace
}  // namespace quill
