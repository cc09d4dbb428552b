/*
 * Splits a list into items and fields in one pass and hands each kept item to a taker, without
 * copying text. The limits on items and field length are applied during that pass, and one warning
 * at its end sums up what was left out.
 */
#include "Classes/connection/InboundList.h"

#include <algorithm>

#include "Classes/connection/codec/RecordFormat.h"
#include "platform/values/Log.h"

namespace trevlin {

std::vector<InboundList::Item> InboundList::read(std::string_view list, Bounds bounds, const char* what) {
    std::vector<Item> items;
    // The fields handed over lie in an array that visit() refills for the next item, so the views
    // are copied out here.
    forEach(list, bounds, what, [&items](Fields fields) { items.emplace_back(fields.begin(), fields.end()); });
    return items;
}

std::size_t InboundList::itemCount(std::string_view list, Bounds bounds) {
    if (list.empty()) return 0;
    const auto separators = std::count(list.begin(), list.end(), RecordFormat::kListItemSeparator);
    // An upper bound: items that visit() drops for an overlong field are counted too. Two
    // separators mean three items, the last possibly empty.
    return std::min(std::size_t(separators) + 1, bounds.maxItems);
}

void InboundList::visit(std::string_view list, Bounds bounds, const char* what, void (*take)(void*, Fields),
                        void* taker) {
    std::array<std::string_view, kMaxSubFields> fields;
    std::size_t overlong = 0;
    std::size_t at = 0;
    std::size_t read = 0;
    const char* const bytes = list.data();
    const std::size_t size = list.size();
    // One pass over the bytes: an item ends where a field does, at its own separator.
    for (; at <= size && size > 0 && read < bounds.maxItems; ++read) {
        std::size_t count = 0;
        bool fits = true;
        std::size_t fieldAt = at;
        std::size_t i = at;
        for (;; ++i) {
            const bool itemEnds = i == size || bytes[i] == RecordFormat::kListItemSeparator;
            if (!itemEnds && bytes[i] != RecordFormat::kListFieldSeparator) continue;
            if (fits && count < kMaxSubFields) {
                // Once a field is too long, the scan goes on without storing, just to find the
                // item's end.
                fits = i - fieldAt <= bounds.maxFieldLength;
                if (fits) fields[count++] = std::string_view(bytes + fieldAt, i - fieldAt);
            }
            fieldAt = i + 1;
            if (itemEnds) break;
        }
        at = i + 1;
        if (fits) {
            take(taker, Fields(fields.data(), count));
        } else {
            ++overlong;
        }
    }
    // Bytes are left over when maxItems stopped the loop. Dropped items count towards that limit
    // as well.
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
