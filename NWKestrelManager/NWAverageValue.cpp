#include "NWKestrelManager/NWAverageValue.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace kestrel {

// A true modulo: the sweep below reaches back past the ring's start.
int NWAverageValue::slot(int index) { return ((index % kSlots) + kSlots) % kSlots; }

float NWAverageValue::averageValueWithValue(float value, int weight, int depth) {
    if (weight >= kSlots) {
        // Every slot ends up holding the value, wherever the writes stop.
        values_.fill(value);
        next_ = slot(next_ + weight % kSlots);
    } else {
        for (int i = 0; i < weight; ++i) {
            values_[static_cast<std::size_t>(next_)] = value;
            next_ = slot(next_ + 1);
        }
    }
    lastValue_ = value;
    if (depth == -1) {
        values_.fill(0);
        next_ = 0;
        return 0;
    }
    if (depth > lastDepth_) {
        // Stops at the ring's size: one further back is the sample just written.
        const int deepest = std::min(depth + 1, kSlots);
        for (int back = lastDepth_ + 2; back <= deepest; ++back) values_[static_cast<std::size_t>(slot(next_ - back))] = 0;
        lastDepth_ = depth;
    }
    if (depth <= 0) return 0;
    float sum = 0;
    int zeros = 0;
    for (int back = 1; back <= depth; ++back) {
        const float sample = values_[static_cast<std::size_t>(slot(next_ - back))];
        sum += sample;
        if (sample == 0) ++zeros;
    }
    return zeros == depth ? 0 : sum / static_cast<float>(depth - zeros);
}

float NWAverageValue::nonlinearAverageValueWithValue(float value, int depth, int factor) {
    const float jump = std::fabs(std::floor(static_cast<float>(factor) * (value - lastValue_)));
    // A jump past an int's range (or not a number) converts to no defined weight; it fills the ring.
    const int weight = jump < 2147483648.0f ? static_cast<int>(jump) + 1 : kSlots;
    return averageValueWithValue(value, weight, depth);
}

} // namespace kestrel
