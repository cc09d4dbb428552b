/*
 * Keeps the one shared screen, built on first use, and rounds its longer side up to whole pixels.
 */
#include "platform/ui/Screen.h"

#include <algorithm>
#include <cmath>

namespace pf {

Screen& Screen::main() {
    static Screen screen;
    return screen;
}

int Screen::longestPixelSide() const {
    return static_cast<int>(std::ceil(std::max(size_.width, size_.height) * scale_));
}

void Screen::reset() {
    size_ = kDefaultSize;
    scale_ = kDefaultScale;
}

} // namespace pf
