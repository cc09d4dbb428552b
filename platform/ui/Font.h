#pragma once
// A font by name and point size, as labels, buttons and text fields are given it. The
// system fonts carry the names "System", "System-Bold" and "System-Italic". A plain value.

#include <string>

namespace pf {

struct Font {
    std::string name = "System";
    double pointSize = 17;

    static Font systemFont(double size) { return {"System", size}; }
    static Font boldSystemFont(double size) { return {"System-Bold", size}; }
    static Font italicSystemFont(double size) { return {"System-Italic", size}; }
    static Font named(std::string name, double size) { return {std::move(name), size}; }

    // Rough text metrics for layout (there is no renderer): an average glyph is half the
    // point size wide, a line 1.2 times the point size high.
    double lineHeight() const { return pointSize * 1.2; }
    double widthOf(std::size_t characters) const { return double(characters) * pointSize * 0.5; }

    bool operator==(const Font&) const = default;
};

enum class TextAlignment { Left, Center, Right, Justified, Natural };
enum class LineBreakMode { WordWrap, CharWrap, Clip, TruncateHead, TruncateTail, TruncateMiddle };

} // namespace pf
