/*
 * Checks the content size and scrolling of a TextView against fixed text metrics. One test gives
 * each text, font size and width to a new view, runs a display pass and compares the content size.
 * The other keeps a single read-only view and scrolls it first from code, then by a drag that has
 * to stop where the content ends.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/ui/TextView.h"
#include "tests/ui/UiFixture.h"

namespace pf::test {
namespace {

using TextViews = UiTest;

// The rough metrics: a glyph is half the point size wide, a line 1.2 times it high.
TEST_F(TextViews, ContentWrapsAtTheWidthAndFollowsTextFontAndSize) {
    const std::string fifty = "01234567890123456789012345678901234567890123456789";
    struct Case {
        const char* name;
        std::string text;
        double fontSize;
        double width;
        double height;
    };
    // A height is lines times 1.2 times the font size, rounded up. At 24 points a glyph is 12
    // wide, so ten fit in 120: fifty digits make five lines, "short" a sixth, and 6 * 28.8 = 172.8
    // gives 173.
    const Case cases[] = {
        {"empty", "", 12, 120, 15},                          // one line of 14.4
        {"twenty glyphs fill one line", fifty.substr(0, 20), 12, 120, 15},
        {"fifty wrap to three", fifty, 12, 120, 44},
        {"a new paragraph starts a line", fifty + "\nshort", 12, 120, 58},
        {"a larger font wraps sooner", fifty + "\nshort", 24, 120, 173},
        {"a wider view wraps later", fifty + "\nshort", 24, 240, 116},
        {"UTF-16 units count", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
                               "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
         12, 120, 29},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto notes = std::make_shared<TextView>(Rect{0, 0, 120, 100});
        window->addSubview(notes);
        notes->setText(c.text);
        notes->setFont(Font::systemFont(c.fontSize));
        notes->setFrame({0, 0, c.width, 100});
        driver.dump();  // the display pass lays the view out at its new size
        EXPECT_EQ(notes->contentSize(), (Size{c.width, c.height}));
        notes->removeFromSuperview();
    }
}

TEST_F(TextViews, ReadOnlyNotesScrollButTakeNoTyping) {
    auto notes = std::make_shared<TextView>(Rect{0, 100, 120, 40});
    notes->setEditable(false);
    notes->setText("01234567890123456789012345678901234567890123456789\nfirst\nsecond\nthird\nfourth\nfifth");
    window->addSubview(notes);
    ASSERT_EQ(notes->contentSize().height, 116);  // 8 lines of 14.4

    notes->scrollRangeToVisible({57, 6});  // "second", the fifth line
    // Four lines lie above "second", and its top goes to the top of the view. The least scroll
    // that shows the line would stop at 72 - 40 = 32.
    EXPECT_DOUBLE_EQ(notes->contentOffset().y, 4 * 14.4);
    notes->scrollRangeToVisible({0, 0});

    driver.tap({60, 120});
    EXPECT_FALSE(notes->isFirstResponder());
    // The tap gave the view no focus, so the typing command has to fail as well as leave the text
    // alone.
    EXPECT_FALSE(driver.execute("type hello").ok);
    EXPECT_EQ(notes->text().find("hello"), std::string::npos);

    driver.drag({60, 138}, {60, 0}, 0.3);
    // The finger travels 138 points, but the offset stops at the content height less the view's,
    // 116 - 40 = 76.
    EXPECT_EQ(notes->contentOffset(), (Point{0, 76}));  // as far as the content goes
}

} // namespace
} // namespace pf::test
