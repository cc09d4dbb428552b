#include "quill/QuillPacketRing.h"

#include <algorithm>

namespace quill {

QuillPacketRing::Pushed QuillPacketRing::push(const pf::Data& packet) {
    const std::size_t tail = tail_.load(std::memory_order_relaxed);
    if (tail - head_.load(std::memory_order_acquire) == kSlots) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return Pushed::Dropped;
    }
    Slot& slot = slots_[tail % kSlots];
    const std::size_t length = std::min(packet.size(), kSlotBytes);
    std::copy_n(packet.begin(), length, slot.bytes.begin());
    slot.length = static_cast<std::uint8_t>(length);
    tail_.store(tail + 1, std::memory_order_seq_cst);
    return drainPending_.exchange(true) ? Pushed::Queued : Pushed::QueuedWakeReader;
}

bool QuillPacketRing::pop(pf::Data& out) {
    const std::size_t head = head_.load(std::memory_order_relaxed);
    if (head == tail_.load(std::memory_order_acquire)) return false;
    const Slot& slot = slots_[head % kSlots];
    out.assign(slot.bytes.begin(), slot.bytes.begin() + slot.length);
    head_.store(head + 1, std::memory_order_release);
    return true;
}

bool QuillPacketRing::finishDrain() {
    drainPending_.store(false);
    // A packet pushed before the flag dropped found it set and woke no one: keep the drain
    // unless that writer has already woken a new one.
    if (head_.load(std::memory_order_relaxed) == tail_.load()) return false;
    return !drainPending_.exchange(true);
}

}  // namespace quill
