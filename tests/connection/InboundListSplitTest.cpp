// The list reader's split against a plain byte-by-byte one: separators at every place in a
// word of eight bytes, bytes that differ from a separator in one bit only, multi-byte UTF-8,
// empty fields and items, and the bounds stopping or dropping in the middle of a word.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Classes/connection/codec/InboundList.h"

namespace trevlin::test {
namespace {

using Items = std::vector<std::vector<std::string>>;

// What the reader must give: items between 0x1D, fields between 0x1F, an item with an
// overlong field among its first kMaxSubFields dropped, reading stopped after maxItems.
Items plainSplit(const std::string& list, InboundList::Bounds bounds) {
    Items items;
    if (list.empty()) return items;
    std::vector<std::string> fields{""};
    const auto endItem = [&] {
        bool fits = true;
        for (std::size_t i = 0; i < fields.size() && i < InboundList::kMaxSubFields; ++i) {
            fits = fits && fields[i].size() <= bounds.maxFieldLength;
        }
        if (fits) {
            if (fields.size() > InboundList::kMaxSubFields) fields.resize(InboundList::kMaxSubFields);
            items.push_back(fields);
        }
        fields.assign(1, "");
    };
    std::size_t read = 0;
    for (const char c : list) {
        if (read == bounds.maxItems) return items;
        if (c == '\x1d') {
            endItem();
            ++read;
        } else if (c == '\x1f') {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    if (read < bounds.maxItems) endItem();
    return items;
}

Items split(const std::string& list, InboundList::Bounds bounds) {
    Items items;
    InboundList::forEach(list, bounds, "Test", [&](InboundList::Fields fields) {
        items.emplace_back(fields.begin(), fields.end());
    });
    return items;
}

// A list of `length` bytes drawn from `alphabet`, the same for the same seed.
std::string listOf(std::size_t length, const std::string& alphabet, unsigned seed) {
    std::mt19937 random(seed);
    std::string list;
    for (std::size_t i = 0; i < length; ++i) list += alphabet[random() % alphabet.size()];
    return list;
}

TEST(InboundListSplitTest, SplitsAsAPlainWalkDoesWhereverTheSeparatorsFall) {
    struct Case {
        const char* what;
        std::string alphabet;
        InboundList::Bounds bounds;
    };
    // 0x1C, 0x1E, 0x3D, 0x9D, 0x9F, 0x0F differ from a separator in one bit.
    const std::string nearSeparators = "\x1d\x1f\x1c\x1e\x3d\x9d\x9f\x0f\x5f";
    const Case cases[] = {
        {"dense separators", "\x1d\x1f" "ab", {1000, 1000}},
        {"bytes one bit off a separator", nearSeparators, {1000, 1000}},
        {"UTF-8 between separators", "\x1d\x1f" "a\xc3\xa9\xe2\x82\xac", {1000, 1000}},
        {"sparse separators", "\x1d\x1f" "abcdefghijklmnopqrstuvwxyz0123456789", {1000, 1000}},
        {"only separators", "\x1d\x1f", {1000, 1000}},
        {"fields over the longest allowed", "\x1d\x1f" "abcdefgh", {1000, 3}},
        {"more items than allowed", "\x1d\x1f" "abc", {5, 1000}},
        {"one item allowed", "\x1d\x1f" "ab", {1, 1000}},
    };
    for (const Case& c : cases) {
        for (std::size_t length = 0; length <= 40; ++length) {
            for (unsigned seed = 0; seed < 8; ++seed) {
                const std::string list = listOf(length, c.alphabet, seed * 41 + unsigned(length));
                ASSERT_EQ(split(list, c.bounds), plainSplit(list, c.bounds))
                    << c.what << ", " << length << " bytes, seed " << seed;
            }
        }
    }
}

TEST(InboundListSplitTest, ASeparatorAtEachPlaceOfAWordEndsItsField) {
    for (std::size_t place = 0; place < 24; ++place) {
        for (const char separator : {'\x1d', '\x1f'}) {
            std::string list(24, 'x');
            list[place] = separator;
            const Items expected = separator == '\x1d'
                                       ? Items{{std::string(place, 'x')}, {std::string(23 - place, 'x')}}
                                       : Items{{std::string(place, 'x'), std::string(23 - place, 'x')}};
            EXPECT_EQ(split(list, {10, 100}), expected) << "separator " << int(separator) << " at " << place;
        }
    }
}

TEST(InboundListSplitTest, AnItemOfManyFieldsKeepsItsFirstOnes) {
    std::string list;
    for (int i = 0; i < 20; ++i) list += std::to_string(i) + "\x1f";
    list += "\x1d" "next";
    const Items items = split(list, {10, 100});
    ASSERT_EQ(items.size(), 2u);
    ASSERT_EQ(items[0].size(), InboundList::kMaxSubFields);
    EXPECT_EQ(items[0][15], "15");
    EXPECT_EQ(items[1], std::vector<std::string>{"next"});
}

} // namespace
} // namespace trevlin::test
