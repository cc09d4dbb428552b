/*
 * Cuts list payloads into views at separator bytes and reads numbers out of the pieces. The
 * lenient readers, intValue() and floatValue(), share numberStart() and fall back to 0, while
 * integer() does its own strict check and reports failure. The parts point into the caller's text,
 * so they must not outlive it.
 */
#include "Classes/connection/codec/RecordFields.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "Classes/connection/codec/RecordFormat.h"

namespace trevlin {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The text from its first non-blank character, without a leading '+' (which from_chars
// does not take). One sign only: "+-3" is no number.
std::string_view numberStart(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && isSpace(text[i])) ++i;
    text.remove_prefix(i);
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') return {};
    }
    return text;
}

} // namespace

std::vector<std::string_view> RecordFields::split(std::string_view text, char delimiter) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(delimiter, start);
        if (end == std::string_view::npos) break;
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    // After a trailing delimiter start equals text.size(), which substr accepts, so "a," split at
    // ',' gives "a" and "".
    parts.push_back(text.substr(start));
    return parts;
}

std::vector<std::string_view> RecordFields::items(std::string_view list) {
    // split() would turn an empty list into one empty item.
    if (list.empty()) return {};
    return split(list, RecordFormat::kListItemSeparator);
}

std::vector<std::string_view> RecordFields::subFields(std::string_view item) {
    return split(item, RecordFormat::kListFieldSeparator);
}

std::optional<int> RecordFields::integer(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') return std::nullopt;
    }
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops quietly at the first foreign character: "12x" yields 12 with no error, and
    // only the end check rejects it.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

int RecordFields::intValue(std::string_view text) {
    const std::string_view number = numberStart(text);
    long long value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error == std::errc::result_out_of_range) {
        // On overflow from_chars leaves value untouched, so the sign comes from the text, which
        // holds at least one digit here.
        return number.front() == '-' ? std::numeric_limits<int>::min() : std::numeric_limits<int>::max();
    }
    if (error != std::errc()) return 0;
    constexpr long long kMin = std::numeric_limits<int>::min();
    constexpr long long kMax = std::numeric_limits<int>::max();
    // Catches what fits long long but not int: with a 32-bit int, 3000000000 becomes 2147483647.
    return static_cast<int>(value < kMin ? kMin : value > kMax ? kMax : value);
}

float RecordFields::floatValue(std::string_view text) {
    const std::string_view number = numberStart(text);
    double value = 0;
    const auto [end, error] =
        std::from_chars(number.data(), number.data() + number.size(), value, std::chars_format::general);
    // from_chars accepts "inf" and "nan" without an error.
    if (error != std::errc() || !std::isfinite(value)) return 0;
    // Must precede the cast, which is undefined for a double beyond float's range, such as 1e39.
    if (std::fabs(value) > std::numeric_limits<float>::max()) return 0;
    return static_cast<float>(value);
}

} // namespace trevlin
