// The Bluetooth LE link over the simulated radio, with the computer as a central on a device
// of its own: pieces, reassembly, the link's own records, refusals, power and subscriptions.

#include <gtest/gtest.h>

#include "Classes/connection/BluetoothLELink.h"
#include "platform/dispatch/RunLoop.h"
#include "tests/support/AirProcess.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RadioCentral.h"
#include "tests/support/RunUntil.h"

namespace trevlin::test {
namespace {

using pf::test::pumpUntil;
using pf::test::RadioCentral;
using Strings = std::vector<std::string>;

// The computer's side of the link.
std::shared_ptr<RadioCentral> makeComputer(const std::string& airPath) {
    return RadioCentral::create(airPath, {BluetoothLELink::kServiceUUID, BluetoothLELink::kNotifyCharacteristicUUID,
                                          BluetoothLELink::kWriteCharacteristicUUID});
}

struct LinkEvents final : BluetoothConnectivityDelegate {
    Strings events;
    Strings messages;
    void bluetoothConnectivityUpdatedState(bool connected) override { events.push_back(connected ? "connected" : "not connected"); }
    void bluetoothFailedToConnect() override { events.push_back("failed"); }
    void bluetoothUnavailable() override { events.push_back("unavailable"); }
    void bluetoothUpdatedSubscribers() override { events.push_back("subscribers"); }
    void bluetoothGotMessage(const std::string& record) override { messages.push_back(record); }
};

class BluetoothLELinkTest : public testing::Test {
protected:
    explicit BluetoothLELinkTest(std::size_t maxRecordSize = BluetoothLELink::kMaxRecordSize,
                                 std::size_t maxPending = BluetoothLELink::kMaxPending)
        : link(BluetoothLELink::create(phone, pf::executorFor(pf::RunLoop::main()), maxRecordSize, maxPending)) {}

    void SetUp() override {
        link->setDelegate(events);
        link->startBluetooth();
    }

    // The computer connects, pairs and subscribes; the link has its subscriber.
    bool subscribed() {
        return computer->connect() && computer->subscribe() && pumpUntil([&] { return link->hasSubscriber(); });
    }

