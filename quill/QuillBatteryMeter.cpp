/*
 * Keeps a sliding window of raw readings and looks its mean up again on each new one.
 */
#include "quill/QuillBatteryMeter.h"

#include <numeric>

namespace quill {

void QuillBatteryMeter::addReading(std::uint32_t raw) {
    readings_.push_back(raw);
    while (readings_.size() > kReadings) readings_.pop_front();
    const std::uint64_t mean = std::accumulate(readings_.begin(), readings_.end(), std::uint64_t{0}) / readings_.size();
    struct Step {
        std::uint64_t from;
        std::uint32_t level, status;
    };
    // Tried from the highest threshold down, so the first one reached wins: 28, 27 and 27 average
    // to 27, giving 80, and the 0 row catches whatever is left.
    static constexpr Step kSteps[] = {{28, 100, 1}, {26, 80, 1}, {23, 60, 1}, {21, 40, 1}, {19, 20, 2}, {0, 10, 3}};
    for (const auto& step : kSteps) {
        if (mean >= step.from) {
            level_ = step.level;
            status_ = step.status;
            return;
        }
    }
}

}  // namespace quill
