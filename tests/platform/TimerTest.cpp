#include "platform/dispatch/Timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "tests/support/RunUntil.h"

namespace pf {
namespace {

class TimerTest : public ::testing::Test {
protected:
    ManualClock clock_{1000.0};
    std::vector<TimeInterval> fired_;
    Timer::Callback recorder() {
        return [this](Timer&) { fired_.push_back(Clock::uptime()); };
    }
};

TEST_F(TimerTest, OneShotFiresOnceAfterItsIntervalThenIsInvalid) {
    auto timer = Timer::scheduled(10, false, recorder(), Dictionary{{"k", "v"}});
    EXPECT_EQ(timer->fireDate(), 1010.0);
    EXPECT_EQ(timer->timeInterval(), 0.0);
    EXPECT_EQ(timer->userInfo()["k"], Value("v"));
    clock_.advance(9.5);
    EXPECT_TRUE(fired_.empty());
    EXPECT_TRUE(timer->isValid());
    clock_.advance(20);
    EXPECT_EQ(fired_, (std::vector<TimeInterval>{1010.0}));
    EXPECT_FALSE(timer->isValid());
}

TEST_F(TimerTest, RepeatingFiresOneIntervalAfterStartThenAtEachInterval) {
    auto timer = Timer::scheduled(5, true, recorder());
    EXPECT_EQ(timer->timeInterval(), 5.0);
    clock_.advance(16);
    EXPECT_EQ(fired_, (std::vector<TimeInterval>{1005.0, 1010.0, 1015.0}));
    EXPECT_EQ(timer->fireDate(), 1020.0);
    EXPECT_TRUE(timer->isValid());
    timer->invalidate();
}

TEST_F(TimerTest, InvalidateFromInsideItsOwnCallbackStopsItAndLetsTheLoopReleaseIt) {
    std::weak_ptr<Timer> watch;
    {
        auto timer = Timer::scheduled(1, true, [&](Timer& t) {
            fired_.push_back(Clock::uptime());
            if (fired_.size() == 3) t.invalidate();
        });
        watch = timer;
    }
    EXPECT_FALSE(watch.expired());  // the loop holds a valid timer
    clock_.advance(10);
    EXPECT_EQ(fired_.size(), 3u);
    EXPECT_TRUE(watch.expired());
}

TEST_F(TimerTest, InvalidateBeforeFiringCancelsIt) {
    auto timer = Timer::scheduled(1, false, recorder());
    timer->invalidate();
    clock_.advance(5);
    EXPECT_TRUE(fired_.empty());
    EXPECT_FALSE(timer->isValid());
}

TEST_F(TimerTest, SetFireDateMovesTheNextFiringEarlierOrLater) {
    auto later = Timer::scheduled(1, false, recorder());
    later->setFireDate(1003.0);
    auto earlier = Timer::scheduled(10, true, recorder());
    earlier->setFireDate(1002.0);
    clock_.advance(13);
    // The repeating one continues one interval after its moved date.
    EXPECT_EQ(fired_, (std::vector<TimeInterval>{1002.0, 1003.0, 1012.0}));
    earlier->invalidate();
}

TEST_F(TimerTest, SetFireDateInsideTheCallbackReplacesTheNextFiring) {
    auto timer = Timer::scheduled(1, false, [&](Timer& t) {
        fired_.push_back(Clock::uptime());
        if (fired_.size() == 1) t.setFireDate(Clock::uptime() + 4);
    });
    clock_.advance(10);
    EXPECT_EQ(fired_, (std::vector<TimeInterval>{1001.0, 1005.0}));
    EXPECT_FALSE(timer->isValid());
}

// A callback that takes 3.5 s (the clock advances inside it): the timer fires once more,
// at the next whole interval, not once for every interval missed.
TEST_F(TimerTest, RepeatingTimerThatFellBehindFiresOnceAndRealigns) {
    auto timer = Timer::scheduled(1, true, [&](Timer&) {
        fired_.push_back(Clock::uptime());
        if (fired_.size() == 1) clock_.advance(3.5);
    });
    clock_.advance(1);
    EXPECT_EQ(fired_, (std::vector<TimeInterval>{1001.0}));
    EXPECT_EQ(timer->fireDate(), 1005.0);
    RunLoop::main().runOnce();
    EXPECT_EQ(fired_.size(), 1u);  // nothing is due at 1004.5
    clock_.advance(1.5);
    EXPECT_EQ(fired_, (std::vector<TimeInterval>{1001.0, 1005.0, 1006.0}));
    timer->invalidate();
}

TEST_F(TimerTest, TimerWithAGoneTargetInvalidatesItself) {
    struct Target {
        int calls = 0;
        void tick(Timer&) { ++calls; }
    };
    auto target = std::make_shared<Target>();
    auto timer = Timer::scheduled(1, std::weak_ptr<Target>(target), &Target::tick, {}, true);
    clock_.advance(2);
    EXPECT_EQ(target->calls, 2);
    target.reset();
    clock_.advance(1);
    EXPECT_FALSE(timer->isValid());
}

TEST_F(TimerTest, FiresOnTheLoopItWasScheduledOn) {
    RunLoopThread thread("test.timer");
    std::atomic<bool> onThatLoop{false};
    std::atomic<bool> fired{false};
    auto timer = Timer::scheduled(
        2, false,
        [&](Timer&) {
            onThatLoop = thread.loop().isCurrent();
            fired = true;
            RunLoop::main().post([] {});
        },
        {}, thread.loop());
    clock_.advance(2);
    EXPECT_TRUE(test::runUntil([&] { return fired.load(); }));
    EXPECT_TRUE(onThatLoop);
}

} // namespace
} // namespace pf
