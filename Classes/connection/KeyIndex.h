#pragma once
// Positions of a list's entries by key, the keys being views into the entries themselves: an
// open-addressed table of views, so filing a key allocates nothing once the table has room
// (a list of thousands costs one allocation, not one per entry). The first position filed
// under a key stays. The entries must outlive the index or be indexed anew. Not thread-safe.

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace trevlin {

class KeyIndex final {
public:
    // Empties the index and makes room for `count` keys.
    void reset(std::size_t count);
    // The position filed under `key`, and whether it was filed now (as `position`).
    std::pair<std::size_t, bool> tryEmplace(std::string_view key, std::size_t position);
    std::optional<std::size_t> find(std::string_view key) const;
    bool contains(std::string_view key) const { return find(key).has_value(); }
    // Points every key at `keyAt(position)`, the same text held elsewhere (the entries the
    // keys were read into, or the same entries after they moved), without hashing again.
    template <class KeyAt>
    void rekey(KeyAt&& keyAt) {
        for (Slot& slot : slots_) {
            if (slot.used) slot.key = keyAt(slot.position);
        }
    }

private:
    struct Slot {
        std::string_view key;
        std::size_t position = 0;
        bool used = false;
    };
    std::size_t slotOf(std::string_view key) const;
    void grow();

    std::vector<Slot> slots_;
    std::size_t size_ = 0;
};

} // namespace trevlin
