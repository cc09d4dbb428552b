#pragma once
// Reads one list a server sent (items between 0x1D, an item's sub-fields between 0x1F)
// within the bounds its consumer gives: items past `maxItems` are not read, an item with a
// sub-field longer than `maxFieldLength` bytes is dropped whole, and sub-fields past
// kMaxSubFields are not read (no item has that many). What was dropped is told
// in one log line per list. Whatever the server sends, the work and the memory a list costs
// stay within its bounds. Stateless; any thread.

#include <cstddef>
#include <string_view>
#include <vector>

namespace trevlin {

class InboundList final {
public:
    struct Bounds {
        std::size_t maxItems;
        std::size_t maxFieldLength;
    };
    using Item = std::vector<std::string_view>;
    static constexpr std::size_t kMaxSubFields = 16;

    InboundList() = delete;

    // The kept items' sub-fields, in order, as views into `list`; the empty text holds no
    // item. `what` names the list in the log line.
    static std::vector<Item> read(std::string_view list, Bounds bounds, const char* what);
};

} // namespace trevlin
