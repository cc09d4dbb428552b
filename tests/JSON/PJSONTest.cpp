/*
 * Checks the JSON facade and the free convenience functions on good input, then on failures, where
 * the error trace is what matters. A failure inside nested values adds an error per level,
 * innermost first, and the caller's error receives the outermost. The facade exposes the trace of
 * the call that failed last, while the convenience functions write it to the log in shortened
 * form.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "Classes/JSON/JsonConvenience.h"
#include "Classes/JSON/PJSON.h"
#include "Classes/JSON/PJsonParser.h"
#include "tests/support/LogCapture.h"

namespace trevlin {
namespace {

TEST(PJSONTest, FacadeForwardsAndKeepsTheFailingTrace) {
    PJSON json;
    json.setSortKeys(true);
    EXPECT_EQ(json.stringWithObject(JsonObject{{"b", 1}, {"a", 2}}), R"({"a":2,"b":1})");
    // The parser accepts a missing comma between elements, though it refuses a trailing one.
    EXPECT_EQ(json.objectWithString("[1 2]"), JsonValue(JsonArray{1, 2}));
    EXPECT_EQ(json.fragmentWithString("null"), JsonValue(nullptr));
    EXPECT_EQ(json.stringWithFragment(3), "3");

    pf::Error error;
    EXPECT_FALSE(json.objectWithString(R"({"a":[1,]})", &error));
    EXPECT_EQ(error.code(), 3);
    EXPECT_EQ(error.localizedDescription(), "Object value expected for key: a");
    // Entry 0 is the trailing comma (code 9) and entry 1 the key that held the array (code 3),
    // which is also what error received.
    ASSERT_EQ(json.errorTrace().size(), 2u);
    EXPECT_EQ(json.errorTrace()[0].code(), 9);

    EXPECT_FALSE(json.stringWithObject(true, &error));
    EXPECT_EQ(error.code(), 4);
    // The writer's single error has replaced the two left by the parser.
    ASSERT_EQ(json.errorTrace().size(), 1u);

    // One limit governs both directions: two nested arrays are too deep to parse and too deep to
    // write.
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
    // The byte 0xff cannot occur in UTF-8, so the string has no JSON form.
    EXPECT_FALSE(JSONFragment(JsonArray{"\xff"}));
    EXPECT_TRUE(log.contains("-JSONValue failed. Error trace is: (code 4: Valid fragment, but not JSON)"));
    EXPECT_TRUE(log.contains("-JSONFragmentValue failed. Error trace is: (code 9: Trailing comma disallowed in array)"));
    EXPECT_TRUE(log.contains("-JSONRepresentation failed. Error trace is: (code 4: Not valid type for JSON)"));
    EXPECT_TRUE(log.contains("-JSONFragment failed. Error trace is: (code 1: "));
}

// A failure deep in a document leaves an error per level; its log line keeps the innermost
// errors (what went wrong) and the outermost (where), not hundreds of kilobytes between them.
TEST(PJSONTest, TheLoggedTraceOfADeepFailureIsBounded) {
    constexpr int kLevels = 500;
    // Pads the key to exactly the quoting limit, so it should appear whole in the log. The dash
    // after the number keeps level 4 from matching level 49. The limit must be at least 9, the
    // length of "level499-", or the subtraction wraps around.
    const auto key = [](int level) {
        std::string name = "level" + std::to_string(level) + "-";
        return name + std::string(PJsonBase::kQuotedKeyLimit - name.size(), 'k');
    };
    std::string text;
    for (int level = 0; level < kLevels; ++level) text += "{\"" + key(level) + "\":";
    text += "[1,]" + std::string(kLevels, '}');

    pf::test::LogCapture log;
    EXPECT_FALSE(JSONValue(text));
    const auto lines = log.lines();
    const auto line = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("-JSONValue failed. Error trace is: (") != std::string::npos;
    });
    ASSERT_NE(line, lines.end());
    // Uncut, the line would far exceed this: the 39 characters of "code 3: Object value expected
    // for key: " repeated 500 times already make 19,500, before any key.
    EXPECT_LT(line->size(), 4096u) << line->size();
    EXPECT_NE(line->find("(code 9: Trailing comma disallowed in array, code 3: Object value expected for key: " +
                         key(kLevels - 1) + ", "),
              std::string::npos)
        << *line;
    EXPECT_NE(line->find(" more ..."), std::string::npos) << *line;
    EXPECT_NE(line->find(", code 3: Object value expected for key: " + key(0) + ")"), std::string::npos) << *line;
    // Level 250 lies in the middle of the trace, the part that is left out.
    EXPECT_EQ(line->find(key(kLevels / 2)), std::string::npos) << *line;

    // The trace itself keeps every level: only the line is cut.
    PJsonParser parser;
    // Zero lifts the depth limit, which the 501 nested levels could otherwise hit before the
    // trailing comma is reached.
    parser.setMaxDepth(0);
    EXPECT_FALSE(parser.objectWithString(text));
    // One error for the innermost array and one for each of the 500 objects around it.
    EXPECT_EQ(parser.errorTrace().size(), static_cast<std::size_t>(kLevels + 1));
}

} // namespace
} // namespace trevlin
