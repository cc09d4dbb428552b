/*
 * The tests feed literal JSON texts to PJsonParser and compare the value, or the error trace, with
 * what a table expects. Accepted texts are checked for exact decimal numbers, string escapes and
 * tolerated syntax; refused ones for the code and message of every error in the chain. Most cases
 * get a fresh parser, so that one text cannot influence the next. The fragment and nesting tests
 * reuse one parser instead, which also shows that a new read drops the previous trace while the
 * depth setting stays.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

#include "Classes/JSON/PJsonParser.h"

namespace trevlin {
namespace {

// The text must be one that fromText accepts, since the result is dereferenced without a check.
JsonValue num(const char* text) { return *JsonDecimal::fromText(text); }

// The codes and messages of a trace, innermost first, each error naming the one before.
std::vector<std::pair<int, std::string>> traceOf(const PJsonBase& component) {
    std::vector<std::pair<int, std::string>> out;
    const auto& trace = component.errorTrace();
    for (std::size_t i = 0; i < trace.size(); ++i) {
        // These checks don't stop the walk, so a broken link in the chain is reported and the
        // caller still gets the full list to compare.
        EXPECT_EQ(trace[i].domain(), PJsonBase::kErrorDomain);
        if (i == 0) {
            EXPECT_EQ(trace[i].underlying(), nullptr);
        } else {
            // The link is compared by value: entry i must carry an error equal to entry i - 1, so
            // the last entry leads down through the whole chain to the first cause.
            EXPECT_TRUE(trace[i].underlying() && *trace[i].underlying() == trace[i - 1]);
        }
        out.emplace_back(static_cast<int>(trace[i].code()), trace[i].localizedDescription());
    }
    return out;
}

// For example, nested(2) gives "[[]]": the innermost array is empty and the depth equals the
// number of opening brackets.
std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(PJsonParserTest, ReadsValuesWithExactNumbers) {
    const struct {
        std::string text;
        JsonValue expected;
    } cases[] = {
        {"  {\"k\": [1, 2.50, -0, 1e3]}  ", JsonObject{{"k", JsonArray{1, num("2.5"), 0, 1000}}}},
        {"[0.1, -12.5e-3, 1E+2, 123456789012345678901234567890]",
         JsonArray{num("0.1"), num("-0.0125"), 100, num("123456789012345678901234567890")}},
        {R"({"a":{"b":[true,false,null,[]]},"c":{}})",
         JsonObject{{"a", JsonObject{{"b", JsonArray{true, false, nullptr, JsonArray{}}}}}, {"c", JsonObject{}}}},
        {R"(["q\"b\\s\/ \b\f\n\r\t"])", JsonArray{"q\"b\\s/ \b\f\n\r\t"}},
        {R"(["\u00e9\u00C9 é ✓", "\ud83d\ude00", "\ud83d\udfff", "\u0000"])",
         JsonArray{"é\u00c9 é ✓", "\U0001F600", "\U0001F7FF", std::string(1, '\0')}},
        {R"({"a":1,"a":2})", JsonObject{{"a", 2}}},
        // Lenient forms: a comma between members may be left out; \v and \f are white space.
        {"[1 2]", JsonArray{1, 2}},
        {R"({"a":1 "b":[3 "x"]})", JsonObject{{"a", 1}, {"b", JsonArray{3, "x"}}}},
        {"\v[\f1\f]\v", JsonArray{1}},
    };
    for (const auto& c : cases) {
        PJsonParser parser;
        EXPECT_EQ(parser.objectWithString(c.text), c.expected) << c.text;
        // A right value is not enough: a successful read must leave no error behind either.
        EXPECT_TRUE(parser.errorTrace().empty()) << c.text;
    }
    // Exactness: one tenth and two and a half, not their nearest doubles.
    EXPECT_EQ(num("0.10").asNumber()->text(), "0.1");
    // The text form is normalised: trailing zeros of the fraction go, an exponent is written out,
    // and minus zero loses its sign.
    EXPECT_EQ(num("2.50").asNumber()->text(), "2.5");
    EXPECT_EQ(num("1e-3").asNumber()->text(), "0.001");
    EXPECT_EQ(num("-0").asNumber()->text(), "0");
}

// A number as a double or a 64-bit integer, for callers that need one.
TEST(PJsonParserTest, NumbersAsDoublesAndIntegers) {
    // The integer is present only when the value is whole and fits 64 bits, however it is spelled,
    // so -1e3 gives -1000. Around 2^63 the double cannot tell neighbours apart:
    // 9223372036854775807 and 9223372036854775808 both become 2^63, and only integerValue shows
    // that the second is out of range.
    const struct {
        std::string text;
        double asDouble;
        std::optional<std::int64_t> asInteger;
    } cases[] = {
        {"2.50", 2.5, std::nullopt},
        {"-1e3", -1000, -1000},
        {"0.1", 0.1, std::nullopt},
        {"9223372036854775807", 9223372036854775807.0, std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", -9223372036854775808.0, std::numeric_limits<std::int64_t>::min()},
        {"9223372036854775808", 9223372036854775808.0, std::nullopt},
        {"1e-128", 1e-128, std::nullopt},
        {"-9.5e164", -9.5e164, std::nullopt},
    };
    for (const auto& c : cases) {
        PJsonParser parser;
        // A bare number is no document, so it has to be read as a fragment.
        const auto value = parser.fragmentWithString(c.text);
        ASSERT_TRUE(value && value->asNumber()) << c.text;
        EXPECT_EQ(value->asNumber()->doubleValue(), c.asDouble) << c.text;
        EXPECT_EQ(value->asNumber()->integerValue(), c.asInteger) << c.text;
    }
}

// A number is taken when its size is one a platform decimal holds (38 digits times a power
// of ten from -128 to 127), however many digits spell it: a long fraction of a small number
// is read, a long run of digits past that size is refused like its short form, and one too
// small reads as zero.
TEST(PJsonParserTest, NumbersAreTakenByTheirSize) {
    // All 200 digits are expected back, so a fraction is not rounded to 38 digits when it is read.
    const std::string longFraction = "0." + std::string(200, '3');
    // The upper bound follows from 38 digits times 10^127, a whole part of at most 165 digits.
    // 1e164 is 10^37 times 10^127 and fits; 1e165 would need a 39th digit. Likewise 400 sevens
    // with e-300 leave 100 whole digits and pass, while e-230 leaves 170 and is refused. At the
    // lower end 1e-128 is kept, and so is 15e-129, being 1.5e-128, but 9e-129 reads as zero. A
    // zero mantissa stays zero whatever its exponent.
    const struct {
        std::string text;
        std::optional<std::string> value; // its plain text, or nothing when refused
    } cases[] = {
        {"1e127", "1" + std::string(127, '0')},
        {"1e128", "1" + std::string(128, '0')},
        {"-" + std::string(38, '9') + "e127", "-" + std::string(38, '9') + std::string(127, '0')},
        {"12e163", "12" + std::string(163, '0')},
        {longFraction, longFraction},
        {"1e-128", "0." + std::string(127, '0') + "1"},
        {"15e-129", "0." + std::string(127, '0') + "15"},
        {"1" + std::string(164, '0'), "1" + std::string(164, '0')},
        {std::string(400, '7') + "e-300", std::string(100, '7') + "." + std::string(300, '7')},
        {"0e999999999999999999999", "0"},
        {"1e165", std::nullopt},
        {"1" + std::string(165, '0'), std::nullopt},
        {std::string(400, '7'), std::nullopt},
        {"-" + std::string(400, '7') + "e-230", std::nullopt},
        {"-" + std::string(38, '9') + "e128", std::nullopt},
        {"1e-129", "0"},
        {"0.1e-128", "0"},
        {"0." + std::string(128, '0') + "9", "0"},
        {"-1e-400", "0"},
        {std::string(400, '7') + "e-600", "0"},
        {"1e-999999999999999999999", "0"},
        {"1e999999999999999999999", std::nullopt},
    };
    for (const auto& c : cases) {
        PJsonParser parser;
        const auto value = parser.fragmentWithString(c.text);
        if (c.value) {
            // This has to be an assertion that ends the test, because the next line dereferences
            // both the value and its number.
            ASSERT_TRUE(value && value->asNumber()) << c.text;
            EXPECT_EQ(value->asNumber()->text(), *c.value) << c.text;
        } else {
            EXPECT_FALSE(value) << c.text;
            // A refused fragment leaves a single error, as no array or object encloses it to add
            // its own.
            EXPECT_EQ(traceOf(parser), (std::vector<std::pair<int, std::string>>{{2, "Failed creating decimal instance"}}))
                << c.text;
        }
    }
}

TEST(PJsonParserTest, FragmentsAreReadOnlyWhenAskedFor) {
    PJsonParser parser;
    EXPECT_EQ(parser.fragmentWithString(" true "), JsonValue(true));
    EXPECT_EQ(parser.fragmentWithString("\"s\""), JsonValue("s"));
    EXPECT_EQ(parser.fragmentWithString("-7"), JsonValue(-7));
    // The text itself is readable, so the refusal comes from the kind of value and has its own
    // code, 4, unlike a syntax error.
    EXPECT_FALSE(parser.objectWithString("true"));
    EXPECT_EQ(traceOf(parser), (std::vector<std::pair<int, std::string>>{{4, "Valid fragment, but not JSON"}}));
}

// The first entry is the cause, and an enclosing container adds one when the value it was waiting
// for fails. A fault in the container's own syntax, such as a trailing comma or a missing colon,
// therefore stands alone, while the same comma inside {"a":[1,]} gains a second entry naming the
// key.
TEST(PJsonParserTest, FailuresLeaveOneErrorPerLevel) {
    using Trace = std::vector<std::pair<int, std::string>>;
    const struct {
        std::string text;
        Trace trace;
    } cases[] = {
        {"", {{11, "Unexpected end of string"}}},
        {"[1,]", {{9, "Trailing comma disallowed in array"}}},
        {R"({"a":1,})", {{9, "Trailing comma disallowed in object"}}},
        {R"({"a":[1,]})", {{9, "Trailing comma disallowed in array"}, {3, "Object value expected for key: a"}}},
        {"[1] x", {{10, "Garbage after JSON"}}},
        {"[", {{11, "End of input while parsing array"}}},
        {"[1,", {{11, "End of input while parsing array"}}},
        {R"({"a":1)", {{11, "End of input while parsing object"}}},
        {R"({1:2})", {{3, "Object key string expected"}}},
        {R"({"a" 1})", {{3, "Expected ':' separating key and value"}}},
        {R"({"a":})", {{3, "Unrecognised leading character"}, {3, "Object value expected for key: a"}}},
        {"[tru]", {{3, "Expected 'true'"}, {3, "Expected value while parsing array"}}},
        {"[fals]", {{3, "Expected 'false'"}, {3, "Expected value while parsing array"}}},
        {"[nul]", {{3, "Expected 'null'"}, {3, "Expected value while parsing array"}}},
        {"[01]", {{2, "Leading 0 disallowed in number"}, {3, "Expected value while parsing array"}}},
        {"[-]", {{2, "No digits after initial minus"}, {3, "Expected value while parsing array"}}},
        {"[+1]", {{2, "Leading + disallowed in number"}, {3, "Expected value while parsing array"}}},
        {"[1.]", {{2, "No digits after decimal point"}, {3, "Expected value while parsing array"}}},
        {"[1e+]", {{2, "No digits after exponent"}, {3, "Expected value while parsing array"}}},
        {"[1e200]", {{2, "Failed creating decimal instance"}, {3, "Expected value while parsing array"}}},
        {"[\"abc", {{5, "Unescaped control character '0x0'"}, {3, "Expected value while parsing array"}}},
        {"[\"a\tb\"]", {{5, "Unescaped control character '0x9'"}, {3, "Expected value while parsing array"}}},
        {"[\"ab\\n", {{11, "Unexpected EOF while parsing string"}, {3, "Expected value while parsing array"}}},
        {"[\"ab\\", {{11, "Unexpected EOF while parsing string"}, {3, "Expected value while parsing array"}}},
        {R"(["\x"])", {{8, "Illegal escape sequence '0x78'"}, {3, "Expected value while parsing array"}}},
        {R"(["\u12"])",
         {{6, "Missing hex digit in quad"}, {6, "Missing hex quad"}, {6, "Broken unicode character"},
          {3, "Expected value while parsing array"}}},
        {R"(["\udc00"])",
         {{6, "Invalid high character in surrogate pair"}, {6, "Broken unicode character"},
          {3, "Expected value while parsing array"}}},
        {R"(["\ud83d"])",
         {{6, "Missing low character in surrogate pair"}, {6, "Broken unicode character"},
          {3, "Expected value while parsing array"}}},
        {R"(["\ud83d\u0041"])",
         {{6, "Invalid low surrogate char"}, {6, "Broken unicode character"}, {3, "Expected value while parsing array"}}},
        // Bytes that are no UTF-8 text are refused rather than passed on as a string.
        {"[\"\xff\"]", {{3, "Invalid UTF-8 in string"}, {3, "Expected value while parsing array"}}},
    };
    for (const auto& c : cases) {
        PJsonParser parser;
        EXPECT_FALSE(parser.objectWithString(c.text)) << c.text;
        EXPECT_EQ(traceOf(parser), c.trace) << c.text;
    }
}

// A key comes from the input and may be of any length; an error text, which ends up in log
// lines, quotes only its start, cut between characters.
TEST(PJsonParserTest, ErrorTextsQuoteOnlyTheStartOfALongKey) {
    // 1 << 20 makes 1,048,576 bytes, far beyond what may appear in a message.
    const std::string megabyte(1 << 20, 'k');
    // The quote holds at most 64 bytes, and the dots appear only when something was cut. The
    // letter é takes two bytes: after 63 letters it would end at byte 65 and is dropped whole,
    // after 62 it ends at byte 64 and stays.
    const struct {
        std::string key;
        std::string quoted;
    } cases[] = {
        {"a", "a"},
        {std::string(64, 'a'), std::string(64, 'a')},
        {std::string(65, 'a'), std::string(64, 'a') + "..."},
        {megabyte, std::string(64, 'k') + "..."},
        {std::string(63, 'a') + "é" + megabyte, std::string(63, 'a') + "..."},
        {std::string(62, 'a') + "é" + megabyte, std::string(62, 'a') + "é..."},
    };
    for (const auto& c : cases) {
        PJsonParser parser;
        // The key is pasted in unescaped, so the cases use only characters that may stand as they
        // are in a JSON string. The missing value after the colon is what makes the parser quote
        // the key.
        EXPECT_FALSE(parser.objectWithString("{\"" + c.key + "\":}"));
        const auto trace = traceOf(parser);
        ASSERT_EQ(trace.size(), 2u);
        // Ending the test here keeps a failure from printing a megabyte of text through the
        // comparison below. The longest correct message has 31 + 64 + 3 = 98 bytes.
        ASSERT_LT(trace[1].second.size(), 128u) << c.key.size();
        EXPECT_EQ(trace[1].second, "Object value expected for key: " + c.quoted) << c.key.size();
    }
}

TEST(PJsonParserTest, NestingIsLimited) {
    PJsonParser parser;
    EXPECT_EQ(parser.maxDepth(), 512u);
    // The limit is inclusive: 512 levels pass and the 513th is refused.
    EXPECT_TRUE(parser.objectWithString(nested(512)));
    EXPECT_FALSE(parser.objectWithString(nested(513)));
    const auto& trace = parser.errorTrace();
    ASSERT_EQ(trace.size(), 513u); // the refusal, then one error per enclosing array
    EXPECT_EQ(trace.front().code(), 7);
    EXPECT_EQ(trace.front().localizedDescription(), "Nested too deep");

    // Zero lifts the configured limit, so 600 levels now pass on the same parser that refused 513.
    parser.setMaxDepth(0);
    EXPECT_TRUE(parser.objectWithString(nested(600)));
    // Without a limit of its own the reader still stops before the stack would run out.
    EXPECT_FALSE(parser.objectWithString(std::string(1'000'000, '[')));
    // The brackets are never closed, so a reader that got to the end would report code 11; code 7
    // shows that the depth stopped it first.
    EXPECT_EQ(parser.errorTrace().front().code(), 7);
    // A fresh read starts with an empty trace.
    EXPECT_TRUE(parser.objectWithString("[]"));
    EXPECT_TRUE(parser.errorTrace().empty());
}

} // namespace
} // namespace trevlin
