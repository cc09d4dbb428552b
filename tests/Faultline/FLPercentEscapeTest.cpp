/*
 * Checks that percent-escaping and its reverse undo each other, and that malformed input gives an
 * empty optional.
 */
#include <gtest/gtest.h>

#include "Faultline/FLPercentEscape.h"

namespace faultline {
namespace {

TEST(FLPercentEscapeTest, EscapesAllButUnreservedBytesAndTakesThemOff) {
    struct Case {
        std::string plain;
        std::string escaped;
    };
    const Case cases[] = {
        {"plain-text_1.0~", "plain-text_1.0~"},
        {"a \"b\"\\c", "a%20%22b%22%5Cc"},
        {"100%", "100%25"},
        {"line\nbreak", "line%0Abreak"},
        {"\xc3\xbc", "%C3%BC"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(flPercentEscape(c.plain), c.escaped);
        EXPECT_EQ(flPercentUnescape(c.escaped), c.plain);
    }
}

TEST(FLPercentEscapeTest, MalformedEscapesAndNonUtf8ResultsGiveNothing) {
    // The last two are well-formed escapes, but the bytes they stand for are not complete UTF-8.
    for (const char* bad : {"%", "%4", "a%zz", "%ff", "%C3"}) EXPECT_EQ(flPercentUnescape(bad), std::nullopt) << bad;
    // Hex digits are accepted in either case.
    EXPECT_EQ(flPercentUnescape("%2f%2F"), "//");
}

} // namespace
} // namespace faultline
