/*
 * The tests turn JsonValue trees into text with PJsonWriter and compare the result character by
 * character, or check the error trace when a value has no JSON form. Compact output, sorted and
 * indented output, failures and depth limits are covered in turn. PJsonParser serves only to build
 * deeply nested input, with its own limit switched off so that the writer's limit is the one under
 * test.
 */
#include <gtest/gtest.h>

#include "Classes/JSON/PJsonParser.h"
#include "Classes/JSON/PJsonWriter.h"

namespace trevlin {
namespace {

JsonValue num(const char* text) { return *JsonDecimal::fromText(text); }

TEST(PJsonWriterTest, WritesCompactText) {
    const struct {
        JsonValue value;
        const char* text;
    } cases[] = {
        {nullptr, "null"},
        {true, "true"},
        {false, "false"},
        {num("2.50"), "2.5"},
        {num("-1e3"), "-1000"},
        {num("0.001"), "0.001"},
        {"tab\there", R"("tab\there")"},
        {"\x01", R"("\u0001")"},
        {"\x1f\b\f\n\r", R"("\u001f\b\f\n\r")"},
        {std::string(1, '\0'), R"("\u0000")"},
        {"q\"b\\ a/b é ✓ 😀", R"("q\"b\\ a/b é ✓ 😀")"},
        {JsonArray{}, "[]"},
        {JsonObject{}, "{}"},
        {JsonArray{1, JsonArray{nullptr}, JsonObject{{"k", "v"}}}, R"([1,[null],{"k":"v"}])"},
        // Insertion order unless sorting is asked for.
        {JsonObject{{"b", 1}, {"a", 2}}, R"({"b":1,"a":2})"},
    };
    for (const auto& c : cases) {
        PJsonWriter writer;
        // Scalars are among the cases, so the fragment call is needed; stringWithObject refuses a
        // bare string.
        EXPECT_EQ(writer.stringWithFragment(c.value), c.text);
        EXPECT_TRUE(writer.errorTrace().empty());
    }
}

TEST(PJsonWriterTest, SortedHumanReadableLayout) {
    PJsonWriter writer;
    writer.setSortKeys(true);
    writer.setHumanReadable(true);
    // The keys are inserted as b, a, c, so the order a, b, c in the result can only come from
    // sorting. The empty array stays on one line even in this layout.
    const JsonValue doc = JsonObject{{"b", 1}, {"a", JsonArray{true, nullptr}}, {"c", JsonArray{}}};
    EXPECT_EQ(writer.stringWithObject(doc), "{\n"
                                            "  \"a\" : [\n"
                                            "    true,\n"
                                            "    null\n"
                                            "  ],\n"
                                            "  \"b\" : 1,\n"
                                            "  \"c\" : []\n"
                                            "}");
}

TEST(PJsonWriterTest, Failures) {
    // One writer is used for all the failures, so the trace sizes also prove that each call starts
    // with an empty trace.
    PJsonWriter writer;
    EXPECT_FALSE(writer.stringWithObject("text"));
    ASSERT_EQ(writer.errorTrace().size(), 1u);
    EXPECT_EQ(writer.errorTrace()[0].code(), 4);
    EXPECT_EQ(writer.errorTrace()[0].localizedDescription(), "Not valid type for JSON");

    // Bytes that are no text have no JSON form, as a value or as a key.
    EXPECT_FALSE(writer.stringWithObject(JsonObject{{"k", JsonArray{"\xff"}}}));
    // The bad string comes first and the member's key second; the array in between adds no entry,
    // unlike in the parser's traces.
    ASSERT_EQ(writer.errorTrace().size(), 2u);
    EXPECT_EQ(writer.errorTrace()[0].code(), 1);
    EXPECT_EQ(writer.errorTrace()[1].localizedDescription(), "Unsupported value for key k in object");
    // A key is quoted in part only: a caller's key may be of any length.
    EXPECT_FALSE(writer.stringWithObject(JsonObject{{std::string(1 << 20, 'k'), JsonArray{"\xff"}}}));
    ASSERT_EQ(writer.errorTrace().size(), 2u);
    ASSERT_LT(writer.errorTrace()[1].localizedDescription().size(), 128u);
    EXPECT_EQ(writer.errorTrace()[1].localizedDescription(),
              "Unsupported value for key " + std::string(64, 'k') + "... in object");
    // The byte 0xc3 opens a two-byte UTF-8 sequence that never continues, so the key is no text. A
    // bad key leaves one error only.
    EXPECT_FALSE(writer.stringWithObject(JsonObject{{"\xc3", 1}}));
    ASSERT_EQ(writer.errorTrace().size(), 1u);
    EXPECT_EQ(writer.errorTrace()[0].localizedDescription(), "JSON object key must be string");
}

TEST(PJsonWriterTest, NestingIsLimitedAsInTheReader) {
    auto nested = [](std::size_t levels) {
        PJsonParser parser;
        // The parser's default limit of 512 would refuse the 513 and 600 levels asked for below,
        // and the result is dereferenced unchecked.
        parser.setMaxDepth(0);
        return *parser.objectWithString(std::string(levels, '[') + std::string(levels, ']'));
    };
    PJsonWriter writer;
    // Each level writes one opening and one closing bracket, so 512 levels make 1024 characters.
    EXPECT_EQ(writer.stringWithObject(nested(512))->size(), 1024u);
    EXPECT_FALSE(writer.stringWithObject(nested(513)));
    EXPECT_EQ(writer.errorTrace().front().code(), 7);
    writer.setMaxDepth(0);
    EXPECT_EQ(writer.stringWithObject(nested(600))->size(), 1200u);
    // Without a limit of its own the writer still stops before the stack would run out. Not
    // far past the ceiling: the value's own destructor recurses once per level too.
    JsonValue deep = JsonArray{};
    // The loop adds kDepthCeiling arrays around the first one, which makes the value exactly one
    // level deeper than the ceiling.
    for (std::uint32_t i = 1; i < PJsonBase::kDepthCeiling + 1; ++i) {
        JsonArray outer;
        outer.push_back(std::move(deep)); // moved, not copied from an initializer list
        deep = std::move(outer);
    }
    EXPECT_FALSE(writer.stringWithObject(deep));
    EXPECT_EQ(writer.errorTrace().front().code(), 7);
    // Taking off the outermost array leaves exactly kDepthCeiling levels, which must still be
    // written in full.
    EXPECT_EQ(writer.stringWithObject(deep.asArray()->front())->size(),
              2 * PJsonBase::kDepthCeiling);
    writer.setHumanReadable(true);
    EXPECT_EQ(writer.stringWithObject(JsonArray{JsonValue(JsonArray{1})}), "[\n  [\n    1\n  ]\n]");
}

} // namespace
} // namespace trevlin
