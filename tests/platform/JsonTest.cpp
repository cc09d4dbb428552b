/*
 * Pins down the JSON reader and writer from both sides: tables of cases compare the exact text
 * written, the value read back, and the error code and offset given for bad input. Parsing and
 * serializing each return an optional result and fill in an Error when one is passed. The last
 * test brings in Python's json module, so that a mistake shared by our reader and writer can't
 * cancel itself out.
 */
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/storage/FileUtil.h"
#include "platform/values/Json.h"
#include "tests/support/RunCommand.h"
#include "tests/support/TempHome.h"

namespace pf {
namespace {

TEST(JsonTest, StringsAreEscapedAndKeptAsUtf8) {
    const struct {
        std::string text;
        const char* json;
    } cases[] = {
        {"plain", R"("plain")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"back\\slash", R"("back\\slash")"},
        {"a/b", R"("a/b")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"\x7f", "\"\x7f\""},
        {"héllo ✓ 😀", "\"héllo ✓ 😀\""},
    };
    // Each row is checked in both directions. The slash and the 0x7f byte are written as they are,
    // while the other control characters are escaped; the string with a zero byte needs its
    // explicit length.
    for (const auto& c : cases) {
        EXPECT_EQ(Json::serialize(c.text), c.json);
        EXPECT_EQ(Json::parse(c.json), Value(c.text)) << c.json;
    }
}

TEST(JsonTest, NumbersKeepTheirTypeAndExactValue) {
    const struct {
        Value value;
        const char* json;
    } cases[] = {
        {0, "0"},
        {-42, "-42"},
        {std::numeric_limits<long long>::min(), "-9223372036854775808"},
        {130.0, "130.0"},
        {0.1, "0.1"},
        {-1.0 / 3, "-0.3333333333333333"},
        {1e300, "1e+300"},
        {5e-324, "5e-324"},
    };
    // 130.0 keeps its decimal point, which tells it apart from the integer 130. Reals are written
    // with enough digits to read back as the same double, down to 5e-324, the smallest one above
    // zero.
    for (const auto& c : cases) {
        EXPECT_EQ(Json::serialize(c.value), c.json);
        EXPECT_EQ(Json::parse(c.json), c.value) << c.json;
    }
    // This is 2^63, one more than the largest long long, so it is read as a real instead of
    // overflowing.
    EXPECT_EQ(Json::parse("9223372036854775808"), Value(9223372036854775808.0));
    EXPECT_EQ(Json::parse("1E2"), Value(100.0));
}

// A number too small for a double reads as the zero of its sign, as the nearest value there
// is, rather than failing its document; one too large has none and still fails.
TEST(JsonTest, NumbersTooSmallForADoubleReadAsZero) {
    const std::string zeros(400, '0');
    const struct {
        std::string text;
        std::optional<double> value;  // nothing: refused
    } cases[] = {
        {"1e-400", 0.0},
        {"-1e-400", -0.0},
        {"0." + zeros + "1", 0.0},
        {"-0.00001E-320", -0.0},
        {"1" + zeros + "e-800", 0.0},
        {"1e-99999999999999999999", 0.0},
        {"5e-324", 5e-324},
        {"1e400", std::nullopt},
        {"-1" + zeros, std::nullopt},
        {"1" + zeros + "e-50", std::nullopt},
        {"0." + zeros + "1e800", std::nullopt},
        {"1e+99999999999999999999", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        Error error;
        // Within the array the number starts at offset 1, the offset expected in the error, and
        // the 1 after it shows that parsing went on at the right place.
        const auto value = Json::parse("[" + c.text + ",1]", &error);
        if (!c.value) {
            EXPECT_FALSE(value);
            EXPECT_NE(error.localizedDescription().find("out of range at offset 1"), std::string::npos)
                << error.localizedDescription();
            continue;
        }
        ASSERT_TRUE(value) << error.localizedDescription();
        const auto d = value->at(0).asReal();
        ASSERT_TRUE(d);
        EXPECT_EQ(*d, *c.value);
        // -0.0 == 0.0 holds, so the comparison above can't see a lost sign.
        EXPECT_EQ(std::signbit(*d), std::signbit(*c.value));
        EXPECT_EQ(value->at(1), Value(1));
    }
}

TEST(JsonTest, DocumentRoundTripsWithSortedKeys) {
    const Value doc = Dictionary{{"b", Array{true, false, Value(), 1, 2.5, "x"}},
                                 {"a", Dictionary{{"nested", Array{}}, {"empty", Dictionary{}}}}};
    const auto text = Json::serialize(doc);
    EXPECT_EQ(text, R"({"a":{"empty":{},"nested":[]},"b":[true,false,null,1,2.5,"x"]})");
    EXPECT_EQ(Json::parse(*text), doc);
    // Whitespace is accepted around every token, and when a key is repeated the last value wins: k
    // ends up as 2 and the array is dropped.
    EXPECT_EQ(Json::parse(" \n{ \"k\" : [ 1 , \"\\ud83d\\ude00\\/\" ] , \"k\" : 2 }\t"), Value(Dictionary{{"k", 2}}));
    EXPECT_EQ(Json::parse(R"(["\ud83d\ude00\/"])"), Value(Array{"😀/"}));
}

TEST(JsonTest, ValuesWithoutAJsonFormAreRefused) {
    const struct {
        const char* name;
        Value value;
    } cases[] = {
        {"data", Data{1, 2}},
        {"date", Date{1}},
        {"NaN", std::nan("")},
        {"infinity", Array{std::numeric_limits<double>::infinity()}},
        {"invalid UTF-8", "\xff"},
        {"overlong UTF-8", Dictionary{{"\xc0\xaf", 1}}},
        {"UTF-8 surrogate", "\xed\xa0\x80"},
    };
    // The infinity sits inside an array and the overlong bytes in a key, so the check has to reach
    // nested values and keys, not just the top level.
    for (const auto& c : cases) {
        Error error;
        EXPECT_FALSE(Json::serialize(c.value, &error)) << c.name;
        EXPECT_EQ(error.code(), Json::kWriteInvalidError) << c.name;
    }
}

TEST(JsonTest, MalformedTextIsRefusedWithItsOffset) {
    const struct {
        std::string text;
        std::size_t offset;
    } cases[] = {
        {"", 0},
        {"{", 1},
        {"[1,]", 3},
        {R"({"a":1,})", 7},
        {"01", 1},
        {"1.", 2},
        {"-", 1},
        {"tru", 0},
        {"1 2", 2},
        {"{1:2}", 1},
        {R"("\x")", 2},
        {R"("\u12")", 3},
        {R"("\ud800")", 7},
        {R"("\udc00")", 7},
        {"\"tab\there\"", 4},
        {"\"\xff\"", 1},
        {"\"unterminated", 13},
        {"1e400", 0},
        {std::string(600, '['), 513},
    };
    // Offsets count bytes from 0 and point at where reading failed: in "[1,]" the bracket at 3, in
    // an unterminated string its end at 13, but in "tru" the start of the word. The 600 brackets
    // fail at 513, before the text runs out, so nesting depth is limited.
    for (const auto& c : cases) {
        Error error;
        EXPECT_FALSE(Json::parse(c.text, &error)) << c.text;
        EXPECT_EQ(error.code(), Json::kReadCorruptError);
        const std::string where = "at offset " + std::to_string(c.offset);
        EXPECT_NE(error.localizedDescription().find(where), std::string::npos)
            << c.text << ": " << error.localizedDescription();
    }
}

// Python's json module is the independent reader: it must read our text to the same values,
// and its own compact output must read back to our value.
TEST(JsonTest, PythonReadsOurTextAndWeReadPythons) {
    test::TempHome home;
    const Value doc = Dictionary{{"text", "q\"\\/\b\f\n\r\t\x01 é ✓ 😀"},
                                 {"numbers", Array{-7, 0.1, 130.0, 1e300}},
                                 {"flags", Array{true, false, Value()}}};
    const std::string ours = home.path() + "/ours.json";
    const std::string theirs = home.path() + "/theirs.json";
    ASSERT_TRUE(FileUtil::writeAtomically(ours, dataFromString(*Json::serialize(doc))));
    // A raw string, so the backslashes reach Python intact. A failed assert makes Python exit with
    // a nonzero status, and ensure_ascii writes the emoji as a surrogate pair that our parser must
    // join again.
    const char* script = R"(import json, sys
v = json.load(open(sys.argv[1], encoding='utf-8'))
assert v['text'] == 'q"\\/\b\f\n\r\t\x01 \u00e9 \u2713 \U0001F600', repr(v['text'])
assert v['numbers'] == [-7, 0.1, 130.0, 1e300] and type(v['numbers'][2]) is float, v
open(sys.argv[2], 'w', encoding='utf-8').write(json.dumps(v, ensure_ascii=True))
)";
    ASSERT_EQ(test::runCommand({"python3", "-c", script, ours, theirs}), 0);
    EXPECT_EQ(Json::parse(stringFromData(*FileUtil::readFile(theirs))), doc);
}

} // namespace
} // namespace pf
