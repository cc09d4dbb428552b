/*
 * Shows each item as a button at the same index; taps, refreshes and layout all rely on that
 * pairing of items_ and buttons_. setItems() rebuilds the buttons, and refreshButtons() copies the
 * items' present state into them. A tap selects its item and then tells the delegate, while a
 * selection made from code tells no one.
 */
#include "platform/ui/TabBar.h"

#include <algorithm>

#include "platform/ui/Button.h"
#include "platform/ui/TabBarItem.h"

namespace pf {

TabBar::TabBar(Rect frame) : View(frame) {}

void TabBar::setItems(std::vector<std::shared_ptr<TabBarItem>> items, bool) {
    for (const auto& button : buttons_) button->removeFromSuperview();
    buttons_.clear();
    items_ = std::move(items);
    // The selection survives a new list only if that list holds the same item object.
    if (std::find(items_.begin(), items_.end(), selected_) == items_.end()) selected_ = nullptr;
    std::weak_ptr<TabBar> weak = sharedAs<TabBar>();
    for (std::size_t i = 0; i < items_.size(); ++i) {
        auto button = std::make_shared<Button>();
        button->addAction(
            [weak, i] {
                if (auto self = weak.lock()) self->tapped(i);
            },
            ControlEventTouchUpInside);
        addSubview(button);
        buttons_.push_back(std::move(button));
    }
    refreshButtons();
    setNeedsLayout();
}

void TabBar::setSelectedItem(const std::shared_ptr<TabBarItem>& item) {
    // Null clears the selection; an item that is not in the bar changes nothing.
    if (item && std::find(items_.begin(), items_.end(), item) == items_.end()) return;
    selected_ = item;
    refreshButtons();
}

void TabBar::tapped(std::size_t index) {
    if (index >= items_.size()) return;
    // A copy of the pointer, so the item outlives a delegate that replaces the list during the
    // call.
    auto item = items_[index];
    if (!item->isEnabled()) return;
    setSelectedItem(item);
    if (auto d = delegate()) d->tabBarDidSelectItem(*this, *item);
}

void TabBar::refreshButtons() {
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        const auto& item = items_[i];
        buttons_[i]->setTitle(item->title());
        // A person finds the tab by its title.
        buttons_[i]->setAccessibilityLabel(item->title());
        buttons_[i]->setImage(item->image());
        buttons_[i]->setEnabled(item->isEnabled());
        buttons_[i]->setSelected(item == selected_);
    }
}

void TabBar::layoutSubviews() {
    // Picks up titles, images and enabled states changed on the items since the last refresh.
    refreshButtons();
    if (buttons_.empty()) return;
    const Rect b = bounds();
    const double width = b.size.width / double(buttons_.size());
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        buttons_[i]->setFrame({b.origin.x + double(i) * width, b.origin.y, width, b.size.height});
    }
}

std::string TabBar::inspectionFlags() const {
    return selected_ ? "selected=" + quotedForInspection(selected_->title()) : std::string();
}

} // namespace pf
