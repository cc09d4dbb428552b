#include "Classes/connection/InboundList.h"

#include <algorithm>

#include "Classes/connection/codec/RecordFormat.h"
#include "platform/values/Log.h"

namespace trevlin {
namespace {

// Most sub-fields are a few bytes: looked for byte by byte first, a call to memchr costs more.
constexpr std::size_t kShortPart = 16;

// The part of `text` from `at` to the next `separator` (or the end); `at` moves past it.
std::string_view nextPart(std::string_view text, std::size_t& at, char separator) {
    std::size_t end = at;
    const std::size_t shortEnd = std::min(text.size(), at + kShortPart);
    while (end < shortEnd && text[end] != separator) ++end;
    if (end == shortEnd) end = std::min(text.find(separator, end), text.size());
    const std::string_view part = text.substr(at, end - at);
    at = end + 1;
    return part;
}

} // namespace

std::vector<InboundList::Item> InboundList::read(std::string_view list, Bounds bounds, const char* what) {
    std::vector<Item> items;
    forEach(list, bounds, what, [&items](Fields fields) { items.emplace_back(fields.begin(), fields.end()); });
    return items;
}

std::size_t InboundList::itemCount(std::string_view list, Bounds bounds) {
    if (list.empty()) return 0;
    const auto separators = std::count(list.begin(), list.end(), RecordFormat::kListItemSeparator);
    return std::min(std::size_t(separators) + 1, bounds.maxItems);
}

void InboundList::visit(std::string_view list, Bounds bounds, const char* what, void (*take)(void*, Fields),
                        void* taker) {
    std::array<std::string_view, kMaxSubFields> fields;
    std::size_t overlong = 0;
    std::size_t at = 0;
    std::size_t read = 0;
    for (; at <= list.size() && !list.empty() && read < bounds.maxItems; ++read) {
        const std::string_view item = nextPart(list, at, RecordFormat::kListItemSeparator);
        std::size_t count = 0;
        std::size_t fieldAt = 0;
        bool fits = true;
        while (fieldAt <= item.size() && count < kMaxSubFields) {
            const std::string_view field = nextPart(item, fieldAt, RecordFormat::kListFieldSeparator);
            fits = field.size() <= bounds.maxFieldLength;
            if (!fits) break;
            fields[count++] = field;
        }
        if (fits) {
            take(taker, Fields(fields.data(), count));
        } else {
            ++overlong;
        }
    }
    const bool unread = !list.empty() && at <= list.size();
    if (unread) {
        pf::logf(pf::LogLevel::Warning, "%s list: read its first %zu items only (%zu dropped for a field over %zu bytes)",
                 what, bounds.maxItems, overlong, bounds.maxFieldLength);
    } else if (overlong > 0) {
        pf::logf(pf::LogLevel::Warning, "%s list: dropped %zu items for a field over %zu bytes", what, overlong,
                 bounds.maxFieldLength);
    }
}

} // namespace trevlin
