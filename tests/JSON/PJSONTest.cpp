#include <gtest/gtest.h>

#include "Classes/JSON/JsonConvenience.h"
#include "Classes/JSON/PJSON.h"
#include "tests/support/LogCapture.h"

namespace trevlin {
namespace {

TEST(PJSONTest, FacadeForwardsAndKeepsTheFailingTrace) {
    PJSON json;
    json.setSortKeys(true);
    EXPECT_EQ(json.stringWithObject(JsonObject{{"b", 1}, {"a", 2}}), R"({"a":2,"b":1})");
    EXPECT_EQ(json.objectWithString("[1 2]"), JsonValue(JsonArray{1, 2}));
    EXPECT_EQ(json.fragmentWithString("null"), JsonValue(nullptr));
    EXPECT_EQ(json.stringWithFragment(3), "3");

    pf::Error error;
    EXPECT_FALSE(json.objectWithString(R"({"a":[1,]})", &error));
    EXPECT_EQ(error.code(), 3);
    EXPECT_EQ(error.localizedDescription(), "Object value expected for key: a");
    ASSERT_EQ(json.errorTrace().size(), 2u);
    EXPECT_EQ(json.errorTrace()[0].code(), 9);

    EXPECT_FALSE(json.stringWithObject(true, &error));
    EXPECT_EQ(error.code(), 4);
    ASSERT_EQ(json.errorTrace().size(), 1u);

    json.setMaxDepth(1);
    EXPECT_EQ(json.maxDepth(), 1u);
    EXPECT_FALSE(json.objectWithString("[[]]", &error));
    EXPECT_EQ(error.code(), 3);
    // An array holding an array: one element spelled as a value, since compilers read a
    // braced array of one array as a copy or as a one-element list.
    EXPECT_FALSE(json.stringWithObject(JsonArray{JsonValue(JsonArray{})}, &error));
    EXPECT_EQ(error.code(), 7);
}

TEST(PJSONTest, ConvenienceOperationsLogTheTraceOnFailure) {
    EXPECT_EQ(JSONValue(R"({"a":"b"})"), JsonValue(JsonObject{{"a", "b"}}));
    EXPECT_EQ(JSONFragmentValue("2.50"), JsonValue(*JsonDecimal::fromText("2.5")));
    EXPECT_EQ(JSONRepresentation(JsonArray{"x"}), R"(["x"])");
    EXPECT_EQ(JSONFragment("x"), R"("x")");

    pf::test::LogCapture log;
    EXPECT_FALSE(JSONValue("true"));
    EXPECT_FALSE(JSONFragmentValue("[1,]"));
    EXPECT_FALSE(JSONRepresentation(1));
    EXPECT_FALSE(JSONFragment(JsonArray{"\xff"}));
    EXPECT_TRUE(log.contains("-JSONValue failed. Error trace is: (code 4: Valid fragment, but not JSON)"));
    EXPECT_TRUE(log.contains("-JSONFragmentValue failed. Error trace is: (code 9: Trailing comma disallowed in array)"));
    EXPECT_TRUE(log.contains("-JSONRepresentation failed. Error trace is: (code 4: Not valid type for JSON)"));
    EXPECT_TRUE(log.contains("-JSONFragment failed. Error trace is: (code 1: "));
}

} // namespace
} // namespace trevlin
