#pragma once
// Reading the fields of records: list payloads and numbers as the server writes
// them. Numbers are read like the platform's intValue/floatValue: leading white space, an
// optional sign, then as many digits as form a number; whatever follows is ignored, and
// text without a number reads as 0. Stateless; safe from any thread.

#include <optional>
#include <string_view>
#include <vector>

namespace trevlin {

class RecordFields final {
public:
    RecordFields() = delete;

    // The parts between delimiter bytes, empty ones included ("" gives one empty part);
    // views into `text`.
    static std::vector<std::string_view> split(std::string_view text, char delimiter);
    // The items of a list payload (0x1D between items); the empty text holds none, empty
    // items between separators stay.
    static std::vector<std::string_view> items(std::string_view list);
    // The sub-fields of one list item (0x1F between them), empty ones included.
    static std::vector<std::string_view> subFields(std::string_view item);

    // Clamped to int's range, as the platform does.
    static int intValue(std::string_view text);
    // The whole text as a decimal int with an optional sign; nothing for anything else
    // (empty, other characters, out of int's range). For values where a wrong number must
    // not pass for 0.
    static std::optional<int> integer(std::string_view text);
    // In the C locale; 0 for a value that is not finite or beyond float's range.
    static float floatValue(std::string_view text);
};

} // namespace trevlin
