#include "Classes/connection/KeyIndex.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace trevlin {
namespace {

std::vector<std::string> keys(std::size_t count) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < count; ++i) out.push_back("/Applications/App " + std::to_string(i) + ".app");
    return out;
}

// Room made for fewer keys than filed, for exactly as many, and for more: the table grows
// under its entries and every key still finds its own position.
TEST(KeyIndexTest, EveryKeyFindsItsFirstPositionWhateverRoomWasMade) {
    const auto all = keys(1000);
    for (const std::size_t room : {std::size_t(0), all.size(), 4 * all.size()}) {
        SCOPED_TRACE(room);
        KeyIndex index;
        index.reset(room);
        for (std::size_t i = 0; i < all.size(); ++i) EXPECT_TRUE(index.tryEmplace(all[i], i).second);
        // A key filed again keeps the first position.
        EXPECT_EQ(index.tryEmplace(all[7], 999), std::make_pair(std::size_t(7), false));
        for (std::size_t i = 0; i < all.size(); ++i) ASSERT_EQ(index.find(all[i]), i) << all[i];
        EXPECT_FALSE(index.contains("/Applications/App 1000.app"));
        EXPECT_FALSE(index.contains(""));
    }
}

TEST(KeyIndexTest, ResetForgetsEveryKeyAndAnEmptyIndexFindsNone) {
    KeyIndex index;
    EXPECT_FALSE(index.contains("k"));
    const auto all = keys(40);
    for (std::size_t i = 0; i < all.size(); ++i) index.tryEmplace(all[i], i);
    index.reset(all.size());
    for (const auto& key : all) EXPECT_FALSE(index.contains(key)) << key;
    EXPECT_TRUE(index.tryEmplace(all[3], 0).second);
    EXPECT_EQ(index.find(all[3]), 0u);
}

// An empty key, with or without bytes behind it, is a key like any other.
TEST(KeyIndexTest, AnEmptyKeyIsFiledAndFound) {
    KeyIndex index;
    index.reset(4);
    EXPECT_TRUE(index.tryEmplace(std::string_view{}, 2).second);
    EXPECT_EQ(index.tryEmplace("", 3), std::make_pair(std::size_t(2), false));
    EXPECT_EQ(index.find(std::string_view{}), 2u);
    EXPECT_FALSE(index.contains("k"));
}

} // namespace
} // namespace trevlin
