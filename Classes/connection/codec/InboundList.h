#pragma once
// Reads one list a server sent (items between 0x1D, an item's sub-fields between 0x1F)
// within the bounds its consumer gives: items past `maxItems` are not read, an item with a
// sub-field longer than `maxFieldLength` bytes is dropped whole, and sub-fields past
// kMaxSubFields are not read (no item has that many). What was dropped is told
// in one log line per list. Whatever the server sends, the work and the memory a list costs
// stay within its bounds. Stateless; any thread.

#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

namespace trevlin {

class InboundList final {
public:
    struct Bounds {
        std::size_t maxItems;
        std::size_t maxFieldLength;
    };
    using Item = std::vector<std::string_view>;
    // One item's sub-fields, valid for the call it is handed to.
    using Fields = std::span<const std::string_view>;
    static constexpr std::size_t kMaxSubFields = 16;

    InboundList() = delete;

    // The kept items' sub-fields, in order, as views into `list`; the empty text holds no
    // item. `what` names the list in the log line.
    static std::vector<Item> read(std::string_view list, Bounds bounds, const char* what);
    // How many items `list` holds, at most the bounds' count: the room a reader reserves.
    static std::size_t itemCount(std::string_view list, Bounds bounds);
    // The same, handing each kept item to `take(Fields)` as it is read: nothing is allocated.
    template <class Take>
    static void forEach(std::string_view list, Bounds bounds, const char* what, Take&& take) {
        using Taker = std::remove_reference_t<Take>;
        visit(list, bounds, what, [](void* taker, Fields fields) { (*static_cast<Taker*>(taker))(fields); },
              const_cast<void*>(static_cast<const void*>(&take)));
    }

private:
    static void visit(std::string_view list, Bounds bounds, const char* what, void (*take)(void*, Fields),
                      void* taker);
};

} // namespace trevlin
