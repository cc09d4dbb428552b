#pragma once
// One writing-style picture, tinted with the selected or the unselected colour and drawn
// with a margin (its layer's contents rectangle is the unit rectangle grown by 8% on each
// side). Main thread only.

#include <optional>

#include "quill/QuillTemplateImageView.h"

namespace quill {

class QuillSettingsWritingStyleSelectionView final : public QuillTemplateImageView {
public:
    static constexpr double kMargin = 0.08;
    static constexpr pf::Rect kContentsRect{{-kMargin, -kMargin}, {1 + 2 * kMargin, 1 + 2 * kMargin}};

    explicit QuillSettingsWritingStyleSelectionView(pf::Rect frame = {}) : QuillTemplateImageView(frame) {}

    bool selected() const { return selected_; }
    void setSelected(bool selected);
    std::optional<pf::Color> selectedColor() const { return selectedColor_; }
    void setSelectedColor(std::optional<pf::Color> color);
    std::optional<pf::Color> unSelectedColor() const { return unSelectedColor_; }
    void setUnSelectedColor(std::optional<pf::Color> color);
    pf::Rect contentsRect() const { return kContentsRect; }

private:
    void applyTint() { setTintColor(selected_ ? selectedColor_ : unSelectedColor_); }

    bool selected_ = false;
    std::optional<pf::Color> selectedColor_;
    std::optional<pf::Color> unSelectedColor_;
};

}  // namespace quill
