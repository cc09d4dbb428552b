// The application's team identifier comes from the access group of its keychain item
// "bundleSeedID": made on the first call, read on later ones; any other keychain failure, or
// an application without an access group, gives nothing.
#include <gtest/gtest.h>

#include <fstream>

#include "NWKestrelManager/NWKestrelManager.h"
#include "platform/device/Bundle.h"
#include "platform/storage/Keychain.h"
#include "tests/support/TempHome.h"

namespace kestrel {
namespace {

class BundleSeed : public ::testing::Test {
protected:
    void use(pf::Dictionary info) { pf::Bundle::setMainBundle(std::make_shared<pf::Bundle>("/nowhere", std::move(info))); }
    void TearDown() override { pf::Bundle::setMainBundle(nullptr); }

    pf::test::TempHome home_;
    const pf::Dictionary paint_{{"AppIdentifierPrefix", "TEAM7."}, {"CFBundleIdentifier", "com.example.paint"}};
};

TEST_F(BundleSeed, TheFirstCallMakesTheItemLaterCallsReadIt) {
    use(paint_);
    pf::Keychain keychain("TEAM7.com.example.paint");
    ASSERT_FALSE(keychain.get("", NWKestrelManager::kBundleSeedAccount));
    EXPECT_EQ(NWKestrelManager::bundleSeedID(), "TEAM7");
    const auto item = keychain.get("", NWKestrelManager::kBundleSeedAccount);
    ASSERT_TRUE(item);

    ASSERT_TRUE(keychain.set("", NWKestrelManager::kBundleSeedAccount, pf::dataFromString("kept")));
    EXPECT_EQ(NWKestrelManager::bundleSeedID(), "TEAM7");
    EXPECT_EQ(keychain.get("", NWKestrelManager::kBundleSeedAccount), pf::dataFromString("kept"));
}

TEST_F(BundleSeed, FailuresGiveNothing) {
    use(paint_);
    pf::Keychain keychain("TEAM7.com.example.paint");
    ASSERT_TRUE(keychain.set("other", "item", pf::dataFromString("x")));
    std::ofstream(keychain.path(), std::ios::trunc) << "not a keychain";
    pf::Error error;
    EXPECT_EQ(NWKestrelManager::bundleSeedID(&error), std::nullopt);
    EXPECT_NE(error.code(), pf::Keychain::kItemNotFound);
    std::ifstream file(keychain.path());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "not a keychain");  // not replaced

    use({{"CFBundleIdentifier", "com.example.paint"}});
    EXPECT_EQ(NWKestrelManager::bundleSeedID(), std::nullopt);
}

} // namespace
} // namespace kestrel
