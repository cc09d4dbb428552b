/*
 * Checks the value type that settings are made of: equality never crosses types, numeric reads
 * convert numbers and booleans, and a failed lookup gives nil, so lookups can be chained without
 * checks between them.
 */
#include <gtest/gtest.h>

#include "platform/values/Value.h"

namespace pf {
namespace {

TEST(ValueTest, EqualityIsByTypeAndContent) {
    Dictionary nested{{"a", Array{1, 2.5, "x"}}, {"d", Data{0, 1}}};
    EXPECT_EQ(Value(nested), Value(Dictionary{{"a", Array{1, 2.5, "x"}}, {"d", Data{0, 1}}}));
    EXPECT_FALSE(Value(1) == Value(1.0));
    EXPECT_FALSE(Value(true) == Value(1));
    EXPECT_FALSE(Value("") == Value());
    // Date{5} counts seconds from the reference date, not from 1970.
    EXPECT_EQ(Value(Date{5}), Value(Date::fromUnixTime(Date::kReferenceDateSince1970 + 5)));
}

TEST(ValueTest, NumbersConvertLikeNumberObjects) {
    struct Case {
        Value v;
        std::int64_t i;
        double d;
        bool b;
    };
    // The fallback -1 shows what is no number here: the text "5" gives -1, although as a boolean
    // it is true. Out-of-range reals stop at the int64 limits.
    const Case cases[] = {
        {Value(true), 1, 1.0, true}, {Value(7), 7, 7.0, true},     {Value(2.9), 2, 2.9, true},
        {Value(0.0), 0, 0.0, false}, {Value("5"), -1, -1.0, true}, {Value(), -1, -1.0, false},
        {Value(1e300), INT64_MAX, 1e300, true}, {Value(-1e300), INT64_MIN, -1e300, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.v.integerValue(-1), c.i);
        EXPECT_DOUBLE_EQ(c.v.realValue(-1), c.d);
        EXPECT_EQ(c.v.boolValue(false), c.b);
    }
}

TEST(ValueTest, LookupsOnTheWrongTypeOrMissingKeyAnswerNil) {
    Value dict(Dictionary{{"k", "v"}});
    EXPECT_EQ(*dict["k"].asString(), "v");
    EXPECT_TRUE(dict["missing"].isNil());
    EXPECT_TRUE(Value(3)["k"].isNil());
    // Index 1 is one past the only element.
    EXPECT_TRUE(Value(Array{1}).at(1).isNil());
    EXPECT_EQ(Value(Array{1}).at(0), Value(1));
}

} // namespace
} // namespace pf