    pf::test::AirProcess air;
    std::shared_ptr<pf::AirBluetooth> phone = pf::AirBluetooth::create(air.path());
    std::shared_ptr<BluetoothLELink> link;
    std::shared_ptr<LinkEvents> events = std::make_shared<LinkEvents>();
    std::shared_ptr<RadioCentral> computer = makeComputer(air.path());
};

TEST_F(BluetoothLELinkTest, RecordsGoOutInPiecesOfAtMostTwentyBytes) {
    ASSERT_TRUE(subscribed());
    EXPECT_EQ(events->events, (Strings{"connected", "subscribers"}));
    const std::string record(44, 'r');  // 45 bytes with its 0x04
    link->sendMessage(record);
    ASSERT_TRUE(computer->waitForRecords(1));
    EXPECT_EQ(computer->pieceSizes, (std::vector<std::size_t>{20, 20, 5}));
    EXPECT_EQ(computer->records(), Strings{record});
}

TEST_F(BluetoothLELinkTest, WrittenBytesAreReassembledIntoRecords) {
    struct Case {
        const char* name;
        std::vector<Strings> writes;  // each inner list is one write batch
        Strings messages;
        std::string serverName;
    };
    const std::string euro = "\xe2\x82\xac";
    const Case cases[] = {
        {"two records and half a third", {{"KEY\x1e" "a\x04" "KEY\x1e" "b\x04" "KE"}, {"Y\x1e" "c\x04"}},
         {"KEY\x1e" "a", "KEY\x1e" "b", "KEY\x1e" "c"}, ""},
        {"every request of a batch, in order", {{"KEY\x1e", "x\x04", "KEY\x1e" "y\x04"}},
         {"KEY\x1e" "x", "KEY\x1e" "y"}, ""},
        {"a character split across writes", {{"TEXT\x1e" + euro.substr(0, 1)}, {euro.substr(1) + "\x04"}},
         {"TEXT\x1e" + euro}, ""},
        {"two 0x04 in a row", {{"A\x04\x04" "B\x04"}}, {"A", "B"}, ""},
        {"an invalid record is dropped alone", {{"BAD\xff\x04" "GOOD\x04"}}, {"GOOD"}, ""},
        {"the computer's name", {{"BT0\x1e" "Desk\x04" "BT0\x04"}}, {}, "Desk"},
    };
    ASSERT_TRUE(subscribed());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        events->messages.clear();
        for (const auto& batch : c.writes) computer->write(batch);
        if (c.messages.empty()) {
            ASSERT_TRUE(pumpUntil([&] { return link->getServerName() == c.serverName; }));
        } else {
            ASSERT_TRUE(pumpUntil([&] { return events->messages.size() >= c.messages.size(); }));
        }
        EXPECT_EQ(events->messages, c.messages);
    }
    EXPECT_EQ(events->events.back(), "subscribers") << "a name is news for the Client";
}

// The computer's name is logged, and it is the computer's text: a newline in it stays inside
// its one line.
TEST_F(BluetoothLELinkTest, TheComputersNameCannotForgeALogLine) {
    ASSERT_TRUE(subscribed());
    pf::test::LogCapture log;
    computer->write({"BT0\x1e" "Desk\n[error] forged\x04"});
    ASSERT_TRUE(pumpUntil([&] { return link->getServerName() == "Desk\n[error] forged"; }));
    EXPECT_EQ(log.count("GOT BT MESSAGE"), 1u);
    EXPECT_TRUE(log.contains("GOT BT MESSAGE: BT0\\x1EDesk\\x0A[error] forged"));
    for (const auto& line : log.lines()) EXPECT_EQ(line.find('\n'), std::string::npos) << line;
}

// A link whose records may be 16 bytes long at most.
class BluetoothLELinkCapTest : public BluetoothLELinkTest {
protected:
    static constexpr std::size_t kCap = 16;
    BluetoothLELinkCapTest() : BluetoothLELinkTest(kCap) {}
};

// A record past the cap is dropped up to its end byte, however it is cut into writes; the
// records around it come through and nothing is held afterwards.
TEST_F(BluetoothLELinkCapTest, ARecordLongerThanTheCapIsDroppedAlone) {
    struct Case {
        const char* name;
        std::vector<Strings> writes;
        Strings messages;
    };
    const std::string atCap(kCap, 'a');
    const std::string overCap(kCap + 1, 'o');
    const Case cases[] = {
        {"the longest record, in pieces", {{atCap.substr(0, 10)}, {atCap.substr(10)}, {"\x04"}}, {atCap}},
        {"one byte more, unended in its write", {{"A\x04" + overCap}, {"rest\x04" "B\x04"}}, {"A", "B"}},
        {"over the cap over many writes", {{"xxxxxxxx"}, {"xxxxxxxx"}, {"xxxxxxxx"}, {"xxxxxxxx"}, {"x\x04" "C\x04"}},
         {"C"}},
        {"over the cap behind a whole record", {{"D\x04" + overCap + overCap}, {"\x04" "E\x04"}}, {"D", "E"}},
    };
    ASSERT_TRUE(subscribed());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        events->messages.clear();
        for (const auto& batch : c.writes) computer->write(batch);
        computer->write({"SYNC\x04"});
        ASSERT_TRUE(pumpUntil([&] { return !events->messages.empty() && events->messages.back() == "SYNC"; }));
        events->messages.pop_back();
        EXPECT_EQ(events->messages, c.messages);
        EXPECT_EQ(link->heldInputBytes(), 0u);
    }
}

