/*
 * Holds the image to show and reports its size as the fitting size; replacing the image asks for a
 * redraw and leaves the frame alone.
 */
#include "platform/ui/ImageView.h"

namespace pf {

ImageView::ImageView(Rect frame) : View(frame) { setUserInteractionEnabled(false); }

ImageView::ImageView(ImagePtr image) : ImageView(Rect{Point{}, image ? image->size() : Size{}}) {
    image_ = std::move(image);
}

void ImageView::setImage(ImagePtr image) {
    if (image == image_) return;
    image_ = std::move(image);
    setNeedsDisplay();
}

Size ImageView::sizeThatFits(Size) const { return image_ ? image_->size() : Size{}; }

} // namespace pf
