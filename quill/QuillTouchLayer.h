#pragma once
// One touch's mark on the demonstration overlay: a ring whose size follows the pen's
// pressure (pen touches) or the contact's size (other touches), and an icon for how the palm
// rejector classified it: a question mark while unclassified, a pen, or a finger. Main
// thread only.

#include <cstdint>
#include <memory>

#include "platform/ui/ShapeLayer.h"
#include "platform/ui/Touch.h"

namespace pf {
class View;
}

namespace quill {

class QuillTouchLayer final : public pf::ShapeLayer {
    struct Key {};

public:
    static constexpr double kRingRadius = 32;
    static constexpr double kIconContainerSize = 28;
    static constexpr double kMaximumPressure = 2047;

    static std::shared_ptr<QuillTouchLayer> touchLayerWithTouch(const std::shared_ptr<pf::Touch>& touch,
                                                                const std::shared_ptr<pf::View>& containerView);
    QuillTouchLayer(Key, std::weak_ptr<pf::View> containerView);

    // Follows the touch's classification, place and level.
    void setTouch(const std::shared_ptr<pf::Touch>& touch);
    const std::shared_ptr<pf::Touch>& touch() const { return touch_; }
    std::uint32_t touchType() const { return touchType_; }

    const std::shared_ptr<pf::ShapeLayer>& circleLayer() const { return circleLayer_; }
    const std::shared_ptr<pf::ShapeLayer>& iconContainerLayer() const { return iconContainerLayer_; }
    const std::shared_ptr<pf::ShapeLayer>& iconLayer() const { return iconLayer_; }
    const std::shared_ptr<pf::ShapeLayer>& iconLikelyLayer() const { return iconLikelyLayer_; }

private:
    void build();
    void setTouchType(std::uint32_t type);

    std::shared_ptr<pf::Touch> touch_;
    std::weak_ptr<pf::View> containerView_;
    std::uint32_t touchType_ = 0;
    std::shared_ptr<pf::ShapeLayer> circleLayer_ = std::make_shared<pf::ShapeLayer>();
    std::shared_ptr<pf::ShapeLayer> iconContainerLayer_ = std::make_shared<pf::ShapeLayer>();
    std::shared_ptr<pf::ShapeLayer> iconLayer_ = std::make_shared<pf::ShapeLayer>();
    std::shared_ptr<pf::ShapeLayer> iconLikelyLayer_ = std::make_shared<pf::ShapeLayer>();
};

}  // namespace quill
