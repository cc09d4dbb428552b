/*
 * Checks how the motion manager turns a pen's acceleration readings into handler calls: limited by
 * an update interval, tied to the current pen and ended by a stop. Two tests hand readings
 * straight to the manager under a manual clock; the other two push raw packets through a pen on
 * its Bluetooth queue, so parsing and filtering take part as well. Handlers run on the main run
 * loop and append to a shared Deliveries, so a test pumps that loop before it counts.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Executor.h"
#include "quill/QuillStylus.h"
#include "quill/QuillStylusMotionManager.h"
#include "tests/quill/QuillConnectedPeripheral.h"
#include "tests/support/RunUntil.h"

namespace quill {
namespace {

using pf::test::pumpUntil;

// Tests hold this through a shared_ptr that the handler copies, so a late delivery still finds it
// alive. Code that reads data directly must take the mutex itself and must not call count() while
// holding it, since std::mutex is not recursive.
struct Deliveries {
    std::mutex mutex;
    std::vector<QuillStylusAccelerometerData> data;
    void add(const QuillStylusAccelerometerData& d) {
        std::lock_guard lock(mutex);
        data.push_back(d);
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return data.size();
    }
};

// Makes a pen that can take packets: the state is set to Connected, then characteristic discovery
// is played on the Bluetooth queue. The sync returns after the block has run, so a caller can send
// at once.
std::shared_ptr<QuillStylus> penFor(const std::shared_ptr<quill::test::ConnectedPeripheral>& peripheral,
                                    const std::shared_ptr<pf::DispatchQueue>& bt) {
    auto stylus = QuillStylus::stylusForPeripheral(peripheral, bt);
    stylus->setState(QuillStylus::Connected);
    bt->sync([&] { stylus->peripheralDidDiscoverCharacteristics(*peripheral, peripheral->service, std::nullopt); });
    return stylus;
}

// Readings at the given offsets (seconds) under one update interval: which ones are handed on.
TEST(QuillStylusMotionManager, AtMostOneDeliveryPerIntervalAndNoneWhenStopped) {
    // While it lives, this clock is what pf::Clock reads, so time moves when the test advances it.
    pf::ManualClock clock;
    const auto bt = pf::DispatchQueue::create("test.quill.motion.bluetooth");
    const auto peripheral = std::make_shared<quill::test::ConnectedPeripheral>("JP Motion", "00000000-0000-0000-0000-0000000022BB");
    // Readings are handed in directly: the pen only has to be there.
    const auto stylus = QuillStylus::stylusForPeripheral(peripheral, bt);
    // Offsets and intervals are sums of powers of two, which a double holds exactly, so a reading
    // right on the edge of an interval is decided by the rule and not by rounding.
    struct Case {
        double interval;
        std::vector<double> readings;  // offsets from the first reading
        std::size_t delivered;
    };
    // The interval runs from the last delivery, not from the last reading. With 0.125, the
    // readings at 0, 0.125 and 0.25 pass, and 0.3125 is held back at 0.0625 after the last one.
    // Measured between readings, the gaps of 0.0625 would let nothing through after the first.
    const std::vector<Case> cases = {
        {0.0, {0, 0, 0, 0.015625}, 4},               // every reading, even two at one instant
        {1.0, {0, 0.5, 0.75, 1.0, 1.25, 2.0}, 3},     // 0, 1.0 and 2.0
        // Readings faster than the interval still get one delivery per interval through.
        {0.125, {0, 0.0625, 0.125, 0.1875, 0.25, 0.3125}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.interval);
        const auto manager = std::make_shared<QuillStylusMotionManager>();
        manager->setStylus(stylus);
        manager->setAccelerometerUpdateInterval(c.interval);
        auto deliveries = std::make_shared<Deliveries>();
        manager->startAccelerometerUpdatesToQueue(pf::executorFor(pf::RunLoop::main()),
                                                  [deliveries](const auto& data, const auto& error) {
                                                      EXPECT_FALSE(error);
                                                      deliveries->add(data);
                                                  });
        EXPECT_TRUE(manager->isAccelerometerActive());
        // Offsets count from the start of the row but advance() takes a step, so the difference is
        // passed: from 0.75 to 1.0 the clock moves 0.25.
        double at = 0;
        for (const double offset : c.readings) {
            clock.advance(offset - at);
            at = offset;
            manager->quillStylusAccelerometerUpdate(*stylus, 0.5f, -0.25f, static_cast<float>(offset));
        }
        EXPECT_TRUE(pumpUntil([&] { return deliveries->count() == c.delivered; }));
        // The latest reading is kept even when it is not delivered: in the 0.125 row the handler
        // last gets 0.25, while z here is 0.3125.
        const auto last = manager->accelerometerData();
        ASSERT_TRUE(last);
        EXPECT_DOUBLE_EQ(last->acceleration.z, static_cast<float>(c.readings.back()));
        EXPECT_DOUBLE_EQ(last->timestamp, pf::Clock::timeIntervalSinceReferenceDate());

        manager->stopAccelerometerUpdates();
        EXPECT_FALSE(manager->isAccelerometerActive());
        EXPECT_TRUE(manager->isAccelerometerAvailable()) << "the pen still has its accelerometer";
        // Ten seconds is longer than the intervals in the table, so a missing delivery is due to
        // the stop and not to the limit.
        clock.advance(10);
        manager->quillStylusAccelerometerUpdate(*stylus, 1, 1, 1);
        while (pf::RunLoop::current().runOnce()) {}
        EXPECT_EQ(deliveries->count(), c.delivered) << "stopped";
    }

    // Without a pen, or with one that has no accelerometer, nothing is available.
    const auto manager = std::make_shared<QuillStylusMotionManager>();
    // Starting without a pen leaves the manager inactive, and a pen without an accelerometer given
    // afterwards does not make it active.
    manager->startAccelerometerUpdatesToQueue(pf::executorFor(pf::RunLoop::main()), [](const auto&, const auto&) {});
    EXPECT_FALSE(manager->isAccelerometerActive());
    const auto plain = std::make_shared<quill::test::ConnectedPeripheral>("JT Plain", "00000000-0000-0000-0000-0000000033CC");
    manager->setStylus(QuillStylus::stylusForPeripheral(plain, bt));
    EXPECT_FALSE(manager->isAccelerometerAvailable());
    EXPECT_FALSE(manager->isAccelerometerActive());
}

// The interval is kept on uptime: a wall clock set back an hour holds nothing off, and the
// reading still carries its wall time.
TEST(QuillStylusMotionManager, AWallClockSetBackDoesNotHoldDeliveriesOff) {
    pf::ManualClock clock;
    const auto bt = pf::DispatchQueue::create("test.quill.motion.bluetooth");
    const auto peripheral = std::make_shared<quill::test::ConnectedPeripheral>("JP Motion", "00000000-0000-0000-0000-0000000055EE");
    const auto stylus = QuillStylus::stylusForPeripheral(peripheral, bt);
    const auto manager = std::make_shared<QuillStylusMotionManager>();
    manager->setStylus(stylus);
    manager->setAccelerometerUpdateInterval(0.05);
    auto deliveries = std::make_shared<Deliveries>();
    manager->startAccelerometerUpdatesToQueue(pf::executorFor(pf::RunLoop::main()),
                                              [deliveries](const auto& data, const auto&) { deliveries->add(data); });
    manager->quillStylusAccelerometerUpdate(*stylus, 0, 0, 1);
    ASSERT_TRUE(pumpUntil([&] { return deliveries->count() == 1; }));

    // Takes over from clock with uptime 0.1 later and wall time 3599.9 seconds earlier. Against
    // the interval of 0.05, uptime lets the reading through; a difference of -3599.9 in wall time
    // would hold it back.
    pf::ManualClock setBack(clock.uptime() + 0.1, clock.timeIntervalSince1970() - 3600 + 0.1);
    manager->quillStylusAccelerometerUpdate(*stylus, 0, 0, 2);
    ASSERT_TRUE(pumpUntil([&] { return deliveries->count() == 2; }));
    std::lock_guard lock(deliveries->mutex);
    EXPECT_FLOAT_EQ(deliveries->data[1].acceleration.z, 2);
    EXPECT_DOUBLE_EQ(deliveries->data[1].timestamp, pf::Clock::timeIntervalSinceReferenceDate());
}

// Given the pen, the manager hears its filtered acceleration beside the link.
TEST(QuillStylusMotionManager, APensPacketsReachTheHandlerFiltered) {
    const auto bt = pf::DispatchQueue::create("test.quill.motion.bluetooth");
    const auto peripheral = std::make_shared<quill::test::ConnectedPeripheral>("JP Motion", "00000000-0000-0000-0000-0000000044DD");
    const auto stylus = penFor(peripheral, bt);
    const auto manager = std::make_shared<QuillStylusMotionManager>();
    manager->setStylus(stylus);
    EXPECT_EQ(manager->stylus(), stylus);
    auto deliveries = std::make_shared<Deliveries>();
    manager->startAccelerometerUpdatesToQueue(pf::executorFor(pf::RunLoop::main()),
                                              [deliveries](const auto& data, const auto&) { deliveries->add(data); });
    // No stylus delegate at all: the motion delegate alone is enough to parse acceleration.
    const pf::Data packet = {0, 0, 0x00, 0xFF, 0xFF, 0x01, 0x00, 0x00};
    // The sync waits for its block, so a packet is parsed before the next one is stored. No update
    // interval is set, and the three readings are delivered although they come in quick
    // succession.
    for (int i = 0; i < 3; ++i) {
        bt->sync([&] {
            peripheral->input->setValue(packet);
            stylus->peripheralDidUpdateValue(*peripheral, peripheral->input, std::nullopt);
        });
    }
    ASSERT_TRUE(pumpUntil([&] { return deliveries->count() == 3; }));
    const auto last = manager->accelerometerData();
    ASSERT_TRUE(last);
    // With x steady at 1 and the filter starting from zero, the steps are 0.2, then 0.2 + 0.2 *
    // 0.8 = 0.36, then 0.36 + 0.2 * 0.64 = 0.488.
    EXPECT_NEAR(last->acceleration.x, 0.488, 1e-5) << "three steps of the 0.2 low-pass filter";
    EXPECT_NEAR(last->acceleration.y, -0.488, 1e-5);
    EXPECT_NEAR(last->acceleration.z, 0.0, 1e-5);
}

// A pen given up for another goes on sending until it has left: only the pen given last counts.
TEST(QuillStylusMotionManager, OnlyTheCurrentPensReadingsCount) {
    const auto bt = pf::DispatchQueue::create("test.quill.motion.bluetooth");
    const auto before = std::make_shared<quill::test::ConnectedPeripheral>("JP Before", "00000000-0000-0000-0000-0000000066FF");
    const auto after = std::make_shared<quill::test::ConnectedPeripheral>("JP After", "00000000-0000-0000-0000-000000007700");
    const auto old = penFor(before, bt);
    const auto current = penFor(after, bt);
    const auto manager = std::make_shared<QuillStylusMotionManager>();
    manager->setStylus(old);
    manager->setStylus(current);
    auto deliveries = std::make_shared<Deliveries>();
    manager->startAccelerometerUpdatesToQueue(pf::executorFor(pf::RunLoop::main()),
                                              [deliveries](const auto& data, const auto&) { deliveries->add(data); });
    const auto send = [&](const std::shared_ptr<quill::test::ConnectedPeripheral>& peripheral,
                          const std::shared_ptr<QuillStylus>& pen, const pf::Data& packet) {
        bt->sync([&] {
            peripheral->input->setValue(packet);
            pen->peripheralDidUpdateValue(*peripheral, peripheral->input, std::nullopt);
        });
    };
    send(after, current, {0, 0, 0, 0, 0, 0, 0x00, 0xFF});  // z = 1 g
    ASSERT_TRUE(pumpUntil([&] { return deliveries->count() == 1; }));
    // The two pens use different axes, so a reading of the old pen that got through would show as
    // a non-zero x. Its packets go between two of the current pen's, so the manager has been
    // offered them before the second delivery is awaited.
    for (int i = 0; i < 3; ++i) send(before, old, {0, 0, 0x00, 0xFF, 0, 0, 0, 0});  // x = 1 g
    send(after, current, {0, 0, 0, 0, 0, 0, 0x00, 0xFF});
    ASSERT_TRUE(pumpUntil([&] { return deliveries->count() >= 2; }));
    // Runs what is still queued, so a surplus delivery would show up in the count below.
    while (pf::RunLoop::current().runOnce()) {}
    std::lock_guard lock(deliveries->mutex);
    EXPECT_EQ(deliveries->data.size(), 2u) << "the pen given up is not handed on";
    for (const auto& data : deliveries->data) {
        EXPECT_EQ(data.acceleration.x, 0.0);
        EXPECT_GT(data.acceleration.z, 0.0);
    }
}

}  // namespace
}  // namespace quill
