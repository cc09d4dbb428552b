#pragma once
// Reading the lists that travel inside one field of an inbound record: items separated by
// 0x1D, the sub-fields of an item by 0x1F; and the integers the records carry as text.
// Views point into the caller's text, which must outlive them. Stateless; any thread.

#include <optional>
#include <string_view>
#include <vector>

namespace trevlin {

class ListPayload final {
public:
    ListPayload() = delete;

    static constexpr char kItemSeparator = '\x1d';
    static constexpr char kSubFieldSeparator = '\x1f';

    // The items of a list; the empty text holds none. Empty items between separators stay.
    static std::vector<std::string_view> items(std::string_view list);
    // The sub-fields of one item, empty ones included.
    static std::vector<std::string_view> subFields(std::string_view item);
    // The whole text as a decimal int with an optional sign; nothing for anything else
    // (empty, other characters, out of int's range).
    static std::optional<int> integer(std::string_view text);
    // The leading decimal int of the text as the platform reads numbers from text: white
    // space skipped, an optional sign, digits up to the first other character; 0 when there
    // are none, clamped to int's range.
    static int intValue(std::string_view text);
};

} // namespace trevlin
