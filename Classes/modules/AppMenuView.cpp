/*
 * Builds a menu from stacked pictures with one label per item over them, and tracks which label
 * lies under the finger. setMenuItems() comes before any touch, since dispatchTouchEvent() tests
 * the point against the labels made there. The selection found is kept as an index and stays
 * readable after dispatchTouchEndEvent(), which only animates the highlight.
 */
#include "Classes/modules/AppMenuView.h"

#include "platform/ui/Screen.h"

namespace trevlin {

namespace {

constexpr double kFontSize = 13;
constexpr double kMiddleTrim = 13;
// The parts' heights when their pictures are missing.
constexpr double kTopHeight = AppMenuView::kItemTop;
constexpr double kBottomHeight = 29;
constexpr double kDividerHeight = 2;
constexpr pf::TimeInterval kFlashStep = 0.2;
constexpr double kFlashMiddleAlpha = 0.3;

std::shared_ptr<pf::ImageView> part(const char* name) {
    auto view = std::make_shared<pf::ImageView>(pf::Image::named(name, pf::Screen::main().scale()));
    view->setUserInteractionEnabled(false);
    return view;
}

double heightOf(const pf::ImageView& view, double fallback) {
    return view.image() ? view.image()->size().height : fallback;
}

} // namespace

AppMenuView::AppMenuView(pf::Rect frame)
    : pf::View(frame),
      topImage_(part("MenuTop.png")),
      middleImage_(part("MenuMiddle.png")),
      bottomImage_(part("MenuBaseCenter.png")),
      selectedImage_(part("MenuSelected.png")) {
    setUserInteractionEnabled(false);
}

void AppMenuView::setMenuItems(const std::vector<std::string>& items) {
    setAlpha(kAlpha);
    setClipsToBounds(true);
    setBackgroundColor(pf::Color::clear());
    setOpaque(false);
    // A second call starts from an empty view, so labels and dividers of the earlier items do not
    // stay under the new ones.
    for (const auto& view : subviews()) view->removeFromSuperview();
    menuItems_.clear();
    dividerImages_.clear();

    const double width = bounds().width();
    const double count = double(items.size());
    const double top = heightOf(*topImage_, kTopHeight);
    // Shorter than the rows, as the last row reaches 13 points into the bottom picture. Three
    // items give 30 * 3 - 13 = 77, and with the fallback heights a menu 14 + 77 + 29 = 120 high.
    const double middle = kItemHeight * count - kMiddleTrim;
    const double bottom = heightOf(*bottomImage_, kBottomHeight);
    topImage_->setFrame({0, 0, width, top});
    middleImage_->setFrame({0, top, width, middle});
    bottomImage_->setFrame({0, top + middle, width, bottom});
    selectedImage_->setFrame({0, kItemTop, width, kItemHeight});
    selectedImage_->setHidden(true);
    // Added before the labels, so that the highlight lies over the background but under the text.
    for (const auto& view : {topImage_, middleImage_, bottomImage_, selectedImage_}) addSubview(view);

    for (std::size_t i = 0; i < items.size(); ++i) {
        auto label = std::make_shared<pf::Label>(pf::Rect{0, kItemTop + kItemHeight * double(i), width, kItemHeight});
        label->setText(items[i]);
        label->setAccessibilityLabel(items[i]);
        label->setFont(pf::Font::systemFont(kFontSize));
        label->setTextColor(pf::Color::white(1));
        label->setTextAlignment(pf::TextAlignment::Center);
        label->setBackgroundColor(pf::Color::clear());
        label->setUserInteractionEnabled(false);
        addSubview(label);
        menuItems_.push_back(label);
        if (i + 1 < items.size()) {
            auto divider = part("MenuDiv.png");
            const double height = heightOf(*divider, kDividerHeight);
            // Centred one point above the row's lower edge: the first row ends at 14 + 30 = 44, so
            // a divider 2 high starts at 44 - 1 - 1 = 42.
            divider->setFrame({0, label->frame().maxY() - 1 - height / 2, width, height});
            addSubview(divider);
            dividerImages_.push_back(divider);
        }
    }
    auto frame = this->frame();
    frame.size.height = top + middle + bottom;
    setFrame(frame);
}

void AppMenuView::setLocationAboveX(double x, double y, bool isEdge, bool isLeftSide) {
    if (isEdge) {
        bottomImage_->setImage(pf::Image::named(isLeftSide ? "MenuBaseLeft.png" : "MenuBaseRight.png",
                                                pf::Screen::main().scale()));
        x += isLeftSide ? -kBaseOffsetX : kBaseOffsetX;
    }
    auto frame = this->frame();
    frame.origin = {x, y + kBaseOffsetY};
    setFrame(frame);
}

void AppMenuView::dispatchTouchEvent(pf::Point point) {
    // Every move starts over, so a finger that leaves the rows also clears the selection.
    selectedIndex_ = kNoSelection;
    selectedImage_->setHidden(true);
    for (std::size_t i = 0; i < menuItems_.size(); ++i) {
        const auto& label = menuItems_[i];
        // The first match wins: once a row is chosen the later ones skip the test, and a point on
        // a shared edge cannot select two.
        if (selectedIndex_ == kNoSelection && label->frame().contains(point)) {
            selectedIndex_ = int(i);
            selectedImage_->setCenter(label->center());
            selectedImage_->setHidden(false);
        } else {
            label->setBackgroundColor(pf::Color::clear());
        }
    }
}

void AppMenuView::dispatchTouchEndEvent() {
    // Copied into the callbacks, so the picture outlives the menu if the menu goes before the
    // flash ends.
    const auto highlight = selectedImage_;
    highlight->setAlpha(0);
    // Each step starts from the completion of the one before, which keeps the order: alpha 0, then
    // 0.3, then 0 again.
    pf::View::animate(kFlashStep, [] {}, [highlight](bool) {
        highlight->setAlpha(kFlashMiddleAlpha);
        pf::View::animate(kFlashStep, [] {}, [highlight](bool) { highlight->setAlpha(0); });
    });
}

} // namespace trevlin