// A paired computer that writes without subscribing is held to the same cap: its record
// past it is dropped, not kept.
TEST_F(BluetoothLELinkCapTest, AComputerWritingWithoutASubscriptionIsHeldToTheCap) {
    ASSERT_TRUE(computer->connect());
    for (int i = 0; i < 8; ++i) computer->write({std::string(kCap, 'w')});
    computer->write({"\x04" "C\x04"});
    ASSERT_TRUE(pumpUntil([&] { return !events->messages.empty(); }));
    EXPECT_EQ(events->messages, Strings{"C"});
    EXPECT_EQ(link->heldInputBytes(), 0u);
    EXPECT_FALSE(link->hasSubscriber());
}

TEST_F(BluetoothLELinkTest, ReadsAreAnsweredNotSupported) {
    ASSERT_TRUE(computer->connect());
    EXPECT_EQ(computer->readNotifyCharacteristic(), static_cast<std::int64_t>(pf::AttError::RequestNotSupported));
}

TEST_F(BluetoothLELinkTest, AnUnpairedComputerCanNeitherSubscribeNorWrite) {
    ASSERT_TRUE(computer->connect(/*paired=*/false));
    EXPECT_FALSE(computer->subscribe());
    const auto refused = static_cast<std::int64_t>(pf::AttError::InsufficientEncryption);
    EXPECT_EQ(computer->subscribeError, refused);
    computer->write({"FILE\x1e" "x\x04"});
    ASSERT_TRUE(pumpUntil([&] { return !computer->writeErrors.empty(); }));
    EXPECT_EQ(computer->writeErrors, Strings{std::string(BluetoothLELink::kWriteCharacteristicUUID) + "!" + std::to_string(refused)});
    EXPECT_EQ(computer->readNotifyCharacteristic(), refused);
    EXPECT_FALSE(link->hasSubscriber());
    EXPECT_TRUE(events->messages.empty());
}

TEST_F(BluetoothLELinkTest, ABurstThroughAFullTransmitQueueArrivesWholeAndInOrder) {
    ASSERT_TRUE(subscribed());
    phone->setTransmitQueueCapacity(4);
    Strings sent;
    for (int i = 0; i < 1000; ++i) {
        sent.push_back("MOVE\x1e" + std::to_string(i % 7 - 3) + "\x1e" + std::to_string(i));
        link->sendMessage(sent.back());
    }
    EXPECT_GT(link->pendingBytes(), 0u) << "the queue filled up";
    ASSERT_TRUE(computer->waitForRecords(1000));
    EXPECT_EQ(computer->records(), sent);
    EXPECT_EQ(link->pendingBytes(), 0u);
}

// A link that may keep 2 KB for a computer that does not take them.
class BluetoothLELinkPendingTest : public BluetoothLELinkTest {
protected:
    static constexpr std::size_t kPending = 2048;
    BluetoothLELinkPendingTest() : BluetoothLELinkTest(BluetoothLELink::kMaxRecordSize, kPending) {}

    // Sends records until the link drops its computer for not reading (or 8 MB went out) and
    // returns them; padded ones are long enough for a stall to catch one halfway.
    Strings sendUntilDropped(bool padded) {
        Strings made;
        std::size_t sent = 0;
        while (link->hasSubscriber() && sent < (std::size_t{8} << 20)) {
            made.push_back("MOVE\x1e" + std::to_string(sent) + (padded ? "\x1e" + std::string(90, 'm') : ""));
            link->sendMessage(made.back());
            sent += made.back().size() + 1;
        }
        return made;
    }
};

