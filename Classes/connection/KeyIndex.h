#pragma once
// Positions of a list's entries by key, the keys being views into the entries' texts: an
// open-addressed table of views, so filing a key allocates nothing once the table has room
// (a list of thousands costs one allocation, not one per entry). The first position filed
// under a key stays. The texts viewed must outlive the index. Not thread-safe.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace trevlin {

class KeyIndex final {
public:
    // Empties the index and makes room for `count` keys.
    void reset(std::size_t count);
    // The position filed under `key`, and whether it was filed now (as `position`, below 2^32).
    std::pair<std::size_t, bool> tryEmplace(std::string_view key, std::size_t position);
    std::optional<std::size_t> find(std::string_view key) const;
    bool contains(std::string_view key) const { return find(key).has_value(); }

private:
    // A byte per slot says whether it is used and holds seven bits of its key's hash. Probing
    // reads these bytes alone (a 10,000-key table's are 16 KB) and compares a slot's key only
    // when its bits match, so neither other keys' texts nor other slots are fetched; emptying
    // the index clears the bytes alone.
    static constexpr std::uint8_t kEmpty = 0;
    struct Slot {
        const char* data;
        std::uint32_t size;
        std::uint32_t position;
        std::string_view key() const { return {data, size}; }
    };
    std::size_t slotOf(std::string_view key, std::size_t hash) const;
    void grow();

    std::vector<std::uint8_t> tags_;
    // As many as tags_, left unset: a slot is read only where its tag is set.
    std::unique_ptr<Slot[]> slots_;
    std::size_t size_ = 0;
};

} // namespace trevlin
