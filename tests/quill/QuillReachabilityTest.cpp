/*
 * Checks how connection flags become a network status and how changes of those flags reach
 * observers. A fake provider supplies the flags, by default or per host name, and each
 * reachability object reads them from it when asked. With a notifier started, a change triggered
 * on the fake is posted through the default notification center, and the run loop has to turn
 * before observers see it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/dispatch/NotificationCenter.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/net/ReachabilityFlagsProviderFake.h"
#include "quill/QuillReachability.h"
#include "tests/support/RunUntil.h"

namespace quill {
namespace {

// Read the table as rules on the bits. Without 0x2 nothing is reachable. Adding 0x4 withdraws it,
// 0x8 or 0x20 restores it, and 0x10 on top of 0x20 withdraws it again. 0x40000 turns a reachable
// result into WWAN. The local WiFi answer needs 0x20000 together with 0x2.
TEST(QuillReachability, StatusForFlags) {
    struct Case {
        pf::ReachabilityFlags flags;
        QuillNetworkStatus network;
        QuillNetworkStatus localWiFi;
    };
    const Case cases[] = {
        {0x0, QuillNotReachable, QuillNotReachable},
        {0x2, QuillReachableViaWiFi, QuillNotReachable},
        {0x2 | 0x4, QuillNotReachable, QuillNotReachable},
        {0x2 | 0x4 | 0x20, QuillReachableViaWiFi, QuillNotReachable},
        {0x2 | 0x4 | 0x8, QuillReachableViaWiFi, QuillNotReachable},
        {0x2 | 0x4 | 0x20 | 0x10, QuillNotReachable, QuillNotReachable},
        {0x40002, QuillReachableViaWWAN, QuillNotReachable},
        {0x40000, QuillNotReachable, QuillNotReachable},
        {0x20002, QuillReachableViaWiFi, QuillReachableViaWiFi},
        {0x20000, QuillNotReachable, QuillNotReachable},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QuillReachability::networkStatusForFlags(c.flags), c.network) << std::hex << c.flags;
        EXPECT_EQ(QuillReachability::localWiFiStatusForFlags(c.flags), c.localWiFi) << std::hex << c.flags;
    }
}

// Both named hosts come out as not reachable, and connectionRequired() tells them apart: one has
// 0x4 set, the other has no flags to read and so answers false.
TEST(QuillReachability, CurrentStatusPerTargetAndUnreadableFlags) {
    auto fake = std::make_shared<pf::ReachabilityFlagsProviderFake>();
    fake->setDefaultFlags(0x2);
    fake->setFlagsForHostName("config.example.test", 0x2 | 0x4);
    fake->setFlagsForHostName("gone.example.test", std::nullopt);

    auto host = QuillReachability::reachabilityWithHostName("config.example.test", fake);
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host->currentReachabilityStatus(), QuillNotReachable);
    EXPECT_TRUE(host->connectionRequired());

    auto gone = QuillReachability::reachabilityWithHostName("gone.example.test", fake);
    EXPECT_EQ(gone->currentReachabilityStatus(), QuillNotReachable);
    EXPECT_FALSE(gone->connectionRequired());

    // An empty host name yields no object, so callers of this factory must check for null.
    EXPECT_EQ(QuillReachability::reachabilityWithHostName("", fake), nullptr);
    EXPECT_EQ(QuillReachability::reachabilityForInternetConnection(fake)->currentReachabilityStatus(),
              QuillReachableViaWiFi);
    auto wifi = QuillReachability::reachabilityForLocalWiFi(fake);
    EXPECT_EQ(wifi->currentReachabilityStatus(), QuillNotReachable) << "reachable but not direct";
    // The same object gives the new answer without a notifier, so the status is read afresh and
    // not kept from its creation.
    fake->setDefaultFlags(0x20002);
    EXPECT_EQ(wifi->currentReachabilityStatus(), QuillReachableViaWiFi);
}

TEST(QuillReachability, NotifierPostsWithItselfAsSenderUntilStopped) {
    auto fake = std::make_shared<pf::ReachabilityFlagsProviderFake>();
    auto mine = QuillReachability::reachabilityWithHostName("config.example.test", fake);
    auto other = QuillReachability::reachabilityWithHostName("other.example.test", fake);
    ASSERT_TRUE(mine->startNotifier());
    ASSERT_TRUE(other->startNotifier());

    int mineSeen = 0;
    int anySeen = 0;
    auto& center = pf::NotificationCenter::defaultCenter();
    const auto mineToken =
        center.addObserver(kNetworkReachabilityChangedNotification, mine.get(), [&](const pf::Notification&) { ++mineSeen; });
    const auto anyToken =
        center.addObserver(kNetworkReachabilityChangedNotification, nullptr, [&](const pf::Notification&) { ++anySeen; });

    // One trigger reaches both notifiers. The observer without a sender counts 2, the one bound to
    // mine counts 1.
    fake->triggerChange();
    EXPECT_TRUE(pf::test::runUntil([&] { return anySeen == 2; }));
    EXPECT_EQ(mineSeen, 1);

    mine->stopNotifier();
    other.reset();  // released: its notifier stops with it
    fake->triggerChange();
    // Empties the loop before the counts are compared; otherwise a post still waiting there would
    // go unnoticed.
    while (pf::RunLoop::current().runOnce()) {}  // deliver anything posted
    EXPECT_EQ(mineSeen, 1);
    EXPECT_EQ(anySeen, 2);

    // The center outlives the test and the callbacks hold references to its local counters, so
    // both have to be removed before it returns.
    center.removeObserver(mineToken);
    center.removeObserver(anyToken);
}

}  // namespace
}  // namespace quill
