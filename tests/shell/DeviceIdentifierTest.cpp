#include <gtest/gtest.h>

#include <algorithm>

#include "Classes/shell/GetMacAddress.h"
#include "Classes/shell/SharedUDID.h"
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
