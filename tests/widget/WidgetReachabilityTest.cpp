// The widget's reachability: flags to statuses and to their letters.
#include <gtest/gtest.h>

#include "platform/net/ReachabilityFlagsProviderFake.h"
#include "widget/Reachability.h"

namespace trevlin::widget {
namespace {

// Installs a fake as the shared flags provider, so that each row's flags reach the status and the
// letters without a real network, then checks absent flags and an empty host name.
TEST(WidgetReachabilityTest, FlagsGiveStatusesAndLetters) {
    struct Case {
        pf::ReachabilityFlags flags;
        bool onWWAN;
        Reachability::Status status;
        const char* letters;
    };
    // The 0x2 bit alone gives WiFi, but with 0x4 and 0x1 added the status is NotReachable. 0x40002
    // counts as WWAN only while onWWAN is true; its letters are the same either way.
    const std::vector<Case> cases{
        {0x2, true, Reachability::ReachableViaWiFi, "-R -------"},
        {0x2 | 0x4 | 0x1, true, Reachability::NotReachable, "-R ct-----"},
        {0x40002, true, Reachability::ReachableViaWWAN, "WR -------"},
        {0x40002, false, Reachability::NotReachable, "WR -------"},
        {0, true, Reachability::NotReachable, "-- -------"},
        {0x2 | 0x20000 | 0x10000, true, Reachability::ReachableViaWiFi, "-R -----ld"},
    };
    auto fake = std::make_shared<pf::ReachabilityFlagsProviderFake>();
    pf::ReachabilityFlagsProvider::setShared(fake);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.letters);
        fake->setDefaultFlags(c.flags);
        const auto wifi = Reachability::reachabilityForLocalWiFi();
        ASSERT_TRUE(wifi);
        wifi->setReachableOnWWAN(c.onWWAN);
        EXPECT_EQ(wifi->currentReachabilityStatus(), c.status);
        EXPECT_EQ(wifi->currentReachabilityFlags(), c.letters);
    }
    // Having no flags at all differs from the row whose flags are 0, yet must give the same
    // status.
    fake->setDefaultFlags(std::nullopt);
    EXPECT_EQ(Reachability::reachabilityForLocalWiFi()->currentReachabilityStatus(), Reachability::NotReachable);
    EXPECT_EQ(Reachability::reachabilityWithHostname(""), nullptr);
    // The provider outlives this test, so the fake is taken out again.
    pf::ReachabilityFlagsProvider::setShared(nullptr);
}

} // namespace
} // namespace trevlin::widget
