#pragma once
// A bar of items (bar button items shown as buttons), laid out left to right with flexible
// spaces sharing what is left.

#include <memory>
#include <vector>

#include "platform/ui/View.h"

namespace pf {

class BarButtonItem;

class Toolbar : public View {
public:
    static constexpr double kHeight = 44;

    explicit Toolbar(Rect frame = {});

    const std::vector<std::shared_ptr<BarButtonItem>>& items() const { return items_; }
    void setItems(std::vector<std::shared_ptr<BarButtonItem>> items, bool animated = false);

    void layoutSubviews() override;

private:
    std::vector<std::shared_ptr<BarButtonItem>> items_;
    std::vector<std::shared_ptr<View>> itemViews_;  // null for spaces
};

} // namespace pf
