// Reading list payloads and numbers out of record fields.
#include <gtest/gtest.h>

#include <climits>
#include <limits>
#include <optional>

#include "Classes/connection/codec/RecordFields.h"

namespace trevlin {
namespace {

using Views = std::vector<std::string_view>;

TEST(RecordFieldsListTest, SplitsItemsAndSubFieldsKeepingEmptyOnes) {
    // An empty payload is a list of no items, while the same text read as sub-fields below is one
    // empty field.
    EXPECT_EQ(RecordFields::items(""), Views{});
    EXPECT_EQ(RecordFields::items("a"), Views{"a"});
    // The literal is split before "b" because a hex escape would otherwise take that letter as
    // another digit.
    EXPECT_EQ(RecordFields::items("a\x1d\x1d" "b\x1d"), (Views{"a", "", "b", ""}));
    EXPECT_EQ(RecordFields::subFields(""), Views{""});
    EXPECT_EQ(RecordFields::subFields("x\x1f\x1fz"), (Views{"x", "", "z"}));
}

// The two readings of one text: integer takes the whole text or gives nothing, while intValue
// reads what it can from the start and falls back to 0.
struct NumberCase {
    const char* text;
    std::optional<int> integer;
    int intValue;
};

// For "12abc" integer gives nothing and intValue 12. One past the largest int, 2147483648, is
// likewise nothing to integer, but intValue clamps it to INT_MAX.
TEST(RecordFieldsListTest, Numbers) {
    const NumberCase cases[] = {
        {"42", 42, 42},
        {"-7", -7, -7},
        {"+7", 7, 7},
        {"0", 0, 0},
        {"", std::nullopt, 0},
        {"x", std::nullopt, 0},
        {"12abc", std::nullopt, 12},
        {" 12", std::nullopt, 12},
        {"+-3", std::nullopt, 0},
        {"2147483647", INT_MAX, INT_MAX},
        {"2147483648", std::nullopt, INT_MAX},
        {"-2147483648", INT_MIN, INT_MIN},
        {"-99999999999999999999", std::nullopt, INT_MIN},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RecordFields::integer(c.text), c.integer) << '"' << c.text << '"';
        EXPECT_EQ(RecordFields::intValue(c.text), c.intValue) << '"' << c.text << '"';
    }
}

// The integer reading stops at the exponent, so "1e3" is 1 as an int and 1000 as a float. "1e300"
// does not fit a float and reads as 0, not infinity.
TEST(RecordFieldsTest, NumbersReadLikeThePlatformReadsThem) {
    struct Case {
        const char* text;
        int integer;
        float real;
    };
    const Case cases[] = {
        {"42", 42, 42.0f},         {"  -7.5xyz", -7, -7.5f},      {"+3", 3, 3.0f},
        {"", 0, 0.0f},             {"abc", 0, 0.0f},              {"1e3", 1, 1000.0f},
        {"-99999999999", std::numeric_limits<int>::min(), -99999999999.0f},
        {"nan", 0, 0.0f},          {"inf", 0, 0.0f},              {"1e300", 1, 0.0f},
        {"12,5", 12, 12.0f},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RecordFields::intValue(c.text), c.integer) << c.text;
        EXPECT_EQ(RecordFields::floatValue(c.text), c.real) << c.text;
    }
}

} // namespace
} // namespace trevlin
