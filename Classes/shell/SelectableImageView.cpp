/*
 * Holds a normal and a selected picture and puts one of them in an inner image view. Setting the
 * normal picture resizes the view and rebuilds the selected one, so a custom selected picture has
 * to be set after it. Selecting just swaps which of the two is shown.
 */
#include "Classes/shell/SelectableImageView.h"

#include "platform/ui/Screen.h"

namespace trevlin {

SelectableImageView::SelectableImageView(Key, pf::Rect frame)
    : ImageView(frame), mainImage_(std::make_shared<pf::ImageView>(pf::Rect{{0, 0}, frame.size})) {
    setBackgroundColor(pf::Color::clear());
    setOpaque(false);
}

std::shared_ptr<SelectableImageView> SelectableImageView::create(pf::Rect frame) {
    auto view = std::make_shared<SelectableImageView>(Key{}, frame);
    view->addSubview(view->mainImage_);
    return view;
}

void SelectableImageView::setImage(pf::ImagePtr image) {
    origImage_ = std::move(image);
    mainImage_->setImage(origImage_);
    const pf::Size size = origImage_ ? origImage_->size() : pf::Size{};
    setFrame({frame().origin, size});
    // Replaces a custom selected picture too; the normal picture is showing now, whatever was
    // selected before.
    makeImages();
}

void SelectableImageView::setSelectedImage(pf::ImagePtr image) { selectedImage_ = std::move(image); }

void SelectableImageView::makeImages() { selectedImage_ = darkenImage(origImage_, kSelectedDarkness); }

void SelectableImageView::setSelected(bool selected) {
    // The selected picture is missing after setSelectedImage() with null; the dark copy is then
    // made on demand.
    if (!selectedImage_) makeImages();
    if (!selectedImage_) return;
    mainImage_->setImage(selected ? selectedImage_ : origImage_);
}

void SelectableImageView::setImageContentMode(pf::ContentMode mode) { mainImage_->setContentMode(mode); }

void SelectableImageView::setFrame(const pf::Rect& frame) {
    // The origin is dropped because the inner view is placed in this view's own coordinates.
    mainImage_->setFrame({{0, 0}, frame.size});
    ImageView::setFrame(frame);
}

bool SelectableImageView::containsPoint(pf::Point point) const {
    const pf::Rect f = frame();
    // With a left edge at 10 and a left inset of 5, x = 5 is still a hit; a negative inset shrinks
    // the area.
    return point.x >= f.minX() - hitAreaInsets_.left && point.x <= f.maxX() + hitAreaInsets_.right &&
           point.y >= f.minY() - hitAreaInsets_.top && point.y <= f.maxY() + hitAreaInsets_.bottom;
}

pf::ImagePtr SelectableImageView::darkenImage(const pf::ImagePtr& image, double level) {
    return image ? image->darkened(level, pf::Screen::main().scale()) : nullptr;
}

} // namespace trevlin
