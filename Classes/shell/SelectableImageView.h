#pragma once
// The on-screen button image of the trackpad and the tablet screen: a picture that shows a
// darkened copy of itself while selected and answers hit tests over an area larger than its
// frame. It has no actions of its own: its owner tests points with containsPoint() and sets
// the selection.
//
// The picture is shown by an inner image view (mainImage()) that always fills this view;
// this view's own ImageView image stays empty and its background clear. The pictures are
// shared, immutable images. Main thread only.

#include <memory>

#include "platform/values/Geometry.h"
#include "platform/image/Image.h"
#include "platform/ui/ImageView.h"

namespace trevlin {

class SelectableImageView final : public pf::ImageView {
public:
    // How dark the selected copy is: the opacity of the black laid over the picture.
    static constexpr double kSelectedDarkness = 0.1;

    // The inner image view at (0, 0, frame size); no pictures yet.
    static std::shared_ptr<SelectableImageView> create(pf::Rect frame = {});

    const std::shared_ptr<pf::ImageView>& mainImage() const { return mainImage_; }
    const pf::ImagePtr& origImage() const { return origImage_; }
    const pf::ImagePtr& selectedImage() const { return selectedImage_; }

    // Shows `image` as the normal picture, resizes this view to its size (zero for none)
    // keeping the origin, and makes the selected copy from it.
    void setImage(pf::ImagePtr image);
    // Replaces the selected picture until the next setImage().
    void setSelectedImage(pf::ImagePtr image);
    // The selected picture := a darkened copy of the normal one, or none without one.
    void makeImages();
    // Shows the selected or the normal picture; does nothing while there is no selected
    // picture and none can be made.
    void setSelected(bool selected);

    void setImageContentMode(pf::ContentMode mode);
    pf::EdgeInsets hitAreaInsets() const { return hitAreaInsets_; }
    // Positive values enlarge the hit area on that side.
    void setHitAreaInsets(pf::EdgeInsets insets) { hitAreaInsets_ = insets; }
    void setFrame(const pf::Rect& frame) override;

    // True when `point` (in the superview's coordinates) lies in the frame grown by the
    // insets; the grown edges count as inside.
    bool containsPoint(pf::Point point) const;

    // `image` drawn at the main screen's scale with black at opacity `level` over its
    // opaque parts; null for no image.
    static pf::ImagePtr darkenImage(const pf::ImagePtr& image, double level);

private:
    struct Key {
        explicit Key() = default;
    };

public:
    SelectableImageView(Key, pf::Rect frame);

private:
    std::shared_ptr<pf::ImageView> mainImage_;
    pf::ImagePtr origImage_;
    pf::ImagePtr selectedImage_;
    pf::EdgeInsets hitAreaInsets_;
};

} // namespace trevlin