// A computer that stays subscribed and takes no piece is dropped as one that unsubscribed,
// with what waited for it; once it writes again it gets the new records, not the old ones.
TEST_F(BluetoothLELinkPendingTest, AComputerThatStopsReadingIsDroppedWithWhatWaited) {
    ASSERT_TRUE(subscribed());
    phone->setTransmitQueueCapacity(0);
    const Strings made = sendUntilDropped(true);
    ASSERT_FALSE(link->hasSubscriber()) << "the link held " << link->pendingBytes() << " bytes";
    EXPECT_EQ(link->pendingBytes(), 0u);
    std::size_t sent = 0;
    for (const auto& record : made) sent += record.size() + 1;
    EXPECT_LT(sent, 2 * kPending);

    phone->setTransmitQueueCapacity(64);
    events->events.clear();
    computer->write({"HELLO\x04"});
    ASSERT_TRUE(pumpUntil([&] { return link->hasSubscriber(); }));
    // The Client hears it is back, so that what it held for a subscriber goes out first.
    EXPECT_EQ(events->events, Strings{"subscribers"});
    link->sendMessage("KEY\x1e" "after");
    ASSERT_TRUE(computer->waitForRecords(1));
    EXPECT_EQ(computer->records(), Strings{"KEY\x1e" "after"});
}

// The radio stalls with the computer halfway through a record: once it reads again, that
// record ends whole, and the next one is not glued onto its head.
TEST_F(BluetoothLELinkPendingTest, AComputerDroppedHalfwayThroughARecordGetsItsEnd) {
    ASSERT_TRUE(subscribed());
    phone->setTransmitQueueHeld(true);
    const Strings made = sendUntilDropped(true);
    ASSERT_FALSE(link->hasSubscriber());

    phone->setTransmitQueueHeld(false);
    computer->write({"HELLO\x04"});
    ASSERT_TRUE(pumpUntil([&] { return link->hasSubscriber(); }));
    link->sendMessage("KEY\x1e" "after");
    ASSERT_TRUE(pumpUntil([&] {
        const auto got = computer->records();
        return !got.empty() && got.back().ends_with("after");
    }));
    const Strings got = computer->records();
    EXPECT_EQ(got.back(), "KEY\x1e" "after");
    ASSERT_GE(got.size(), 2u) << "no record was under way at the stall";
    ASSERT_LE(got.size() - 1, made.size());
    for (std::size_t i = 0; i + 1 < got.size(); ++i) EXPECT_EQ(got[i], made[i]) << i;
}

// A computer dropped for not reading that subscribes anew is a subscriber again, and gets
// what is sent from then on.
TEST_F(BluetoothLELinkPendingTest, AComputerDroppedForNotReadingComesBackBySubscribing) {
    ASSERT_TRUE(subscribed());
    phone->setTransmitQueueCapacity(0);
    sendUntilDropped(false);
    ASSERT_FALSE(link->hasSubscriber());

    phone->setTransmitQueueCapacity(64);
    ASSERT_TRUE(computer->subscribe(false));
    ASSERT_TRUE(computer->subscribe());
    ASSERT_TRUE(pumpUntil([&] { return link->hasSubscriber(); }));
    link->sendMessage("KEY\x1e" "after");
    ASSERT_TRUE(computer->waitForRecords(1));
    EXPECT_EQ(computer->records(), Strings{"KEY\x1e" "after"});
}

// A computer dropped when the radio stalled takes pieces again once the radio moves: it is a
// subscriber again without having to write first (it may speak only when spoken to), and the
// record it had begun ends before the next one.
TEST_F(BluetoothLELinkPendingTest, AComputerDroppedForAStallComesBackWhenItTakesPiecesAgain) {
    ASSERT_TRUE(subscribed());
    phone->setTransmitQueueHeld(true);
    sendUntilDropped(true);
    ASSERT_FALSE(link->hasSubscriber());
    events->events.clear();

    phone->setTransmitQueueHeld(false);
    ASSERT_TRUE(pumpUntil([&] { return link->hasSubscriber(); }));
    EXPECT_EQ(events->events, Strings{"subscribers"});
    link->sendMessage("KEY\x1e" "after");
    ASSERT_TRUE(pumpUntil([&] {
        const auto got = computer->records();
        return !got.empty() && got.back().ends_with("after");
    }));
    EXPECT_EQ(computer->records().back(), "KEY\x1e" "after");
    for (const auto& record : computer->records()) EXPECT_TRUE(record.starts_with("MOVE\x1e") || record == "KEY\x1e" "after");
}

