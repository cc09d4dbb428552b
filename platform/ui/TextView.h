#pragma once
// Scrolling multi-line text. The app shows notes in it without editing; with editable off
// it never becomes first responder, so the keyboard cannot reach it. Typing into an editable
// text view is not simulated either (the keyboard edits text fields only).
//
// The content is as wide as the view and as high as the text's lines with the font's rough
// metrics: each paragraph wraps at the view's width. It is measured again whenever the
// text, the font or the view's size changes; a drag scrolls through it (ScrollView).

#include <string>

#include "platform/ui/Font.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/TextField.h"

namespace pf {

class TextView : public ScrollView {
public:
    explicit TextView(Rect frame = {});

    const std::string& text() const { return text_; }
    void setText(std::string text);
    const Font& font() const { return font_; }
    void setFont(Font font);
    Color textColor() const { return textColor_; }
    void setTextColor(Color color) { textColor_ = color; }
    TextAlignment textAlignment() const { return alignment_; }
    void setTextAlignment(TextAlignment alignment) { alignment_ = alignment; }
    bool isEditable() const { return editable_; }
    void setEditable(bool editable) { editable_ = editable; }
    // Scrolls so that the line holding `range`'s start is at the top (as far as possible).
    void scrollRangeToVisible(TextRange range);

    bool canBecomeFirstResponder() const override { return editable_; }
    void layoutSubviews() override;
    std::string inspectionText() const override { return text_; }

private:
    // The wrapped line that holds the character at `utf16Index` (0 for the first).
    std::size_t lineOf(std::size_t utf16Index) const;
    // How many lines a paragraph of `units` UTF-16 units takes at the view's width.
    std::size_t linesFor(std::size_t units) const;
    void measure();

    std::string text_;
    Font font_ = Font::systemFont(12);
    Color textColor_ = Color::black();
    TextAlignment alignment_ = TextAlignment::Left;
    bool editable_ = true;
};

} // namespace pf
