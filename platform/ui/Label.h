/*
 * Holds the settings of a text label as plain values with getters and setters. Changing the text
 * goes through setText(), which asks for a redisplay when the text differs; the setters written
 * inline here only store their value. Of these settings, measuring uses just the text, the font
 * and the line count.
 */
#pragma once
// Read-only text: text, font, colours, alignment, line count and truncation, shadow.
// Nothing is drawn; sizeThatFits() uses the Font's rough metrics.

#include <optional>
#include <string>

#include "platform/ui/Font.h"
#include "platform/ui/View.h"

namespace pf {

class Label : public View {
public:
    explicit Label(Rect frame = {});

    const std::string& text() const { return text_; }
    void setText(std::string text);
    const Font& font() const { return font_; }
    // Stored only: a size obtained earlier from sizeThatFits() is out of date after this, so an
    // owner that sizes to fit has to measure again.
    void setFont(Font font) { font_ = std::move(font); }
    Color textColor() const { return textColor_; }
    void setTextColor(Color color) { textColor_ = color; }
    std::optional<Color> highlightedTextColor() const { return highlightedTextColor_; }
    void setHighlightedTextColor(std::optional<Color> color) { highlightedTextColor_ = color; }
    TextAlignment textAlignment() const { return alignment_; }
    void setTextAlignment(TextAlignment alignment) { alignment_ = alignment; }
    // 0 means as many lines as needed.
    int numberOfLines() const { return numberOfLines_; }
    // With 1, sizeThatFits() returns the full text width even if that exceeds the width offered; a
    // larger number caps the height instead.
    void setNumberOfLines(int lines) { numberOfLines_ = lines; }
    LineBreakMode lineBreakMode() const { return lineBreakMode_; }
    void setLineBreakMode(LineBreakMode mode) { lineBreakMode_ = mode; }
    bool adjustsFontSizeToFitWidth() const { return adjustsFontSize_; }
    // Neither this nor the minimum size affects sizeThatFits(), which measures with font_ as set.
    void setAdjustsFontSizeToFitWidth(bool adjusts) { adjustsFontSize_ = adjusts; }
    double minimumFontSize() const { return minimumFontSize_; }
    void setMinimumFontSize(double size) { minimumFontSize_ = size; }
    std::optional<Color> shadowColor() const { return shadowColor_; }
    void setShadowColor(std::optional<Color> color) { shadowColor_ = color; }
    Size shadowOffset() const { return shadowOffset_; }
    void setShadowOffset(Size offset) { shadowOffset_ = offset; }
    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool highlighted) { highlighted_ = highlighted; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }

    Size sizeThatFits(Size size) const override;
    std::string inspectionText() const override { return text_; }

private:
    std::string text_;
    Font font_ = Font::systemFont(17);
    Color textColor_ = Color::black();
    // Empty means no separate highlight colour was set, which differs from holding a colour equal
    // to textColor_.
    std::optional<Color> highlightedTextColor_;
    std::optional<Color> shadowColor_;
    Size shadowOffset_{0, -1};
    TextAlignment alignment_ = TextAlignment::Left;
    LineBreakMode lineBreakMode_ = LineBreakMode::TruncateTail;
    double minimumFontSize_ = 0;
    int numberOfLines_ = 1;
    bool adjustsFontSize_ = false;
    bool highlighted_ = false;
    bool enabled_ = true;
};

} // namespace pf
