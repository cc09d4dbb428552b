#pragma once
// A pen's battery from its raw readings: the integer mean of the last five gives the
// percentage shown and the status (1 normal, 2 low, 3 critical). Not thread-safe: its pen
// guards it.

#include <cstdint>
#include <deque>

namespace quill {

class QuillBatteryMeter final {
public:
    static constexpr std::size_t kReadings = 5;

    void addReading(std::uint32_t raw);
    std::uint32_t batteryLevel() const { return level_; }
    std::uint32_t batteryLevelStatus() const { return status_; }
    std::size_t readingCount() const { return readings_.size(); }

private:
    std::deque<std::uint32_t> readings_;
    std::uint32_t level_ = 0;
    std::uint32_t status_ = 0;
};

}  // namespace quill
