#pragma once
// Scrolling multi-line text. The app shows notes in it without editing; with editable off
// it never becomes first responder. Typing into an editable text view is not simulated (the
// keyboard edits text fields only).

#include <string>

#include "platform/ui/Font.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/TextField.h"

namespace pf {

class TextView : public ScrollView {
public:
    explicit TextView(Rect frame = {});

    const std::string& text() const { return text_; }
    // Also sizes the content to the text (rough metrics).
    void setText(std::string text);
    const Font& font() const { return font_; }
    void setFont(Font font) { font_ = std::move(font); }
    Color textColor() const { return textColor_; }
    void setTextColor(Color color) { textColor_ = color; }
    TextAlignment textAlignment() const { return alignment_; }
    void setTextAlignment(TextAlignment alignment) { alignment_ = alignment; }
    bool isEditable() const { return editable_; }
    void setEditable(bool editable) { editable_ = editable; }
    // Scrolls so that the line holding `range`'s start is at the top (as far as possible).
    void scrollRangeToVisible(TextRange range);

    bool canBecomeFirstResponder() const override { return editable_; }
    std::string inspectionText() const override { return text_; }

private:
    std::size_t lineOf(std::size_t utf16Index) const;

    std::string text_;
    Font font_ = Font::systemFont(12);
    Color textColor_ = Color::black();
    TextAlignment alignment_ = TextAlignment::Left;
    bool editable_ = true;
};

} // namespace pf
