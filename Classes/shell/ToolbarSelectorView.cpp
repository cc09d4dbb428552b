/*
 * Lays out a row of image buttons and keeps at most one of them selected. A button's position in
 * buttons_ is its identity: the tag, the tap callback and the index arguments all use it, and
 * hiding a button does not shift it. Changes to the buttons, their visibility or the orientation
 * end in layoutView, which places the visible ones and resizes the view to fit.
 */
#include "Classes/shell/ToolbarSelectorView.h"

#include "platform/image/Image.h"
#include "platform/ui/Screen.h"

namespace trevlin {

void ToolbarSelectorView::setButtons(const std::vector<std::pair<std::string, std::string>>& images) {
    for (auto& button : buttons_) button->removeFromSuperview();
    buttons_.clear();
    for (const auto& [image, label] : images) {
        auto button = std::make_shared<pf::Button>();
        // Taken before the push_back below, so the first button gets 0 and the index matches its
        // place in buttons_.
        const int index = static_cast<int>(buttons_.size());
        button->setTag(index);
        button->setImage(pf::Image::named(image, pf::Screen::main().scale()));
        button->setAccessibilityLabel(label);
        button->setBackgroundColor(pf::Color::clear());
        // The button belongs to this view, so its action must not own the view in return. sharedAs
        // needs a shared owner, so setButtons can't run from a constructor.
        std::weak_ptr<ToolbarSelectorView> weak = sharedAs<ToolbarSelectorView>();
        button->addAction(
            [weak, index] {
                if (auto self = weak.lock()) self->didTapButton(index);
            },
            pf::ControlEventTouchUpInside, this);
        addSubview(button);
        buttons_.push_back(std::move(button));
    }
    layoutView();
}

void ToolbarSelectorView::setHorizontal(bool horizontal) {
    horizontal_ = horizontal;
    layoutView();
}

void ToolbarSelectorView::layoutView() {
    const double width = horizontal_ ? kKeyWidthHorizontal : kKeyWidth;
    double x = 0;
    double height = 0;
    for (auto& button : buttons_) {
        if (button->isHidden()) continue;
        button->setFrame({x, 0, width, kKeyHeight});
        // Neighbours overlap by one point so their outlines meet.
        x += width - 1;
        height = kKeyHeight;
    }
    const pf::Rect f = frame();
    // Adds back the last overlap plus two points. Three visible buttons 33 wide leave x at 96, the
    // last one ends at 97 and the view becomes 99 wide. With none visible the height is 0.
    setFrame({f.origin.x, f.origin.y, x + 1 + 2, height});
}

void ToolbarSelectorView::setButtonSelected(bool selected, int index) {
    // Every other button is cleared whatever `selected` is, so an index outside the row, such as
    // -1, leaves nothing selected.
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        buttons_[i]->setSelected(static_cast<int>(i) == index ? selected : false);
    }
}

void ToolbarSelectorView::setButtonHidden(bool hidden, int index) {
    if (index < 0 || index >= static_cast<int>(buttons_.size())) return;
    // Hiding does not clear the selection, so getSelectedButtonIndex can return a hidden button.
    buttons_[static_cast<std::size_t>(index)]->setHidden(hidden);
    layoutView();
}

bool ToolbarSelectorView::isButtonHidden(int index) const {
    return index >= 0 && index < static_cast<int>(buttons_.size()) && buttons_[static_cast<std::size_t>(index)]->isHidden();
}

int ToolbarSelectorView::getSelectedButtonIndex() const {
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        if (buttons_[i]->isSelected()) return static_cast<int>(i);
    }
    return static_cast<int>(buttons_.size());
}

void ToolbarSelectorView::didTapButton(int index) {
    // Selection comes first so that the callback already reads the new index. Tapping the selected
    // button reports it again, while setButtonSelected alone reports nothing.
    setButtonSelected(true, index);
    if (onSelect_) onSelect_(index);
}

} // namespace trevlin
