#pragma once
// A bar of tabs along the bottom of a screen, each item shown as a button of equal width.
// A tap on an enabled item's button selects the item and then tells the delegate (also
// when it was already selected, as on the device). setSelectedItem() from code tells no one.
// The bar owns its items; the delegate is weak. Titles, images and enabled flags are read
// from the items at setItems() and at each layout of the bar.

#include <memory>
#include <vector>

#include "platform/ui/View.h"

namespace pf {

class Button;
class TabBar;
class TabBarItem;

class TabBarDelegate {
public:
    virtual ~TabBarDelegate() = default;
    virtual void tabBarDidSelectItem(TabBar&, TabBarItem&) {}
};

class TabBar final : public View {
public:
    static constexpr double kHeight = 49;

    explicit TabBar(Rect frame = {});

    const std::vector<std::shared_ptr<TabBarItem>>& items() const { return items_; }
    // Keeps the selected item when it is among the new ones, else selects none.
    void setItems(std::vector<std::shared_ptr<TabBarItem>> items, bool animated = false);
    std::shared_ptr<TabBarItem> selectedItem() const { return selected_; }
    // One of the items, or null for none; an item not on the bar is ignored.
    void setSelectedItem(const std::shared_ptr<TabBarItem>& item);

    std::shared_ptr<TabBarDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<TabBarDelegate> delegate) { delegate_ = std::move(delegate); }

    void layoutSubviews() override;
    std::string inspectionFlags() const override;

private:
    void tapped(std::size_t index);
    void refreshButtons();

    std::vector<std::shared_ptr<TabBarItem>> items_;
    std::vector<std::shared_ptr<Button>> buttons_;
    std::shared_ptr<TabBarItem> selected_;
    std::weak_ptr<TabBarDelegate> delegate_;
};

} // namespace pf
