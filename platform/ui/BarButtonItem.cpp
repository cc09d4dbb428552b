/*
 * Turns an item's stored settings into a view for a bar and routes that view's taps back to the
 * item. makeView() copies the settings into a new Button, whose touch-up action calls press(),
 * which runs the item's action.
 */
#include "platform/ui/BarButtonItem.h"

#include "platform/ui/Button.h"
#include "platform/ui/Label.h"

namespace pf {

BarButtonItem::BarButtonItem(std::string title, BarButtonItemStyle style, Action action)
    : title_(std::move(title)), style_(style), action_(std::move(action)) {}

BarButtonItem::BarButtonItem(BarButtonSystemItem systemItem, Action action)
    : systemItem_(systemItem), action_(std::move(action)) {}

BarButtonItem::BarButtonItem(ImagePtr image, BarButtonItemStyle style, Action action)
    : style_(style), image_(std::move(image)), action_(std::move(action)) {}

BarButtonItem::BarButtonItem(std::shared_ptr<View> customView) : customView_(std::move(customView)) {}

std::string BarButtonItem::title() const {
    if (!title_.empty()) return title_;
    switch (systemItem_) {
    case BarButtonSystemItem::Done: return "Done";
    case BarButtonSystemItem::Cancel: return "Cancel";
    case BarButtonSystemItem::Edit: return "Edit";
    case BarButtonSystemItem::Save: return "Save";
    case BarButtonSystemItem::Add: return "+";
    // The remaining kinds have no word, so makeView() leaves their button at its starting size.
    default: return {};
    }
}

void BarButtonItem::press() {
    if (!enabled_ || !action_) return;
    // Keeps the item alive if the action releases its last owner. The item must therefore be owned
    // by a shared_ptr.
    auto keep = shared_from_this();
    action_(*this);
}

std::shared_ptr<View> BarButtonItem::makeView() {
    if (customView_) return customView_;
    auto button = std::make_shared<Button>(Rect{0, 0, width_ > 0 ? width_ : 60, 30});
    button->setTitle(title());
    // As on the device, a bar button is named by its title for accessibility (and scripts).
    button->setAccessibilityLabel(title());
    if (image_) button->setImage(image_);
    // Copied once: later changes to the item don't reach this button, though press() checks
    // enabled_ again at each tap.
    button->setEnabled(enabled_);
    button->setTag(tag_);
    if (!title().empty()) {
        const Size fit = button->sizeThatFits({});
        // Without a set width, the button takes the fitted width plus 16, at least 30: 40 gives
        // 56, while 8 gives 24 and is raised to 30.
        if (width_ <= 0) button->setFrame({0, 0, std::max(fit.width + 16, 30.0), 30});
    }
    std::weak_ptr<BarButtonItem> weak = weak_from_this();
    button->addAction(
        [weak] {
            if (auto item = weak.lock()) item->press();
        },
        ControlEventTouchUpInside);
    return button;
}

} // namespace pf
