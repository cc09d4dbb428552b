#include "platform/ui/TextView.h"

#include <algorithm>
#include <cmath>

#include "platform/Text.h"

namespace pf {

TextView::TextView(Rect frame) : ScrollView(frame) {}

void TextView::setText(std::string text) {
    text_ = std::move(text);
    const double lines = double(lineOf(utf16Length(text_)) + 1);
    setContentSize({bounds().size.width, std::ceil(lines * font_.lineHeight())});
    setNeedsDisplay();
}

std::size_t TextView::lineOf(std::size_t utf16Index) const {
    const std::size_t end = utf8OffsetForUtf16Index(text_, std::min(utf16Index, utf16Length(text_))).value_or(text_.size());
    return std::size_t(std::count(text_.begin(), text_.begin() + std::ptrdiff_t(end), '\n'));
}

void TextView::scrollRangeToVisible(TextRange range) {
    const double y = double(lineOf(range.location)) * font_.lineHeight();
    setContentOffset({contentOffset().x, std::clamp(y, 0.0, maximumContentOffset().y)});
}

} // namespace pf
