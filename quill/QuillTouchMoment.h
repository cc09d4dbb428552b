#pragma once
// One recorded instant of a screen touch not yet classified, kept for replay once the touch
// turns out to be the pen. touchEnd() is the one marker that closes a touch's moments.
// Equality is identity (compare the pointers).

#include <cstdint>
#include <memory>

#include "platform/ui/Touch.h"
#include "platform/values/Geometry.h"

namespace quill {

class QuillTouchMoment final {
public:
    QuillTouchMoment(std::shared_ptr<pf::Touch> touch, pf::Point point, std::uint32_t pressure, double timestamp)
        : point_(point), timestamp_(timestamp), pressure_(pressure), touch_(std::move(touch)) {}

    static const std::shared_ptr<const QuillTouchMoment>& touchEnd();

    pf::Point point() const { return point_; }
    double timestamp() const { return timestamp_; }
    std::uint32_t pressure() const { return pressure_; }
    bool isTouchEnd() const { return isTouchEnd_; }
    const std::shared_ptr<pf::Touch>& touch() const { return touch_; }

private:
    struct EndMarker {};
    explicit QuillTouchMoment(EndMarker) : isTouchEnd_(true) {}

    pf::Point point_;
    double timestamp_ = 0;
    std::uint32_t pressure_ = 0;
    bool isTouchEnd_ = false;
    std::shared_ptr<pf::Touch> touch_;
};

}  // namespace quill
