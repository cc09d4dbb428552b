#pragma once
// Reading the fields of inbound records: list payloads and numbers as the server writes
// them. Numbers are read like the platform's intValue/floatValue: leading white space, an
// optional sign, then as many digits as form a number; whatever follows is ignored, and
// text without a number reads as 0. Stateless; safe from any thread.

#include <string_view>
#include <vector>

namespace trevlin {

class RecordFields final {
public:
    RecordFields() = delete;

    // The parts between delimiter bytes, empty ones included ("" gives one empty part);
    // views into `text`.
    static std::vector<std::string_view> split(std::string_view text, char delimiter);
    // Clamped to int's range, as the platform does.
    static int intValue(std::string_view text);
    // In the C locale; 0 for a value that is not finite or beyond float's range.
    static float floatValue(std::string_view text);
};

} // namespace trevlin
