/*
 * Checks the platform text helpers against tables of inputs and expected results, from UTF-8
 * decoding and UTF-16 positions to number parsing, case mapping, comparison, splitting and
 * percent-encoding. Most tests run each row of a local table through one function or several
 * related ones, so a new case is usually one more row. Non-ASCII input is mostly spelled as hex
 * escapes, which fixes the exact bytes. The number formatting test alone depends on process state,
 * a comma locale that its fixture holds around the test body.
 */
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <locale.h>
#include <string>

#include <gtest/gtest.h>

#include "platform/values/PercentEncoding.h"
#include "platform/values/Text.h"
#include "tests/support/CommaLocale.h"

namespace pf {
namespace {

using namespace std::string_literals;
const std::optional<std::size_t> kNone;

// The number of replacements depends on how much of a sequence could still have been valid. F0 9F
// 98 is a proper start cut short, so it collapses to one U+FFFD; in E0 80 AF the 80 cannot follow
// E0, so each of the three bytes is replaced on its own.
TEST(TextTest, IllFormedUtf8IsRefusedAndReplacedPerMaximalSubpart) {
    struct Case {
        std::string bytes;
        // Byte offset where the bad sequence starts, not where the fault shows: "a" E2 82 gives 1,
        // although only the end of the text at 3 proves it incomplete.
        std::size_t firstInvalid;
        std::string lossy;
    };
    const std::string r = "\uFFFD";
    // Some literals are split in two because a hex escape swallows every hex digit after it, so an
    // "a" right after \x82 would become part of the escape. In the last row 7 + 2 + 8 bytes come
    // before the stray 80, hence 17.
    const Case cases[] = {
        {"\xC0\xAF", 0, r + r},                   // overlong '/'
        {"\xE0\x80\xAF", 0, r + r + r},           // overlong three-byte form
        {"\xF0\x80\x80\xAF", 0, r + r + r + r},   // overlong four-byte form
        {"\xED\xA0\x80", 0, r + r + r},           // UTF-16 surrogate
        {"\xF4\x90\x80\x80", 0, r + r + r + r},   // above U+10FFFF
        {"\xF5\x80", 0, r + r},                   // lead byte that no sequence starts with
        {"\x80x", 0, r + "x"},                    // stray continuation byte
        {"a\xE2\x82", 1, "a" + r},                // truncated at the end: one replacement
        {"\xE2\x82" "a", 0, r + "a"},             // truncated before an ASCII byte
        {"\xF0\x9F\x98", 0, r},                   // truncated four-byte sequence
        {"ok\xFF", 2, "ok" + r},
        {"\xC3\xA9\xC3", 2, "\xC3\xA9" + r},
        // Past whole words of ASCII: the fault at a word's start, within one, and after a
        // sequence that straddles two words.
        {"abcdefgh\xFF", 8, "abcdefgh" + r},
        {"abcdefghijklmn\xE2\x82", 14, "abcdefghijklmn" + r},
        {"abcdefg\xC3\xA9" "abcdefgh\x80", 17, "abcdefg\xC3\xA9" "abcdefgh" + r},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_EQ(firstInvalidUtf8Offset(c.bytes), c.firstInvalid);
        EXPECT_FALSE(isValidUtf8(c.bytes));
        EXPECT_EQ(decodeUtf8(c.bytes), std::nullopt);
        EXPECT_EQ(decodeUtf8Lossy(c.bytes), c.lossy);
        EXPECT_TRUE(isValidUtf8(decodeUtf8Lossy(c.bytes)));
    }
}

TEST(TextTest, WellFormedUtf8DecodesToItsCodePoints) {
    struct Case {
        std::string bytes;
        std::u32string codePoints;
    };
    // The rows sit on the edges of the encoding: the lowest two-byte and four-byte characters, the
    // highest three-byte one, both neighbours of the surrogate range and the last code point. The
    // s suffix on the second row keeps the full length, so the NUL inside counts as a character.
    const Case cases[] = {
        {"", U""},
        {"a\0b"s, U"a\0b"s},
        {"\xC2\x80", U"\u0080"},
        {"\xED\x9F\xBF", U"\uD7FF"},
        {"\xEE\x80\x80", U"\uE000"},
        {"\xEF\xBF\xBF", U"\uFFFF"},
        {"\xF0\x90\x80\x80", U"\U00010000"},
        {"\xF4\x8F\xBF\xBF", U"\U0010FFFF"},
        {"e\xCC\x81\xF0\x9F\x98\x80", U"e\u0301\U0001F600"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_EQ(decodeUtf8(c.bytes), c.codePoints);
        EXPECT_EQ(decodeUtf8Lossy(c.bytes), c.bytes);
        std::string encoded;
        for (char32_t cp : c.codePoints) appendUtf8(encoded, cp);
        EXPECT_EQ(encoded, c.bytes);
    }
    std::string out;
    // Neither a surrogate nor a value above U+10FFFF has a UTF-8 form; each is written as U+FFFD,
    // which keeps the output well-formed.
    appendUtf8(out, 0xD800);
    appendUtf8(out, 0x110000);
    EXPECT_EQ(out, "\uFFFD\uFFFD");
}

// The count is of UTF-16 units, not of visible characters: thumbs up with a skin tone gives 2 + 2
// = 4.
TEST(TextTest, Utf16LengthCountsSurrogatePairsAsTwo) {
    const std::pair<std::string, std::size_t> cases[] = {
        {"", 0},
        {"abc", 3},
        {"\xC3\xA9", 1},                              // precomposed e-acute
        {"e\xCC\x81", 2},                             // e + combining acute
        {"\xE2\x82\xAC", 1},                          // euro sign
        {"\xF0\x9F\x98\x80", 2},                      // emoji outside the BMP
        {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", 4},      // thumbs up + skin tone modifier
        {"a\xF0\x9F\x98\x80" "b", 4},
        {"\xE2\x82", 1},                              // ill-formed: counts as its U+FFFD
    };
    for (const auto& [text, units] : cases) {
        EXPECT_EQ(utf16Length(text), units) << testing::PrintToString(text);
    }
}

TEST(TextTest, Utf16IndexesAndByteOffsetsConvertOnlyAtCharacterBoundaries) {
    const std::string text = "a\xF0\x9F\x98\x80" "b";  // a, U+1F600 (bytes 1-4), b
    // Slot i holds the byte offset for unit i. The units are a, the two halves of the pair, and b,
    // so index 2 falls inside the pair, 3 is b at byte 5, 4 is the end of the text and 5 is beyond
    // it.
    const std::optional<std::size_t> offsetForIndex[] = {0, 1, kNone, 5, 6, kNone};
    for (std::size_t index = 0; index < std::size(offsetForIndex); ++index) {
        EXPECT_EQ(utf8OffsetForUtf16Index(text, index), offsetForIndex[index]) << "index " << index;
    }
    const std::optional<std::size_t> indexForOffset[] = {0, 1, kNone, kNone, kNone, 3, 4, kNone};
    for (std::size_t offset = 0; offset < std::size(indexForOffset); ++offset) {
        EXPECT_EQ(utf16IndexForUtf8Offset(text, offset), indexForOffset[offset]) << "offset " << offset;
    }
    EXPECT_EQ(utf8OffsetForUtf16Index("", 0), 0u);
    EXPECT_EQ(utf8OffsetForUtf16Index("", 1), kNone);
}

// The two functions treat a split pair differently: substringUtf16 refuses the whole range, while
// utf16Prefix falls back to the boundary before the pair.
TEST(TextTest, SubstringAndPrefixByUtf16RangeNeverSplitAPair) {
    const std::string text = "a\xF0\x9F\x98\x80" "b\xC3\xA9";  // a, U+1F600, b, e-acute: 5 units
    struct Case {
        std::size_t location, length;
        std::optional<std::string> expected;
    };
    // An empty range at the end, 5+0, is allowed, but 6+0 starts beyond the end. In the last row
    // location + length wraps round to 1, so a bounds check on the plain sum would let it through.
    const Case cases[] = {
        {1, 2, "\xF0\x9F\x98\x80"},
        {0, 5, text},
        {3, 2, "b\xC3\xA9"},
        {5, 0, ""},
        {0, 2, std::nullopt},      // ends inside the pair
        {2, 2, std::nullopt},      // starts inside the pair
        {4, 2, std::nullopt},      // runs past the end
        {6, 0, std::nullopt},
        {SIZE_MAX, 2, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(substringUtf16(text, c.location, c.length), c.expected)
            << "range " << c.location << "+" << c.length;
    }
    EXPECT_EQ(utf16Prefix(text, 0), "");
    EXPECT_EQ(utf16Prefix(text, 2), "a");
    EXPECT_EQ(utf16Prefix(text, 3), "a\xF0\x9F\x98\x80");
    EXPECT_EQ(utf16Prefix(text, 99), text);
}

// Runs with a locale that writes numbers with a decimal comma.
class CommaLocaleTest : public testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so the number checks cannot pass
    // merely because the locale was not set up.
    void SetUp() override { ASSERT_EQ(locale_.failure(), ""); }

private:
    test::CommaLocale locale_;
};

TEST_F(CommaLocaleTest, NumbersAreFormattedAndParsedWithADecimalPoint) {
    EXPECT_EQ(formatC("%0.2f", -3.5), "-3.50");
    EXPECT_EQ(formatC("%0.2f", 0.0), "0.00");
    EXPECT_EQ(formatC("%s\x1E%0.2f\x1E%d", "MOVE", 12.345, 1234567), "MOVE\x1E" "12.35\x1E" "1234567");
    EXPECT_EQ(formatC("%'d", 1234567), "1234567");  // no thousands grouping either
    EXPECT_EQ(formatC("%s", std::string(300, 'x').c_str()).size(), 300u);

    EXPECT_EQ(parseDouble("3.5"), 3.5);
    EXPECT_EQ(parseDouble("3,5"), std::nullopt);
}

// The whole text must be one number: space at either end and letters after it are refused, and so
// is 1e999, which is out of range for a double, instead of becoming infinity.
TEST(TextTest, ParseDoubleTakesOnlyAWholeNumber) {
    const std::pair<const char*, std::optional<double>> cases[] = {
        {"3.5", 3.5},  {"-0.25", -0.25},  {"1e3", 1000.0}, {"42", 42.0},
        {"", std::nullopt}, {" 1", std::nullopt}, {"1 ", std::nullopt}, {"12abc", std::nullopt},
        {"1e999", std::nullopt}, {".", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(parseDouble(text), expected) << '"' << text << '"';
    }
    // The view's end is respected even when more digits follow in memory.
    EXPECT_EQ(parseDouble(std::string_view("1234", 2)), 12.0);
}

TEST(TextTest, CaseMappingCoversLatinGreekAndCyrillic) {
    const std::pair<std::string, std::string> upper[] = {
        {"abc xyz", "ABC XYZ"},
        {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"},            // été
        {"\xC3\xBF", "\xC5\xB8"},                              // ÿ -> Ÿ
        {"\xC5\x82\xC5\xBE", "\xC5\x81\xC5\xBD"},              // łž -> ŁŽ
        {"\xCF\x82\xCE\xB1", "\xCE\xA3\xCE\x91"},              // ςα -> ΣΑ
        {"\xD0\xB6\xD1\x91", "\xD0\x96\xD0\x81"},              // жё -> ЖЁ
        {"\xC3\x9F", "\xC3\x9F"},                              // ß has no one-letter capital
        {"\xF0\x9F\x98\x80x1", "\xF0\x9F\x98\x80X1"},
    };
    for (const auto& [lower, up] : upper) EXPECT_EQ(uppercase(lower), up) << lower;
    EXPECT_EQ(lowercase("\xC3\x80\xC3\x89\xC3\x8E Q"), "\xC3\xA0\xC3\xA9\xC3\xAE q");
    EXPECT_EQ(lowercase("\xC4\xB0\xC4\xB9"), "i\xC4\xBA");  // İĹ -> iĺ
}

TEST(TextTest, Comparisons) {
    using R = ComparisonResult;
    struct Case {
        std::string a, b;
        R caseInsensitive, localized;
    };
    // The case-insensitive order folds to lowercase and then goes by UTF-16 unit: [ is 5B, above A
    // at 41 but below a at 61, so [x] comes before A. The localized order looks at base letters
    // first, so é in éclair equals e, and c before z decides. Accents count only in a tie, from
    // the left: ô against o puts côte after coté.
    const Case cases[] = {
        {"abc", "ABC", R::Same, R::Same},
        {"abc", "abd", R::Ascending, R::Ascending},
        {"", "", R::Same, R::Same},
        {"a", "", R::Descending, R::Descending},
        {"apple", "Banana", R::Ascending, R::Ascending},
        {"[x]", "A", R::Ascending, R::Ascending},                          // folded before compared
        {"\xC3\x89" "COLE", "\xC3\xA9" "cole", R::Same, R::Same},           // ÉCOLE / école
        {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x82", R::Same, R::Same},  // ΣΑΣ / σας
        {"\xD0\x96\xD1\x83\xD0\xBA", "\xD0\xB6\xD0\xA3\xD0\x9A", R::Same, R::Same},  // Жук / жУК
        // UTF-16 order puts U+FF5E after every character outside the BMP.
        {"\xEF\xBD\x9E", "\xF0\x9F\x98\x80", R::Descending, R::Descending},
        // Accents matter only once the letters are equal; the unaccented text comes first.
        {"\xC3\xA9" "clair", "ezra", R::Descending, R::Ascending},
        {"r\xC3\xA9sum\xC3\xA9", "RESUME", R::Descending, R::Descending},
        {"c\xC3\xB4te", "cot\xC3\xA9", R::Descending, R::Descending},
        {"e\xCC\x81", "E", R::Descending, R::Descending},                  // combining mark
        // Punctuation, then digits, then letters.
        {"~tilde", "1one", R::Descending, R::Ascending},
        {"9lives", "alpha", R::Ascending, R::Ascending},
        {"Mac mini", "MacBook", R::Ascending, R::Ascending},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a + " vs " + c.b);
        EXPECT_EQ(caseInsensitiveCompare(c.a, c.b), c.caseInsensitive);
        EXPECT_EQ(localizedCaseInsensitiveCompare(c.a, c.b), c.localized);
        // Swapped arguments must give the mirrored result; the negation relies on Same being 0 and
        // the other two being opposite values.
        EXPECT_EQ(static_cast<int>(localizedCaseInsensitiveCompare(c.b, c.a)), -static_cast<int>(c.localized));
    }
}

TEST(TextTest, TrimRemovesAsciiAndUnicodeWhitespace) {
    const std::pair<std::string, std::string> cases[] = {
        {"  a b \n", "a b"},
        {"\t\r\n", ""},
        {"", ""},
        {"x", "x"},
        {"\xC2\xA0x\xE3\x80\x80", "x"},            // no-break space, ideographic space
        {"\xE2\x80\xA8" "a\xC3\xA9 \xC2\x85", "a\xC3\xA9"},  // line separator, NEL
    };
    for (const auto& [text, trimmed] : cases) EXPECT_EQ(trimWhitespace(text), trimmed) << text;
}

// N delimiters give N + 1 fields, so a trailing delimiter yields a last empty field, and empty
// text yields one empty field rather than none.
TEST(TextTest, SplitKeepsEveryEmptyField) {
    using Fields = std::vector<std::string>;
    struct Case {
        std::string text;
        char delimiter;
        Fields fields;
    };
    const Case cases[] = {
        {"", '\x1E', {""}},
        {"REFRESH", '\x1E', {"REFRESH"}},
        {"MOVE\x1E" "1.00\x1E" "-2.00\x1E" "0\x1E", '\x1E', {"MOVE", "1.00", "-2.00", "0", ""}},
        {"\x1E\x1E", '\x1E', {"", "", ""}},
        {"A\x1E" "1\x04" "B\x04", '\x04', {"A\x1E" "1", "B", ""}},
        {"app\x1F" "1\x1F" "key\x1D" "other", '\x1D', {"app\x1F" "1\x1F" "key", "other"}},
        {"name\x1F\x1F" "key", '\x1F', {"name", "", "key"}},
    };
    for (const auto& c : cases) EXPECT_EQ(splitFields(c.text, c.delimiter), c.fields);
}

TEST(TextTest, PercentEncodingKeepsOnlyUnreservedAsciiAndTheCallersBytes) {
    struct Case {
        std::string_view text;
        // Bytes left as they are besides the unreserved ones. Without % here, an existing %41 is
        // encoded again to %2541; with it, %41 passes unchanged.
        std::string_view alsoPlain;
        std::string encoded;
    };
    const Case cases[] = {
        {"", "", ""},
        {"AZaz09-._~", "", "AZaz09-._~"},
        {"a b&c=d?e+f#g/h%", "", "a%20b%26c%3Dd%3Fe%2Bf%23g%2Fh%25"},
        {"caf\xC3\xA9", "", "caf%C3%A9"},
        {std::string_view("\0\x7F\xFF", 3), "", "%00%7F%FF"},
        {"a,b/c%41", ",", "a,b%2Fc%2541"},
        {"a,b/c%41", "/%", "a%2Cb/c%41"},
    };
    for (const auto& c : cases) EXPECT_EQ(percentEncoded(c.text, c.alsoPlain), c.encoded) << c.text;
}

} // namespace
} // namespace pf
