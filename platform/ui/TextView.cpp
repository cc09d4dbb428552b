/*
 * Estimates how text wraps from font widths, to size the scrollable content and to find the line
 * to scroll to. Text, font and layout changes all lead to measure(), which counts lines through
 * lineOf().
 */
#include "platform/ui/TextView.h"

#include <algorithm>
#include <cmath>

#include "platform/values/Text.h"

namespace pf {

TextView::TextView(Rect frame) : ScrollView(frame) {}

void TextView::setText(std::string text) {
    text_ = std::move(text);
    measure();
    setNeedsDisplay();
}

void TextView::setFont(Font font) {
    font_ = std::move(font);
    measure();
    setNeedsDisplay();
}

void TextView::layoutSubviews() {
    ScrollView::layoutSubviews();
    measure();
}

std::size_t TextView::linesFor(std::size_t units) const {
    const double width = bounds().size.width;
    // An empty paragraph still takes a line, and a view without width must not be divided by.
    if (units == 0 || width <= 0) return 1;
    return std::max<std::size_t>(1, std::size_t(std::ceil(font_.widthOf(units) / width)));
}

std::size_t TextView::lineOf(std::size_t utf16Index) const {
    const std::size_t end =
        utf8OffsetForUtf16Index(text_, std::min(utf16Index, utf16Length(text_))).value_or(text_.size());
    std::size_t line = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t newline = text_.find('\n', start);
        const std::string_view paragraph(text_.data() + start, (newline == std::string::npos ? text_.size() : newline) - start);
        // An index right at a newline belongs to the line that the newline ends.
        if (newline == std::string::npos || end <= newline) {
            // Wrapped lines fill up one after the other.
            const std::size_t before = utf16Length(paragraph.substr(0, end - start));
            const double width = bounds().size.width;
            const std::size_t within = width > 0 ? std::size_t(std::floor(font_.widthOf(before) / width)) : 0;
            return line + std::min(within, linesFor(utf16Length(paragraph)) - 1);
        }
        line += linesFor(utf16Length(paragraph));
        start = newline + 1;
    }
}

void TextView::measure() {
    // Line indexes start at zero, hence the added one. A trailing newline counts as a further
    // line, so "a\n" measures two.
    const double lines = double(lineOf(utf16Length(text_)) + 1);
    const Size size{bounds().size.width, std::ceil(lines * font_.lineHeight())};
    // layoutSubviews() comes through here each time, so an unchanged size is not set again.
    if (!(size == contentSize())) setContentSize(size);
}

void TextView::scrollRangeToVisible(TextRange range) {
    const double y = double(lineOf(range.location)) * font_.lineHeight();
    setContentOffset({contentOffset().x, std::clamp(y, 0.0, maximumContentOffset().y)});
}

} // namespace pf
