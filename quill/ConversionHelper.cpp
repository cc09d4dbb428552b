/*
 * Turns a point from one interface orientation to another by counting the quarter turns between
 * their angles.
 */
#include "quill/ConversionHelper.h"

#include <cmath>
#include <numbers>

namespace quill {

float ConversionHelper::angleFromOrientation(long orientation) {
    constexpr double pi = std::numbers::pi;
    switch (orientation) {
        case 2: return static_cast<float>(pi);
        case 3: return static_cast<float>(3 * pi / 2);
        case 4: return static_cast<float>(pi / 2);
        default: return 0.0f;
    }
}

float ConversionHelper::angleDifferenceBetweenOrientation(long from, long to) {
    return angleFromOrientation(to) - angleFromOrientation(from);
}

pf::Point ConversionHelper::convertPoint(pf::Point point, long to, long from, pf::Size portraitSize) {
    if (to == from) return point;
    // Rounding absorbs the float error of the angles. From 1 to 3 gives -3 turns: on a 768 x 1024
    // screen (100, 200) becomes (200, 768 - 100) = (200, 668).
    const long quarterTurns = std::lround((angleFromOrientation(from) - angleFromOrientation(to)) / (std::numbers::pi / 2));
    const bool landscape = from == 3 || from == 4;
    // a and b are the width and height of the screen as seen in `from`, so landscape swaps the
    // portrait sides.
    const double a = landscape ? portraitSize.height : portraitSize.width;
    const double b = landscape ? portraitSize.width : portraitSize.height;
    switch (quarterTurns) {
        case 1:
        case -3: return {point.y, a - point.x};
        case 2:
        case -2: return {a - point.x, b - point.y};
        case 3:
        case -1: return {b - point.y, point.x};
        default: return point;
    }
}

}  // namespace quill
