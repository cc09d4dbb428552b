#pragma once
// The device's main screen: its size in points and its scale (pixels per point). Starts at
// 375 x 667 points at scale 2; tests and the device-facts provider may change both.
// Main thread only.

#include "platform/values/Geometry.h"

namespace pf {

class Screen final {
public:
    static constexpr Size kDefaultSize{375, 667};
    static constexpr double kDefaultScale = 2.0;

    static Screen& main();

    // Origin (0, 0), the screen's size in points.
    Rect bounds() const { return {Point{}, size_}; }
    double scale() const { return scale_; }
    // The most pixels anything is drawn across on this screen: its longer side, in pixels.
    int longestPixelSide() const;

    void setSize(Size size) { size_ = size; }
    void setScale(double scale) { scale_ = scale; }
    // Back to the defaults (for tests that changed them).
    void reset();

private:
    Size size_ = kDefaultSize;
    double scale_ = kDefaultScale;
};

} // namespace pf
