/*
 * Turns a list of bar items into subviews and places them in one row. setItems rebuilds itemViews_
 * index for index with items_, a null standing for a space, and asks for a layout. layoutSubviews
 * relies on that pairing to tell buttons from gaps.
 */
#include "platform/ui/Toolbar.h"

#include "platform/ui/BarButtonItem.h"

namespace pf {

Toolbar::Toolbar(Rect frame) : View(frame) {}

void Toolbar::setItems(std::vector<std::shared_ptr<BarButtonItem>> items, bool) {
    for (const auto& view : itemViews_) {
        if (view) view->removeFromSuperview();
    }
    itemViews_.clear();
    items_ = std::move(items);
    for (const auto& item : items_) {
        const auto kind = item->systemItem();
        if (kind == BarButtonSystemItem::FlexibleSpace || kind == BarButtonSystemItem::FixedSpace) {
            itemViews_.push_back(nullptr);
            continue;
        }
        auto view = item->makeView();
        addSubview(view);
        itemViews_.push_back(view);
    }
    setNeedsLayout();
}

void Toolbar::layoutSubviews() {
    const Rect b = bounds();
    double fixed = 0;
    int flexible = 0;
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (items_[i]->systemItem() == BarButtonSystemItem::FlexibleSpace) {
            ++flexible;
        } else {
            fixed += itemViews_[i] ? itemViews_[i]->frame().size.width + 8 : items_[i]->width();
        }
    }
    // Example: in a bar 320 wide, two 50-wide buttons around one flexible space give fixed = 116
    // and gap = 320 - 8 - 116 = 196, so the buttons start at 8 and 262 and 8 stays free on the
    // right.
    const double gap = flexible ? std::max(0.0, b.size.width - 8 - fixed) / flexible : 0;
    double x = 8;
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (!itemViews_[i]) {
            x += items_[i]->systemItem() == BarButtonSystemItem::FlexibleSpace ? gap : items_[i]->width();
            continue;
        }
        const Size s = itemViews_[i]->frame().size;
        itemViews_[i]->setFrame({x, (b.size.height - s.height) / 2, s.width, s.height});
        x += s.width + 8;
    }
}

} // namespace pf
