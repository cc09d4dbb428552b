/*
 * Checks which observers a posted notification reaches, in what order and on which thread. A plain
 * post has run the matching observers by the time it returns, so most tests compare a vector
 * straight afterwards; a post on the main queue is delivered later, and its test runs the loop
 * until a counter moves. Observers are callbacks filtered by name and sender, or weakly held
 * targets with a member function.
 */
#include "platform/dispatch/NotificationCenter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/dispatch/RunLoop.h"
#include "tests/support/RunUntil.h"

namespace pf {
namespace {

// Only the addresses matter: they serve as two distinct sender identities.
int senderX, senderY;

TEST(NotificationCenter, DeliversByNameAndSenderFilters) {
    struct Case {
        Notification posted;
        std::vector<std::string> delivered;
    };
    // The expected lists follow registration order across all kinds of filter. "A" from senderX
    // passes all three; from senderY or from no sender it fails the filter on senderX; "B" reaches
    // only the observer without a name.
    const std::vector<Case> cases = {
        {{"A", &senderX, {}}, {"A-any", "A-x", "all"}},
        {{"A", &senderY, {}}, {"A-any", "all"}},
        {{"A", nullptr, {}}, {"A-any", "all"}},
        {{"B", &senderX, {}}, {"all"}},
    };
    NotificationCenter center;
    std::vector<std::string> got;
    center.addObserver("A", nullptr, [&](const Notification&) { got.push_back("A-any"); });
    center.addObserver("A", &senderX, [&](const Notification&) { got.push_back("A-x"); });
    // An empty name matches every name, just as a null sender matches every sender.
    center.addObserver("", nullptr, [&](const Notification&) { got.push_back("all"); });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.posted.name);
        got.clear();
        center.post(c.posted);
        EXPECT_EQ(got, c.delivered);
    }
}

TEST(NotificationCenter, CarriesUserInfoAndDeliversDuplicatesEachInRegistrationOrder) {
    NotificationCenter center;
    std::vector<int> got;
    for (int i = 0; i < 3; ++i) {
        // The index is captured by value since the loop variable is gone when the post runs. Three
        // registrations with equal filters are not merged.
        center.addObserver("N", nullptr, [&, i](const Notification& n) {
            got.push_back(i);
            EXPECT_EQ(n.userInfo["count"], Value(7));
            EXPECT_EQ(n.object, &senderX);
        });
    }
    center.post("N", &senderX, Dictionary{{"count", 7}});
    EXPECT_EQ(got, (std::vector<int>{0, 1, 2}));
}

TEST(NotificationCenter, RemovalDuringDeliveryTakesEffectAtOnce) {
    NotificationCenter center;
    std::vector<std::string> got;
    // Both tokens are declared ahead of the callbacks because the first callback refers to them;
    // each has been assigned by the time anything is posted.
    NotificationCenter::ObserverToken second;
    NotificationCenter::ObserverToken first;
    first = center.addObserver("N", nullptr, [&](const Notification&) {
        got.push_back("first");
        center.removeObserver(second);
        center.removeObserver(first);
    });
    second = center.addObserver("N", nullptr, [&](const Notification&) { got.push_back("second"); });
    center.addObserver("N", nullptr, [&](const Notification&) { got.push_back("third"); });
    center.post("N");
    center.post("N");
    // In the first post "first" removes "second" before its turn and then itself, while "third" is
    // still reached. The second post finds only "third".
    EXPECT_EQ(got, (std::vector<std::string>{"first", "third", "third"}));
}

struct Observer {
    std::vector<std::string> got;
    void note(const Notification& n) { got.push_back(n.name); }
};

TEST(NotificationCenter, TargetsAreHeldWeaklyAndRemovedTogether) {
    NotificationCenter center;
    auto kept = std::make_shared<Observer>();
    auto gone = std::make_shared<Observer>();
    std::weak_ptr<Observer> watchGone = gone;
    center.addObserver(std::weak_ptr<Observer>(kept), &Observer::note, "A");
    center.addObserver(std::weak_ptr<Observer>(kept), &Observer::note, "B");
    center.addObserver(std::weak_ptr<Observer>(gone), &Observer::note, "A");
    gone.reset();
    EXPECT_TRUE(watchGone.expired());  // not kept alive by the center
    center.post("A");
    center.post("B");
    EXPECT_EQ(kept->got, (std::vector<std::string>{"A", "B"}));
    // Removal by object address drops the registrations for both "A" and "B", so the count stays
    // at 2 after two more posts.
    center.removeObserver(kept.get());
    center.post("A");
    center.post("B");
    EXPECT_EQ(kept->got.size(), 2u);
}

TEST(NotificationCenter, PostOnMainQueueDeliversLaterOnTheMainThread) {
    NotificationCenter center;
    std::atomic<bool> deliveredOnMain{false};
    std::atomic<int> deliveries{0};
    center.addObserver("Late", nullptr, [&](const Notification& n) {
        // The flag is overwritten by each delivery and needs the value "thread", so the first post
        // leaves it false and only the one from the other thread can set it.
        deliveredOnMain = RunLoop::isMainThread() && n.userInfo["from"] == Value("thread");
        ++deliveries;
    });
    center.postOnMainQueue({"Late", nullptr, Dictionary{{"from", "main"}}});
    EXPECT_EQ(deliveries, 0);  // not synchronous, even on the main thread
    EXPECT_TRUE(test::runUntil([&] { return deliveries == 1; }));
    // The posting thread has ended before the main loop runs, so delivery cannot depend on it.
    std::thread([&] { center.postOnMainQueue({"Late", nullptr, Dictionary{{"from", "thread"}}}); }).join();
    EXPECT_TRUE(test::runUntil([&] { return deliveries == 2; }));
    EXPECT_TRUE(deliveredOnMain);
}

TEST(NotificationCenter, DefaultCenterIsOneObject) {
    EXPECT_EQ(&NotificationCenter::defaultCenter(), &NotificationCenter::defaultCenter());
}

} // namespace
} // namespace pf
