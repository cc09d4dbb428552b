/*
 * Checks the clock behind Clock's static functions, both as the system clock and with a
 * ManualClock in its place. A ManualClock takes over while it is in scope and hands back to the
 * clock before it, so the tests steer time with nested scopes and advance(). Subscribers are
 * called when the clock is swapped or moved, which lets a thread blocked in waitUntil look at the
 * time again. A subscription lasts until it is reset.
 */
#include "platform/dispatch/Clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <future>
#include <thread>
#include <vector>

namespace pf {
namespace {

TEST(Clock, SystemClockIsMonotonicAndTracksTheWallClock) {
    ASSERT_FALSE(Clock::isManual());
    const TimeInterval a = Clock::uptime();
    const TimeInterval b = Clock::uptime();
    EXPECT_LE(a, b);
    // The tolerance allows for std::time dropping the fraction of a second and for the two clocks
    // being read at slightly different moments.
    EXPECT_NEAR(Clock::timeIntervalSince1970(), static_cast<double>(std::time(nullptr)), 2.0);
    EXPECT_NEAR(Clock::timeIntervalSinceReferenceDate(),
                Clock::timeIntervalSince1970() - 978307200.0, 1.0);
}

TEST(Clock, ManualClockStandsStillUntilAdvancedAndRestoresTheOneBefore) {
    {
        ManualClock outer(50.0, 1000000.0);
        EXPECT_TRUE(Clock::isManual());
        EXPECT_EQ(Clock::uptime(), 50.0);
        EXPECT_EQ(Clock::uptime(), 50.0);
        outer.advance(2.5);
        EXPECT_EQ(Clock::uptime(), 52.5);
        EXPECT_EQ(Clock::timeIntervalSince1970(), 1000002.5);
        EXPECT_EQ(Clock::now().unixTime(), 1000002.5);
        {
            ManualClock inner(7.0);
            EXPECT_EQ(Clock::uptime(), 7.0);
        }
        EXPECT_EQ(Clock::uptime(), 52.5);
        outer.advance(-3);  // time never goes back
        EXPECT_EQ(Clock::uptime(), 52.5);
    }
    EXPECT_FALSE(Clock::isManual());
}

TEST(Clock, AdvanceStopsAtEachSubscriberDeadlineInOrder) {
    ManualClock clock(100.0);
    std::vector<TimeInterval> deadlines{107.0, 103.0, 120.0};
    std::vector<TimeInterval> seen;
    auto subscription = Clock::subscribe(
        [&] {
            seen.push_back(Clock::uptime());
            // Dropping what is due moves the next deadline forward; otherwise min_element would
            // keep returning a time already reached.
            std::erase_if(deadlines, [](TimeInterval d) { return d <= Clock::uptime(); });
        },
        [&]() -> std::optional<TimeInterval> {
            if (deadlines.empty()) return std::nullopt;
            return *std::min_element(deadlines.begin(), deadlines.end());
        });
    // The target is 110. The clock stops at 103 and 107 on the way, then at 110 itself; 120 lies
    // beyond it and stays pending.
    clock.advance(10);
    EXPECT_EQ(seen, (std::vector<TimeInterval>{103.0, 107.0, 110.0}));
}

TEST(Clock, SubscribersHearAboutClocksComingAndGoingUntilUnsubscribed) {
    int changes = 0;
    auto subscription = Clock::subscribe([&] { ++changes; });
    {
        ManualClock clock;
        EXPECT_EQ(changes, 1);
        clock.advance(1);
        EXPECT_EQ(changes, 2);
    }
    EXPECT_EQ(changes, 3);
    subscription.reset();
    ManualClock again;
    EXPECT_EQ(changes, 3);
}

TEST(Clock, SubscriberMayUnsubscribeItselfFromItsCallback) {
    Clock::Subscription subscription;
    int calls = 0;
    // The first call comes when the ManualClock below is installed and ends the subscription, so
    // the advance finds nobody to call.
    subscription = Clock::subscribe([&] {
        ++calls;
        subscription.reset();
    });
    ManualClock clock;
    clock.advance(1);
    EXPECT_EQ(calls, 1);
}

// The pattern a waiter on another thread follows: subscribe to notify its condition
// variable (under its mutex), then loop on waitUntil.
TEST(Clock, WaiterOnAnotherThreadWakesWhenTheManualClockReachesItsDeadline) {
    ManualClock clock(0.0);
    std::mutex mutex;
    std::condition_variable cv;
    auto subscription = Clock::subscribe([&] {
        // Without the mutex, the notification could fall between the waiter's look at the time and
        // its sleep, and be lost.
        std::lock_guard lock(mutex);
        cv.notify_all();
    });
    std::promise<TimeInterval> wokeAt;
    std::thread waiter([&] {
        std::unique_lock lock(mutex);
        // waitUntil can return false before the deadline, for instance after the advance to 29,
        // hence the loop.
        while (!Clock::waitUntil(cv, lock, 30.0)) {
        }
        wokeAt.set_value(Clock::uptime());
    });
    auto woke = wokeAt.get_future();
    clock.advance(29.0);  // a waiter that woke here would report 29
    clock.advance(1.0);
    ASSERT_EQ(woke.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_GE(woke.get(), 30.0);
    waiter.join();
}

TEST(Clock, WaitUntilUnderTheSystemClockEndsAtTheDeadline) {
    std::mutex mutex;
    std::condition_variable cv;
    std::unique_lock lock(mutex);
    const TimeInterval deadline = Clock::uptime() + 0.02;
    while (!Clock::waitUntil(cv, lock, deadline)) {
    }
    EXPECT_GE(Clock::uptime(), deadline);
}

} // namespace
} // namespace pf
