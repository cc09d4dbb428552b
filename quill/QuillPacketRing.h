#pragma once
// The pen's input packets on their way from the radio's queue to the parsing queue: a fixed
// ring of slots, one writer and one reader, so that a packet costs a copy into a slot and no
// allocation. The writer learns whether the reader must be woken, so that one drain call
// carries every packet that arrives while it is pending.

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

    enum class Pushed { Queued, QueuedWakeReader, Dropped };

    // Writer side. A full ring drops the packet (counted): the reader is far behind and
    // the newest packet is the one that can go without reordering the rest.
    Pushed push(const pf::Data& packet);
    std::size_t droppedCount() const { return dropped_.load(std::memory_order_relaxed); }

    // Reader side: the oldest packet into `out` (whose capacity is reused), false when empty.
    bool pop(pf::Data& out);
    // Called by the reader once pop() found nothing: true when packets came in meanwhile
    // and the reader must go on draining rather than wait for a wake-up.
    bool finishDrain();

private:
    struct Slot {
        std::array<std::uint8_t, kSlotBytes> bytes{};
        std::uint8_t length = 0;
    };

    std::array<Slot, kSlots> slots_;
    std::atomic<std::size_t> head_{0};  // next to read; the reader's
    std::atomic<std::size_t> tail_{0};  // next to write; the writer's
    std::atomic<bool> drainPending_{false};
    std::atomic<std::size_t> dropped_{0};
};

}  // namespace quill
