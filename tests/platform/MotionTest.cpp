#include "platform/device/Motion.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <thread>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/RunLoop.h"
#include "tests/support/RunUntil.h"

namespace pf {
namespace {

TEST(AttitudeTest, EulerAnglesReadBackAsGiven) {
    struct Case {
        double roll, pitch, yaw;
    };
    const Case cases[] = {
        {0, 0, 0}, {0.3, 0, 0}, {0, -0.4, 0}, {0, 0, 2.5}, {-1.2, 0.7, -2.9}, {2.0, -1.3, 0.1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.roll << " " << c.pitch << " " << c.yaw);
        const Attitude a = Attitude::fromEulerAngles(c.roll, c.pitch, c.yaw);
        EXPECT_NEAR(a.roll(), c.roll, 1e-9);
        EXPECT_NEAR(a.pitch(), c.pitch, 1e-9);
        EXPECT_NEAR(a.yaw(), c.yaw, 1e-9);
    }
}

// The motion pointer turns attitude relative to the start of capture into pointer moves.
TEST(AttitudeTest, RelativeToAReferenceGivesTheChangeSinceThen) {
    const Attitude reference = Attitude::fromEulerAngles(0, 0, 0.3);
    Attitude now = Attitude::fromEulerAngles(0, 0.2, 0.5);
    now.multiplyByInverseOfAttitude(reference);
    EXPECT_NEAR(now.yaw(), 0.2, 1e-9);
    EXPECT_NEAR(now.pitch(), 0.2, 1e-9);
    EXPECT_NEAR(now.roll(), 0, 1e-9);

    Attitude same = Attitude::fromEulerAngles(-1.0, 0.6, 2.0);
    same.multiplyByInverseOfAttitude(Attitude::fromEulerAngles(-1.0, 0.6, 2.0));
    EXPECT_NEAR(same.yaw(), 0, 1e-9);
    EXPECT_NEAR(same.pitch(), 0, 1e-9);
    EXPECT_NEAR(same.roll(), 0, 1e-9);
}

class MotionManagerTest : public ::testing::Test {
protected:
    std::shared_ptr<MotionSource> source = std::make_shared<MotionSource>();
    MotionManager manager{source};
};

TEST_F(MotionManagerTest, HandlerGetsTheSourcesStateAtTheIntervalOnTheExecutor) {
    ManualClock clock;
    DeviceMotion tilted;
    tilted.attitude = Attitude::fromEulerAngles(0, 0.25, -0.5);
    tilted.gravity = {0, -1, 0};
    tilted.userAcceleration = {0.1, 0, 0};
    source->setDeviceMotion(tilted);

    std::vector<DeviceMotion> samples;
    bool onMain = true;
    manager.setDeviceMotionUpdateInterval(0.01);
    manager.startDeviceMotionUpdates(executorFor(RunLoop::main()), [&](const DeviceMotion& m) {
        onMain = onMain && RunLoop::isMainThread();
        samples.push_back(m);
    });
    EXPECT_TRUE(manager.isDeviceMotionActive());
    for (int i = 0; i < 3; ++i) clock.advance(0.01);
    ASSERT_TRUE(test::runUntil([&] { return samples.size() >= 3; }));

    EXPECT_TRUE(onMain);
    EXPECT_NEAR(samples[0].attitude.yaw(), -0.5, 1e-9);
    EXPECT_NEAR(samples[0].attitude.pitch(), 0.25, 1e-9);
    EXPECT_EQ(samples[0].gravity, (Acceleration{0, -1, 0}));
    EXPECT_EQ(samples[0].userAcceleration, (Acceleration{0.1, 0, 0}));
    EXPECT_NEAR(samples[1].timestamp - samples[0].timestamp, 0.01, 1e-9);
    EXPECT_NEAR(samples[2].timestamp - samples[1].timestamp, 0.01, 1e-9);
}

TEST_F(MotionManagerTest, StoppedUpdatesDeliverNothingMore) {
    int motionSamples = 0;
    manager.startDeviceMotionUpdates(executorFor(RunLoop::main()), [&](const DeviceMotion&) { ++motionSamples; });
    ASSERT_TRUE(test::runUntil([&] { return motionSamples >= 1; }));
    manager.stopDeviceMotionUpdates();
    const int atStop = motionSamples;
    EXPECT_FALSE(manager.isDeviceMotionActive());

    // Several accelerometer samples at the same interval: had the stop not held, more
    // device-motion samples would have arrived meanwhile.
    std::vector<AccelerometerData> readings;
    source->setAcceleration({0, 0, 0.98});
    manager.startAccelerometerUpdates(executorFor(RunLoop::main()),
                                      [&](const AccelerometerData& d) { readings.push_back(d); });
    ASSERT_TRUE(test::runUntil([&] { return readings.size() >= 5; }));
    EXPECT_EQ(motionSamples, atStop);
    EXPECT_EQ(readings.back().acceleration, (Acceleration{0, 0, 0.98}));
}

// A handler on another thread's loop is held inside its call while a third thread stops the
// updates: that stop must not return before the handler does (else one could also start after).
TEST_F(MotionManagerTest, StopFromAnotherThreadWaitsForTheRunningHandler) {
    RunLoopThread handlerThread("test.motion");
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> entered{false};
    std::atomic<bool> stopReturned{false};
    std::atomic<int> calls{0};
    std::atomic<bool> stopSeenInsideHandler{false};
    manager.startDeviceMotionUpdates(executorFor(handlerThread.loop()), [&](const DeviceMotion&) {
        if (calls++ > 0) return;
        entered = true;
        released.wait();
        stopSeenInsideHandler = stopReturned.load();
    });
    // The timer ticks on the main loop, which wakes it for the check after each tick.
    ASSERT_TRUE(test::runUntil([&] { return entered.load(); }));

    std::promise<void> stopped;
    auto stopDone = stopped.get_future();
    std::thread stopper([&] {
        manager.stopDeviceMotionUpdates();
        stopReturned = true;
        stopped.set_value();
    });
    // Long enough for a stop that does not wait to have returned.
    EXPECT_EQ(stopDone.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    release.set_value();
    EXPECT_EQ(stopDone.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    stopper.join();
    const int atStop = calls;
    // The handler thread runs one call at a time: once this post comes back, the held handler
    // has returned and whatever was queued behind it has run.
    std::promise<void> drained;
    handlerThread.loop().post([&] { drained.set_value(); });
    ASSERT_EQ(drained.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_FALSE(stopSeenInsideHandler);
    EXPECT_EQ(calls, atStop);
}

// A handler that stops its own update returns, and no handler comes after it.
TEST_F(MotionManagerTest, HandlerStoppingItsOwnUpdateOnAnotherThreadReturns) {
    RunLoopThread handlerThread("test.motion");
    std::atomic<int> calls{0};
    std::atomic<bool> stopped{false};
    manager.startAccelerometerUpdates(executorFor(handlerThread.loop()), [&](const AccelerometerData&) {
        if (calls++ > 0) return;
        manager.stopAccelerometerUpdates();
        stopped = true;
        RunLoop::main().post([] {});  // the stopped timer no longer wakes the main loop
    });
    ASSERT_TRUE(test::runUntil([&] { return stopped.load(); }));
    EXPECT_FALSE(manager.isAccelerometerActive());
    std::promise<void> drained;
    handlerThread.loop().post([&] { drained.set_value(); });
    ASSERT_EQ(drained.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(calls, 1);
}

TEST_F(MotionManagerTest, PolledUpdatesReadTheSourceOnlyWhileStarted) {
    EXPECT_FALSE(manager.deviceMotion());
    manager.startDeviceMotionUpdates();
    DeviceMotion turned;
    turned.attitude = Attitude::fromEulerAngles(0, 0, 1.0);
    source->setDeviceMotion(turned);
    ASSERT_TRUE(manager.deviceMotion());
    EXPECT_NEAR(manager.deviceMotion()->attitude.yaw(), 1.0, 1e-9);
    manager.stopDeviceMotionUpdates();
    EXPECT_FALSE(manager.deviceMotion());
}

TEST_F(MotionManagerTest, UnavailableSensorsDoNotStart) {
    source->setDeviceMotionAvailable(false);
    source->setAccelerometerAvailable(false);
    EXPECT_FALSE(manager.isDeviceMotionAvailable());
    EXPECT_FALSE(manager.isAccelerometerAvailable());
    manager.startDeviceMotionUpdates();
    manager.startAccelerometerUpdates(executorFor(RunLoop::main()), [](const AccelerometerData&) {});
    EXPECT_FALSE(manager.isDeviceMotionActive());
    EXPECT_FALSE(manager.isAccelerometerActive());
    EXPECT_FALSE(manager.accelerometerData());
}

} // namespace
} // namespace pf
