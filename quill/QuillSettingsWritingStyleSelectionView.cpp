/*
 * Each setter stores its value and reapplies the tint at once, so the selection and the two
 * colours can be set in any order.
 */
#include "quill/QuillSettingsWritingStyleSelectionView.h"

namespace quill {

void QuillSettingsWritingStyleSelectionView::setSelected(bool selected) {
    selected_ = selected;
    applyTint();
}

void QuillSettingsWritingStyleSelectionView::setSelectedColor(std::optional<pf::Color> color) {
    selectedColor_ = color;
    applyTint();
}

void QuillSettingsWritingStyleSelectionView::setUnSelectedColor(std::optional<pf::Color> color) {
    unSelectedColor_ = color;
    applyTint();
}

}  // namespace quill
