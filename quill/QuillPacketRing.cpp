/*
 * Passes packets from one writer to one reader without a lock: each side advances only its own
 * counter, with release order, once it is done with the slot.
 */
#include "quill/QuillPacketRing.h"

#include <algorithm>

namespace quill {

bool QuillPacketRing::push(const pf::Data& packet) {
    const std::size_t tail = tail_.load(std::memory_order_relaxed);
    // The counters are not wrapped: tail 300 and head 44 differ by 256, so the ring is full.
    if (tail - head_.load(std::memory_order_acquire) == kSlots) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    Slot& slot = slots_[tail % kSlots];
    const std::size_t length = std::min(packet.size(), kSlotBytes);
    std::copy_n(packet.begin(), length, slot.bytes.begin());
    slot.length = static_cast<std::uint8_t>(length);
    tail_.store(tail + 1, std::memory_order_release);
    return true;
}

bool QuillPacketRing::pop(pf::Data& out) {
    const std::size_t head = head_.load(std::memory_order_relaxed);
    if (head == tail_.load(std::memory_order_acquire)) return false;
    const Slot& slot = slots_[head % kSlots];
    out.assign(slot.bytes.begin(), slot.bytes.begin() + slot.length);
    head_.store(head + 1, std::memory_order_release);
    return true;
}

}  // namespace quill
