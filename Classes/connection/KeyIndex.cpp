#include "Classes/connection/KeyIndex.h"

#include <bit>
#include <algorithm>
#include <functional>

namespace trevlin {
namespace {

constexpr std::size_t kMinSlots = 16;

// Room for `count` keys at most three quarters full: probes stay short, and a list of
// thousands keeps its table within the cache beside its entries.
std::size_t slotsFor(std::size_t count) { return std::bit_ceil(std::max(kMinSlots, count + count / 2)); }
bool tooFull(std::size_t keys, std::size_t slots) { return keys * 4 > slots * 3; }

} // namespace

void KeyIndex::reset(std::size_t count) {
    const std::size_t wanted = slotsFor(count);
    if (slots_.size() < wanted) {
        slots_.assign(wanted, Slot{});
    } else if (size_ > 0) {
        std::fill(slots_.begin(), slots_.end(), Slot{});
    }
    size_ = 0;
}

std::size_t KeyIndex::slotOf(std::string_view key) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = std::hash<std::string_view>{}(key) & mask;
    while (slots_[at].used() && slots_[at].key() != key) at = (at + 1) & mask;
    return at;
}

std::pair<std::size_t, bool> KeyIndex::tryEmplace(std::string_view key, std::size_t position) {
    if (tooFull(size_ + 1, slots_.size())) grow();
    Slot& slot = slots_[slotOf(key)];
    if (slot.used()) return {slot.position, false};
    slot.setKey(key);
    slot.position = std::uint32_t(position);
    ++size_;
    return {position, true};
}

std::optional<std::size_t> KeyIndex::find(std::string_view key) const {
    if (slots_.empty()) return std::nullopt;
    const Slot& slot = slots_[slotOf(key)];
    if (!slot.used()) return std::nullopt;
    return slot.position;
}

void KeyIndex::grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(slotsFor(std::max(size_ + 1, old.size())), Slot{});
    for (const Slot& slot : old) {
        if (slot.used()) slots_[slotOf(slot.key())] = slot;
    }
}

} // namespace trevlin
