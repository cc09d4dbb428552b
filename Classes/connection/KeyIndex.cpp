/*
 * Files list positions by key in a hash table with linear probing. reset() sizes the table,
 * tryEmplace() fills it and grows it when needed, and find() follows the same probe path. Nothing
 * is removed singly, so a probe can stop at the first empty slot.
 */
#include "Classes/connection/KeyIndex.h"

#include <algorithm>
#include <bit>
#include <functional>

namespace trevlin {
namespace {

constexpr std::size_t kMinSlots = 16;

// Room for `count` keys at most three quarters full: probes stay short, and a list of
// thousands keeps its table within the cache beside its entries.
std::size_t slotsFor(std::size_t count) { return std::bit_ceil(std::max(kMinSlots, count + count / 2)); }
// With 16 slots, 12 keys pass (48 > 48 is false) and a 13th makes the table grow.
bool tooFull(std::size_t keys, std::size_t slots) { return keys * 4 > slots * 3; }

std::size_t hashOf(std::string_view key) { return std::hash<std::string_view>{}(key); }
// The hash's top seven bits, marked used; the slot's place comes from its low bits.
std::uint8_t tagOf(std::size_t hash) { return std::uint8_t(0x80U | (hash >> (8 * sizeof(std::size_t) - 7))); }

} // namespace

void KeyIndex::reset(std::size_t count) {
    const std::size_t wanted = slotsFor(count);
    // A table that is already large enough is kept, so refilling the index allocates nothing.
    if (tags_.size() < wanted) {
        tags_.assign(wanted, kEmpty);
        slots_ = std::make_unique_for_overwrite<Slot[]>(wanted);
    } else if (size_ > 0) {
        std::fill(tags_.begin(), tags_.end(), kEmpty);
    }
    size_ = 0;
}

// Needs a table whose size is a power of two, for the mask, and which has an empty slot, or a
// search for an absent key would not end.
std::size_t KeyIndex::slotOf(std::string_view key, std::size_t hash) const {
    const std::size_t mask = tags_.size() - 1;
    const std::uint8_t tag = tagOf(hash);
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        if (tags_[at] == kEmpty || (tags_[at] == tag && slots_[at].key() == key)) return at;
    }
}

std::pair<std::size_t, bool> KeyIndex::tryEmplace(std::string_view key, std::size_t position) {
    // Growing comes before the search, since it moves the slots. A new index, with no table yet,
    // gets its first 16 slots here.
    if (tooFull(size_ + 1, tags_.size())) grow();
    const std::size_t hash = hashOf(key);
    const std::size_t at = slotOf(key, hash);
    if (tags_[at] != kEmpty) return {slots_[at].position, false};
    tags_[at] = tagOf(hash);
    slots_[at] = {key.data(), std::uint32_t(key.size()), std::uint32_t(position)};
    ++size_;
    return {position, true};
}

std::optional<std::size_t> KeyIndex::find(std::string_view key) const {
    // Without a table the mask in slotOf() would wrap round.
    if (tags_.empty()) return std::nullopt;
    const std::size_t at = slotOf(key, hashOf(key));
    if (tags_[at] == kEmpty) return std::nullopt;
    return slots_[at].position;
}

void KeyIndex::grow() {
    std::vector<std::uint8_t> oldTags = std::move(tags_);
    const std::unique_ptr<Slot[]> oldSlots = std::move(slots_);
    // A full 16-slot table asks for 16 keys' room: 16 + 8 rounds up to 32 slots.
    const std::size_t wanted = slotsFor(std::max(size_ + 1, oldTags.size()));
    tags_.assign(wanted, kEmpty);
    slots_ = std::make_unique_for_overwrite<Slot[]>(wanted);
    for (std::size_t i = 0; i < oldTags.size(); ++i) {
        if (oldTags[i] == kEmpty) continue;
        const std::size_t hash = hashOf(oldSlots[i].key());
        const std::size_t at = slotOf(oldSlots[i].key(), hash);
        tags_[at] = oldTags[i];
        slots_[at] = oldSlots[i];
    }
}

} // namespace trevlin
