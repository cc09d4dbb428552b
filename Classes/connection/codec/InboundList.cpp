#include "Classes/connection/codec/InboundList.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "Classes/connection/codec/RecordFormat.h"
#include "platform/values/Log.h"

namespace trevlin {

namespace {

constexpr std::uint64_t kLowBits = 0x7F7F7F7F7F7F7F7FULL;
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;

// The high bit of exactly the bytes of `word` that are zero.
std::uint64_t zeroBytes(std::uint64_t word) { return ~(((word & kLowBits) + kLowBits) | word | kLowBits); }

// The high bit of every byte of the eight at `bytes` that separates fields or items, the
// first byte lowest.
std::uint64_t separatorsAt(const char* bytes) {
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    return zeroBytes(word ^ (kOnes * std::uint8_t(RecordFormat::kListItemSeparator))) |
           zeroBytes(word ^ (kOnes * std::uint8_t(RecordFormat::kListFieldSeparator)));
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
    if (list.empty()) return;
    std::array<std::string_view, kMaxSubFields> fields;
    std::size_t count = 0;
    bool fits = true;
    std::size_t fieldAt = 0;
    std::size_t read = 0;
    std::size_t overlong = 0;
    const char* const bytes = list.data();
    const std::size_t size = list.size();
    // Ends the field before the separator at `at` (the list's end ends its last item); false
    // once the bounds' count of items is read.
    const auto endField = [&](std::size_t at, bool itemEnds) {
        if (fits && count < kMaxSubFields) {
            fits = at - fieldAt <= bounds.maxFieldLength;
            if (fits) fields[count++] = std::string_view(bytes + fieldAt, at - fieldAt);
        }
        fieldAt = at + 1;
        if (!itemEnds) return true;
        if (fits) {
            take(taker, Fields(fields.data(), count));
        } else {
            ++overlong;
        }
        count = 0;
        fits = true;
        return ++read < bounds.maxItems;
    };
    // One pass, eight bytes at a time: the separators of a word are found together and
    // visited in order, where a byte-by-byte walk paid a mispredicted branch at every field.
    bool unread = bounds.maxItems == 0;
    std::size_t at = 0;
    for (; !unread && at + sizeof(std::uint64_t) <= size; at += sizeof(std::uint64_t)) {
        for (std::uint64_t found = separatorsAt(bytes + at); found != 0 && !unread; found &= found - 1) {
            const std::size_t i = at + std::size_t(std::countr_zero(found)) / 8;
            unread = !endField(i, bytes[i] == RecordFormat::kListItemSeparator);
        }
    }
    for (; !unread && at < size; ++at) {
        const char c = bytes[at];
        if (c == RecordFormat::kListItemSeparator || c == RecordFormat::kListFieldSeparator) {
            unread = !endField(at, c == RecordFormat::kListItemSeparator);
        }
    }
    if (!unread) endField(size, true);
    if (unread) {
        pf::logf(pf::LogLevel::Warning, "%s list: read its first %zu items only (%zu dropped for a field over %zu bytes)",
                 what, bounds.maxItems, overlong, bounds.maxFieldLength);
    } else if (overlong > 0) {
        pf::logf(pf::LogLevel::Warning, "%s list: dropped %zu items for a field over %zu bytes", what, overlong,
                 bounds.maxFieldLength);
    }
}

} // namespace trevlin
