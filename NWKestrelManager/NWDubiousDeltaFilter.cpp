/*
 * Keeps the last three samples in a ring, marks each as a jump up, a jump down or neither against
 * the one before, and flattens opposite jumps before the oldest sample is handed out.
 */
#include "NWKestrelManager/NWDubiousDeltaFilter.h"

namespace kestrel {

std::uint16_t NWDubiousDeltaFilter::filter(std::uint16_t sample, std::uint16_t delta) {
    step_ = (step_ + 1) % 3;
    Slot& current = slots_[step_];
    Slot& previous = slots_[(step_ + 2) % 3];
    Slot& oldest = slots_[(step_ + 1) % 3];

    current = {sample, None};
    // The signed 16-bit cast keeps a wrapped step small: 65530 to 5 is 11 up.
    const int d = static_cast<std::int16_t>(static_cast<std::uint16_t>(sample - previous.value));
    if (d > delta) current.flag = Up;
    else if (d < -static_cast<int>(delta)) current.flag = Down;

    // A jump answered by the opposite jump: the middle sample was a spike.
    if (oldest.flag + previous.flag == Up + Down) {
        oldest.flag = None;
        oldest.value = previous.value;
    }
    if (current.flag + oldest.flag == Up + Down) {
        // With a delta of 10, the samples 100, 200, 205, 100 end here: both raised ones become
        // 100.
        previous.value = current.value;
        oldest.value = current.value;
        previous.flag = None;
        return current.value;
    }
    return oldest.value;
}

} // namespace kestrel
