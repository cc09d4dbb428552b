// The volume-button watcher on its own audio session and the manual clock: presses as up,
// down and mute, the held volume at the ends of the range, suspending, and the main-thread
// rule.
#include <gtest/gtest.h>

#include <thread>

#include "Classes/shell/VolumeButtonWatcher.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/values/Exception.h"
#include "tests/support/RunUntil.h"

namespace trevlin::test {
namespace {

class VolumeButtonWatcherTest : public testing::Test {
protected:
    // The volume is set before the watcher exists and the blocks before it starts, so it begins
    // from the case's volume with every event recorded.
    std::shared_ptr<VolumeButtonWatcher> start(float volume) {
        session.simulateOutputVolume(volume);
        auto watcher = std::make_shared<VolumeButtonWatcher>(session);
        watcher->setUpBlock([this] { events.push_back("up"); });
        watcher->setDownBlock([this] { events.push_back("down"); });
        watcher->setMuteBlock([this] { events.push_back("mute"); });
        watcher->startStealingVolumeButtonEvents();
        // The held volume at an end of the range is settled on the next pass of the loop.
        bool settled = false;
        // The main queue runs its blocks in order, so once this one has run, whatever the start
        // queued before it has run too.
        pf::DispatchQueue::main()->async([&] { settled = true; });
        EXPECT_TRUE(pf::test::runUntil([&] { return settled; }));
        return watcher;
    }
    // The wait comes after the press, so it is the gap before the next press and also the time the
    // watcher gets to put the volume back.
    void press(bool up, pf::TimeInterval thenWait) {
        session.simulateVolumeButton(up);
        clock.advance(thenWait);
    }

    // The session and the event list belong to the fixture and outlive the watchers, which are
    // locals of the tests and whose blocks write to the list.
    pf::ManualClock clock;
    pf::AudioSession session;
    std::vector<std::string> events;
};

TEST_F(VolumeButtonWatcherTest, PressesBecomeEventsAndTheVolumeStays) {
    struct Case {
        const char* name;
        // Gaps of 0.15 s fall between the two limits: long enough for the watcher to be listening
        // again after 0.1 s, short enough to count as a double press within 0.2 s. In the third
        // case the last press is 0.15 s after the mute and yields neither a down nor a second
        // mute.
        std::vector<std::pair<bool, pf::TimeInterval>> presses;  // up?, then wait
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"up and down, apart", {{true, 0.5}, {false, 0.5}}, {"up", "down"}},
        {"two downs within 0.2 s: mute", {{false, 0.15}, {false, 0.5}}, {"down", "mute"}},
        {"a third within 0.2 s: nothing", {{false, 0.15}, {false, 0.15}, {false, 0.5}}, {"down", "mute"}},
        {"two downs further apart", {{false, 0.3}, {false, 0.5}}, {"down", "down"}},
        // The watcher does not listen while it puts the volume back.
        {"a second press within 0.1 s is the phone's", {{true, 0.05}, {true, 0.5}}, {"up"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        auto watcher = start(0.5f);
        for (const auto& [up, wait] : c.presses) press(up, wait);
        EXPECT_EQ(events, c.expected);
        // All cases share one session, so a watcher left running would hear the next case's
        // presses as well.
        watcher->stopStealingVolumeButtonEvents();
    }
}

// At 1.0 an up press has no room to change the volume, nor a down press at 0.0, so the watcher
// holds a value just inside the range. A press returns the volume to that held value; only
// stopping brings back the 1.0 or 0.0 it started from.
TEST_F(VolumeButtonWatcherTest, AtTheEndsItHoldsInsideAndPutsTheEndBack) {
    struct Case {
        float start;
        float held;
        bool press;
        const char* expected;
    };
    const Case cases[] = {
        {1.0f, VolumeButtonWatcher::kHeldBelowFull, false, "down"},
        {0.0f, VolumeButtonWatcher::kHeldAboveZero, true, "up"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        events.clear();
        auto watcher = start(c.start);
        EXPECT_EQ(watcher->launchVolume(), c.held);
        press(c.press, 0.5);
        EXPECT_EQ(events, std::vector<std::string>{c.expected});
        EXPECT_EQ(session.outputVolume(), c.held);
        watcher->stopStealingVolumeButtonEvents();
        EXPECT_EQ(session.outputVolume(), c.start);
        EXPECT_FALSE(session.isActive());
    }
}

TEST_F(VolumeButtonWatcherTest, SuspendedItHearsNothingUntilResumed) {
    auto watcher = start(0.5f);
    watcher->suspendStealingVolumeButtonEvents();
    EXPECT_TRUE(watcher->suspended());
    EXPECT_FALSE(watcher->isStealingVolumeButtons());
    press(true, 0.5);
    EXPECT_TRUE(events.empty());
    // A listening watcher would have put 0.5 back; here the step stays.
    EXPECT_EQ(session.outputVolume(), 0.5f + pf::AudioSession::kVolumeButtonStep) << "the phone's own press";
    watcher->resumeStealingVolumeButtonEvents();
    EXPECT_FALSE(watcher->suspended());
    press(false, 0.5);
    // A lone "down" also shows that the press made while suspended is not delivered late.
    EXPECT_EQ(events, std::vector<std::string>{"down"});
}

TEST_F(VolumeButtonWatcherTest, StartAndStopBelongToTheMainThread) {
    auto watcher = std::make_shared<VolumeButtonWatcher>(session);
    std::string reasons;
    std::thread other([&] {
        for (auto call : {&VolumeButtonWatcher::startStealingVolumeButtonEvents,
                          &VolumeButtonWatcher::stopStealingVolumeButtonEvents}) {
            // The try sits inside the loop so that the refusal of start does not skip stop, and
            // because an exception leaving the thread's function would end the whole program.
            try {
                ((*watcher).*call)();
            } catch (const pf::Exception& e) {
                reasons += e.reason() + ";";
            }
        }
    });
    // Joining first makes it sound to read the string the other thread wrote, without a lock.
    other.join();
    EXPECT_EQ(reasons, "This must be called from the main thread;This must be called from the main thread;");
    // The refused start must not leave the watcher half running.
    EXPECT_FALSE(watcher->isStealingVolumeButtons());
}

} // namespace
} // namespace trevlin::test
