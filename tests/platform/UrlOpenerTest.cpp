/*
 * Checks that the opener accepts web URLs and registered schemes, judging by the scheme alone, and
 * records each request to open one.
 */
#include "platform/device/UrlOpener.h"

#include <gtest/gtest.h>

namespace pf {
namespace {

TEST(UrlOpenerTest, WebUrlsAndRegisteredSchemesCanBeOpened) {
    UrlOpener opener;
    // Registered with a capital but matched in lower case below: schemes compare without regard to
    // case.
    opener.registerScheme("Corvane");
    struct Case {
        const char* url;
        bool openable;
    };
    const Case cases[] = {
        {"http://example.invalid/review.php?F=0&CC=US", true},
        {"HTTPS://example.invalid/applink.php?F=1&T=2&CC=US", true},
        {"corvane://", true},
        {"fb://profile/maker", false},
        {"javascript:alert(1)", false},
        {"example.invalid/no-scheme", false},
        {"://missing", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(opener.canOpenURL(c.url), c.openable) << c.url;
    }
}

TEST(UrlOpenerTest, EveryRequestIsRecordedInOrder) {
    UrlOpener opener;
    EXPECT_TRUE(opener.openURL("http://example.invalid/review.php?F=0&CC=US"));
    // A refused URL returns false but is still recorded, so the list shows requests, not
    // successes.
    EXPECT_FALSE(opener.openURL("tel:5550100"));
    // The space is neither refused nor escaped; the record keeps the text as given.
    EXPECT_TRUE(opener.openURL("https://example.invalid/a b"));
    EXPECT_EQ(opener.openedURLs(), (std::vector<std::string>{"http://example.invalid/review.php?F=0&CC=US", "tel:5550100",
                                                             "https://example.invalid/a b"}));
}

} // namespace
} // namespace pf
