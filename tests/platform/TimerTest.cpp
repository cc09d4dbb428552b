/*
 * Checks timers against a clock that the tests move by hand, so firing times can be compared
 * exactly. Tests schedule timers from uptime 1000, call advance() and compare the uptimes that the
 * callbacks recorded. The expected values rely on advance() running due callbacks with uptime() at
 * their due time, even when one call jumps past several; runOnce() runs what is due without moving
 * the clock. The last test uses a second loop on its own thread, and so has to wait for the
 * result.
 */
#include "platform/dispatch/Timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <vector>

#include "tests/support/RunUntil.h"

namespace pf {
namespace {

class TimerTest : public ::testing::Test {
protected:
    ManualClock clock_{1000.0};
    std::vector<TimeInterval> fired_;
    // The callback refers to the fixture and the loop keeps a valid timer alive, so a test that
    // leaves a repeating timer running must invalidate it before it ends.
    Timer::Callback recorder() {
        return [this](Timer&) { fired_.push_back(Clock::uptime()); };
    }
};

TEST_F(TimerTest, OneShotFiresOnceAfterItsIntervalThenIsInvalid) {
    auto timer = Timer::scheduled(10, false, recorder(), Dictionary{{"k", "v"}});
    EXPECT_EQ(timer->fireDate(), 1010.0);
    // A one-shot timer reports no interval, whatever delay it was given.
    EXPECT_EQ(timer->timeInterval(), 0.0);
    EXPECT_EQ(timer->userInfo()["k"], Value("v"));
    clock_.advance(9.5);
    EXPECT_TRUE(fired_.empty());
    EXPECT_TRUE(timer->isValid());
    // The clock goes from 1009.5 to 1029.5 in one call, yet the callback sees 1010.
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
    // Watches the timer without owning it: once the inner scope ends, only the loop keeps the
    // timer alive, and it lets go after the third firing.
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
    // The clock goes to 1013. The first timer was moved from 1001 to 1003, the second from 1010 to
    // 1002, and its next date is 1002 + 10.
    clock_.advance(13);
    // The repeating one continues one interval after its moved date.
    EXPECT_EQ(fired_, (std::vector<TimeInterval>{1002.0, 1003.0, 1012.0}));
    earlier->invalidate();
}

TEST_F(TimerTest, SetFireDateInsideTheCallbackReplacesTheNextFiring) {
    auto timer = Timer::scheduled(1, false, [&](Timer& t) {
        fired_.push_back(Clock::uptime());
        // Setting a date inside the callback keeps the one-shot valid for one more firing, at 1001
        // + 4. The second call leaves the date alone, so the timer ends there.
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
    // The dates 1002, 1003 and 1004 passed while the callback ran until 1004.5. The next date
    // stays on the original grid, 1005, rather than a full interval after the callback's end,
    // 1005.5.
    EXPECT_EQ(timer->fireDate(), 1005.0);
    RunLoop::main().runOnce();
    EXPECT_EQ(fired_.size(), 1u);  // nothing is due at 1004.5
    clock_.advance(1.5);
    EXPECT_EQ(fired_, (std::vector<TimeInterval>{1001.0, 1005.0, 1006.0}));
    timer->invalidate();
}

// An interval that is NaN or below zero is taken as none (the repeat floor for a repeating
// timer); a timer beside it still fires at its own time.
TEST_F(TimerTest, UnusableIntervalsCountAsNoneAndLeaveOtherTimersOnTime) {
    const TimeInterval nan = std::numeric_limits<double>::quiet_NaN();
    const TimeInterval inf = std::numeric_limits<double>::infinity();
    struct Case {
        TimeInterval interval;
        bool repeats;
        TimeInterval reported;  // timeInterval()
        TimeInterval fireDate;
    };
    const Case cases[] = {
        {nan, false, 0.0, 1000.0},
        {nan, true, 0.0001, 1000.0001},
        {-inf, false, 0.0, 1000.0},
        {-inf, true, 0.0001, 1000.0001},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.interval << (c.repeats ? " repeating" : " one-shot"));
        // Each case needs its own clock at 1000, because the loop body advances the time by 10.
        ManualClock clock{1000.0};
        std::vector<TimeInterval> odd, neighbour;
        auto timer = Timer::scheduled(c.interval, c.repeats, [&](Timer& t) {
            odd.push_back(Clock::uptime());
            // Without this the repeating cases, at an interval of 0.0001, would fire about 100,000
            // times during the advance of 10.
            t.invalidate();
        });
        auto other = Timer::scheduled(5, false, [&](Timer&) { neighbour.push_back(Clock::uptime()); });
        EXPECT_EQ(timer->timeInterval(), c.reported);
        EXPECT_EQ(timer->fireDate(), c.fireDate);
        RunLoop::main().runOnce();
        clock.advance(10);
        EXPECT_EQ(odd, (std::vector<TimeInterval>{c.fireDate}));
        EXPECT_EQ(neighbour, (std::vector<TimeInterval>{1005.0}));
    }
}

// A NaN fire date is refused; one at minus infinity is past, so the timer fires at once and a
// repeating one goes on a whole interval later, and timers beside it keep their times.
TEST_F(TimerTest, UnusableFireDatesAreRefusedOrTakenAsPast) {
    auto neighbour = Timer::scheduled(5, false, recorder());
    auto kept = Timer::scheduled(3, false, recorder());
    kept->setFireDate(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(kept->fireDate(), 1003.0);

    std::vector<TimeInterval> repeats;
    auto past = Timer::scheduled(2, true, [&](Timer&) { repeats.push_back(Clock::uptime()); });
    past->setFireDate(-std::numeric_limits<double>::infinity());
    RunLoop::main().runOnce();
    EXPECT_EQ(repeats, (std::vector<TimeInterval>{1000.0}));
    // The next date counts from the actual firing, 1000 + 2; adding the interval to minus infinity
    // would leave the timer due forever.
    EXPECT_EQ(past->fireDate(), 1002.0);
    clock_.advance(6);
    EXPECT_EQ(repeats, (std::vector<TimeInterval>{1000.0, 1002.0, 1004.0, 1006.0}));
    EXPECT_EQ(fired_, (std::vector<TimeInterval>{1003.0, 1005.0}));
    past->invalidate();
}

TEST_F(TimerTest, TimerWithAGoneTargetInvalidatesItself) {
    struct Target {
        int calls = 0;
        void tick(Timer&) { ++calls; }
    };
    auto target = std::make_shared<Target>();
    // The timer holds its target weakly, so it does not extend the target's life. After reset()
    // below, the firing due at 1003 finds no target, and the timer ends instead of calling tick().
    auto timer = Timer::scheduled(1, std::weak_ptr<Target>(target), &Target::tick, {}, true);
    clock_.advance(2);
    EXPECT_EQ(target->calls, 2);
    target.reset();
    clock_.advance(1);
    EXPECT_FALSE(timer->isValid());
}

TEST_F(TimerTest, FiresOnTheLoopItWasScheduledOn) {
    RunLoopThread thread("test.timer");
    // Atomic because the callback runs on the other thread. onThatLoop is stored before fired, so
    // it is final once fired reads true.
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
