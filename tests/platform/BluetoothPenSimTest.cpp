// The simulated radio's central against tools/pen-sim, a pen written from the air's format
// alone, in its own process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/bluetooth/AirBluetooth.h"
#include "platform/bluetooth/AirCentralManager.h"
#include "platform/dispatch/RunLoop.h"
#include "tests/platform/BluetoothSides.h"
#include "tests/support/AirProcess.h"
#include "tests/support/PenSim.h"
#include "tests/support/RunUntil.h"

namespace pf {
namespace {

using test::CentralSide;
using test::PenSim;
using test::pumpUntil;

// Kept as text as well as a BluetoothUuid because the discovery test builds the service item of a
// WRITE frame from it, as the UUID followed by "#6".
const std::string kData = "6E400001-B5A3-F393-E0A9-E50E24DCCA9E";
const BluetoothUuid kDataService(kData);
const BluetoothUuid kWrite("6E400002-B5A3-F393-E0A9-E50E24DCCA9E");
const BluetoothUuid kWriteNoResponse("6E400003-B5A3-F393-E0A9-E50E24DCCA9E");
const BluetoothUuid kNotify("6E400004-B5A3-F393-E0A9-E50E24DCCA9E");
const BluetoothUuid kSecret("6E400005-B5A3-F393-E0A9-E50E24DCCA9E");
const BluetoothUuid kHidden("6E400006-B5A3-F393-E0A9-E50E24DCCA9E");
const BluetoothUuid kModel("2A24");
const BluetoothUuid kFirmware("2A26");

// A computer with one central on the test's air, and the pens it talks to.
class BluetoothPenSim : public ::testing::Test {
public:
    void SetUp() override { ASSERT_TRUE(startCentral()); }

    // Replaces the side, the device and the central while the air stays the same, so a test can
    // call it once per case and start with empty records. That matters because the waits compare
    // counters and list sizes with exact numbers. With an empty path no names file is given; a
    // path lets a later device read the names an earlier one kept. False when the central is not
    // powered on in time.
    bool startCentral(const std::string& namesPath = {}) {
        side = std::make_shared<CentralSide>();
        device = AirBluetooth::create(air.path(), namesPath);
        // Short, so the out-of-range test need not wait long; the pen keeps its own time, which
        // that test sets to the same 0.3 s.
        device->setSupervisionTimeout(0.3);
        central = std::static_pointer_cast<AirCentralManager>(
            device->makeCentralManager(side, executorFor(RunLoop::main())));
        return pumpUntil([&] { return central->state() == ManagerState::PoweredOn; });
    }

    // Takes the options by value and overwrites their airPath, so a pen joins this test's air
    // whatever the caller put there. The caller must keep the returned pointer for as long as the
    // pen is to stay.
    std::unique_ptr<PenSim> pen(PenSim::Options options = {}) {
        options.airPath = air.path();
        return std::make_unique<PenSim>(options);
    }

    // Scans for the data service, connects with `options`; the pen as the central sees it.
    std::shared_ptr<Peripheral> connect(ConnectOptions options = {}) {
        return test::scanAndConnect(*central, side, kDataService, options);
    }

    // connect(), then every service and its characteristics.
    std::shared_ptr<Peripheral> connectAndDiscover() {
        // Null when a step does not come in time, so callers check the result before using it. The
        // waits expect exactly one service discovery and one characteristics report per service,
        // counted from zero, so it works once for each startCentral().
        auto p = connect();
        if (!p) return nullptr;
        p->discoverServices();
        if (!pumpUntil([&] { return side->servicesDiscovered == 1; })) return nullptr;
        for (const auto& s : p->services()) p->discoverCharacteristics({}, s);
        const auto count = static_cast<int>(p->services().size());
        if (!pumpUntil([&] { return side->characteristicsDiscovered == count; })) return nullptr;
        return p;
    }

