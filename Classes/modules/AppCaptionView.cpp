/*
 * Builds the name bubble from three pictures side by side, a pointer picture below them and a
 * label over the middle one. create() attaches the parts, setTitle lays them out from the text's
 * estimated width, and setIsEdgeLeft afterwards moves just the pointer. The edge therefore has to
 * be set after the title, because setTitle centres the pointer again.
 */
#include "Classes/modules/AppCaptionView.h"

#include <cmath>

#include "platform/ui/Screen.h"

namespace trevlin {

namespace {

constexpr double kImageAlpha = 0.95;
// The bubble's parts when their pictures are missing.
constexpr pf::Size kCapSize{10, 24};
constexpr pf::Size kPointerSize{14, 8};
// Width of one character of the caption font, for measuring text without a renderer.
constexpr double kCharWidth = AppCaptionView::kFontSize * 0.55;

std::shared_ptr<pf::ImageView> part(const char* name) {
    auto view = std::make_shared<pf::ImageView>(pf::Image::named(name, pf::Screen::main().scale()));
    view->setAlpha(kImageAlpha);
    view->setUserInteractionEnabled(false);
    return view;
}

// A missing picture still takes up its fallback size, so the bubble keeps its shape without the
// assets.
pf::Size sizeOf(const pf::ImageView& view, pf::Size fallback) {
    return view.image() ? view.image()->size() : fallback;
}

} // namespace

std::shared_ptr<AppCaptionView> AppCaptionView::create() {
    auto caption = std::make_shared<AppCaptionView>(Key{});
    for (const auto& view : {caption->leftImage_, caption->centerImage_, caption->rightImage_, caption->bottomImage_}) {
        caption->addSubview(view);
    }
    // Added last, so the text lies over the middle picture, whose frame it shares.
    caption->addSubview(caption->titleLabel_);
    return caption;
}

AppCaptionView::AppCaptionView(Key)
    : leftImage_(part("captionLeft.png")),
      centerImage_(part("captionMiddle.png")),
      rightImage_(part("captionRight.png")),
      bottomImage_(part("captionBottom.png")),
      titleLabel_(std::make_shared<pf::Label>()) {
    setBackgroundColor(pf::Color::clear());
    setOpaque(false);
    setUserInteractionEnabled(false);
    titleLabel_->setFont(pf::Font::systemFont(kFontSize));
    titleLabel_->setTextColor(pf::Color::white(1));
    titleLabel_->setBackgroundColor(pf::Color::clear());
    titleLabel_->setTextAlignment(pf::TextAlignment::Left);
    titleLabel_->layer().shadowColor = pf::Color{0, 0, 0, 0.3};
    titleLabel_->layer().shadowOffset = {1, 1};
}

void AppCaptionView::setTitle(const std::string& title) {
    title_ = title;
    const std::string text = title.empty() ? kUntitled : title;
    titleLabel_->setText(text);
    const auto left = sizeOf(*leftImage_, kCapSize);
    const auto right = sizeOf(*rightImage_, kCapSize);
    const auto middle = sizeOf(*centerImage_, kCapSize);
    const auto pointer = sizeOf(*bottomImage_, kPointerSize);
    // Estimated from the string's length: "Untitled" has 8 characters of 6.05 points, 48.4,
    // rounded up to 49.
    const double textWidth = std::ceil(double(text.size()) * kCharWidth);
    leftImage_->setFrame({0, 0, left.width, left.height});
    centerImage_->setFrame({left.width, 0, textWidth, middle.height});
    rightImage_->setFrame({left.width + textWidth, 0, right.width, right.height});
    titleLabel_->setFrame(centerImage_->frame());
    auto frame = this->frame();
    // The origin is kept and the size alone follows the text. With the fallback parts "Untitled"
    // gives 10 + 49 + 10 = 69 by 24 + 8 = 32 points.
    frame.size = {left.width + textWidth + right.width, middle.height + pointer.height};
    setFrame(frame);
    bottomImage_->setFrame({(frame.width() - pointer.width) / 2, middle.height, pointer.width, pointer.height});
}

void AppCaptionView::setIsEdgeLeft(bool left) {
    auto pointer = bottomImage_->frame();
    // The pointer lines up with the inner edge of an end cap. In a bubble 69 wide with caps of 10
    // and a pointer of 14, x is 10 or 45.
    pointer.origin.x = left ? leftImage_->frame().width()
                            : bounds().width() - rightImage_->frame().width() - pointer.width();
    bottomImage_->setFrame(pointer);
}

} // namespace trevlin
