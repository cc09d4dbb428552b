/*
 * Feeds readings to a fresh meter and checks the level and status derived from the mean of those
 * it still holds.
 */
#include <gtest/gtest.h>

#include <vector>

#include "quill/QuillBatteryMeter.h"

namespace quill {
namespace {

TEST(QuillBatteryMeter, TheMeanOfTheLastFiveReadingsGivesLevelAndStatus) {
    struct Case {
        std::vector<std::uint32_t> readings;
        std::uint32_t level, status;
    };
    // The rows sit on both sides of each step: a mean of 26 gives 80 and 25 gives 60. No readings
    // give level 0, whereas a reading of 0 gives 10.
    const std::vector<Case> cases = {
        {{}, 0, 0},
        {{28}, 100, 1},
        {{200}, 100, 1},
        {{27}, 80, 1},
        {{26}, 80, 1},
        {{25}, 60, 1},
        {{23}, 60, 1},
        {{22}, 40, 1},
        {{21}, 40, 1},
        {{20}, 20, 2},
        {{19}, 20, 2},
        {{18}, 10, 3},
        {{0}, 10, 3},
        {{30, 30, 30, 30, 30, 10}, 80, 1},  // the first 30 has left: mean 26
        {{28, 27}, 80, 1},                   // 27.5 rounds down
    };
    for (const auto& c : cases) {
        QuillBatteryMeter meter;
        for (const auto r : c.readings) meter.addReading(r);
        EXPECT_EQ(meter.batteryLevel(), c.level) << testing::PrintToString(c.readings);
        EXPECT_EQ(meter.batteryLevelStatus(), c.status) << testing::PrintToString(c.readings);
        // Older readings must be dropped, not merely left out of the mean.
        EXPECT_LE(meter.readingCount(), QuillBatteryMeter::kReadings);
    }
}

}  // namespace
}  // namespace quill