    // Looks through the services in order and returns the first match, or null. Characteristics
    // have to be discovered first, hence connectAndDiscover() in the tests that use it; they hand
    // the result on unchecked, so the UUID must be one the pen serves.
    static std::shared_ptr<GattCharacteristic> find(const std::shared_ptr<Peripheral>& p, const BluetoothUuid& uuid) {
        for (const auto& s : p->services()) {
            if (auto c = s->characteristic(uuid)) return c;
        }
        return nullptr;
    }

    // Declared first and therefore destroyed last: members go in reverse order, so the fixture
    // lets go of the central and the device before the air they use.
    test::AirProcess air;
    std::shared_ptr<AirBluetooth> device;
    std::shared_ptr<CentralSide> side;
    std::shared_ptr<AirCentralManager> central;
};

TEST_F(BluetoothPenSim, DiscoveryReadsWritesAndSteppedNotificationsCrossTheAir) {
    auto sim = pen();
    auto p = connectAndDiscover();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->name(), "Generic Pen");
    EXPECT_EQ(side->sightings.front().second, -50);
    ASSERT_EQ(p->services().size(), 3u);
    EXPECT_EQ(find(p, kSecret)->properties(),
              CharacteristicProperty::Read | CharacteristicProperty::Write | CharacteristicProperty::Indicate);

    const auto notify = find(p, kNotify);
    p->discoverDescriptors(notify);
    ASSERT_TRUE(pumpUntil([&] { return side->descriptorsDiscovered == 1; }));
    ASSERT_EQ(notify->descriptors().size(), 2u);
    p->readValue(find(p, kModel));
    p->readValue(find(p, kHidden));
    p->readDescriptor(notify, BluetoothUuid("2901"));
    p->writeValue(dataFromString("ink"), find(p, kWrite), WriteType::WithResponse);
    p->writeValue(dataFromString("a"), find(p, kWriteNoResponse), WriteType::WithoutResponse);
    p->writeValue(dataFromString("b"), find(p, kWriteNoResponse), WriteType::WithoutResponse);
    p->setNotifyValue(true, notify);
    // Seven operations give five entries: two reads, one descriptor read, the acknowledged write
    // and the subscription. The two writes without response add nothing, since only a refusal of
    // theirs is reported.
    ASSERT_TRUE(pumpUntil([&] { return side->values.size() == 5; }));
    // The length is spelt out because the value ends in a NUL, which a plain literal would lose: 5
    // characters of "2A24=", 4 of "GP-1" and the NUL make 10.
    EXPECT_EQ(side->values, (std::vector<std::string>{std::string("2A24=GP-1\0", 10), "6E400006-B5A3-F393-E0A9-E50E24DCCA9E!2",
                                                      "2901=tip", kWrite.string() + " written", kNotify.string() + " on"}));
    const std::string service = kData + "#6";
    // The pattern holds both writes in one frame, each as service, characteristic and value; had a
    // and b left separately, no single frame would match it.
    ASSERT_TRUE(sim->waitFor({"WRITE", "*", "1", service, kWriteNoResponse.string(), "a", service,
                              kWriteNoResponse.string(), "b"}))
        << "writes without response of one pass travel as one batch";
    EXPECT_EQ(sim->command("get " + kWrite.string()), std::vector<std::string>{"ink"});

    // Notifications arrive when the test steps them, one at a time.
    sim->command("queue", {kNotify.string(), "down"});
    // The explicit length keeps the leading NUL, which would otherwise make this an empty string.
    sim->command("queue", {kNotify.string(), std::string("\0\xff", 2)});
    EXPECT_EQ(sim->command("step"), std::vector<std::string>{"1"});
    ASSERT_TRUE(pumpUntil([&] { return side->values.size() == 6; }));
    EXPECT_EQ(side->values.back(), kNotify.string() + "=down");
    EXPECT_EQ(sim->command("held"), std::vector<std::string>{"1"});
    // The reply counts the notifications sent, not those asked for: of the two queued, one has
    // gone, so a step of 5 finds one left.
    EXPECT_EQ(sim->command("step 5"), std::vector<std::string>{"1"});
    ASSERT_TRUE(pumpUntil([&] { return side->values.size() == 7; }));
    EXPECT_EQ(notify->value(), dataFromString(std::string("\0\xff", 2)));

