#include "Classes/connection/InboundList.h"

#include <algorithm>

#include "Classes/connection/codec/RecordFormat.h"
#include "platform/values/Log.h"

namespace trevlin {
namespace {

// The part of `text` from `at` to the next `separator` (or the end); `at` moves past it.
std::string_view nextPart(std::string_view text, std::size_t& at, char separator) {
    const std::size_t end = std::min(text.find(separator, at), text.size());
    const std::string_view part = text.substr(at, end - at);
    at = end + 1;
    return part;
}

} // namespace

std::vector<InboundList::Item> InboundList::read(std::string_view list, Bounds bounds, const char* what) {
    std::vector<Item> items;
    std::size_t overlong = 0;
    std::size_t at = 0;
    std::size_t read = 0;
    for (; at <= list.size() && !list.empty() && read < bounds.maxItems; ++read) {
        const std::string_view item = nextPart(list, at, RecordFormat::kListItemSeparator);
        Item fields;
        std::size_t fieldAt = 0;
        bool fits = true;
        while (fieldAt <= item.size() && fields.size() < kMaxSubFields) {
            const std::string_view field = nextPart(item, fieldAt, RecordFormat::kListFieldSeparator);
            fits = field.size() <= bounds.maxFieldLength;
            if (!fits) break;
            fields.push_back(field);
        }
        if (fits) {
            items.push_back(std::move(fields));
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
    return items;
}

} // namespace trevlin
