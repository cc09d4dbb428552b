#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "Classes/shell/GetMacAddress.h"
#include "Classes/shell/SharedUDID.h"
#include "platform/device/Pasteboard.h"
#include "platform/storage/UserDefaults.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempHome.h"

namespace trevlin {
namespace {

bool isLowerHex(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Six pairs of upper-case hexadecimal digits separated by colons.
bool isHardwareAddress(const std::string& text) {
    if (text.size() != 17) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool ok = i % 3 == 2 ? c == ':' : ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'));
        if (!ok) return false;
    }
    return true;
}

class SharedUDIDTest : public ::testing::Test {
protected:
    void TearDown() override {
        pf::UserDefaults::setBundleIdentifier(pf::UserDefaults::kDefaultBundleIdentifier);
        SharedUDID::setOptOut(false);  // drops the process's cache for the next test
    }
    pf::test::TempHome home;
};

TEST_F(SharedUDIDTest, IsFortyHexDigitsAndStable) {
    pf::Error error;
    const auto id = SharedUDID::valueWithError(&error);
    EXPECT_EQ(id.size(), 40u);
    EXPECT_TRUE(isLowerHex(id)) << id;
    EXPECT_EQ(error.code(), SharedUDID::kSuccess);
    EXPECT_EQ(SharedUDID::value(), id);
}

TEST_F(SharedUDIDTest, AnotherAppOnTheDeviceGetsTheSameIdentifier) {
    const auto first = SharedUDID::value();
    SharedUDID::setOptOut(false);
    pf::UserDefaults::setBundleIdentifier("com.halvenworks.other");
    pf::Error error;
    EXPECT_EQ(SharedUDID::valueWithError(&error), first);
    EXPECT_EQ(error.code(), SharedUDID::kSuccess);
    // Each app keeps its own copy in a slot of its own.
    EXPECT_NE(pf::UserDefaults::standardUserDefaults().dictionaryForKey(SharedUDID::kRecordKey)->at(SharedUDID::kSlotKey),
              pf::Value("org.SharedUDID.slot.0"));
}

TEST_F(SharedUDIDTest, OptedOutAppGetsZeros) {
    const auto id = SharedUDID::value();
    SharedUDID::setOptOut(true);
    pf::Error error;
    EXPECT_EQ(SharedUDID::valueWithError(&error), std::string(40, '0'));
    EXPECT_EQ(error.code(), SharedUDID::kOptedOut);
    SharedUDID::setOptOut(false);
    EXPECT_EQ(SharedUDID::value(), id);
}

TEST_F(SharedUDIDTest, ALocalCopyThatDiffersFromTheMajorityIsReported) {
    SharedUDID::value();
    SharedUDID::setOptOut(false);
    auto defaults = pf::UserDefaults::standardUserDefaults();
    auto record = *defaults.dictionaryForKey(SharedUDID::kRecordKey);
    record[SharedUDID::kRecordKey] = std::string(40, 'f');
    defaults.setObject(record, SharedUDID::kRecordKey);
    pf::Error error;
    EXPECT_EQ(SharedUDID::valueWithError(&error), std::string(40, 'f'));
    EXPECT_EQ(error.code(), SharedUDID::kDiscrepancy);
}

// Copies in another form than the identifier's (damaged, or another app's idea of one), in the
// shared slots or in the app's own record, never become the identifier, however many there are.
struct FormCase {
    const char* name;
    std::optional<std::string> local;  // the app's record holds this identifier
    std::vector<std::string> slots;    // other apps' copies
    std::string expected;              // empty: a fresh identifier
};

class SharedUDIDFormTest : public SharedUDIDTest, public ::testing::WithParamInterface<FormCase> {
protected:
    // An identifier cached by an earlier test of this process goes, and with it what dropping
    // it left in this home: the case starts from a device where no app has an identifier.
    void SetUp() override {
        SharedUDID::setOptOut(false);
        auto defaults = pf::UserDefaults::standardUserDefaults();
        defaults.removeObjectForKey(SharedUDID::kRecordKey);
        defaults.removeObjectForKey(SharedUDID::kAppUIDKey);
        for (int i = 0; i < SharedUDID::kSlotCount; ++i) {
            pf::Pasteboard::removePasteboardWithName(SharedUDID::kSlotPrefix + std::to_string(i));
        }
    }
};

TEST_P(SharedUDIDFormTest, OnlyFortyLowerCaseHexDigitsCount) {
    const FormCase& c = GetParam();
    auto defaults = pf::UserDefaults::standardUserDefaults();
    if (c.local) defaults.setObject(pf::Dictionary{{SharedUDID::kRecordKey, *c.local}}, SharedUDID::kRecordKey);
    for (std::size_t i = 0; i < c.slots.size(); ++i) {
        const auto board = pf::Pasteboard::pasteboardWithName(SharedUDID::kSlotPrefix + std::to_string(i), true);
        board->setPersistent(true);
        board->setValue(pf::Dictionary{{SharedUDID::kRecordKey, c.slots[i]},
                                       {SharedUDID::kAppUIDKey, "other-app-" + std::to_string(i)}},
                        SharedUDID::kPasteboardType);
    }

    const auto id = SharedUDID::value();
    EXPECT_EQ(id.size(), 40u);
    EXPECT_TRUE(isLowerHex(id)) << id;
    if (!c.expected.empty()) {
        EXPECT_EQ(id, c.expected);
    }
    // Kept: the next launch answers the same.
    const auto record = defaults.dictionaryForKey(SharedUDID::kRecordKey);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->at(SharedUDID::kRecordKey), pf::Value(id));
    SharedUDID::setOptOut(false);
    EXPECT_EQ(SharedUDID::value(), id);
}

const std::string kValid(40, 'b');

INSTANTIATE_TEST_SUITE_P(
    Table, SharedUDIDFormTest,
    ::testing::Values(
        FormCase{"ForeignTextInEverySlot", std::nullopt, {"not-an-identifier", "not-an-identifier", ""}, ""},
        FormCase{"OtherFormsOutnumberTheIdentifier",
                 std::nullopt,
                 {std::string(40, 'B'), std::string(40, 'B'), std::string(40, 'g'), std::string(40, 'g'),
                  std::string(41, 'a'), std::string(41, 'a'), kValid},
                 kValid},
        FormCase{"DamagedLocalCopy", "0123 damaged", {kValid, kValid}, kValid},
        FormCase{"DamagedLocalCopyAndNoSlots", std::string(39, 'c'), {}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GetMacAddressTest, LoopbackAndMissingInterfaces) {
    EXPECT_EQ(GetMacAddress::valueForInterface("lo"), "00:00:00:00:00:00");
    pf::test::LogCapture log;
    EXPECT_EQ(GetMacAddress::valueForInterface("nosuch0"), "if_nametoindex failure");
    EXPECT_TRUE(log.contains("Error: if_nametoindex failure"));
}

TEST(GetMacAddressTest, DeviceAddressIsSixUpperCasePairsOrTheFailureText) {
    const auto address = GetMacAddress::value();
    EXPECT_TRUE(isHardwareAddress(address) || address == "if_nametoindex failure") << address;
}

} // namespace
} // namespace trevlin
