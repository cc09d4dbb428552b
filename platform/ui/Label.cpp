/*
 * Stores a label's text and estimates the room it needs from the font's metrics, without laying
 * out any words.
 */
#include "platform/ui/Label.h"

#include <algorithm>
#include <cmath>

#include "platform/values/Text.h"

namespace pf {

Label::Label(Rect frame) : View(frame) {
    setUserInteractionEnabled(false);
}

void Label::setText(std::string text) {
    // A table's reload sets the same texts on the cells it hands out again.
    if (text == text_) return;
    text_ = std::move(text);
    setNeedsDisplay();
}

Size Label::sizeThatFits(Size size) const {
    if (text_.empty()) return {0, 0};
    const double fullWidth = font_.widthOf(utf16Length(text_));
    if (numberOfLines_ == 1 || size.width <= 0 || fullWidth <= size.width) {
        return {std::ceil(fullWidth), std::ceil(font_.lineHeight())};
    }
    // Lines are estimated from total width: text 250 wide in a width of 100 needs ceil(2.5) = 3
    // lines, or 2 when numberOfLines_ is 2.
    double lines = std::ceil(fullWidth / size.width);
    if (numberOfLines_ > 0) lines = std::min(lines, double(numberOfLines_));
    return {size.width, std::ceil(lines * font_.lineHeight())};
}

} // namespace pf
