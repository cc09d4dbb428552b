#pragma once
// Removes one- and two-sample spikes from a stream of 16-bit samples, two samples late. Each
// pen keeps its own, so one pen's spike never bends another pen's stream. Not thread-safe.

#include <array>
#include <cstdint>

namespace kestrel {

class NWDubiousDeltaFilter final {
public:
    // A step of more than `delta` either way counts as a jump.
    std::uint16_t filter(std::uint16_t sample, std::uint16_t delta);

private:
    enum Jump : std::uint8_t { None = 0, Up = 1, Down = 2 };
    struct Slot {
        std::uint16_t value = 0;
        std::uint8_t flag = None;
    };
    std::array<Slot, 3> slots_{};
    unsigned step_ = 0;
};

} // namespace kestrel
