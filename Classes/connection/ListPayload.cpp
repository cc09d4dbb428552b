/*
 * Cuts inbound text into views at a separator and reads integers from it in two ways, one refusing
 * anything that is not wholly a number and one taking what digits it finds.
 */
#include "Classes/connection/ListPayload.h"

#include <charconv>
#include <limits>

namespace trevlin {
namespace {

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

} // namespace

std::vector<std::string_view> ListPayload::items(std::string_view list) {
    // split gives one empty part for empty text, so the empty list needs its own answer.
    if (list.empty()) return {};
    return split(list, kItemSeparator);
}

std::vector<std::string_view> ListPayload::subFields(std::string_view item) { return split(item, kSubFieldSeparator); }

std::optional<int> ListPayload::integer(std::string_view text) {
    // from_chars takes a minus but no plus, so the plus is dropped here; without the inner check
    // "+-5" would read as -5.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') return std::nullopt;
    }
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

int ListPayload::intValue(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long value = 0;
    // One past int's maximum, 2147483648, so that "-2147483648" comes out exact; capping after
    // each digit keeps value * 10 far from overflowing long long however many digits follow.
    constexpr long long kLimit = static_cast<long long>(std::numeric_limits<int>::max()) + 1;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > kLimit) value = kLimit;
    }
    if (negative) return static_cast<int>(-value);
    return static_cast<int>(value > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : value);
}

} // namespace trevlin
