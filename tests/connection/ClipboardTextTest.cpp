/*
 * Checks the pure text functions behind clipboard offers with tables of input and expected result.
 * One sorts a text into phone number, postal address, web address or plain text by its shape, and
 * three turn a text into a tel, web or maps URL, or into nullopt when nothing usable is left.
 * Sorting and URL building are separate steps, so a text can pass the first and still yield no
 * URL.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Classes/connection/ClipboardText.h"

namespace trevlin {
namespace {

using Kind = ClipboardText::Kind;

TEST(ClipboardTextTest, ClassifiesByShape) {
    // Many rows come in pairs that straddle a limit. "(555) 123.4567" has ten digits and four
    // other characters, under the five allowed; at two lines, three digits are too few for an
    // address while the four of "10 Downing St" and "SW1A 2AA" suffice.
    const struct {
        const char* text;
        Kind kind;
    } cases[] = {
        {"555-1234", Kind::PhoneNumber},
        {"(555) 123.4567", Kind::PhoneNumber},
        {"+44 20 7946 0958", Kind::PhoneNumber},
        {"5551234", Kind::Text},                 // digits only
        {"--", Kind::Text},                      // no digit: no division by zero
        {"", Kind::Text},
        {"1-2", Kind::PhoneNumber},              // one other per two digits is the limit
        {"1-2-3", Kind::Text},                   // two others for three digits is over it
        {"123456789012345678-9", Kind::Text},    // 20 characters
        {"12345678901234567-8", Kind::PhoneNumber},  // 19
        {"555-1234\n555-9876", Kind::PostalAddress},  // two lines with digits make an address
        {"1 Main Street\nSpringfield\nIL 62704", Kind::PostalAddress},
        {"  10 Downing St\r\nLondon SW1A 2AA  \n", Kind::PostalAddress},
        {"Main Street\nSpringfield\nIllinois", Kind::Text},                   // no digits
        {"1 Main Street\nSpringfield 12", Kind::Text},                        // three digits
        {"1 Main Street\nSpringfield\nIL 62704 and a very long line of text", Kind::Text},
        {"a1\nb2\nc3\nd4\ne5\nf6\ng7", Kind::PostalAddress},                    // seven lines
        {"a1\nb2\nc3\nd4\ne5\nf6\ng7\nh8", Kind::Text},                         // eight
        {"a1\r\nb2\r\nc3\r\nd4\r\ne5\r\nf6\r\ng7", Kind::PostalAddress},           // seven, CR LF
        {"a1\r\nb2\r\nc3\r\nd4\r\ne5\r\nf6\r\ng7\r\nh8", Kind::Text},             // eight, CR LF
        {"a1\nb2\nc3\nd4\ne5\nf6\ng7\n\n\n", Kind::PostalAddress},  // breaks at the end are trimmed
        {"www.example.com", Kind::WebAddress},
        {"  HTTPS://example.org/a?b=c  ", Kind::WebAddress},
        {"http://x", Kind::WebAddress},          // eight characters
        {"www.abc", Kind::Text},                 // seven
        {"see www.example.com", Kind::Text},
        {"www.example.com\nsecond line", Kind::Text},
        {"Hello there", Kind::Text},
    };
    for (const auto& c : cases) EXPECT_EQ(ClipboardText::classify(c.text), c.kind) << '"' << c.text << '"';
}

TEST(ClipboardTextTest, PhoneURLKeepsOnlyDialCharacters) {
    // A closing parenthesis turns into a hyphen, while spaces, dots, letters and the opening
    // parenthesis vanish: "(555) 123.4567" gives 555-1234567. Without a digit, as in "(-)", there
    // is no URL.
    const struct {
        const char* text;
        std::optional<std::string> url;
    } cases[] = {
        {"(555) 123.4567", "tel:555-1234567"},
        {"+1 555 123 4567", "tel:+15551234567"},
        {"*31#555-1234", "tel:*31#555-1234"},
        {"555-1234;ext=9?x=javascript:alert(1)", "tel:555-123491-"},
        {"555/../1234", "tel:5551234"},
        {"(-)", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ClipboardText::phoneURL(c.text), c.url) << c.text;
}

TEST(ClipboardTextTest, WebURLIsOnlyEverHttpOrHttps) {
    const struct {
        const char* text;
        std::optional<std::string> url;
    } cases[] = {
        {"www.example.com", "http://www.example.com"},
        {"http://example.com/a", "http://example.com/a"},
        {"https://example.com", "https://example.com"},
        {"HTTPS://example.com", "http://HTTPS://example.com"},  // the scheme test is case-sensitive
        {"wwwjavascript:alert(1)//http://a", std::nullopt},
        {"file:///etc/passwd#http://x", std::nullopt},
        {"tel:123 https://x", std::nullopt},
        {"https://", std::nullopt},
        {"www.exa mple.com", std::nullopt},
        {"www.example.com\x01", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ClipboardText::webURL(c.text), c.url) << c.text;
}

TEST(ClipboardTextTest, MapsURLCarriesTheAddressAsOneEncodedValue) {
    // The line break becomes %0A and the ampersand %26; left raw, the ampersand would end the
    // query value and cut the address off at "Springfield ".
    EXPECT_EQ(ClipboardText::mapsURL("1 Main St\nSpringfield & Co"),
              std::string(ClipboardText::kMapsDirectionsURL) + "1%20Main%20St%0ASpringfield%20%26%20Co");
    // An empty address gives no URL instead of a directions link without a destination.
    EXPECT_EQ(ClipboardText::mapsURL(""), std::nullopt);
}

} // namespace
} // namespace trevlin