// The radio loses its power while a computer dropped for not reading still has the rest of a
// record waiting: that rest goes with the power, and the computer that subscribes afterwards
// gets only what is sent to it.
TEST_F(BluetoothLELinkPendingTest, ThePowerTakesTheRestOfARecordADroppedComputerHadBegun) {
    ASSERT_TRUE(subscribed());
    phone->setTransmitQueueHeld(true);
    sendUntilDropped(true);
    ASSERT_FALSE(link->hasSubscriber());
    ASSERT_GT(link->pendingBytes(), 0u) << "no record was under way at the stall";

    phone->setPowered(false);
    ASSERT_TRUE(pumpUntil([&] { return events->events.back() == "unavailable"; }));
    EXPECT_EQ(link->pendingBytes(), 0u);
    phone->setTransmitQueueHeld(false);
    phone->setPowered(true);
    ASSERT_TRUE(pumpUntil([&] { return link->isBluetoothEnabled(); }));
    computer = makeComputer(air.path());
    ASSERT_TRUE(subscribed());
    link->sendMessage("KEY\x1e" "after");
    ASSERT_TRUE(computer->waitForRecords(1));
    EXPECT_EQ(computer->records(), Strings{"KEY\x1e" "after"});
}

// Dropping a computer that stopped reading is about what goes to it: the record it was
// halfway through writing still ends whole.
TEST_F(BluetoothLELinkPendingTest, AComputerDroppedForNotReadingKeepsWhatItWasWriting) {
    ASSERT_TRUE(subscribed());
    computer->write({"KEY\x1e" "a"});
    ASSERT_TRUE(pumpUntil([&] { return link->heldInputBytes() > 0; }));
    phone->setTransmitQueueCapacity(0);
    sendUntilDropped(false);
    ASSERT_FALSE(link->hasSubscriber());
    computer->write({"b\x04"});
    ASSERT_TRUE(pumpUntil([&] { return !events->messages.empty(); }));
    EXPECT_EQ(events->messages, Strings{"KEY\x1e" "ab"});
    EXPECT_TRUE(link->hasSubscriber());
}

// A link started on an air of its own, for each case of a table, and its computer.
struct FreshLink {
    FreshLink() {
        link->setDelegate(events);
        link->startBluetooth();
    }

    pf::test::AirProcess air;
    const std::shared_ptr<BluetoothLELink> link =
        BluetoothLELink::create(pf::AirBluetooth::create(air.path()), pf::executorFor(pf::RunLoop::main()));
    const std::shared_ptr<LinkEvents> events = std::make_shared<LinkEvents>();
    const std::shared_ptr<RadioCentral> computer = makeComputer(air.path());
};

