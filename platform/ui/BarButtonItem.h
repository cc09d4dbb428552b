#pragma once
// A button of a navigation bar or toolbar: a title, an image, a system kind or a custom
// view, and an action. The bar that shows it makes a Button for it, so taps reach it like
// any other button. The action's target is held weakly.

#include <functional>
#include <memory>
#include <string>

#include "platform/image/Image.h"

namespace pf {

class View;

enum class BarButtonItemStyle { Plain, Bordered, Done };
enum class BarButtonSystemItem { None, Done, Cancel, Edit, Save, Add, FlexibleSpace, FixedSpace, Refresh, Action };

class BarButtonItem final : public std::enable_shared_from_this<BarButtonItem> {
public:
    using Action = std::function<void(BarButtonItem&)>;

    BarButtonItem(std::string title, BarButtonItemStyle style, Action action = {});
    BarButtonItem(BarButtonSystemItem systemItem, Action action = {});
    BarButtonItem(ImagePtr image, BarButtonItemStyle style, Action action = {});
    explicit BarButtonItem(std::shared_ptr<View> customView);

    template <class T>
    static Action target(const std::shared_ptr<T>& target, void (T::*method)(BarButtonItem&)) {
        std::weak_ptr<T> weak = target;
        return [weak, method](BarButtonItem& item) {
            if (auto alive = weak.lock()) ((*alive).*method)(item);
        };
    }

    // The title shown: the given one, or the system item's own word ("Done", "Cancel", ...).
    std::string title() const;
    void setTitle(std::string title) { title_ = std::move(title); }
    BarButtonItemStyle style() const { return style_; }
    void setStyle(BarButtonItemStyle style) { style_ = style; }
    BarButtonSystemItem systemItem() const { return systemItem_; }
    const ImagePtr& image() const { return image_; }
    void setImage(ImagePtr image) { image_ = std::move(image); }
    std::shared_ptr<View> customView() const { return customView_; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }
    int tag() const { return tag_; }
    void setTag(int tag) { tag_ = tag; }
    double width() const { return width_; }
    void setWidth(double width) { width_ = width; }
    void setAction(Action action) { action_ = std::move(action); }

    // What a tap does: runs the action when enabled.
    void press();
    // The view a bar shows for this item: the custom view, or a button whose tap calls
    // press() (the button holds the item weakly).
    std::shared_ptr<View> makeView();

private:
    std::string title_;
    BarButtonItemStyle style_ = BarButtonItemStyle::Plain;
    BarButtonSystemItem systemItem_ = BarButtonSystemItem::None;
    ImagePtr image_;
    std::shared_ptr<View> customView_;
    Action action_;
    double width_ = 0;
    int tag_ = 0;
    bool enabled_ = true;
};

// The bar contents a view controller offers to a navigation controller.
class NavigationItem final {
public:
    const std::string& title() const { return title_; }
    void setTitle(std::string title) { title_ = std::move(title); }
    std::shared_ptr<View> titleView() const { return titleView_; }
    void setTitleView(std::shared_ptr<View> view) { titleView_ = std::move(view); }
    std::shared_ptr<BarButtonItem> leftBarButtonItem() const { return left_; }
    void setLeftBarButtonItem(std::shared_ptr<BarButtonItem> item) { left_ = std::move(item); }
    std::shared_ptr<BarButtonItem> rightBarButtonItem() const { return right_; }
    void setRightBarButtonItem(std::shared_ptr<BarButtonItem> item) { right_ = std::move(item); }
    bool hidesBackButton() const { return hidesBackButton_; }
    void setHidesBackButton(bool hides) { hidesBackButton_ = hides; }

private:
    std::string title_;
    std::shared_ptr<View> titleView_;
    std::shared_ptr<BarButtonItem> left_;
    std::shared_ptr<BarButtonItem> right_;
    bool hidesBackButton_ = false;
};

} // namespace pf
