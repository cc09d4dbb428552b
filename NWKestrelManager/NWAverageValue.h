#pragma once
// A running average over the last few samples in a fixed ring of 20 slots. A slot holding
// exactly 0 counts as empty, so a fresh or widened window does not drag the average down.
// A pen smooths its pressure with it. Not thread-safe: its owner serialises the calls.

#include <array>

namespace kestrel {

class NWAverageValue final {
public:
    static constexpr int kSlots = 20;
    static constexpr int kDefaultNonlinearFactor = 1500;

    // Writes `value` `weight` times, then averages the last `depth` slots; a depth of -1
    // clears the ring and answers 0.
    float averageValueWithValue(float value, int weight, int depth);
    float averageValueWithValue(float value, int depth) { return averageValueWithValue(value, 1, depth); }
    // The weight grows with the jump from the previous sample, so a large step takes over.
    float nonlinearAverageValueWithValue(float value, int depth, int factor = kDefaultNonlinearFactor);

private:
    static int slot(int index);

    std::array<float, kSlots> values_{};
    int next_ = 0;
    int lastDepth_ = 0;
    float lastValue_ = 0;
};

} // namespace kestrel
