#pragma once
// The bar above a navigation controller's content: the top item's title (or title view), a
// left item or a back button, and a right item, as buttons that taps reach. Rebuilt by the
// navigation controller whenever its top changes.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/View.h"

namespace pf {

class Label;
class NavigationItem;

class NavigationBar final : public View {
public:
    static constexpr double kHeight = 44;
    // The back button's accessibility label, whatever title it shows.
    static constexpr const char* kBackButtonLabel = "Back";

    explicit NavigationBar(Rect frame = {});

    // Shows `item`; with a `backTitle` and no left item, a back button calls `back`.
    void showItem(const NavigationItem& item, const std::string& backTitle, std::function<void()> back);
    const std::string& title() const { return title_; }
    // The colour of the bar's buttons; nothing: the platform's own.
    std::optional<Color> tintColor() const { return tintColor_; }
    void setTintColor(std::optional<Color> color) { tintColor_ = color; }

    void layoutSubviews() override;
    std::string inspectionText() const override { return title_; }

private:
    std::string title_;
    std::optional<Color> tintColor_;
    std::shared_ptr<View> left_;
    std::shared_ptr<View> right_;
    std::shared_ptr<View> center_;
};

} // namespace pf