    // The battery notifies only once subscribed to.
    sim->command("battery 40");
    // The eighth entry is the subscription's own report; the level 40 set before it adds none. The
    // ninth is the level 7, as the single byte 0x07.
    p->setNotifyValue(true, find(p, BluetoothUuid("2A19")));
    ASSERT_TRUE(pumpUntil([&] { return side->values.size() == 8; }));
    sim->command("battery 7");
    ASSERT_TRUE(pumpUntil([&] { return side->values.size() == 9; }));
    EXPECT_EQ(side->values.back(), "2A19=\x07");
}

TEST_F(BluetoothPenSim, SignalStrengthStepsIncludingTheUnavailableReading) {
    auto sim = pen();
    auto p = connect();
    ASSERT_TRUE(p);
    for (const char* dbm : {"-70", "127", "-40"}) {
        sim->command("rssi", {"*", dbm});
        // Cleared before each read, or the wait would be met at once by the previous round's
        // reading. The middle value, 127, is what Bluetooth uses for a strength that cannot be
        // read, and it has to pass through unchanged.
        side->rssi.reset();
        p->readRSSI();
        ASSERT_TRUE(pumpUntil([&] { return side->rssi.has_value(); }));
        EXPECT_EQ(*side->rssi, std::atoi(dbm));
    }
}

TEST_F(BluetoothPenSim, FaultsOnRequestReachTheCentralAsThePlatformWouldReportThem) {
    struct Case {
        std::string fault;
        std::vector<std::string> heard;  // after reading the model then the firmware version
        bool disconnected;
    };
    // 11 is 5 for "2A26=", 5 for "1.0.0" and 1 for the closing NUL. The model's prefix stands
    // alone because the faults change what follows it.
    const std::string model = "2A24=", firmware = std::string("2A26=1.0.0\0", 11);
    // The fault sits on the model's characteristic only, and the firmware is read after it, so
    // each case where the link lasts also shows that one bad answer does not hold up the next.
    // With the 0.2 s delay the firmware therefore comes first and the model's value second.
    const Case cases[] = {
        {"no-reply", {firmware}, false},
        {"delay 0.2", {firmware, model + std::string("GP-1\0", 5)}, false},
        {"short", {model + "GP", firmware}, false},
        {"garble", {model + std::string("\xb8\xaf\xd2\xce\xff", 5), firmware}, false},
        {"error 2", {"2A24!2", firmware}, false},
        {"vanish", {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        ASSERT_TRUE(startCentral());
        auto sim = pen();
        auto p = connectAndDiscover();
        ASSERT_TRUE(p);
        sim->command("fault " + kModel.string() + " " + c.fault);
        p->readValue(find(p, kModel));
        p->readValue(find(p, kFirmware));
        if (c.disconnected) {
            ASSERT_TRUE(pumpUntil([&] { return side->events.size() == 2; }));
            ASSERT_TRUE(side->disconnectError);
            EXPECT_EQ(side->disconnectError->code(), BluetoothErrorCode::PeripheralDisconnected);
        } else {
            ASSERT_TRUE(pumpUntil([&] { return side->values.size() == c.heard.size(); }));
        }
        EXPECT_EQ(side->values, c.heard);
    }
}

// A refused request is answered with its result and changes nothing on the pen: no value
// stored, no subscription made.
TEST_F(BluetoothPenSim, ARefusedRequestIsAnsweredAndLeavesThePenAsItWas) {
    enum class Request { WriteWithResponse, WriteWithoutResponse, Subscribe };
    struct Case {
        const char* name;
        std::string fault;  // on the characteristic; empty: none
        BluetoothUuid characteristic;
        Request request;
        std::string heard;
    };
    // The last case sets no fault: the request is refused because the characteristic does not
    // offer writes with response, and it gives the same result 3 as the scripted refusals of
    // writes.
    const Case cases[] = {
        {"write refused by a fault", "error 3", kWrite, Request::WriteWithResponse, kWrite.string() + "!3"},
        {"write without response refused by a fault", "error 3", kWriteNoResponse, Request::WriteWithoutResponse,
         kWriteNoResponse.string() + "!3"},
        {"subscription refused by a fault", "error 6", kNotify, Request::Subscribe, kNotify.string() + "!6"},
        {"write with response to a characteristic that takes only writes without", "", kWriteNoResponse,
         Request::WriteWithResponse, kWriteNoResponse.string() + "!3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(startCentral());
        auto sim = pen();
        auto p = connectAndDiscover();
        ASSERT_TRUE(p);
        const std::string uuid = c.characteristic.string();
        if (!c.fault.empty()) sim->command("fault " + uuid + " " + c.fault);
        const auto characteristic = find(p, c.characteristic);
        if (c.request == Request::Subscribe) {
            p->setNotifyValue(true, characteristic);
        } else {
            p->writeValue(dataFromString("ink"), characteristic,
                          c.request == Request::WriteWithResponse ? WriteType::WithResponse : WriteType::WithoutResponse);
        }
        ASSERT_TRUE(pumpUntil([&] { return side->values.size() == 1; }));
        EXPECT_EQ(side->values.front(), c.heard);
        if (c.request == Request::Subscribe) {
            // The reply is the number of centrals the notification went to, so 0 shows that the
            // refused subscription left no trace.
            EXPECT_EQ(sim->command("notify " + uuid + " hi"), std::vector<std::string>{"0"}) << "nobody subscribed";
        } else {
            EXPECT_EQ(sim->command("get " + uuid), std::vector<std::string>{""}) << "nothing stored";
        }
    }
}

TEST_F(BluetoothPenSim, AConnectionWaitsForAnAcceptingPenAndCarriesItsOptions) {
    struct Case {
        const char* name;
        std::string before;  // how the pen first meets connections
        int failures;
    };
    const Case cases[] = {
        {"ignored until accepted", "fault connect ignore", 0},
        {"not advertising", "advertise off", 0},
        {"refused", "fault connect refuse", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(startCentral());
        auto sim = pen();
        central->scanForPeripherals({kDataService});
        ASSERT_TRUE(pumpUntil([&] { return side->found != nullptr; }));
        central->stopScan();
        // Sent only once the pen has been found, since a pen that has stopped advertising could
        // not be scanned for.
        sim->command(c.before);
        central->connect(side->found, ConnectOptions{true});
        ASSERT_TRUE(sim->waitFor({"CONNECT", "notify-on-disconnection"}));
        if (c.failures) {
            ASSERT_TRUE(pumpUntil([&] { return side->failures == 1; }));
            EXPECT_EQ(side->found->state(), PeripheralState::Disconnected);
            continue;
        }
        // The pen has had the request and stayed silent; once it accepts, its next
        // advertisement has the central ask again.
        EXPECT_EQ(side->found->state(), PeripheralState::Connecting);
        sim->command("fault connect none");
        sim->command("advertise on");
        ASSERT_TRUE(pumpUntil([&] { return side->found->state() == PeripheralState::Connected; }));
        EXPECT_EQ(side->events, std::vector<std::string>{"connected"});
        EXPECT_TRUE(static_cast<AirPeripheral&>(*side->found).connectOptions().notifyOnDisconnection);
    }
}

TEST_F(BluetoothPenSim, ARefusalForEncryptionPairsAndRetriesOnlyOnce) {
    auto sim = pen();
    auto p = connectAndDiscover();
    ASSERT_TRUE(p);
    const std::string secret = kSecret.string();
    // The fault stays on after pairing, so the retry is refused as well. The central must then
    // report 15 and stop; retrying for as long as it is refused would not end.
    sim->command("fault " + secret + " error 15");
    p->readValue(find(p, kSecret));
    ASSERT_TRUE(pumpUntil([&] { return side->values.size() == 1; }));
    EXPECT_EQ(side->values.front(), secret + "!15");
    EXPECT_EQ(sim->received({"READ", "*", "*", secret}).size(), 2u) << "one retry after pairing, no more";

    sim->command("fault " + secret + " none");
    p->readValue(find(p, kSecret));
    ASSERT_TRUE(pumpUntil([&] { return side->values.size() == 2; }));
    EXPECT_EQ(side->values.back(), secret + "=key") << "the pairing holds";
}

TEST_F(BluetoothPenSim, ARememberedPenIsNamedAndConnectedAfterBothRestart) {
    // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the six
    // X characters.
    char dirTemplate[] = "/tmp/pen-names-XXXXXX";
    ASSERT_TRUE(::mkdtemp(dirTemplate));
    const std::string names = std::string(dirTemplate) + "/names.plist";
    ASSERT_TRUE(startCentral(names));
    std::string identifier;
    {
        // The inner block ends the first pen before the second takes its address; the identifier
        // is copied out because it is what the second run starts from.
        PenSim::Options named;
        named.name = "Pen 7";
        auto sim = pen(named);
        auto p = connect();
        ASSERT_TRUE(p);
        identifier = p->identifier();
    }
    // A new run: a fresh device and central reading the same names, a pen that comes back
    // under its address without advertising yet.
    ASSERT_TRUE(startCentral(names));
    PenSim::Options returning;
    returning.address = identifier;
    returning.silent = true;
    auto sim = pen(returning);
    const auto retrieved = central->retrievePeripherals({identifier});
    ASSERT_EQ(retrieved.size(), 1u);
    // Nothing has been heard from the returning pen yet, so this name has to come from the names
    // file.
    EXPECT_EQ(retrieved.front()->name(), "Pen 7");
    retrieved.front()->setDelegate(side);
    central->connect(retrieved.front());
    ASSERT_TRUE(sim->waitFor({"CONNECT", ""}));
    sim->command("advertise on");
    ASSERT_TRUE(pumpUntil([&] { return retrieved.front()->state() == PeripheralState::Connected; }));
    EXPECT_EQ(retrieved.front()->name(), "Generic Pen") << "the name the pen gives on connecting";
    std::filesystem::remove_all(dirTemplate);
}

TEST_F(BluetoothPenSim, APenRenamedWhileConnectedTellsTheCentral) {
    auto sim = pen();
    auto p = connect();
    ASSERT_TRUE(p);
    sim->command("name", {"Renamed Pen"});
    ASSERT_TRUE(pumpUntil([&] { return side->names.size() == 1; }));
    EXPECT_EQ(side->names.front(), "Renamed Pen");
    EXPECT_EQ(p->name(), "Renamed Pen");
}

TEST_F(BluetoothPenSim, APenOutOfRangeIsLostOnBothSidesAfterTheSupervisionTime) {
    PenSim::Options options;
    // Each end times the silence for itself: the computer's 0.3 s come from startCentral(), the
    // pen's from here. The test waits for both ends, in the central's events and in the pen's log.
    options.supervisionTimeout = 0.3;
    auto sim = pen(options);
    auto p = connect();
    ASSERT_TRUE(p);
    sim->command("rssi", {"*", "out"});
    ASSERT_TRUE(pumpUntil([&] { return side->events.size() == 2; }));
    ASSERT_TRUE(side->disconnectError);
    EXPECT_EQ(side->disconnectError->code(), BluetoothErrorCode::ConnectionTimeout);
    ASSERT_TRUE(pumpUntil([&] { return sim->log().find("# supervision time-out") != std::string::npos; }));
    EXPECT_TRUE(sim->command("centrals").empty());

    // Back in range, the pen is found and connected again.
    sim->command("rssi", {"*", "-60"});
    central->connect(p);
    ASSERT_TRUE(pumpUntil([&] { return p->state() == PeripheralState::Connected; }));
    EXPECT_EQ(sim->command("centrals"), std::vector<std::string>{central->identifier()});
}

} // namespace
} // namespace pf
