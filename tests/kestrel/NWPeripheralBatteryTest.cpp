// The battery level a pen reports is set on the engine queue and read by the host's screens
// on the main thread.
#include <gtest/gtest.h>

#include <latch>

#include "NWKestrelManager/NWPeripheral.h"

namespace kestrel {
namespace {

// Nothing orders the main thread's reads after the engine's writes here (ThreadSanitizer
// reports any plain access); once the engine is done, both levels are the last two reported.
TEST(NWPeripheralBattery, LevelReadOnMainWhileTheEngineSetsIt) {
    const auto engine = pf::DispatchQueue::create("battery-engine");
    const auto record = NWPeripheral::peripheralForPeripheral(nullptr, {.engineQueue = engine});
    std::latch start(2);
    engine->async([&] {
        start.arrive_and_wait();
        record->setBatteryLevel(57);
        record->setBatteryLevel(40);
    });
    start.arrive_and_wait();
    const auto seen = record->batteryLevel();
    const auto previous = record->lastBatteryLevel();
    EXPECT_TRUE(seen == -1 || seen == 57 || seen == 40) << seen;
    EXPECT_TRUE(previous == -1 || previous == 57) << previous;
    engine->sync([] {});
    EXPECT_EQ(record->batteryLevel(), 40);
    EXPECT_EQ(record->lastBatteryLevel(), 57);
    EXPECT_EQ(record->batteryPercentString(), "40%");
}

}  // namespace
}  // namespace kestrel
