#pragma once
// A tiny built-in fixed-pitch font: 5 × 7 glyphs for printable ASCII, so that text drawn
// by the headless view layer has the right size and place. Characters outside ASCII
// draw as '?'. Metrics scale with the font size: one unit is a tenth of it; a glyph is
// 5 units wide and 7 high, starting 2 units below the line's top; each character
// advances 6 units and a line is 12 units high.

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/values/Geometry.h"

namespace pf {

class BitmapFont final {
public:
    static constexpr int kColumns = 5;
    static constexpr int kRows = 7;
    static constexpr double kAdvanceUnits = 6;
    static constexpr double kLineHeightUnits = 12;
    static constexpr double kGlyphTopUnits = 2;

    // Row bitmaps, top to bottom; bit (kColumns - 1) is the leftmost column.
    using Glyph = std::array<std::uint8_t, kRows>;

    static constexpr double unit(double fontSize) { return fontSize / 10; }
    // The characters of UTF-8 text; each broken sequence counts as one U+FFFD.
    static std::vector<char32_t> codePoints(std::string_view utf8);
    static const Glyph& glyph(char32_t codePoint);
    // Width of all characters by one line's height.
    static Size measure(std::string_view utf8, double fontSize);
};

} // namespace pf