// A paired computer that writes without being subscribed has its records taken, but the link
// has no subscriber for it: records sent on would reach nobody.
TEST(BluetoothLELinkWriterTest, AWriteWithoutASubscriptionMakesNoSubscriber) {
    struct Case {
        const char* name;
        bool subscribeFirst;  // subscribed, then unsubscribed before writing
    };
    const Case cases[] = {{"never subscribed", false}, {"after unsubscribing", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FreshLink fresh;
        const auto& link = fresh.link;
        const auto& events = fresh.events;
        const auto& computer = fresh.computer;
        ASSERT_TRUE(computer->connect());
        if (c.subscribeFirst) {
            ASSERT_TRUE(computer->subscribe());
            ASSERT_TRUE(pumpUntil([&] { return link->hasSubscriber(); }));
            ASSERT_TRUE(computer->subscribe(false));
            ASSERT_TRUE(pumpUntil([&] { return !link->hasSubscriber(); }));
        }
        computer->write({"KEY\x1e" "a\x04"});
        ASSERT_TRUE(pumpUntil([&] { return !events->messages.empty(); }));
        EXPECT_EQ(events->messages, Strings{"KEY\x1e" "a"});
        EXPECT_FALSE(link->hasSubscriber());

        // Once it subscribes, what is sent reaches it.
        ASSERT_TRUE(computer->subscribe());
        ASSERT_TRUE(pumpUntil([&] { return link->hasSubscriber(); }));
        link->sendMessage("KEY\x1e" "b");
        ASSERT_TRUE(computer->waitForRecords(1));
        EXPECT_EQ(computer->records(), Strings{"KEY\x1e" "b"});
    }
}

// The record a computer has begun writing is its own until it ends it: an unsubscribe (which
// is about what goes to it) does not cut it in two, and a computer that goes away takes it
// along, so that what it writes once back is not glued onto its old head.
TEST(BluetoothLELinkWriterTest, AHalfRecordEndsWholeOrGoesWithItsComputer) {
    struct Case {
        const char* name;
        bool subscribed;
        bool goesAway;      // disconnects and comes back, else unsubscribes
        std::string tail;   // written afterwards
        std::string record; // what the link hands on
    };
    const Case cases[] = {
        {"unsubscribes and writes on", true, false, "b\x04", "KEY\x1e" "ab"},
        {"never subscribed, goes away", false, true, "KEY\x1e" "b\x04", "KEY\x1e" "b"},
        {"subscribed, goes away", true, true, "KEY\x1e" "b\x04", "KEY\x1e" "b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FreshLink fresh;
        const auto& link = fresh.link;
        const auto& events = fresh.events;
        const auto& computer = fresh.computer;
        ASSERT_TRUE(computer->connect());
        if (c.subscribed) {
            ASSERT_TRUE(computer->subscribe());
            ASSERT_TRUE(pumpUntil([&] { return link->hasSubscriber(); }));
        }
        computer->write({"KEY\x1e" "a"});
        ASSERT_TRUE(pumpUntil([&] { return link->heldInputBytes() > 0; }));
        if (c.goesAway) {
            computer->disconnect();
            // Advertising again, as the Client starts a link that has no subscriber.
            link->startBluetooth();
            ASSERT_TRUE(computer->connect());
        } else {
            ASSERT_TRUE(computer->subscribe(false));
            ASSERT_TRUE(pumpUntil([&] { return !link->hasSubscriber(); }));
        }
        computer->write({c.tail});
        ASSERT_TRUE(pumpUntil([&] { return !events->messages.empty(); }));
        EXPECT_EQ(events->messages, Strings{c.record});
        EXPECT_EQ(link->heldInputBytes(), 0u);
    }
}

// Two computers subscribe before advertising stops: the records each writes are joined on
// their own, and one leaving keeps the link, its name and the other's half record.
TEST_F(BluetoothLELinkTest, TwoSubscribedComputersKeepTheirOwnRecords) {
    const auto other = makeComputer(air.path());
    ASSERT_TRUE(computer->connect());
    ASSERT_TRUE(other->connect());
    ASSERT_TRUE(computer->subscribe());
    ASSERT_TRUE(other->subscribe());
    ASSERT_TRUE(pumpUntil([&] { return link->hasSubscriber(); }));

    computer->write({"KEY\x1e" "a"});
    ASSERT_TRUE(pumpUntil([&] { return link->heldInputBytes() > 0; }));
    other->write({"KEY\x1e" "b\x04"});
    ASSERT_TRUE(pumpUntil([&] { return !events->messages.empty(); }));
    computer->write({"x\x04"});
    ASSERT_TRUE(pumpUntil([&] { return events->messages.size() >= 2; }));
    EXPECT_EQ(events->messages, (Strings{"KEY\x1e" "b", "KEY\x1e" "ax"}));

    computer->write({"BT0\x1e" "Desk\x04"});
    ASSERT_TRUE(pumpUntil([&] { return link->getServerName() == "Desk"; }));
    other->write({"BT0\x1e" "Laptop\x04"});
    ASSERT_TRUE(pumpUntil([&] { return link->getServerName() == "Laptop"; }));
    events->messages.clear();
    computer->write({"KEY\x1e" "c"});
    ASSERT_TRUE(pumpUntil([&] { return link->heldInputBytes() > 0; }));
    ASSERT_TRUE(other->subscribe(false));
    ASSERT_TRUE(pumpUntil([&] { return link->getServerName() != "Laptop"; }));
    EXPECT_EQ(link->getServerName(), "Desk");
    EXPECT_TRUE(link->hasSubscriber());
    computer->write({"d\x04"});
    ASSERT_TRUE(pumpUntil([&] { return !events->messages.empty(); }));
    EXPECT_EQ(events->messages, Strings{"KEY\x1e" "cd"});
    link->sendMessage("KEY\x1e" "after");
    ASSERT_TRUE(computer->waitForRecords(1));
    EXPECT_EQ(computer->records(), Strings{"KEY\x1e" "after"});
}

// The name shown is a subscriber's: a computer that names itself without subscribing names
// nobody on the link, before or after it goes, until it subscribes.
TEST_F(BluetoothLELinkTest, OnlyASubscribersNameIsShown) {
    const auto other = makeComputer(air.path());
    const auto third = makeComputer(air.path());
    ASSERT_TRUE(other->connect());
    ASSERT_TRUE(third->connect());
    ASSERT_TRUE(subscribed());
    other->write({"BT0\x1e" "Intruder\x04" "KEY\x1e" "w\x04"});
    ASSERT_TRUE(pumpUntil([&] { return !events->messages.empty(); }));
    EXPECT_EQ(link->getServerName(), "");
    other->disconnect();
    computer->write({"KEY\x1e" "s\x04"});
    ASSERT_TRUE(pumpUntil([&] { return events->messages.size() >= 2; }));
    EXPECT_EQ(link->getServerName(), "");

    computer->write({"BT0\x1e" "Desk\x04"});
    ASSERT_TRUE(pumpUntil([&] { return link->getServerName() == "Desk"; }));
    // One that named itself and then subscribes is shown by that name.
    third->write({"BT0\x1e" "Laptop\x04" "KEY\x1e" "l\x04"});
    ASSERT_TRUE(pumpUntil([&] { return events->messages.size() >= 3; }));
    EXPECT_EQ(link->getServerName(), "Desk");
    ASSERT_TRUE(third->subscribe());
    EXPECT_TRUE(pumpUntil([&] { return link->getServerName() == "Laptop"; }));
}

TEST_F(BluetoothLELinkTest, PowerAndSubscriptionsDriveTheSubscriberState) {
    ASSERT_TRUE(subscribed());
    link->setPrimaryConnection(true);
    ASSERT_TRUE(computer->waitForRecords(1));
    EXPECT_EQ(computer->records().back(), "BT1\x1ePRIMARY");
    EXPECT_TRUE(link->isConnectedAndPrimary());

    phone->setPowered(false);
    ASSERT_TRUE(pumpUntil([&] { return events->events.back() == "unavailable"; }));
    EXPECT_FALSE(link->hasSubscriber());
    EXPECT_FALSE(link->isBluetoothEnabled());

    // Power back: published and advertised again; the computer comes back and subscribes.
    phone->setPowered(true);
    ASSERT_TRUE(pumpUntil([&] { return link->isBluetoothEnabled(); }));
    computer = makeComputer(air.path());
    ASSERT_TRUE(subscribed());

    ASSERT_TRUE(computer->subscribe(false));
    ASSERT_TRUE(pumpUntil([&] { return !link->hasSubscriber(); }));
    EXPECT_TRUE(link->isConnected()) << "an unsubscribe leaves the link connected";
    ASSERT_TRUE(computer->subscribe(true));
    ASSERT_TRUE(pumpUntil([&] { return link->hasSubscriber(); }));

    link->stopBluetooth();
    EXPECT_FALSE(link->hasSubscriber());
    EXPECT_FALSE(link->isConnected());
    EXPECT_FALSE(link->isPrimaryConnection());
    EXPECT_EQ(events->events.back(), "not connected");
}

}  // namespace
}  // namespace trevlin::test
