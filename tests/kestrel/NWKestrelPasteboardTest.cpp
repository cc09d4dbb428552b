// The pasteboard shared with the configuration app, in a home of the test's own.
#include <gtest/gtest.h>

#include "NWKestrelManager/NWKestrelPasteboard.h"
#include "platform/device/Pasteboard.h"
#include "platform/dispatch/Clock.h"
#include "platform/values/Plist.h"
#include "tests/support/TempHome.h"

namespace kestrel {
namespace {

constexpr const char* kUUID = "8F1C2D3E-0000-4000-8000-000000000001";

// Every test gets a fresh fixture, so each begins with nothing stored. Members are built in
// declaration order and destroyed in reverse: the home is there before the clock and the
// pasteboard, and outlasts both.
class NWKestrelPasteboardTest : public ::testing::Test {
protected:
    pf::test::TempHome home;
    // Never handed to the pasteboard: it takes effect by existing. The second number is the wall
    // time that the expected timestamps are measured from.
    pf::ManualClock clock{1000.0, 1700000000.0};
    NWKestrelPasteboard pasteboard;

    // Looks at the platform pasteboard directly, past the class under test. Passing false means
    // that looking does not create it, so nil here shows that nothing has been written yet.
    pf::Value stored() const {
        auto named = pf::Pasteboard::pasteboardWithName(NWKestrelPasteboard::kPasteboardName, false);
        return named ? named->valueForPasteboardType(NWKestrelPasteboard::kPasteboardType) : pf::Value();
    }
};

TEST_F(NWKestrelPasteboardTest, ReadingAnEmptyPasteboardCreatesIt) {
    EXPECT_TRUE(stored().isNil());
    // This read also writes: the empty dictionary it returns, stamped with the clock's wall time,
    // is what stored() finds next. The nil check has to come before it.
    const pf::Dictionary read = pasteboard.pasteboardDictionary();
    const pf::Dictionary expected{{"lastUpdateTimestamp", 1700000000.0}, {"peripherals", pf::Dictionary()}};
    EXPECT_EQ(read, expected);
    EXPECT_EQ(stored(), pf::Value(expected));
    EXPECT_TRUE(pf::Pasteboard::pasteboardWithName(NWKestrelPasteboard::kPasteboardName, false)->isPersistent());
}

TEST_F(NWKestrelPasteboardTest, ValueStoredAsBytesIsReadAsAPropertyList) {
    // What another process may have left: the dictionary as a binary property list.
    const pf::Dictionary written{{"lastUpdateTimestamp", 5.0},
                                 {"peripherals", pf::Dictionary{{kUUID, pf::Dictionary{{"productName", "Pen A"}}}}}};
    auto named = pf::Pasteboard::pasteboardWithName(NWKestrelPasteboard::kPasteboardName, true);
    named->setData(*pf::Plist::dataWithPropertyList(written, pf::Plist::Format::Binary),
                   NWKestrelPasteboard::kPasteboardType);
    // Equality covers the timestamp too: the 5.0 left by the other writer is returned, not
    // replaced by the clock's 1700000000.
    EXPECT_EQ(pasteboard.pasteboardDictionary(), written);
    EXPECT_EQ(pasteboard.nameForPeripheralWithUUIDString(kUUID), "Pen A");
}

TEST_F(NWKestrelPasteboardTest, NamingAPeripheralNeverStoredGivesItTwoEmptyPens) {
    // Moves the time on first, so that the stamps expected below, 1700000000 + 10, can only come
    // from the naming itself.
    clock.advance(10);
    pasteboard.setName("Studio Pen", kUUID);
    const pf::Value peripheral = stored()["peripherals"][kUUID];
    EXPECT_EQ(peripheral["productName"], pf::Value("Studio Pen"));
    EXPECT_EQ(peripheral["UUIDString"], pf::Value(kUUID));
    EXPECT_EQ(peripheral["pens"], pf::Value(pf::Array{pf::Dictionary(), pf::Dictionary()}));
    EXPECT_EQ(peripheral["lastUpdateTimestamp"], pf::Value(1700000010.0));
    EXPECT_EQ(stored()["lastUpdateTimestamp"], pf::Value(1700000010.0));
    EXPECT_EQ(pasteboard.nameForPeripheralWithUUIDString(kUUID), "Studio Pen");

    pasteboard.removePeripheralDictionaryWithUUIDString(kUUID);
    EXPECT_EQ(pasteboard.nameForPeripheralWithUUIDString(kUUID), std::nullopt);
}

TEST_F(NWKestrelPasteboardTest, PenSettingsByIndex) {
    // The peripheral is not stored yet, so this first setter must create its entry. The settings
    // are spread over pens 0 and 1 so that a value landing on the wrong pen shows in the reads
    // below.
    pasteboard.setUseMeasurementProfile(true, 1, kUUID);
    pasteboard.setTipTypeDictionary({{"t", 3}}, 0, kUUID);
    pasteboard.setRPCMeasurementProfileArray({1, 2}, 0, kUUID);
    pasteboard.setMeasurementProfileDictionary({{"userADCScale", 7}}, 1, kUUID);
    const pf::Value before = stored();
    pasteboard.setUseMeasurementProfile(true, 2, kUUID);  // only two pens: nothing changes
    EXPECT_EQ(stored(), before);

    EXPECT_TRUE(pasteboard.useMeasurementProfile(1, kUUID));
    // Pen 0 was given other settings but never this flag: an unset flag reads as false.
    EXPECT_FALSE(pasteboard.useMeasurementProfile(0, kUUID));
    EXPECT_EQ(pasteboard.tipTypeDictionary(0, kUUID), pf::Value(pf::Dictionary{{"t", 3}}));
    EXPECT_EQ(pasteboard.rpcMeasurementProfileArray(0, kUUID), pf::Value(pf::Array{1, 2}));
    EXPECT_EQ(pasteboard.measurementProfileDictionary(1, kUUID), pf::Value(pf::Dictionary{{"userADCScale", 7}}));
    // Reading past the last pen yields nil, just as writing there is ignored.
    EXPECT_TRUE(pasteboard.objectForKey("useMeasurementProfile", 2, kUUID).isNil());
}

TEST_F(NWKestrelPasteboardTest, NoUUIDReadsNothingAndWritesNothing) {
    EXPECT_EQ(pasteboard.peripheralDictionaryWithUUIDString(""), std::nullopt);
    EXPECT_EQ(pasteboard.nameForPeripheralWithUUIDString(""), std::nullopt);
    pasteboard.setName("Nobody", "");
    pasteboard.setUseMeasurementProfile(true, 0, "");
    // Covers all four calls above: unlike pasteboardDictionary(), lookups with an empty UUID do
    // not even create the pasteboard.
    EXPECT_TRUE(stored().isNil());
}

} // namespace
} // namespace kestrel
