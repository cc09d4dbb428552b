#pragma once
// Positions of a list's entries by key, the keys being views into the entries' texts: an
// open-addressed table of views, so filing a key allocates nothing once the table has room
// (a list of thousands costs one allocation, not one per entry). The first position filed
// under a key stays. The texts viewed must outlive the index. Not thread-safe.

#include <cstddef>
#include <cstdint>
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
    // Sixteen bytes, so that a list of thousands keeps its table in the cache. A used slot's
    // text is never null: an empty view that has none points at a literal instead.
    struct Slot {
        const char* data = nullptr;
        std::uint32_t size = 0;
        std::uint32_t position = 0;
        bool used() const { return data != nullptr; }
        std::string_view key() const { return {data, size}; }
        void setKey(std::string_view key) {
            data = key.data() ? key.data() : "";
            size = std::uint32_t(key.size());
        }
    };
    std::size_t slotOf(std::string_view key) const;
    void grow();

    std::vector<Slot> slots_;
    std::size_t size_ = 0;
};

} // namespace trevlin
