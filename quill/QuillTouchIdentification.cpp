/*
 * Stores a classification per touch identifier in one shared table, which sheds the entries of
 * expired touches as it grows; a touch without an entry reads as unclassified.
 */
#include "quill/QuillTouchIdentification.h"

#include <unordered_map>

namespace quill {

namespace {

struct Entry {
    std::weak_ptr<pf::Touch> touch;
    std::uint32_t value;
};

struct Table {
    std::unordered_map<std::uint64_t, Entry> entries;
    std::size_t pruneAt = 64;

    void pruneIfGrown() {
        // The next limit is twice what survived, at least 64: 50 survivors give 100, 10 give 64.
        // Scans thus grow rarer as the table grows.
        if (entries.size() < pruneAt) return;
        std::erase_if(entries, [](const auto& item) { return item.second.touch.expired(); });
        pruneAt = std::max<std::size_t>(64, entries.size() * 2);
    }
};

Table& table() {
    static Table shared;
    return shared;
}

}  // namespace

std::uint32_t QuillTouchIdentification::of(const pf::Touch& touch) {
    const auto& entries = table().entries;
    const auto found = entries.find(touch.identifier());
    return found == entries.end() ? QuillTouchUnclassified : found->second.value;
}

void QuillTouchIdentification::set(const std::shared_ptr<pf::Touch>& touch, std::uint32_t value) {
    Table& t = table();
    auto [at, inserted] = t.entries.try_emplace(touch->identifier(), Entry{touch, value});
    if (!inserted) {
        // An update adds no entry, so it needs no pruning.
        at->second.value = value;
        return;
    }
    t.pruneIfGrown();
}

}  // namespace quill
