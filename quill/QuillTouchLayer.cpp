/*
 * Draws a ring and an icon for one touch. The factory builds the sublayers once and then hands
 * over the touch; setTouch can be called again to follow it. It takes the classification first,
 * since that decides whether place and size come from the pen or from the screen touch itself. A
 * change of type sets the icon and the colours, setTouch the geometry.
 */
#include "quill/QuillTouchLayer.h"

#include <algorithm>

#include "platform/ui/View.h"
#include "quill/QuillPenFacts.h"
#include "quill/QuillTouch.h"
#include "quill/QuillTouchIdentification.h"

namespace quill {

namespace {

const pf::Color kIconStroke = pf::Color::white(0.3);

// The icons, drawn in the 22-point square inside the container's 3-point margin.
pf::ShapePath questionMark() {
    return pf::ShapePath::polyline({{7, 7}, {11, 4}, {15, 7}, {15, 10}, {11, 13}, {11, 16}, {11, 18}, {11, 19}});
}
pf::ShapePath penIcon() {
    return pf::ShapePath::polyline({{4, 18}, {6, 13}, {16, 3}, {19, 6}, {9, 16}, {4, 18}});
}
pf::ShapePath fingerIcon() {
    return pf::ShapePath::polyline({{8, 20}, {8, 6}, {9, 3}, {12, 3}, {13, 6}, {13, 12}, {17, 12}, {17, 20}});
}

}  // namespace

std::shared_ptr<QuillTouchLayer> QuillTouchLayer::touchLayerWithTouch(const std::shared_ptr<pf::Touch>& touch,
                                                                      const std::shared_ptr<pf::View>& containerView) {
    auto layer = std::make_shared<QuillTouchLayer>(Key{}, containerView);
    // Built before the touch is set, since build() clears the ring's stroke, which setTouchType
    // may colour.
    layer->build();
    layer->setTouch(touch);
    return layer;
}

QuillTouchLayer::QuillTouchLayer(Key, std::weak_ptr<pf::View> containerView) : containerView_(std::move(containerView)) {}

void QuillTouchLayer::build() {
    circleLayer_->setFillColor(pf::Color::clear());
    circleLayer_->setStrokeColor(pf::Color::clear());
    addSublayer(circleLayer_);

    iconContainerLayer_->setPath(pf::ShapePath::oval({0, 0, kIconContainerSize, kIconContainerSize}));
    iconContainerLayer_->setFillColor(pf::Color::white(1, 0.7));
    iconContainerLayer_->setPosition({42, 42});
    addSublayer(iconContainerLayer_);

    iconLayer_->setFillColor(pf::Color::clear());
    iconLayer_->setStrokeColor(kIconStroke);
    iconLayer_->setPosition({3, 3});
    iconLikelyLayer_->setStrokeColor(pf::Color::clear());
    iconLikelyLayer_->setFillColor(kIconStroke);
    iconLikelyLayer_->setPosition({3, 3});
    iconLikelyLayer_->setPath(questionMark());
    iconContainerLayer_->addSublayer(iconLayer_);
    iconContainerLayer_->addSublayer(iconLikelyLayer_);
}

void QuillTouchLayer::setTouch(const std::shared_ptr<pf::Touch>& touch) {
    touch_ = touch;
    setTouchType(QuillTouchIdentification::of(*touch));
    const auto container = containerView_.lock();
    double level;
    if (touchType_ == QuillTouchIsStylus) {
        // Finds or makes the cached pen touch and syncs it, so drawing the mark can also move the
        // pen's stored position.
        const auto pen = QuillTouch::quillTouchFor(touch, true, QuillTouch::kDefaultLineSmoothingAmount);
        setPosition(pen ? pen->locationInView(container.get()) : touch->locationInView(container.get()));
        level = QuillPenFacts::current().getPressure() / kMaximumPressure;
    } else {
        setPosition(touch->locationInView(container.get()));
        // A radius of 10 or less gives 0, 35 gives 0.5, and 60 or more gives 1.
        level = std::clamp((touch->majorRadius() - 10) / 50, 0.0, 1.0);
    }
    // The path is centred on the layer's origin, so the position set above is the ring's centre.
    // Level 0.5 gives scale 1.25, radius 40 and line width 17.5.
    const double scale = 1 + level / 2;
    circleLayer_->setPath(pf::ShapePath::roundedRect(
        {-kRingRadius * scale, -kRingRadius * scale, 2 * kRingRadius * scale, 2 * kRingRadius * scale},
        kRingRadius * scale));
    circleLayer_->setLineWidth(32 * level + 1.5);
}

void QuillTouchLayer::setTouchType(std::uint32_t type) {
    // A new layer starts at 0, so an unclassified touch leaves here with what build() set up: the
    // question mark and a clear ring.
    if (type == touchType_) return;
    touchType_ = type;
    iconContainerLayer_->setOpacity(0);
    circleLayer_->setStrokeColor(pf::Color::clear());
    iconLikelyLayer_->setOpacity(type == QuillTouchUnclassified ? 1 : 0);
    iconLayer_->setPath({});
    if (type == QuillTouchUnclassified) return;
    iconLayer_->setPath(type == QuillTouchIsNotStylus ? fingerIcon() : penIcon());
    circleLayer_->setStrokeColor(pf::Color::black().withAlpha(0.8));
    iconContainerLayer_->setOpacity(1);
}

}  // namespace quill
