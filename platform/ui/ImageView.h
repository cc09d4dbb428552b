#pragma once
// Shows an image (and a highlighted one) placed by the view's content mode. Made with an
// image, it takes the image's size. Does not take touches unless told to.

#include "platform/image/Image.h"
#include "platform/ui/View.h"

namespace pf {

class ImageView : public View {
public:
    explicit ImageView(Rect frame = {});
    explicit ImageView(ImagePtr image);

    const ImagePtr& image() const { return image_; }
    void setImage(ImagePtr image);
    const ImagePtr& highlightedImage() const { return highlightedImage_; }
    void setHighlightedImage(ImagePtr image) { highlightedImage_ = std::move(image); }
    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool highlighted) { highlighted_ = highlighted; }
    // The image on show: the highlighted one while highlighted (when there is one).
    const ImagePtr& currentImage() const { return highlighted_ && highlightedImage_ ? highlightedImage_ : image_; }

    Size sizeThatFits(Size size) const override;

private:
    ImagePtr image_;
    ImagePtr highlightedImage_;
    bool highlighted_ = false;
};

} // namespace pf
