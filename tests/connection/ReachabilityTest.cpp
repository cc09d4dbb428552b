/*
 * Checks how network flags are turned into a reachability status and how changes are announced.
 * Most tests put a fake flags provider in the shared slot, set flags for an address or host name,
 * and then ask Reachability objects for their status. The notifier test also has to drive the main
 * run loop, because change notices arrive through it and not during the trigger call. The last
 * test goes without the fake and reads the system's own flags, so the shared provider must be
 * reset between tests.
 */
#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "Classes/connection/Reachability.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/net/ReachabilityFlagsProviderFake.h"
#include "tests/support/RunUntil.h"

namespace trevlin {
namespace {

using namespace pf;

// Installs a fake provider for the test's lifetime.
class ReachabilityTest : public ::testing::Test {
protected:
    // The fake is installed before the test body runs, so the Reachability objects made there find
    // it.
    ReachabilityTest() : fake_(std::make_shared<ReachabilityFlagsProviderFake>()) {
        ReachabilityFlagsProvider::setShared(fake_);
    }
    // Clearing the shared slot makes later lookups use the system's provider again, so the fake's
    // flags do not leak into another test.
    ~ReachabilityTest() override { ReachabilityFlagsProvider::setShared(nullptr); }

    // Kept under its concrete type so that tests can set flags and trigger changes, which the
    // provider interface is not used for here.
    std::shared_ptr<ReachabilityFlagsProviderFake> fake_;
};

TEST_F(ReachabilityTest, FlagsToStatuses) {
    constexpr ReachabilityFlags R = kReachabilityFlagReachable;
    constexpr ReachabilityFlags Req = kReachabilityFlagConnectionRequired;
    constexpr ReachabilityFlags Traffic = kReachabilityFlagConnectionOnTraffic;
    constexpr ReachabilityFlags Demand = kReachabilityFlagConnectionOnDemand;
    constexpr ReachabilityFlags User = kReachabilityFlagInterventionRequired;
    constexpr ReachabilityFlags Direct = kReachabilityFlagIsDirect;
    constexpr ReachabilityFlags WWAN = kReachabilityFlagIsWWAN;
    struct Case {
        std::optional<ReachabilityFlags> flags;
        NetworkStatus internet;
        NetworkStatus localWiFi;
        // In this table it follows the Req flag alone, whatever the two statuses are.
        bool connectionRequired;
    };
    // Internet status needs R. Req then blocks it unless Traffic or Demand is set without User, so
    // R | Req | Traffic is reachable and adding User makes it unreachable. WWAN takes precedence
    // and gives the cellular status even with Req. The local status looks for R and Direct
    // together and ignores Req, which is why the last row differs between the two columns.
    const Case cases[] = {
        {std::nullopt, NotReachable, NotReachable, false},  // flags cannot be read
        {0, NotReachable, NotReachable, false},
        {Direct, NotReachable, NotReachable, false},
        {WWAN, NotReachable, NotReachable, false},
        {R, ReachableViaWiFi, NotReachable, false},
        {R | Direct, ReachableViaWiFi, ReachableViaWiFi, false},
        {R | WWAN, ReachableViaWWAN, NotReachable, false},
        {R | WWAN | Req, ReachableViaWWAN, NotReachable, true},
        {R | Req, NotReachable, NotReachable, true},
        {R | Req | Traffic, ReachableViaWiFi, NotReachable, true},
        {R | Req | Demand, ReachableViaWiFi, NotReachable, true},
        {R | Req | Traffic | User, NotReachable, NotReachable, true},
        {R | Req | Demand | User, NotReachable, NotReachable, true},
        {R | Direct | Req, NotReachable, ReachableViaWiFi, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags ? std::to_string(*c.flags) : "unreadable");
        fake_->setDefaultFlags(c.flags);
        const auto internet = Reachability::reachabilityForInternetConnection();
        const auto wifi = Reachability::reachabilityForLocalWiFi();
        EXPECT_EQ(internet->currentReachabilityStatus(), c.internet);
        EXPECT_EQ(wifi->currentReachabilityStatus(), c.localWiFi);
        EXPECT_EQ(internet->connectionRequired(), c.connectionRequired);
        // The static functions take plain flags, so the row whose flags cannot be read is checked
        // through the objects alone.
        if (c.flags) {
            EXPECT_EQ(Reachability::networkStatusForFlags(*c.flags), c.internet);
            EXPECT_EQ(Reachability::localWiFiStatusForFlags(*c.flags), c.localWiFi);
        }
    }
}

TEST_F(ReachabilityTest, EachFactoryAsksAboutItsOwnTarget) {
    // On cellular only: the internet is there, the local link is not.
    fake_->setDefaultFlags(std::nullopt);
    // Addresses without flags of their own fall back to the unreadable default and come out as
    // NotReachable. Getting the cellular status from the internet factory therefore proves that it
    // asked about 0.0.0.0.
    fake_->setFlagsForAddress(SocketAddress::anyIPv4(0), kReachabilityFlagReachable | kReachabilityFlagIsWWAN);
    fake_->setFlagsForAddress(*SocketAddress::fromNumericHost("169.254.0.0", 0), 0);
    fake_->setFlagsForAddress(*SocketAddress::fromNumericHost("192.0.2.7", 0),
                              kReachabilityFlagReachable | kReachabilityFlagIsDirect);
    // A required connection with neither Traffic nor Demand means the host is not reachable yet,
    // while connectionRequired is still true.
    fake_->setFlagsForHostName("studio.local", kReachabilityFlagReachable | kReachabilityFlagConnectionRequired);

    EXPECT_EQ(Reachability::reachabilityForInternetConnection()->currentReachabilityStatus(), ReachableViaWWAN);
    EXPECT_EQ(Reachability::reachabilityForLocalWiFi()->currentReachabilityStatus(), NotReachable);
    EXPECT_EQ(Reachability::reachabilityWithAddress(*SocketAddress::fromNumericHost("192.0.2.7", 0))
                  ->currentReachabilityStatus(),
              ReachableViaWiFi);
    const auto host = Reachability::reachabilityWithHostName("studio.local");
    ASSERT_TRUE(host);
    EXPECT_EQ(host->currentReachabilityStatus(), NotReachable);
    EXPECT_TRUE(host->connectionRequired());
    // An empty host name yields a null pointer instead of an object, so callers have to test the
    // result.
    EXPECT_EQ(Reachability::reachabilityWithHostName(""), nullptr);

    // Back on Wi-Fi.
    fake_->setFlagsForAddress(*SocketAddress::fromNumericHost("169.254.0.0", 0),
                              kReachabilityFlagReachable | kReachabilityFlagIsDirect);
    EXPECT_EQ(Reachability::reachabilityForLocalWiFi()->currentReachabilityStatus(), ReachableViaWiFi);
}

TEST_F(ReachabilityTest, NotifierPostsForItsObjectUntilStopped) {
    const auto first = Reachability::reachabilityForLocalWiFi();
    const auto second = Reachability::reachabilityForInternetConnection();
    std::vector<const void*> senders;
    auto& center = NotificationCenter::defaultCenter();
    // The null object means notices from every sender are accepted; n.object then tells which
    // Reachability posted.
    const auto token = center.addObserver(kNetworkReachabilityChangedNotification, nullptr,
                                          [&](const Notification& n) { senders.push_back(n.object); });

    ASSERT_TRUE(first->startNotifer());
    ASSERT_TRUE(second->startNotifer());
    fake_->triggerChange();
    ASSERT_TRUE(test::runUntil([&] { return senders.size() == 2; }));
    // Both must have posted, but the order between them is left open, hence the search instead of
    // a comparison.
    EXPECT_NE(std::find(senders.begin(), senders.end(), first.get()), senders.end());
    EXPECT_NE(std::find(senders.begin(), senders.end(), second.get()), senders.end());

    // Stopped: only the other one speaks up next time.
    first->stopNotifer();
    senders.clear();
    fake_->triggerChange();
    bool drained = false;  // posted after the change notices, so it runs after them
    RunLoop::main().post([&] { drained = true; });
    ASSERT_TRUE(test::runUntil([&] { return drained; }));
    // An exact match: the stopped object is absent and the other one posted once, not twice.
    EXPECT_EQ(senders, std::vector<const void*>{second.get()});
    // The observer holds a reference to the local senders vector, so it has to be gone before the
    // test returns.
    center.removeObserver(token);
}

// The system's own flags inside the test network, where only loopback exists.
TEST(ReachabilityLinuxTest, OnlyLoopbackInTheTestNetwork) {
    // This test does not use the fixture, so it selects the system's provider itself instead of
    // relying on what ran before.
    ReachabilityFlagsProvider::setShared(nullptr);
    EXPECT_EQ(Reachability::reachabilityForLocalWiFi()->currentReachabilityStatus(), NotReachable);
    EXPECT_EQ(Reachability::reachabilityForInternetConnection()->currentReachabilityStatus(), NotReachable);
    const auto loopback = Reachability::reachabilityWithAddress(SocketAddress::loopbackIPv4(0));
    // The Wi-Fi status here means reachable and not cellular; loopback gets it although no
    // wireless link is involved.
    EXPECT_EQ(loopback->currentReachabilityStatus(), ReachableViaWiFi);
    EXPECT_FALSE(loopback->connectionRequired());
    EXPECT_EQ(Reachability::reachabilityWithHostName("localhost")->currentReachabilityStatus(), ReachableViaWiFi);
    EXPECT_TRUE(loopback->startNotifer()) << "the netlink watch should start";
}

} // namespace
} // namespace trevlin
