/*
 * Tests the simulated Bluetooth radio from both ends: its frame encoding, its central and
 * peripheral managers talking through an air process, and devices that have no air at all. The
 * fixture puts a phone and a computer on one private air; the usual path is fresh(), advertise(),
 * connectAndDiscover(), then the requests under test. What they cause is read from two recording
 * delegates, whose lists and counters the waits compare with exact numbers, so those records must
 * be new or cleared before each case. Frames a manager would not send come from hand-written
 * members of the air.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/bluetooth/AirBluetooth.h"
#include "platform/bluetooth/AirCentralManager.h"
#include "platform/bluetooth/AirConnection.h"
#include "platform/bluetooth/AirFrame.h"
#include "platform/bluetooth/AirGatt.h"
#include "platform/bluetooth/AirPeripheralManager.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/net/SocketFd.h"
#include "platform/values/Uuid.h"
#include "tests/platform/AirRawMember.h"
#include "tests/platform/BluetoothSides.h"
#include "tests/support/AirProcess.h"
#include "tests/support/PeerWait.h"
#include "tests/support/RunUntil.h"

namespace pf {
namespace {

using test::CentralSide;
using test::RawMember;
using test::PeripheralSide;
using test::pumpUntil;
using test::text;

const BluetoothUuid kService("6E400001-B5A3-F393-E0A9-E50E24DCCA9E");
const BluetoothUuid kOtherService("180F");
// The short UUIDs appear unchanged in what the delegates record, so an entry reads "2A24=fixed"
// for a value, "AC51 written" for an acknowledged write and "AC51!2" for a refusal with result 2.
const BluetoothUuid kFixed("2A24");
const BluetoothUuid kAnswered("2A19");
const BluetoothUuid kWrite("AC51");
const BluetoothUuid kWriteNoResponse("AC52");
const BluetoothUuid kNotify("AC53");
const BluetoothUuid kSecretNotify("AC54");
const BluetoothUuid kSecretWrite("AC55");
const BluetoothUuid kUserDescription("2901");

// Builds the service that the phone publishes, with one characteristic for each behaviour under
// test. One given a value here is read as that value; kAnswered has none, so the peripheral's
// owner supplies it when asked. Each call makes new objects, so the managers of different fresh()
// calls share none.
std::shared_ptr<GattService> makeService() {
    // The encryption flags come on top of the plain read and write permissions. They make a
    // subscription to kSecretNotify or a write to kSecretWrite start pairing, even though neither
    // characteristic offers a read.
    const auto secret = AttributePermission::Readable | AttributePermission::Writeable |
                        AttributePermission::ReadEncryptionRequired | AttributePermission::WriteEncryptionRequired;
    auto notify = std::make_shared<GattCharacteristic>(kNotify, CharacteristicProperty::Notify, std::nullopt,
                                                       AttributePermission::Readable);
    notify->setDescriptors({{kUserDescription, dataFromString("pen tip")}});
    auto service = std::make_shared<GattService>(kService, true);
    service->setCharacteristics({
        std::make_shared<GattCharacteristic>(kFixed, CharacteristicProperty::Read, dataFromString("fixed"),
                                             AttributePermission::Readable),
        std::make_shared<GattCharacteristic>(kAnswered, CharacteristicProperty::Read, std::nullopt,
                                             AttributePermission::Readable),
        std::make_shared<GattCharacteristic>(kWrite, CharacteristicProperty::Write, std::nullopt,
                                             AttributePermission::Writeable),
        std::make_shared<GattCharacteristic>(kWriteNoResponse, CharacteristicProperty::WriteWithoutResponse,
                                             std::nullopt, AttributePermission::Writeable),
        notify,
        std::make_shared<GattCharacteristic>(kSecretNotify, CharacteristicProperty::Notify, std::nullopt, secret),
        std::make_shared<GattCharacteristic>(kSecretWrite, CharacteristicProperty::WriteWithoutResponse, std::nullopt,
                                             secret),
    });
    return service;
}

// A phone that publishes makeService() and a computer that scans, each a device of its own
// on a private air; everything is delivered on the main run loop.
class BluetoothRadio : public ::testing::Test {
public:
    void SetUp() override { fresh(); }

    // New devices and managers on the same air.
    void fresh() {
        // The sides come first because the managers below are given them. New ones are needed for
        // every case: a side kept from an earlier case would already stand at added == 1 or
        // servicesDiscovered == 1, and the waits for those numbers would end too early or not at
        // all.
        peripheralSide = std::make_shared<PeripheralSide>();
        centralSide = std::make_shared<CentralSide>();
        phone = AirBluetooth::create(air.path());
        computer = AirBluetooth::create(air.path());
        // Keeps scans quick. The test for duplicates needs four sightings, which at this interval
        // takes a few tenths of a second at most once the scan runs.
        phone->setAdvertisingInterval(0.05);
        peripheralManager = std::static_pointer_cast<AirPeripheralManager>(
            phone->makePeripheralManager(peripheralSide, executorFor(RunLoop::main())));
        centralManager = std::static_pointer_cast<AirCentralManager>(
            computer->makeCentralManager(centralSide, executorFor(RunLoop::main())));
        // Both managers start asynchronously, so the service is published only after they report
        // power; its own confirmation is awaited too, and tests can then advertise at once.
        ASSERT_TRUE(pumpUntil([&] {
            return peripheralManager->state() == ManagerState::PoweredOn &&
                   centralManager->state() == ManagerState::PoweredOn;
        }));
        service = makeService();
        peripheralManager->addService(service);
        ASSERT_TRUE(pumpUntil([&] { return peripheralSide->added == 1; }));
    }

    void advertise(const std::string& name = "Phone") {
        peripheralManager->startAdvertising({name, {kService}, dataFromString("\x01\x02")});
    }

    // Scans, connects and discovers everything; the peripheral as the central sees it.
    std::shared_ptr<Peripheral> connectAndDiscover(CentralManager& central, const std::shared_ptr<CentralSide>& side) {
        // Takes the central and its side as parameters so that a second computer can use it as
        // well. It returns null when a step is late. It works once per side, because it waits for
        // each counter to be exactly 1. Only the first service found gets its characteristics
        // discovered; a test with more services asks for the others itself.
        auto p = test::scanAndConnect(central, side, kService);
        if (!p) return nullptr;
        p->discoverServices({kService});
        if (!pumpUntil([&] { return side->servicesDiscovered == 1; })) return nullptr;
        p->discoverCharacteristics({}, p->services().front());
        if (!pumpUntil([&] { return side->characteristicsDiscovered == 1; })) return nullptr;
        return p;
    }

    // New devices, the phone advertising, and the computer connected to it.
    std::shared_ptr<Peripheral> freshConnection() {
        fresh();
        advertise();
        return connectAndDiscover(*centralManager, centralSide);
    }

    // Looks in the first discovered service only. That service has to exist, since front() of an
    // empty list is undefined, and the result is null until its characteristics have been
    // discovered.
    std::shared_ptr<GattCharacteristic> characteristic(const std::shared_ptr<Peripheral>& p, const BluetoothUuid& uuid) {
        return p->services().front()->characteristic(uuid);
    }

    // Declared first so that it is destroyed last, after the fixture has let go of the managers
    // and devices that use its path.
    test::AirProcess air;
    std::shared_ptr<AirBluetooth> phone, computer;
    std::shared_ptr<PeripheralSide> peripheralSide = std::make_shared<PeripheralSide>();
    std::shared_ptr<CentralSide> centralSide = std::make_shared<CentralSide>();
    std::shared_ptr<AirPeripheralManager> peripheralManager;
    std::shared_ptr<AirCentralManager> centralManager;
    std::shared_ptr<GattService> service;
};

TEST(AirFrame, ItemsRoundTripAndTruncatedBodiesAreRefused) {
    // The cases cover a list without items, an item without bytes, an item holding a NUL and a
    // high byte, and one of 70000 bytes, whose length no longer fits in 16 bits.
    const air::Items cases[] = {{}, {""}, {"NOTIFY", "to", std::string("\0\x04\xff", 3)}, {std::string(70000, 'x')}};
    for (const auto& items : cases) {
        std::string frame;
        air::encodeFrame(items, frame);
        ASSERT_GE(frame.size(), 4u);
        // The first 4 bytes of a frame are the length of its body, and decodeBody() takes the body
        // alone. Within the body each item has a 4-byte length of its own, so {""} gives a body of
        // 4 bytes and a frame of 8.
        EXPECT_EQ(air::decodeBody(frame.data() + 4, frame.size() - 4), items);
        // A list without items has an empty body, and taking one byte from it would make the size
        // wrap round. For the others, one byte short must be refused: for {""} that leaves 3 bytes
        // of a 4-byte length.
        if (frame.size() > 4) {
            EXPECT_FALSE(air::decodeBody(frame.data() + 4, frame.size() - 5));
        }
    }
}

TEST_F(BluetoothRadio, TheAirDropsAMemberThatSendsAnOversizedOrBrokenFrame) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    // The lengths are written most significant byte first. 00 10 00 01 is 1048577, one more than 1
    // MiB. The second frame announces a body of 4 bytes, which holds an item length of 9 and
    // nothing after it. The explicit sizes keep the NUL bytes.
    const Case cases[] = {
        {"over 1 MiB", std::string("\x00\x10\x00\x01", 4)},
        {"an item past the frame's end", std::string("\x00\x00\x00\x04\x00\x00\x00\x09", 8)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        const auto address = Uuid::create().string();
        RawMember raw(air.path(), address);
        // An address that has not been heard on the air still yields a peripheral, as long as it
        // is a well-formed identifier, so front() has an element here and the central can connect
        // without a scan.
        auto p = centralManager->retrievePeripherals({address}).front();
        p->setDelegate(centralSide);
        centralManager->connect(p);
        raw.send({"CONNECTED", centralManager->identifier(), "Raw"});
        ASSERT_TRUE(pumpUntil([&] { return p->state() == PeripheralState::Connected; }));
        raw.sendBytes(c.bytes);
        // The second event is the disconnection. The raw member did not ask for it, so it shows
        // that the air dropped the member once the bytes arrived.
        ASSERT_TRUE(pumpUntil([&] { return centralSide->events.size() == 2; }));
        ASSERT_TRUE(centralSide->disconnectError);
        EXPECT_EQ(centralSide->disconnectError->code(), BluetoothErrorCode::PeripheralDisconnected);
    }
}

// The hub delivers FROM, RSSI and PAIRED where the sender put TO, and names a leaving member
// to all: neither may take what reaches the others past the limit, or their managers leave
// the air.
TEST_F(BluetoothRadio, NoMemberMakesTheAirSendOthersAFrameOverTheLimit) {
    struct Case {
        const char* name;
        std::string address;
        std::vector<air::Items> then;
    };
    // The frame's body is the limit exactly as sent: five item lengths, "ADV" and "*".
    const std::string fullName(air::kMaxFrameBytes - 5 * 4 - 4, 'x');
    // In the first case five lengths take 20 bytes, "ADV" and "*" another 4, so the name is the
    // limit less 24. On delivery the sender's address and more stand where "*" was, and the frame
    // no longer fits. In the second, three lengths and "HELLO" take 17 bytes, and the rest is the
    // address that a notice of leaving would have to repeat.
    const Case cases[] = {
        {"an advertisement that grows past it as delivered", Uuid::create().string(),
         {{"ADV", "*", fullName, "", ""}, {"SYNC", ""}}},
        // HELLO's body is the limit exactly: three item lengths and "HELLO".
        {"an address that fills a HELLO, then leaving", std::string(air::kMaxFrameBytes - 3 * 4 - 5, 'A'),
         {{"SYNC", ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        {
            // The block ends the member's life before the phone advertises, so that both its
            // frames and its departure come before the sighting awaited below. SYNC asks for an
            // answer, which a dropped member does not get.
            RawMember raw(air.path(), c.address, c.then);
            EXPECT_FALSE(raw.answered()) << "the hub drops such a member";
        }
        // The hub sent whatever came of the member, and of its leaving, before this.
        advertise();
        centralManager->scanForPeripherals({kService});
        // Also ends when a manager has left the air, so that the expectations below name the
        // manager concerned and the test does not just run out of time.
        ASSERT_TRUE(pumpUntil([&] {
            return !centralSide->sightings.empty() || centralManager->state() != ManagerState::PoweredOn ||
                   peripheralManager->state() != ManagerState::PoweredOn;
        }));
        EXPECT_EQ(centralManager->state(), ManagerState::PoweredOn);
        EXPECT_EQ(peripheralManager->state(), ManagerState::PoweredOn);
        EXPECT_FALSE(centralSide->sightings.empty());
    }
}

// Frames go to whoever holds an address, and the hub pairs addresses: a newcomer under a
// paired central's address would write as that central, paired, and hear its notifications.
// A device advertising under ever new identifiers: the central keeps a bounded number of
// peripherals, forgetting the oldest, but never one held outside it or linked.
TEST_F(BluetoothRadio, ACrowdOfAdvertisersIsForgottenButWhatIsHeldOrLinkedStays) {
    // Records what it discovers through weak pointers only. A shared pointer in the map would
    // count as holding the peripheral from outside, and then none of the crowd could be forgotten.
    struct Crowd final : CentralManagerDelegate {
        std::map<std::string, std::weak_ptr<Peripheral>> seen;  // by advertised name
        int connected = 0;
        void centralManagerDidUpdateState(CentralManager&) override {}
        void centralManagerDidDiscoverPeripheral(CentralManager&, const std::shared_ptr<Peripheral>& p,
                                                 const AdvertisementData& ad, int) override {
            seen[ad.localName] = p;
        }
        void centralManagerDidConnectPeripheral(CentralManager&, const std::shared_ptr<Peripheral>&) override {
            ++connected;
        }
    };
    const auto crowd = std::make_shared<Crowd>();
    const auto central = computer->makeCentralManager(crowd, executorFor(RunLoop::main()));
    ASSERT_TRUE(pumpUntil([&] { return central->state() == ManagerState::PoweredOn; }));
    advertise("Phone");
    central->scanForPeripherals({kService});
    // Looking up a name not yet seen inserts an empty weak pointer, which counts as expired, so
    // the wait simply goes on until the sighting replaces it.
    ASSERT_TRUE(pumpUntil([&] { return !crowd->seen["Phone"].expired(); }));
    central->connect(crowd->seen["Phone"].lock());
    ASSERT_TRUE(pumpUntil([&] { return crowd->connected == 1; }));

    // Joins under the given address, advertises once and leaves at the end of the call. SYNC is
    // sent after the advertisement, so its answer shows that the air has dealt with the
    // advertisement before the member goes.
    const auto advertiseOnce = [&](const std::string& address, const std::string& name) {
        RawMember raw(air.path(), address, {{"ADV", "*", name, kService.string(), ""}, {"SYNC", ""}});
        EXPECT_TRUE(raw.answered());
    };
    const std::string heldAddress = Uuid::create().string();
    advertiseOnce(heldAddress, "held");
    ASSERT_TRUE(pumpUntil([&] { return !crowd->seen["held"].expired(); }));
    // This shared pointer is what holds the peripheral outside the central; it has to live until
    // the end of the test, where the same object is expected back.
    const auto held = crowd->seen["held"].lock();

    // Twenty more than the limit, so the central has to forget some even if it kept as many as it
    // may. The last name is awaited with contains(), which, unlike the brackets, inserts nothing.
    const std::size_t count = AirCentralManager::kMaxIdlePeripherals + 20;
    for (std::size_t i = 0; i < count; ++i) advertiseOnce(Uuid::create().string(), "crowd " + std::to_string(i));
    ASSERT_TRUE(pumpUntil([&] { return crowd->seen.contains("crowd " + std::to_string(count - 1)); }));

    std::size_t kept = 0;
    // The count runs over the whole map, so the linked phone and the held peripheral are in it
    // along with what is left of the crowd.
    for (const auto& [name, p] : crowd->seen) kept += p.expired() ? 0 : 1;
    EXPECT_LE(kept, AirCentralManager::kMaxIdlePeripherals);
    EXPECT_TRUE(crowd->seen["crowd 0"].expired()) << "the oldest nobody holds is forgotten";
    EXPECT_FALSE(crowd->seen["crowd " + std::to_string(count - 1)].expired());
    const auto phone = crowd->seen["Phone"].lock();
    ASSERT_TRUE(phone) << "a linked peripheral stays";
    EXPECT_EQ(phone->state(), PeripheralState::Connected);
    // The advertiser left the air long ago and over a limit's worth of others followed, so the
    // central can return this object only because it still knows it.
    const auto again = central->retrievePeripherals({heldAddress});
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again.front(), held) << "a held peripheral is still the same object";
}

TEST_F(BluetoothRadio, NoMemberJoinsUnderAnAddressOnTheAir) {
    advertise();
    auto p = connectAndDiscover(*centralManager, centralSide);
    ASSERT_TRUE(p);
    computer->setPairingAccepted(true);
    // Subscribing to the encrypted characteristic makes the air pair the two addresses. Without
    // this the write below would be refused for want of pairing, and the test would say nothing
    // about the address.
    p->setNotifyValue(true, characteristic(p, kSecretNotify));
    ASSERT_TRUE(pumpUntil([&] { return !centralSide->values.empty(); }));
    ASSERT_EQ(centralSide->values, std::vector<std::string>{"AC54 on"}) << "paired and subscribed";
    {
        // The newcomer joins under the central's own address and at once sends a write that only a
        // paired central may make. The unanswered SYNC shows that it was dropped.
        RawMember intruder(air.path(), centralManager->identifier(),
                           {{"WRITE", peripheralManager->identifier(), "1", "1", air::serviceItem(*service),
                             kSecretWrite.string(), "injected"},
                            {"SYNC", ""}});
        EXPECT_FALSE(intruder.answered()) << "the newcomer is dropped";
    }
    // Sent after anything the intruder sent was carried out.
    p->writeValue(dataFromString("genuine"), characteristic(p, kWriteNoResponse), WriteType::WithoutResponse);
    // The comparison is with the whole list: an injected write would have been carried out first
    // and would stand before the genuine one.
    ASSERT_TRUE(pumpUntil([&] { return !peripheralSide->batches.empty(); }));
    EXPECT_EQ(peripheralSide->batches, std::vector<std::vector<std::string>>{{"AC52=genuine"}});
    EXPECT_EQ(p->state(), PeripheralState::Connected);
}

// A batch of writes without response is answered only when refused: one accepted is not held
// for an answer for the rest of the link, and one refused is still reported.
TEST_F(BluetoothRadio, WritesWithoutResponseKeepOnlyTheNewestBatchesOpen) {
    advertise();
    auto p = connectAndDiscover(*centralManager, centralSide);
    ASSERT_TRUE(p);
    const auto& peripheral = static_cast<const AirPeripheral&>(*p);
    // Twice the number kept, so a peripheral that held on to every accepted batch would end well
    // above the limit.
    const std::size_t batches = 2 * AirPeripheral::kUnansweredWritesKept;
    for (std::size_t i = 0; i < batches; ++i) {
        p->writeValue(dataFromString(std::to_string(i)), characteristic(p, kWriteNoResponse),
                      WriteType::WithoutResponse);
        // Waiting after each write gives it a batch of its own. Without the wait, writes of one
        // turn would leave together and count as a single open request.
        ASSERT_TRUE(pumpUntil([&] { return peripheralSide->batches.size() == i + 1; }));
    }
    EXPECT_LE(peripheral.openRequestCount(), AirPeripheral::kUnansweredWritesKept);

    // With pairing declined, the write to the encrypted characteristic is refused. Its request is
    // the newest and so still open, which is how the refusal finds its way to the delegate.
    computer->setPairingAccepted(false);
    p->writeValue(dataFromString("secret"), characteristic(p, kSecretWrite), WriteType::WithoutResponse);
    ASSERT_TRUE(pumpUntil([&] { return !centralSide->values.empty(); }));
    EXPECT_EQ(centralSide->values,
              std::vector<std::string>{"AC55!" + std::to_string(static_cast<int>(AttError::InsufficientEncryption))});
}

// Connects the central to a peripheral written by hand at `address` that serves the
// fixture's service, and discovers it; null when a step does not come in time.
std::shared_ptr<Peripheral> connectToRaw(BluetoothRadio& radio, RawMember& raw, const std::string& address) {
    // Plays the peripheral's half of the exchange in step with the central: CONNECTED once it has
    // asked to connect, then the database once DISCOVER has come. The fixture's phone does not
    // advertise or take part; only its service is borrowed as content.
    auto p = radio.centralManager->retrievePeripherals({address}).front();
    p->setDelegate(radio.centralSide);
    radio.centralManager->connect(p);
    raw.send({"CONNECTED", radio.centralManager->identifier(), "Raw"});
    if (!pumpUntil([&] { return p->state() == PeripheralState::Connected; })) return nullptr;
    p->discoverServices({kService});
    if (!raw.expect("DISCOVER")) return nullptr;
    air::Items gatt{"GATT", radio.centralManager->identifier()};
    // The raw member serves the fixture's own service, so tests can use characteristic() and the
    // same UUIDs as with the phone.
    for (auto& item : air::encodeDatabase({radio.service})) gatt.push_back(std::move(item));
    raw.send(gatt);
    if (!pumpUntil([&] { return radio.centralSide->servicesDiscovered == 1; })) return nullptr;
    // No frame is sent for this step: the whole database came with GATT, and the central answers
    // from what it already has.
    p->discoverCharacteristics({}, p->services().front());
    if (!pumpUntil([&] { return radio.centralSide->characteristicsDiscovered == 1; })) return nullptr;
    return p;
}

// A peer that answers no read is not held to one entry per read for the rest of the link: only
// the newest are kept, and the newest still hears its answer.
TEST_F(BluetoothRadio, APeerThatAnswersNoReadsKeepsOnlyTheNewestOpen) {
    const auto address = Uuid::create().string();
    RawMember raw(air.path(), address);
    auto p = connectToRaw(*this, raw, address);
    ASSERT_TRUE(p);
    const auto& peripheral = static_cast<const AirPeripheral&>(*p);
    std::optional<air::Items> last;
    // Each READ is awaited before the next is made, so every one reaches the peer and stays
    // unanswered. Twice the limit are asked, and last ends up as the newest.
    for (std::size_t i = 0; i < 2 * AirPeripheral::kOpenRequestsKept; ++i) {
        p->readValue(characteristic(p, kAnswered));
        last = raw.expect("READ");
        ASSERT_TRUE(last && last->size() == 7);
    }
    EXPECT_LE(peripheral.openRequestCount(), AirPeripheral::kOpenRequestsKept);

    // The answer repeats the request's id, item 4 of the READ, followed by the result 0 and the
    // value. The one expected entry also shows that the forgotten reads are not reported to the
    // delegate.
    raw.send({"READ_RSP", centralManager->identifier(), (*last)[4], "0", "v"});
    ASSERT_TRUE(pumpUntil([&] { return !centralSide->values.empty(); }));
    EXPECT_EQ(centralSide->values, std::vector<std::string>{kAnswered.string() + "=v"});
}

// The peer's result is a byte in decimal: anything else is a failure, never a success or
// another result.
TEST_F(BluetoothRadio, AResultOutsideTheProtocolIsReportedAsAFailure) {
    const std::string unlikely = "2A19!" + std::to_string(static_cast<int>(AttError::UnlikelyError));
    struct Case {
        std::string result;
        std::string reported;
    };
    // The refused texts are ones that a lax conversion would accept. "0x" could be read as 0. In a
    // byte, 256 becomes 0 and 266 becomes 10, the same as a valid case above. 4294967296 is 2 to
    // the power 32 and becomes 0 in 32 bits. 255 is the largest result that passes.
    const Case cases[] = {
        {"0", "2A19=v"},        {"10", "2A19!10"},      {"255", "2A19!255"}, {"", unlikely},
        {"ok", unlikely},       {"0x", unlikely},       {"-1", unlikely},    {"256", unlikely},
        {"266", unlikely},      {"4294967296", unlikely},
    };
    const auto address = Uuid::create().string();
    RawMember raw(air.path(), address);
    auto p = connectToRaw(*this, raw, address);
    ASSERT_TRUE(p);
    for (const auto& c : cases) {
        SCOPED_TRACE("result \"" + c.result + "\"");
        // All cases share one connection, so the previous entry has to go or the wait would end
        // before this answer arrives.
        centralSide->values.clear();
        p->readValue(characteristic(p, kAnswered));
        const auto read = raw.expect("READ");
        ASSERT_TRUE(read && read->size() == 7);
        raw.send({"READ_RSP", centralManager->identifier(), (*read)[4], c.result, "v"});
        ASSERT_TRUE(pumpUntil([&] { return !centralSide->values.empty(); }));
        EXPECT_EQ(centralSide->values, std::vector<std::string>{c.reported});
    }
}

// An answer the peer got wrong still ends its request, as a failure the delegate hears through
// the request's own callback: the caller would otherwise wait for good. A frame that is no
// answer at all leaves the request to its answer.
TEST_F(BluetoothRadio, AMalformedOrMismatchedAnswerEndsItsRequestWithAFailure) {
    enum class Ask { Read, ReadDescriptor, Write, Subscribe };
    struct Case {
        const char* name;
        Ask ask;
        air::Items answer;  // kind, then the items after the request's id
        std::string reported;
        std::string callback;
        const char* stray = nullptr;  // a kind sent with the id before the answer
    };
    const std::string unlikely = "!" + std::to_string(static_cast<int>(AttError::UnlikelyError));
    const std::string read = kAnswered.string(), write = kWrite.string(), notify = kNotify.string();
    // A wrong count of items or the wrong kind of answer turns even a result of 0 into a failure.
    // A refusal that lacks its empty value keeps its own result, 10, because the code is there to
    // be read. In the last case the stray frame carries the right id and still must not end the
    // read.
    const Case cases[] = {
        {"a read's answer without its value", Ask::Read, {"READ_RSP", "0"}, read + unlikely, "value"},
        {"a read's answer with an item too many", Ask::Read, {"READ_RSP", "0", "v", "w"}, read + unlikely, "value"},
        {"a refused read without its empty value", Ask::Read, {"READ_RSP", "10"}, read + "!10", "value"},
        {"a descriptor read's answer without its value", Ask::ReadDescriptor, {"READ_RSP", "0"},
         kUserDescription.string() + unlikely, "descriptor"},
        {"a read answered as a write", Ask::Read, {"WRITE_RSP", "0"}, read + unlikely, "value"},
        {"a read answered as a subscription", Ask::Read, {"SUBSCRIBE_RSP", "0"}, read + unlikely, "value"},
        {"a write answered as a read", Ask::Write, {"READ_RSP", "0", "v"}, write + unlikely, "write"},
        {"a subscription answered as a write", Ask::Subscribe, {"WRITE_RSP", "0"}, notify + unlikely,
         "notification"},
        {"a subscription answered as a read", Ask::Subscribe, {"READ_RSP", "0", "v"}, notify + unlikely,
         "notification"},
        {"a frame that is no answer, then the answer", Ask::Read, {"READ_RSP", "0", "v"}, read + "=v", "value",
         "CHATTER"},
    };
    const auto address = Uuid::create().string();
    RawMember raw(air.path(), address);
    auto p = connectToRaw(*this, raw, address);
    ASSERT_TRUE(p);
    const auto& peripheral = static_cast<const AirPeripheral&>(*p);
    const auto central = centralManager->identifier();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        centralSide->values.clear();
        centralSide->answers.clear();
        // The kind of frame the raw member should expect; the switch changes it for everything but
        // a plain read.
        const char* asked = "READ";
        switch (c.ask) {
            case Ask::Read: p->readValue(characteristic(p, kAnswered)); break;
            case Ask::ReadDescriptor:
                p->readDescriptor(characteristic(p, kNotify), kUserDescription);
                asked = "READ_DESC";
                break;
            case Ask::Write:
                p->writeValue(dataFromString("w"), characteristic(p, kWrite), WriteType::WithResponse);
                asked = "WRITE";
                break;
            case Ask::Subscribe:
                p->setNotifyValue(true, characteristic(p, kNotify));
                asked = "SUBSCRIBE";
                break;
        }
        const auto request = raw.expect(asked);
        // Item 4 is the request's id, which an answer has to repeat; the size check comes first so
        // that the index is valid.
        ASSERT_TRUE(request && request->size() > 4);
        const auto& id = (*request)[4];
        if (c.stray) raw.send({c.stray, central, id, "0"});
        air::Items answer{c.answer.front(), central, id};
        // Puts the address and the id between the kind and the rest: {"READ_RSP", "0", "v"} goes
        // out as READ_RSP, the central, the id, 0, v.
        answer.insert(answer.end(), c.answer.begin() + 1, c.answer.end());
        raw.send(answer);
        ASSERT_TRUE(pumpUntil([&] { return !centralSide->values.empty(); }));
        EXPECT_EQ(centralSide->values, std::vector<std::string>{c.reported});
        // Read, write and subscription failures all look alike in values, as a UUID with a result.
        // This list tells which callback was used, which has to follow the request and not the
        // kind of the answer.
        EXPECT_EQ(centralSide->answers, std::vector<std::string>{c.callback});
        EXPECT_EQ(peripheral.openRequestCount(), 0u);
        // Checked after every case, and it matters for the subscriptions: an answer of the wrong
        // kind with result 0 must not switch notifications on.
        EXPECT_FALSE(characteristic(p, kNotify)->isNotifying());
    }
}

// The delegate hears a signal strength it asked for, once: not one the peer sends unasked,
// for another request, or twice.
TEST_F(BluetoothRadio, OnlyAnAnswerToAnAskedSignalStrengthReachesTheDelegate) {
    const auto address = Uuid::create().string();
    RawMember raw(air.path(), address);
    // The strength is scripted for this pair of addresses, and the phone is only the device
    // through which the air is told. It is the value the central reads for frames from the raw
    // member.
    ASSERT_TRUE(phone->setSignalStrength(centralManager->identifier(), address, -33));
    auto p = connectToRaw(*this, raw, address);
    ASSERT_TRUE(p);
    const auto central = centralManager->identifier();

    // Of the six RSSI_RSP frames in this test, four must be ignored: this one, the one with
    // another id, the one with no id and the repeated one.
    raw.send({"RSSI_RSP", central, "unasked"});
    p->readRSSI();
    const auto asked = raw.expect("RSSI");
    ASSERT_TRUE(asked && asked->size() == 5);
    raw.send({"RSSI_RSP", central, "another" + (*asked)[4]});
    raw.send({"RSSI_RSP", central});
    raw.send({"RSSI_RSP", central, (*asked)[4]});
    raw.send({"RSSI_RSP", central, (*asked)[4]});
    // Everything above goes out at -33 before the strength changes.
    raw.send({"SYNC", ""});
    ASSERT_TRUE(raw.answered());
    ASSERT_TRUE(phone->setSignalStrength(central, address, -66));

    p->readRSSI();
    const auto again = raw.expect("RSSI");
    ASSERT_TRUE(again && again->size() == 5);
    raw.send({"RSSI_RSP", central, (*again)[4]});
    // Waits for the value -66 itself, since any reading at all would already be there from the
    // first answer. A count of 2 then means one report for each request.
    ASSERT_TRUE(pumpUntil([&] { return centralSide->rssi == -66; }));
    EXPECT_EQ(centralSide->rssiReads, 2);
    EXPECT_EQ(p->rssi(), -66);
}

// A value takes a place in the transmit queue for each central it goes to.
TEST_F(BluetoothRadio, TheTransmitQueueCountsAValueOncePerReceivingCentral) {
    advertise();
    auto p = connectAndDiscover(*centralManager, centralSide);
    ASSERT_TRUE(p);
    // A third device, so that one notification has two receivers. Its side is separate, which lets
    // connectAndDiscover() count from zero again.
    auto laptop = AirBluetooth::create(air.path());
    auto laptopSide = std::make_shared<CentralSide>();
    auto laptopCentral = laptop->makeCentralManager(laptopSide, executorFor(RunLoop::main()));
    ASSERT_TRUE(pumpUntil([&] { return laptopCentral->state() == ManagerState::PoweredOn; }));
    auto q = connectAndDiscover(*laptopCentral, laptopSide);
    ASSERT_TRUE(q);
    p->setNotifyValue(true, characteristic(p, kNotify));
    q->setNotifyValue(true, characteristic(q, kNotify));
    ASSERT_TRUE(pumpUntil([&] { return centralSide->values.size() == 1 && laptopSide->values.size() == 1; }));
    // Drops the "on" entries of the two subscriptions, so that the lists compared at the end hold
    // values only.
    centralSide->values.clear();
    laptopSide->values.clear();
    const auto notify = service->characteristic(kNotify);

    phone->setTransmitQueueCapacity(3);
    phone->setTransmitQueueHeld(true);
    // While the queue is held nothing leaves it. With two subscribers this value takes 2 of the 3
    // places, and the next would need 2 where 1 is left, so it is refused as a whole and not sent
    // to one central only.
    EXPECT_TRUE(peripheralManager->updateValue(dataFromString("1"), notify));
    ASSERT_FALSE(peripheralManager->updateValue(dataFromString("2"), notify)) << "two places of three are taken";
    phone->setTransmitQueueHeld(false);
    ASSERT_TRUE(pumpUntil([&] { return peripheralSide->ready == 1; }));

    // A value for more centrals than the queue holds still goes, alone.
    phone->setTransmitQueueCapacity(1);
    phone->setTransmitQueueHeld(true);
    // Two receivers need two places and the queue has one. The value is accepted because the queue
    // is empty; otherwise it could not be sent however often it was tried. The next one has to
    // wait for it.
    EXPECT_TRUE(peripheralManager->updateValue(dataFromString("2"), notify));
    EXPECT_FALSE(peripheralManager->updateValue(dataFromString("3"), notify));
    phone->setTransmitQueueHeld(false);
    ASSERT_TRUE(pumpUntil([&] { return peripheralSide->ready == 2; }));
    EXPECT_TRUE(peripheralManager->updateValue(dataFromString("3"), notify));

    // "2" and "3" were each refused once and then tried again. Each appears once, so a refused
    // value is neither queued in secret nor sent to part of the centrals.
    const std::vector<std::string> all{"AC53=1", "AC53=2", "AC53=3"};
    ASSERT_TRUE(pumpUntil([&] { return centralSide->values.size() == 3 && laptopSide->values.size() == 3; }));
    EXPECT_EQ(centralSide->values, all);
    EXPECT_EQ(laptopSide->values, all);
}

// A radio reports no device name past the platform's limit, however long the one advertised.
TEST_F(BluetoothRadio, AHeardNameIsCutToTheDeviceNameLimit) {
    // The advertised name is 8 bytes longer than the limit. The cut has to show in all three
    // places that give a name: the sighting, the peripheral and the device's stored names.
    const std::string cut(AirPeripheralNames::kMaxNameBytes, 'n');
    advertise(cut + "and more");
    auto p = test::scanAndConnect(*centralManager, centralSide, kService);
    ASSERT_TRUE(p);
    ASSERT_FALSE(centralSide->sightings.empty());
    EXPECT_EQ(centralSide->sightings.front().first, cut);
    EXPECT_EQ(p->name(), cut);
    EXPECT_EQ(computer->peripheralNames().name(p->identifier()), cut);
}

TEST_F(BluetoothRadio, ScanFiltersOnAdvertisedServicesAndReportsDuplicatesOnlyWhenAsked) {
    advertise("Phone");
    auto otherSide = std::make_shared<CentralSide>();
    auto other = computer->makeCentralManager(otherSide, executorFor(RunLoop::main()));
    auto dupSide = std::make_shared<CentralSide>();
    auto dup = computer->makeCentralManager(dupSide, executorFor(RunLoop::main()));
    ASSERT_TRUE(pumpUntil(
        [&] { return other->state() == ManagerState::PoweredOn && dup->state() == ManagerState::PoweredOn; }));

    // The phone advertises kService alone, so this central should hear nothing. It starts scanning
    // first and thus has listened for as long as the others when the check is made.
    other->scanForPeripherals({kOtherService});
    centralManager->scanForPeripherals({kService});
    dup->scanForPeripherals({}, ScanOptions{true});
    // Four sightings on the central that asks for duplicates show that several advertisements have
    // gone out, so a single entry on the other central means repeats were held back.
    ASSERT_TRUE(pumpUntil([&] { return dupSide->sightings.size() >= 4 && !centralSide->sightings.empty(); }));
    EXPECT_EQ(centralSide->sightings.size(), 1u) << "no duplicates without the option";
    EXPECT_EQ(centralSide->sightings.front().first, "Phone");
    EXPECT_EQ(centralSide->sightings.front().second, -50);
    EXPECT_TRUE(otherSide->sightings.empty()) << "filtered out by service";
    EXPECT_EQ(centralSide->found->name(), "Phone");
}

TEST_F(BluetoothRadio, ReadsWritesAndNotificationsMakeTheRoundTrip) {
    advertise();
    auto p = connectAndDiscover(*centralManager, centralSide);
    ASSERT_TRUE(p);
    EXPECT_EQ(centralSide->events, std::vector<std::string>{"connected"});
    ASSERT_EQ(p->services().front()->characteristics().size(), 7u);
    const auto notify = characteristic(p, kNotify);
    p->discoverDescriptors(notify);
    ASSERT_TRUE(pumpUntil([&] { return centralSide->descriptorsDiscovered == 1; }));

    p->readValue(characteristic(p, kFixed));
    p->readValue(characteristic(p, kAnswered));
    // This characteristic offers no read, so the entry expected for it is a refusal, "AC51!2", in
    // its place among the answers.
    p->readValue(characteristic(p, kWrite));
    p->readDescriptor(notify, kUserDescription);
    p->writeValue(dataFromString("w"), characteristic(p, kWrite), WriteType::WithResponse);
    for (const char* piece : {"one", "two", "three"}) {
        p->writeValue(dataFromString(piece), characteristic(p, kWriteNoResponse), WriteType::WithoutResponse);
    }
    p->setNotifyValue(true, notify);
    // The notifications and the peripheral's write batches travel separately.
    ASSERT_TRUE(pumpUntil([&] { return centralSide->values.size() == 6 && peripheralSide->batches.size() == 2; }));
    // Nine requests give six entries, because the three accepted writes without response report
    // nothing. The peripheral sees two batches: the write with response by itself, and the three
    // others together since they were made in one turn.
    EXPECT_EQ(centralSide->values, (std::vector<std::string>{"2A24=fixed", "2A19=answer", "AC51!2", "2901=pen tip",
                                                             "AC51 written", "AC53 on"}));
    EXPECT_EQ(peripheralSide->batches,
              (std::vector<std::vector<std::string>>{{"AC51=w"}, {"AC52=one", "AC52=two", "AC52=three"}}));

    // The update is made on the characteristic of the published service, not on the object the
    // central discovered; the two ends each have their own.
    EXPECT_TRUE(peripheralManager->updateValue(dataFromString("tip down"), service->characteristic(kNotify)));
    ASSERT_TRUE(pumpUntil([&] { return centralSide->values.size() == 7; }));
    EXPECT_EQ(centralSide->values.back(), "AC53=tip down");
    // 20 is the default Bluetooth LE packet size of 23 bytes for attributes, less 3 bytes of
    // header.
    EXPECT_EQ(p->maximumWriteValueLength(WriteType::WithoutResponse), 20u);
}

// Writes without response leave at the end of the turn; a read, a subscription or the end of
// the link asked for after them must not overtake them.
TEST_F(BluetoothRadio, OperationsOfOneTurnReachThePeripheralInTheOrderAsked) {
    advertise();
    auto p = connectAndDiscover(*centralManager, centralSide);
    ASSERT_TRUE(p);
    // Each call may be held until the end of the turn. Nothing pumps the loop between the calls
    // below, so all of them belong to one turn and would expose an operation that overtakes a
    // waiting write.
    const auto write = [&](const char* value) {
        p->writeValue(dataFromString(value), characteristic(p, kWriteNoResponse), WriteType::WithoutResponse);
    };
    write("first");
    p->readValue(characteristic(p, kAnswered));
    write("second");
    p->setNotifyValue(true, characteristic(p, kNotify));
    write("third");
    centralManager->cancelPeripheralConnection(p);
    // The "unsubscribe" is not asked for: it comes from ending the link while subscribed. It
    // stands after "third", which was written before the cancellation and so still has to arrive.
    const std::vector<std::string> expected = {"AC52=first", "read 2A19",  "AC52=second", "subscribe",
                                               "AC52=third", "unsubscribe", "disconnect " + centralManager->identifier()};
    // An expectation and not an assertion, so that after a time-out the comparison below still
    // runs and shows how far the list got.
    EXPECT_TRUE(pumpUntil([&] { return peripheralSide->heard.size() >= expected.size(); }));
    EXPECT_EQ(peripheralSide->heard, expected);
}

// The owner answers no write to a characteristic that offers only writes without response,
// so the radio refuses one that would wait for an answer.
TEST_F(BluetoothRadio, AWriteWithResponseNeedsTheWriteProperty) {
    advertise();
    auto p = connectAndDiscover(*centralManager, centralSide);
    ASSERT_TRUE(p);
    p->writeValue(dataFromString("waits"), characteristic(p, kWriteNoResponse), WriteType::WithResponse);
    p->writeValue(dataFromString("goes"), characteristic(p, kWriteNoResponse), WriteType::WithoutResponse);
    // Waits on both sides, as the refusal reaches the central and the accepted write reaches the
    // peripheral with no order between them. The batch holds "goes" alone, so the refused write
    // did not get through.
    ASSERT_TRUE(pumpUntil([&] { return !centralSide->values.empty() && !peripheralSide->batches.empty(); }));
    EXPECT_EQ(centralSide->values,
              std::vector<std::string>{"AC52!" + std::to_string(static_cast<int>(AttError::WriteNotPermitted))});
    EXPECT_EQ(peripheralSide->batches, std::vector<std::vector<std::string>>{{"AC52=goes"}});
}

// A central of its own on the air, which numbers its requests afresh on each connection.
TEST_F(BluetoothRadio, AnAnswerToARequestOfAnEndedConnectionIsNotSent) {
    namespace k = air::kind;
    // The peripheral's side keeps read requests without answering, so the test can choose the
    // moment of the answer.
    peripheralSide->holdReads = true;
    advertise();
    std::vector<air::Frame> frames;
    // Speaks in frames directly, because the test needs to see every frame that arrives, including
    // an answer that a central manager might discard without telling anyone.
    auto central = air::AirConnection::open(
        air.path(), Uuid::create().string(), executorFor(RunLoop::main()),
        [&](air::Frame f) { frames.push_back(std::move(f)); }, [] {});
    ASSERT_TRUE(central);
    const auto count = [&](const char* kind) {
        return std::count_if(frames.begin(), frames.end(), [&](const air::Frame& f) { return f.kind == kind; });
    };
    const auto phoneAddress = peripheralManager->identifier();
    const air::Items read{"1", air::serviceItem(*service), kAnswered.string()};

    ASSERT_TRUE(central->send(k::Connect, phoneAddress, {""}));
    ASSERT_TRUE(central->send(k::Read, phoneAddress, read));
    // The request must be in the owner's hands before the link ends, otherwise there would be no
    // late answer to give.
    ASSERT_TRUE(pumpUntil([&] { return peripheralSide->heldReads.size() == 1; }));
    ASSERT_TRUE(central->send(k::Disconnect, phoneAddress));
    ASSERT_TRUE(central->send(k::Connect, phoneAddress, {""}));
    // The second CONNECTED shows that the phone has seen the disconnection and the new connection.
    // The address is the same both times, so only the connection itself tells the old request from
    // a new one.
    ASSERT_TRUE(pumpUntil([&] { return count(k::Connected) == 2; }));

    peripheralManager->respond(peripheralSide->heldReads.front(), AttError::Success);
    // Frames from the phone arrive in the order sent: an answer would come before this one.
    ASSERT_TRUE(central->send(k::Rssi, phoneAddress, {"1"}));
    ASSERT_TRUE(pumpUntil([&] { return count(k::RssiResponse) == 1; }));
    EXPECT_EQ(count(k::ReadResponse), 0) << "the answer went to the connection after the one that asked";
}

TEST_F(BluetoothRadio, ARequestThatNeedsEncryptionPairsAndIsRetriedOnceTheUserAccepts) {
    struct Case {
        const char* name;
        bool accepted;
        std::vector<std::string> expected;  // what the central hears
        bool reached;                       // the peripheral's owner heard the requests
    };
    const std::string refused = "!" + std::to_string(static_cast<int>(AttError::InsufficientEncryption));
    // When pairing is declined, both requests come back refused. When it is accepted only the
    // subscription is reported, since an accepted write without response has no entry; that write
    // is checked on the peripheral's side.
    const Case cases[] = {
        {"declined", false, {"AC54" + refused, "AC55" + refused}, false},
        {"accepted", true, {"AC54 on"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = freshConnection();
        ASSERT_TRUE(p);
        computer->setPairingAccepted(c.accepted);
        p->setNotifyValue(true, characteristic(p, kSecretNotify));
        p->writeValue(dataFromString("secret"), characteristic(p, kSecretWrite), WriteType::WithoutResponse);
        ASSERT_TRUE(pumpUntil([&] { return centralSide->values.size() == c.expected.size(); }));
        EXPECT_EQ(centralSide->values, c.expected);
        if (c.reached) {
            ASSERT_TRUE(pumpUntil([&] { return peripheralSide->batches.size() == 1; }));
            EXPECT_EQ(peripheralSide->batches.front(), std::vector<std::string>{"AC55=secret"});
            EXPECT_EQ(peripheralSide->subscribed, std::vector<std::string>{"+" + centralManager->identifier()});
        } else {
            // The requests were refused before they reached the owner, so it must have neither a
            // batch nor a subscriber on record.
            EXPECT_TRUE(peripheralSide->batches.empty()) << "the refused write never reached the peripheral";
            EXPECT_TRUE(peripheralSide->subscribed.empty());
        }
    }
}

TEST_F(BluetoothRadio, SignalStrengthFollowsTheScriptedRange) {
    advertise();
    auto p = connectAndDiscover(*centralManager, centralSide);
    ASSERT_TRUE(p);
    for (int strength : {-70, -40, -90}) {
        // The strength belongs to a pair of addresses, here the central's and the peripheral's,
        // and either device may script it. The old reading is cleared next, so that the wait needs
        // a new one.
        ASSERT_TRUE(phone->setSignalStrength(centralManager->identifier(), peripheralManager->identifier(), strength));
        centralSide->rssi.reset();
        p->readRSSI();
        ASSERT_TRUE(pumpUntil([&] { return centralSide->rssi.has_value(); }));
        EXPECT_EQ(*centralSide->rssi, strength);
        EXPECT_EQ(p->rssi(), strength);
    }
}

TEST_F(BluetoothRadio, ConnectionsEndWithTheRightReports) {
    struct Case {
        const char* name;
        // Gets the fixture as an argument and looks up its members when it runs, because
        // freshConnection() replaces them in each case after the table has been built.
        std::function<void(BluetoothRadio&)> end;
        bool error;             // the central hears of an error
        bool peripheralPowered; // the peripheral manager is still powered on afterwards
    };
    const Case cases[] = {
        {"central cancels", [](BluetoothRadio& t) { t.centralManager->cancelPeripheralConnection(t.centralSide->found); },
         false, true},
        {"peripheral vanishes mid-write",
         [](BluetoothRadio& t) {
             auto p = t.centralSide->found;
             p->writeValue(dataFromString("w"), t.characteristic(p, kWrite), WriteType::WithResponse);
             // The write before this is still unanswered when the peripheral goes, and the link
             // must be reported as ended all the same.
             ASSERT_TRUE(t.phone->removeFromAir(t.peripheralManager->identifier()));
         },
         true, false},
        {"peripheral powers off", [](BluetoothRadio& t) { t.phone->setPowered(false); }, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = freshConnection();
        ASSERT_TRUE(p);
        p->setNotifyValue(true, characteristic(p, kNotify));
        ASSERT_TRUE(pumpUntil([&] { return peripheralSide->subscribed.size() == 1; }));
        c.end(*this);
        // The first event is "connected", so a size of 2 means exactly one report of the end.
        ASSERT_TRUE(pumpUntil([&] { return centralSide->events.size() == 2; }));
        EXPECT_EQ(centralSide->events.back(), "disconnected");
        EXPECT_EQ(p->state(), PeripheralState::Disconnected);
        // A link the central ends itself is reported without an error; one that the peripheral
        // ends carries PeripheralDisconnected.
        EXPECT_EQ(centralSide->disconnectError.has_value(), c.error);
        if (c.error) {
            EXPECT_EQ(centralSide->disconnectError->code(), BluetoothErrorCode::PeripheralDisconnected);
        }
        // Only a manager that stays on the air can hear its central go, so the unsubscription,
        // recorded as "-" and the central's identifier, is expected in this case alone.
        if (c.peripheralPowered) {
            ASSERT_TRUE(pumpUntil([&] { return peripheralSide->subscribed.size() == 2; }));
            EXPECT_EQ(peripheralSide->subscribed.back(), "-" + centralManager->identifier());
        } else if (std::string(c.name) == "peripheral powers off") {
            EXPECT_EQ(peripheralSide->states.back(), "powered off");
        }
    }
}

TEST_F(BluetoothRadio, ACentralThatLeavesTheAirUnsubscribes) {
    advertise();
    auto p = connectAndDiscover(*centralManager, centralSide);
    ASSERT_TRUE(p);
    p->setNotifyValue(true, characteristic(p, kNotify));
    ASSERT_TRUE(pumpUntil([&] { return peripheralSide->subscribed.size() == 1; }));
    // Powering the computer off takes the central off the air with no cancellation asked for; the
    // peripheral still has to hear that the subscription is over.
    computer->setPowered(false);
    ASSERT_TRUE(pumpUntil([&] { return peripheralSide->subscribed.size() == 2; }));
    EXPECT_EQ(peripheralSide->subscribed.back(), "-" + centralManager->identifier());
    EXPECT_EQ(centralSide->states.back(), "powered off");
    computer->setPowered(true);
    ASSERT_TRUE(pumpUntil([&] { return centralSide->states.back() == "powered on"; }));
}

// The peripheral's owner hears of a central that goes, subscribed or not, once, after the
// subscriptions that end with it.
TEST_F(BluetoothRadio, ACentralThatGoesIsReportedOnceAfterItsUnsubscribes) {
    struct Case {
        const char* name;
        bool subscribed;
        std::function<void(BluetoothRadio&)> end;
    };
    const Case cases[] = {
        {"cancels, never subscribed", false,
         [](BluetoothRadio& t) { t.centralManager->cancelPeripheralConnection(t.centralSide->found); }},
        {"powers off, subscribed", true, [](BluetoothRadio& t) { t.computer->setPowered(false); }},
        {"leaves the air, never subscribed", false,
         [](BluetoothRadio& t) { ASSERT_TRUE(t.computer->removeFromAir(t.centralManager->identifier())); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = freshConnection();
        ASSERT_TRUE(p);
        if (c.subscribed) {
            p->setNotifyValue(true, characteristic(p, kNotify));
            ASSERT_TRUE(pumpUntil([&] { return peripheralSide->subscribed.size() == 1; }));
        }
        // Taken before the link ends, and the list is cleared here as well, so that the earlier
        // "subscribe" does not appear in the comparison.
        const auto gone = centralManager->identifier();
        peripheralSide->heard.clear();
        c.end(*this);
        const std::string disconnect = "disconnect " + gone;
        // "disconnect" should be the last thing heard, so waiting for it at the end of the list
        // means the unsubscription has had its turn. The full comparison then checks both the
        // order and that nothing else came between.
        ASSERT_TRUE(pumpUntil([&] { return !peripheralSide->heard.empty() && peripheralSide->heard.back() == disconnect; }));
        const std::vector<std::string> expected =
            c.subscribed ? std::vector<std::string>{"unsubscribe", disconnect} : std::vector<std::string>{disconnect};
        EXPECT_EQ(peripheralSide->heard, expected);
    }
}

TEST_F(BluetoothRadio, AFullTransmitQueueRefusesThenReportsReadyAndLosesNothing) {
    advertise();
    auto p = connectAndDiscover(*centralManager, centralSide);
    ASSERT_TRUE(p);
    p->setNotifyValue(true, characteristic(p, kNotify));
    ASSERT_TRUE(pumpUntil([&] { return centralSide->values.size() == 1; }));
    centralSide->values.clear();

    phone->setTransmitQueueCapacity(2);
    phone->setTransmitQueueHeld(true);
    const auto notify = service->characteristic(kNotify);
    // One central is subscribed, so each value takes one place: two fill the queue and the third
    // is refused. The refused value is the caller's to send again once the queue reports ready.
    EXPECT_TRUE(peripheralManager->updateValue(dataFromString("1"), notify));
    EXPECT_TRUE(peripheralManager->updateValue(dataFromString("2"), notify));
    EXPECT_FALSE(peripheralManager->updateValue(dataFromString("3"), notify));
    phone->setTransmitQueueHeld(false);
    ASSERT_TRUE(pumpUntil([&] { return peripheralSide->ready == 1; }));
    EXPECT_TRUE(peripheralManager->updateValue(dataFromString("3"), notify));
    ASSERT_TRUE(pumpUntil([&] { return centralSide->values.size() == 3; }));
    EXPECT_EQ(centralSide->values, (std::vector<std::string>{"AC53=1", "AC53=2", "AC53=3"}));
}

TEST_F(BluetoothRadio, KnownAndConnectedPeripheralsCanBeRetrieved) {
    advertise();
    auto p = connectAndDiscover(*centralManager, centralSide);
    ASSERT_TRUE(p);
    // A text that is no identifier is left out of the result and does not spoil the rest; the
    // known one gives back the very object the central is using.
    const auto byId = centralManager->retrievePeripherals({p->identifier(), "not an identifier"});
    ASSERT_EQ(byId.size(), 1u);
    EXPECT_EQ(byId.front(), p);
    EXPECT_EQ(centralManager->retrieveConnectedPeripherals({kService}), std::vector<std::shared_ptr<Peripheral>>{p});
    EXPECT_TRUE(centralManager->retrieveConnectedPeripherals({kOtherService}).empty());
}

TEST_F(BluetoothRadio, ResetsAndAuthorisationAreReportedAndDropConnections) {
    struct Case {
        const char* name;
        std::function<void(BluetoothRadio&)> act;
        std::vector<std::string> states;  // what both managers report after "powered on"
    };
    // Makes one action of a function by applying it to the computer with the central's address and
    // to the phone with the peripheral's. Actions on a whole device ignore the address; those of
    // the air need it to pick the member.
    const auto onBoth = [](auto fn) {
        return [fn](BluetoothRadio& t) {
            fn(*t.computer, t.centralManager->identifier());
            fn(*t.phone, t.peripheralManager->identifier());
        };
    };
    const Case cases[] = {
        {"the device resets", onBoth([](AirBluetooth& d, const std::string&) { d.reset(); }),
         {"resetting", "powered on"}},
        {"the device loses authorisation and gets it back", onBoth([](AirBluetooth& d, const std::string&) {
             d.setAuthorized(false);
             d.setAuthorized(true);
         }),
         {"unauthorized", "powered on"}},
        {"the air resets each manager",
         onBoth([](AirBluetooth& d, const std::string& member) { ASSERT_TRUE(d.resetMember(member)); }),
         {"resetting", "powered on"}},
        {"the air withdraws each manager's authorisation and gives it back",
         onBoth([](AirBluetooth& d, const std::string& member) {
             ASSERT_TRUE(d.setMemberAuthorized(member, false));
             ASSERT_TRUE(d.setMemberAuthorized(member, true));
         }),
         {"unauthorized", "powered on"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = freshConnection();
        ASSERT_TRUE(p);
        // Removes the "powered on" from the start, so that the lists hold only what the action
        // causes. The peripheral's list is cleared for the same reason.
        centralSide->states.clear();
        peripheralSide->states.clear();
        c.act(*this);
        ASSERT_TRUE(pumpUntil([&] {
            return centralSide->states.size() == c.states.size() && peripheralSide->states.size() == c.states.size();
        }));
        EXPECT_EQ(centralSide->states, c.states);
        EXPECT_EQ(peripheralSide->states, c.states);
        EXPECT_EQ(p->state(), PeripheralState::Disconnected);
        EXPECT_FALSE(peripheralManager->isAdvertising()) << "a reset radio forgets its advertising";
    }
}

TEST_F(BluetoothRadio, APeerOutOfRangeForTheSupervisionTimeIsDisconnectedOnBothSides) {
    struct Case {
        const char* name;
        bool backInTime;
    };
    for (const auto& c : {Case{"stays out", false}, Case{"comes back in time", true}}) {
        SCOPED_TRACE(c.name);
        // Made before the connection, so the manual clock is in place when the link's timing
        // begins. Time then moves only when the test advances it.
        ManualClock clock;
        auto p = freshConnection();
        ASSERT_TRUE(p);
        constexpr TimeInterval kSupervision = 4.0;
        phone->setSupervisionTimeout(kSupervision);
        computer->setSupervisionTimeout(kSupervision);
        p->setNotifyValue(true, characteristic(p, kNotify));
        ASSERT_TRUE(pumpUntil([&] { return peripheralSide->subscribed.size() == 1; }));
        const auto central = centralManager->identifier(), peripheral = peripheralManager->identifier();
        // An RSSI round trip follows the air's range reports to both ends.
        const auto roundTrip = [&] {
            centralSide->rssi.reset();
            p->readRSSI();
            return pumpUntil([&] { return centralSide->rssi.has_value(); });
        };

        ASSERT_TRUE(phone->setOutOfRange(central, peripheral));
        // Back after 2 of the 4 s. The advance of 8 s that follows would set off a countdown that
        // had not been cancelled, and the second round trip gives such a disconnection time to
        // show.
        if (c.backInTime) {
            clock.advance(kSupervision / 2);
            ASSERT_TRUE(phone->setSignalStrength(central, peripheral, -60));
            ASSERT_TRUE(roundTrip());
            clock.advance(kSupervision * 2);
            ASSERT_TRUE(roundTrip());
            EXPECT_EQ(p->state(), PeripheralState::Connected);
            EXPECT_EQ(centralSide->events, std::vector<std::string>{"connected"});
            EXPECT_EQ(peripheralSide->subscribed.size(), 1u);
            continue;
        }
        // Advances 0.5 s on each check and not 4 s at once: the report that the peer is out of
        // range takes real time to arrive, and time that passed before it does not count towards
        // the limit.
        ASSERT_TRUE(pumpUntil([&] {
            clock.advance(kSupervision / 8);
            return centralSide->events.size() == 2 && peripheralSide->subscribed.size() == 2;
        }));
        // The clock starts at 1000 s, so with a limit of 4 s the end may not come before 1004.
        EXPECT_GE(clock.uptime(), 1000.0 + kSupervision) << "not before the supervision time";
        EXPECT_EQ(centralSide->events.back(), "disconnected");
        ASSERT_TRUE(centralSide->disconnectError);
        EXPECT_EQ(centralSide->disconnectError->code(), BluetoothErrorCode::ConnectionTimeout);
        EXPECT_EQ(peripheralSide->subscribed.back(), "-" + central);
    }
}

TEST_F(BluetoothRadio, EveryCentralOfADeviceRetrievesThePeripheralsAnyOfThemIsConnectedTo) {
    advertise();
    auto p = connectAndDiscover(*centralManager, centralSide);
    ASSERT_TRUE(p);
    // A separate device on the same air. It has no link to the phone, so its centrals must not be
    // offered the peripheral, although the service matches.
    const auto elsewhere = AirBluetooth::create(air.path());
    struct Case {
        const char* name;
        std::shared_ptr<AirBluetooth> device;
        std::vector<BluetoothUuid> services;
        bool found;
    };
    // The first case lists two services of which the phone has only the second, so one match is
    // enough.
    const Case cases[] = {
        {"same device, its service", computer, {kOtherService, kService}, true},
        {"same device, another service", computer, {kOtherService}, false},
        {"another device", elsewhere, {kService}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto side = std::make_shared<CentralSide>();
        auto second = c.device->makeCentralManager(side, executorFor(RunLoop::main()));
        ASSERT_TRUE(pumpUntil([&] { return second->state() == ManagerState::PoweredOn; }));
        const auto found = second->retrieveConnectedPeripherals(c.services);
        ASSERT_EQ(found.size(), c.found ? 1u : 0u);
        if (!c.found) continue;
        EXPECT_EQ(found.front()->identifier(), p->identifier());
        EXPECT_EQ(found.front()->name(), "Phone");
        EXPECT_NE(found.front(), p) << "each central has a peripheral object of its own";
        // The device is already linked, but this manager's own object still has to be connected
        // before it can be used.
        second->connect(found.front());
        ASSERT_TRUE(pumpUntil([&] { return found.front()->state() == PeripheralState::Connected; }));
    }
}

TEST_F(BluetoothRadio, ServicesOfOneUuidAreToldApartByTheirHandles) {
    // Repeats the fixture's service UUID and two of its characteristic UUIDs on purpose, so that
    // nothing but the handle tells the two services apart.
    auto twin = std::make_shared<GattService>(kService, true);
    auto twinNotify = std::make_shared<GattCharacteristic>(kNotify, CharacteristicProperty::Notify, std::nullopt,
                                                           AttributePermission::Readable);
    twin->setCharacteristics({std::make_shared<GattCharacteristic>(kFixed, CharacteristicProperty::Read,
                                                                   dataFromString("twin"), AttributePermission::Readable),
                              twinNotify});
    peripheralManager->addService(twin);
    ASSERT_TRUE(pumpUntil([&] { return peripheralSide->added == 2; }));
    advertise();
    auto p = connectAndDiscover(*centralManager, centralSide);
    ASSERT_TRUE(p);
    const auto services = p->services();
    ASSERT_EQ(services.size(), 2u);
    EXPECT_NE(services[0]->handle(), services[1]->handle());
    // connectAndDiscover() has dealt with the first service only, which is why the counter goes to
    // 2 here.
    p->discoverCharacteristics({}, services[1]);
    ASSERT_TRUE(pumpUntil([&] { return centralSide->characteristicsDiscovered == 2; }));
    ASSERT_EQ(services[1]->characteristics().size(), 2u);

    // Both reads use the same UUID. Were the service named on the air by UUID alone, the two would
    // return the same value.
    for (const auto& s : services) p->readValue(s->characteristic(kFixed));
    for (const auto& s : services) p->setNotifyValue(true, s->characteristic(kNotify));
    ASSERT_TRUE(pumpUntil([&] { return centralSide->values.size() == 4; }));
    // The "AC53 on" entries look the same for both services, so the checks that follow look at the
    // values stored in each service's own objects.
    EXPECT_EQ(centralSide->values, (std::vector<std::string>{"2A24=fixed", "2A24=twin", "AC53 on", "AC53 on"}));
    EXPECT_EQ(services[0]->characteristic(kFixed)->value(), dataFromString("fixed"));
    EXPECT_EQ(services[1]->characteristic(kFixed)->value(), dataFromString("twin"));

    EXPECT_TRUE(peripheralManager->updateValue(dataFromString("from the twin"), twinNotify));
    ASSERT_TRUE(pumpUntil([&] { return centralSide->values.size() == 5; }));
    EXPECT_EQ(services[1]->characteristic(kNotify)->value(), dataFromString("from the twin"));
    EXPECT_FALSE(services[0]->characteristic(kNotify)->value()) << "the first service's twin heard nothing";
}

// How many attributes a database holds is the peer's to say. One as large as a frame takes,
// far past what 16-bit handles allow a real one, is read in one pass, not a pass per
// attribute, whether its attributes are services, characteristics or descriptors.
TEST_F(BluetoothRadio, ADatabaseAsLargeAsAFrameTakesIsReadWhole) {
    // A very short UUID, so that many attributes fit in one frame. At the sizes given below the
    // crowds take at most 60000 x 14 = 840000, 50000 x 18 = 900000 and 120000 x 8 = 960000 bytes,
    // each under 1 MiB.
    const BluetoothUuid kShort("1");
    const struct {
        const char* crowd;
        std::size_t services, characteristics, descriptors;  // bytes on the air: at most 14, 18 and 8 each
    } cases[] = {{"services", 60'000, 1, 0}, {"characteristics", 1, 50'000, 0}, {"descriptors", 1, 1, 120'000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.crowd);
        fresh();
        // The first service holds the characteristics, its first the descriptors; the rest are
        // empty.
        std::vector<std::shared_ptr<GattCharacteristic>> characteristics;
        for (std::size_t k = 0; k < c.characteristics; ++k) {
            // Only the first characteristic has a UUID of its own, so the test can find it again
            // among thousands that are alike; the first crowded service is marked in the same way.
            characteristics.push_back(std::make_shared<GattCharacteristic>(
                k == 0 ? kFixed : kShort, CharacteristicProperty::Read, dataFromString("x"), AttributePermission::Readable));
        }
        // Needs at least one characteristic, which every case has. A count of 0 descriptors simply
        // leaves the list empty.
        characteristics.front()->setDescriptors(std::vector<GattDescriptor>(c.descriptors, GattDescriptor{kShort, {}}));
        for (std::size_t s = 0; s < c.services; ++s) {
            auto crowded = std::make_shared<GattService>(s == 0 ? kOtherService : kShort, true);
            if (s == 0) crowded->setCharacteristics(characteristics);
            peripheralManager->addService(crowded);
        }
        // The 1 is the fixture's own service, which fresh() has already added.
        ASSERT_TRUE(pumpUntil([&] { return peripheralSide->added == 1 + static_cast<int>(c.services); }));
        advertise();
        // connectAndDiscover() would ask for kService only; here the discovery has to take in the
        // whole database, so the steps are made one by one.
        auto p = test::scanAndConnect(*centralManager, centralSide, kService);
        ASSERT_TRUE(p);

        // The wait checks its deadline between passes of the loop, and a pass held by the
        // reading would still end in success: the deadline is checked here too.
        const auto asked = std::chrono::steady_clock::now();
        p->discoverServices({});
        ASSERT_TRUE(pumpUntil([&] { return centralSide->servicesDiscovered == 1; }));
        const auto services = p->services();
        ASSERT_EQ(services.size(), 1 + c.services);
        const auto other = std::find_if(services.begin(), services.end(),
                                        [&](const auto& s) { return s->uuid() == kOtherService; });
        ASSERT_NE(other, services.end());
        p->discoverCharacteristics({}, *other);
        ASSERT_TRUE(pumpUntil([&] { return centralSide->characteristicsDiscovered == 1; }));
        ASSERT_EQ((*other)->characteristics().size(), c.characteristics);
        const auto fixed = (*other)->characteristic(kFixed);
        ASSERT_TRUE(fixed);
        p->discoverDescriptors(fixed);
        ASSERT_TRUE(pumpUntil([&] { return centralSide->descriptorsDiscovered == 1; }));
        EXPECT_EQ(fixed->descriptors().size(), c.descriptors);
        // Covers all three discoveries together, so time lost in any of them counts against the
        // same limit.
        EXPECT_LT(std::chrono::steady_clock::now() - asked, test::kPeerWait);
    }
}

TEST(BluetoothRadioWithoutAir, ManagersReportUnsupported) {
    auto side = std::make_shared<CentralSide>();
    // The path does not exist, so there is no air to join. The device is a temporary; the manager
    // alone is kept, and it still has to report its state.
    auto manager = AirBluetooth::create("/nonexistent/air")->makeCentralManager(side, executorFor(RunLoop::main()));
    ASSERT_TRUE(test::runUntil([&] { return !side->states.empty(); }));
    EXPECT_EQ(side->states, std::vector<std::string>{"unsupported"});
}

// A state change must not reach the executor of a manager that is gone: its loop may be
// gone with it.
TEST(BluetoothRadioWithoutAir, AStateChangeCallsNoExecutorOfAManagerGone) {
    auto device = AirBluetooth::create("/nonexistent/air");
    int calls = 0;
    // This executor runs its work on the spot, so each use is counted immediately and no loop has
    // to be pumped.
    auto manager = device->makePeripheralManager(std::weak_ptr<PeripheralManagerDelegate>{},
                                                 [&calls](std::function<void()> fn) {
                                                     ++calls;
                                                     fn();
                                                 });
    // Creating the manager may already have used the executor, so the test compares with this
    // number and not with 0.
    const int callsWhileAlive = calls;
    manager.reset();
    device->setPowered(false);
    device->reset();
    EXPECT_EQ(calls, callsWhileAlive);
}

// A manager's delayed work (the next advertisement) is timed on a global queue: when it
// comes due after the manager and the loop its executor posts to have gone, it must not
// call that executor. 0 once the delayed work has let go of its executor.
int advertiseThenDropTheManagerAndItsLoop() {
    // Sets up a phone on a loop of its own, starts advertising, drops the manager and ends the
    // loop, then lets the next advertisement fall due. It returns 0 when the last copy of the
    // executor is destroyed in time, 2 when a preparing step is late and 3 when the executor is
    // still held. A call into the ended loop would show as a crash or another exit status.
    test::AirProcess air;
    ManualClock clock;
    constexpr TimeInterval kInterval = 1.0;
    struct Side final : PeripheralManagerDelegate {
        std::promise<void> poweredOn;
        bool told = false;
        void peripheralManagerDidUpdateState(PeripheralManager& m) override {
            // Power may be reported more than once, and setting a promise twice throws; the flag
            // lets only the first report through.
            if (m.state() == ManagerState::PoweredOn && !std::exchange(told, true)) poweredOn.set_value();
        }
        void peripheralManagerDidAddService(PeripheralManager&, const std::shared_ptr<GattService>&,
                                            const std::optional<Error>&) override {}
    };
    auto side = std::make_shared<Side>();
    std::promise<void> executorGone;  // with its last copy
    {
        RunLoopThread thread("test.air");
        // Holds no object and exists for its deleter, which runs when the last owner lets go, even
        // with a null pointer. Each copy of the executor owns a share, so the promise is fulfilled
        // once no copy is left.
        std::shared_ptr<void> token(nullptr, [&](void*) { executorGone.set_value(); });
        Executor executor = [post = executorFor(thread.loop()), token](std::function<void()> fn) {
            post(std::move(fn));
        };
        // The test gives up its own share, leaving only the executor's. Otherwise the promise
        // could not be fulfilled while this block lasts, whatever the radio did.
        token.reset();
        std::shared_ptr<PeripheralManager> manager;
        thread.loop().post([&] {
            auto phone = AirBluetooth::create(air.path());
            phone->setAdvertisingInterval(kInterval);
            // The exchange passes on the test's last copy of the executor and leaves an empty one.
            // From here on, only the radio's side decides how long it lives.
            manager = phone->makePeripheralManager(side, std::exchange(executor, nullptr));
        });
        if (side->poweredOn.get_future().wait_for(test::kPeerWait) != std::future_status::ready) return 2;
        std::promise<void> dropped;
        thread.loop().post([&] {
            // Started and dropped in one turn of the loop, so the work for the next advertisement
            // is left pending with no manager behind it.
            manager->startAdvertising({"Phone", {kService}, {}});
            manager.reset();
            dropped.set_value();
        });
        if (dropped.get_future().wait_for(test::kPeerWait) != std::future_status::ready) return 2;
    }
    // The block above has ended, and the loop's thread with it. One full interval now makes the
    // pending advertisement due.
    clock.advance(kInterval);
    return executorGone.get_future().wait_for(test::kPeerWait) == std::future_status::ready ? 0 : 3;
}

TEST(BluetoothRadioOnALoopThread, AdvertisingDueAfterTheManagerAndItsLoopAreGoneCallsNothing) {
    // In this style the child process starts the test program afresh and runs only this test, so
    // threads already running in the parent cannot disturb it. The function is called in the
    // child, and its return value becomes the exit status.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(advertiseThenDropTheManagerAndItsLoop()), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace pf
