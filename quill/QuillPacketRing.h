#pragma once
// The pen's input packets on their way from the radio's queue to the parsing queue: a fixed
// ring of slots, one writer and one reader, so that a packet costs a copy into a slot and no
// allocation. The writer wakes the reader with a DispatchItem, which folds the wake-ups of
// packets that arrive while a drain is pending into that drain.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/values/Data.h"

namespace quill {

class QuillPacketRing final {
public:
    // Longer than any packet a pen sends; the parser reads no further.
    static constexpr std::size_t kSlotBytes = 20;
    static constexpr std::size_t kSlots = 256;

    // Writer side; false when dropped. A full ring drops the packet (counted): the reader
    // is far behind and the newest packet is the one that can go without reordering the rest.
    bool push(const pf::Data& packet);
    std::size_t droppedCount() const { return dropped_.load(std::memory_order_relaxed); }

    // Reader side: the oldest packet into `out` (whose capacity is reused), false when empty.
    bool pop(pf::Data& out);

private:
    struct Slot {
        std::array<std::uint8_t, kSlotBytes> bytes{};
        std::uint8_t length = 0;
    };

    std::array<Slot, kSlots> slots_;
    std::atomic<std::size_t> head_{0};  // next to read; the reader's
    std::atomic<std::size_t> tail_{0};  // next to write; the writer's
    std::atomic<std::size_t> dropped_{0};
};

}  // namespace quill
