/*
 * Fills a navigation bar from a navigation item and places the parts. showItem drops the old views
 * and builds new ones, then asks for layout. layoutSubviews reads the sizes those views carry, so
 * it relies on showItem having set the three slots, some of which may be null.
 */
#include "platform/ui/NavigationBar.h"

#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"

namespace pf {

NavigationBar::NavigationBar(Rect frame) : View(frame) {}

void NavigationBar::showItem(const NavigationItem& item, const std::string& backTitle, std::function<void()> back) {
    // The loop walks copies of the pointers, so it only detaches the views; the slots are cleared
    // separately below.
    for (auto& part : {left_, right_, center_}) {
        if (part) part->removeFromSuperview();
    }
    left_ = right_ = center_ = nullptr;
    title_ = item.title();
    if (auto left = item.leftBarButtonItem()) {
        left_ = left->makeView();
    } else if (!backTitle.empty() && !item.hidesBackButton() && back) {
        auto button = std::make_shared<Button>(Rect{0, 0, 70, 30});
        button->setTitle(backTitle);
        button->setAccessibilityLabel(kBackButtonLabel);
        button->addAction(back, ControlEventTouchUpInside);
        left_ = button;
    }
    if (auto right = item.rightBarButtonItem()) right_ = right->makeView();
    if (item.titleView()) {
        center_ = item.titleView();
    } else {
        auto label = std::make_shared<Label>();
        label->setText(title_);
        label->setTextAlignment(TextAlignment::Center);
        center_ = label;
    }
    for (auto& part : {center_, left_, right_}) {
        if (part) addSubview(part);
    }
    setNeedsLayout();
}

void NavigationBar::layoutSubviews() {
    const Rect b = bounds();
    double leftEdge = 8;
    double rightEdge = b.size.width - 8;
    if (left_) {
        const Size s = left_->frame().size;
        left_->setFrame({8, (b.size.height - s.height) / 2, s.width, s.height});
        leftEdge += s.width + 8;
    }
    if (right_) {
        const Size s = right_->frame().size;
        right_->setFrame({b.size.width - 8 - s.width, (b.size.height - s.height) / 2, s.width, s.height});
        rightEdge -= s.width + 8;
    }
    if (center_ && std::dynamic_pointer_cast<Label>(center_)) {
        // Taking the wider side for both margins keeps the title centred in the whole bar. With a
        // width of 320, a left button of 70 and nothing on the right, the edges are 86 and 312, so
        // the inset is 86 and the label is 148 wide.
        const double inset = std::max(leftEdge, b.size.width - rightEdge);
        center_->setFrame({inset, 0, std::max(0.0, b.size.width - 2 * inset), b.size.height});
    }
}

} // namespace pf
