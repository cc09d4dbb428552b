// The Client on the real Bluetooth LE link, with the desktop simulator as the computer's
// central on a private air: which path each record takes, and what the Client reports.

#include <gtest/gtest.h>

#include "Classes/connection/BluetoothLELink.h"
#include "platform/bluetooth/AirBluetooth.h"
#include "tests/connection/ClientFixture.h"
#include "tests/support/AirProcess.h"
#include "tests/support/RadioCentral.h"

namespace trevlin::test {
namespace {

using pf::test::DesktopSim;

// One row of the table: the three flags after the name set the scene, the two paths and the three
// answers are what the test expects. The rows are filled by position, so moving a field changes
// what they mean.
struct PathCase {
    const char* name;
    bool loggedInOverTcp;
    bool primary;
    bool computerSubscribes;  // the simulator joins the air (paired)
    const char* ordinaryVia;  // "@tcp" or "@ble"
    const char* realtimeVia;
    // The Client's answers once set up.
    bool connectedBluetooth, primaryBluetooth, loggedInBluetooth;
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

// WithParamInterface adds only the parameter; TestWithParam would bring a second testing::Test
// base beside the one ClientFixture already has.
class ClientBluetoothPaths : public ClientFixture, public testing::WithParamInterface<PathCase> {};

TEST_P(ClientBluetoothPaths, EachRecordTakesItsPathAndTheClientSaysSo) {
    const auto& c = GetParam();
    pf::test::AirProcess air;
    // Set before makeClient, because the fixture's factory hands out the fake link if
    // realBluetooth is still null when the Client asks for one.
    realBluetooth = BluetoothLELink::create(pf::AirBluetooth::create(air.path()), pf::executorFor(pf::RunLoop::main()));
    DesktopSim::Options options;
    options.computerName = "Desk on air";
    if (c.computerSubscribes) options.extraArgs = {"--air", air.path()};
    DesktopSim sim(options);
    useFixedAddress(sim.tcpPort());
    setting(ClientSettings::kBluetoothIsPrimaryConnection, c.primary);
    makeClient();
    if (c.loggedInOverTcp) {
        client->connectToServer();
        ASSERT_TRUE(waitLoggedIn());
    }
    client->startBluetooth();
    if (c.computerSubscribes) {
        // The name arrives after the subscription, so once it is here both updates counted below
        // have been reported.
        ASSERT_TRUE(pumpUntil([&] { return client->getBluetoothSubscriberName() == "Desk on air"; }));
        EXPECT_TRUE(client->bluetoothHasSubscribers());
        EXPECT_GE(delegate->subscriberUpdates, 2) << "the subscription, then the computer's name";
        // The link tells the computer its role as soon as it has one.
        if (c.primary) {
            EXPECT_TRUE(simReceived(sim, {"@ble", "BT1", "PRIMARY"}));
        }
    }
    EXPECT_EQ(client->isConnectedBluetooth(), c.connectedBluetooth);
    EXPECT_EQ(client->isPrimaryBluetooth(), c.primaryBluetooth);
    EXPECT_EQ(client->isConnectedAndLoggedInBluetooth(), c.loggedInBluetooth);

    client->sendData("ORDINARY");
    // The literal is split because a hex escape takes in every hex digit that follows: unsplit,
    // \x1e3 would be read as one character code. The record is MOVE, 3 and 4 with 0x1e between
    // them.
    client->sendRealtimeData("MOVE\x1e" "3\x1e" "4");
    // Two links keep no order between them: neither record is waited for after the other.
    EXPECT_TRUE(pumpUntil([&] { return sim.hasReceived({c.ordinaryVia, "ORDINARY"}); }));
    EXPECT_TRUE(pumpUntil([&] { return sim.hasReceived({c.realtimeVia, "MOVE", "3", "4"}); }));
    EXPECT_FALSE(sim.hasReceived({"@ble", "CONNECT", "..."})) << "no login record over the link";
    const auto everything = sim.received();
    // Counts MOVE whatever link it came by, so a record sent on both links would make 2 even
    // though the path waited for above was right.
    EXPECT_EQ(std::count_if(everything.begin(), everything.end(),
                            [](const DesktopSim::Item& i) { return i.fields.front() == "MOVE"; }),
              1) << "one path only";
}

// The side path row sends ORDINARY over TCP and MOVE over the link; a primary link takes both, and
// with nobody on the air TCP does. The row's name becomes part of the test's name, so it must be
// unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Links, ClientBluetoothPaths,
    testing::Values(PathCase{"SidePathWhileLoggedInOverTcp", true, false, true, "@tcp", "@ble", true, false, false},
                    PathCase{"PrimaryWithoutLogin", false, true, true, "@ble", "@ble", false, true, false},
                    PathCase{"NoComputerOnTheAir", true, false, false, "@tcp", "@tcp", false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ClientFixture, RecordsTheComputerWritesOverTheLinkReachTheHandler) {
    pf::test::AirProcess air;
    realBluetooth = BluetoothLELink::create(pf::AirBluetooth::create(air.path()), pf::executorFor(pf::RunLoop::main()));
    DesktopSim::Options options;
    options.extraArgs = {"--air", air.path()};
    DesktopSim sim(options);
    setting(ClientSettings::kBluetoothIsPrimaryConnection, true);
    makeClient()->startBluetooth();
    // The computer names itself once its subscription stands: from then on it may write.
    ASSERT_TRUE(pumpUntil([&] { return client->getBluetoothSubscriberName() == "desktop-sim"; }));
    // Longer than a piece, with a character that a piece boundary cuts in two.
    const std::string text = "caf\xc3\xa9 au lait, \xe2\x82\xac" "3,50 \xe2\x9c\x93";
    // Quoted because the text holds spaces and has to stay one field of the command; the handler
    // then gets STATUS, 0x1e and the text as one record.
    sim.command("ble-send STATUS " + DesktopSim::quote(text));
    ASSERT_TRUE(pumpUntil([&] { return !handler->records.empty(); }));
    EXPECT_EQ(handler->records, std::vector<std::string>{"STATUS\x1e" + text});
}

TEST_F(ClientFixture, AThousandMovesThroughAFullTransmitQueueReachTheComputerInOrder) {
    pf::test::AirProcess air;
    auto radio = pf::AirBluetooth::create(air.path());
    // Four slots against a thousand records, so the link has to hold records back and go on as the
    // radio frees room.
    radio->setTransmitQueueCapacity(4);
    realBluetooth = BluetoothLELink::create(radio, pf::executorFor(pf::RunLoop::main()));
    DesktopSim::Options options;
    options.extraArgs = {"--air", air.path()};
    DesktopSim sim(options);
    setting(ClientSettings::kBluetoothIsPrimaryConnection, true);
    makeClient()->startBluetooth();
    ASSERT_TRUE(pumpUntil([&] { return client->bluetoothHasSubscribers(); }));
    ASSERT_TRUE(simReceived(sim, {"@ble", "BT1", "PRIMARY"}));

    std::vector<DesktopSim::Item> sent;
    for (int i = 0; i < 1000; ++i) {
        // dx runs from -4 to 4 and starts over (i = 8 gives 4, i = 9 gives -4), while dy is i
        // itself: each move is different, so a lost, doubled or swapped one shows in the
        // comparison at the end.
        const auto dx = std::to_string(i % 9 - 4), dy = std::to_string(i);
        client->sendRealtimeData("MOVE\x1e" + dx + "\x1e" + dy);
        sent.push_back({"ble", {"MOVE", dx, dy}});
    }
    // Shows that the case under test came about; without it the order check could pass with
    // nothing ever held back. The cast is valid because this test created the link as a
    // BluetoothLELink.
    EXPECT_GT(static_cast<BluetoothLELink&>(*realBluetooth).pendingBytes(), 0u) << "the queue filled up";
    // Order is to be kept, so the last move, dy 999, comes behind the others; its dx, 999 % 9 - 4
    // = -4, is left open here and compared below.
    ASSERT_TRUE(pumpUntil([&] { return sim.hasReceived({"@ble", "MOVE", "*", "999"}); }, std::chrono::seconds(30)));
    auto received = sim.received();
    std::erase_if(received, [](const DesktopSim::Item& item) { return item.fields.front() != "MOVE"; });
    EXPECT_EQ(received, sent);
}

TEST_F(ClientFixture, PowerCyclesAndResubscriptionsShowInTheClientsAnswers) {
    pf::test::AirProcess air;
    auto radio = pf::AirBluetooth::create(air.path());
    realBluetooth = BluetoothLELink::create(radio, pf::executorFor(pf::RunLoop::main()));
    DesktopSim::Options options;
    options.extraArgs = {"--air", air.path()};
    DesktopSim sim(options);
    setting(ClientSettings::kBluetoothIsPrimaryConnection, true);
    makeClient()->startBluetooth();
    ASSERT_TRUE(pumpUntil([&] { return client->getBluetoothSubscriberName() == "desktop-sim"; }));
    EXPECT_TRUE(client->isPrimaryBluetooth());

    radio->setPowered(false);
    ASSERT_TRUE(pumpUntil([&] { return !client->bluetoothHasSubscribers(); }));
    EXPECT_FALSE(client->isPrimaryBluetooth());
    EXPECT_EQ(client->getBluetoothSubscriberName(), "");
    ASSERT_EQ(presenter->shown.size(), 1u);
    EXPECT_EQ(presenter->shown.front().request.message, Client::kMsgBluetoothRequired);

    // The computer finds the phone again by itself once the radio is back.
    radio->setPowered(true);
    ASSERT_TRUE(pumpUntil([&] { return client->getBluetoothSubscriberName() == "desktop-sim"; }));
    client->sendRealtimeData("MOVE\x1e" "1\x1e" "2");
    EXPECT_TRUE(simReceived(sim, {"@ble", "MOVE", "1", "2"}));

    radio->setPowered(false);
    // Waits until the old subscription is gone; otherwise the wait after power returns could be
    // met by it at once, with no new subscription made.
    ASSERT_TRUE(pumpUntil([&] { return !client->bluetoothHasSubscribers(); }));
    radio->setPowered(true);
    ASSERT_TRUE(pumpUntil([&] { return client->bluetoothHasSubscribers(); }));
    EXPECT_EQ(presenter->shown.size(), 1u) << "the Client tells the user once per run";
}

// A paired computer that writes before it subscribes is heard, but is no link for the Client:
// what the user does meanwhile waits, and reaches the computer once it subscribes.
TEST_F(ClientFixture, AComputerThatWritesWithoutSubscribingIsNoPrimaryLinkYet) {
    pf::test::AirProcess air;
    realBluetooth = BluetoothLELink::create(pf::AirBluetooth::create(air.path()), pf::executorFor(pf::RunLoop::main()));
    setting(ClientSettings::kBluetoothIsPrimaryConnection, true);
    makeClient()->startBluetooth();
    // A central moved by hand, so that connecting, writing and subscribing are separate steps the
    // test can look between.
    const auto computer = pf::test::RadioCentral::create(
        air.path(), {BluetoothLELink::kServiceUUID, BluetoothLELink::kNotifyCharacteristicUUID,
                     BluetoothLELink::kWriteCharacteristicUUID});
    ASSERT_TRUE(computer->connect());
    // The 0x04 ends the record on the link; the handler gets the text without it.
    computer->write({"STATUS\x1e" "ready\x04"});
    ASSERT_TRUE(pumpUntil([&] { return !handler->records.empty(); }));
    EXPECT_EQ(handler->records, std::vector<std::string>{"STATUS\x1e" "ready"});
    EXPECT_FALSE(client->bluetoothHasSubscribers());
    EXPECT_FALSE(client->isPrimaryBluetooth());

    // Nobody is subscribed and no TCP login was made, so the record has nowhere to go and is held;
    // below it arrives behind the role record.
    client->sendData("KEY\x1e" "x");
    ASSERT_TRUE(computer->subscribe());
    ASSERT_TRUE(pumpUntil([&] { return computer->records().size() >= 2; }));
    EXPECT_EQ(computer->records(), (std::vector<std::string>{"BT1\x1e" "PRIMARY", "KEY\x1e" "x"}));
}

TEST_F(ClientFixture, AnUnpairedComputerGetsNothingAndTheClientNoSubscriber) {
    pf::test::AirProcess air;
    realBluetooth = BluetoothLELink::create(pf::AirBluetooth::create(air.path()), pf::executorFor(pf::RunLoop::main()));
    DesktopSim::Options options;
    options.extraArgs = {"--air", air.path(), "--air-unpaired"};
    DesktopSim sim(options);
    setting(ClientSettings::kBluetoothIsPrimaryConnection, true);
    makeClient()->startBluetooth();
    // Waits for the refusal itself: the two checks below would also hold before the computer had
    // tried to subscribe, and prove nothing.
    ASSERT_TRUE(pumpUntil([&] { return sim.log().find("ble subscription refused") != std::string::npos; }));
    EXPECT_FALSE(client->bluetoothHasSubscribers());
    EXPECT_TRUE(client->getBluetoothSubscriberName().empty());
}

}  // namespace
}  // namespace trevlin::test
