#pragma once
// Points and angles between interface orientations (1 portrait, 2 upside down, 3 landscape
// right, 4 landscape left), as the pen SDK's touch pipeline turns them.

#include "platform/values/Geometry.h"

namespace quill {

struct ConversionHelper {
    // 1 → 0, 2 → π, 3 → 3π/2, 4 → π/2, anything else 0.
    static float angleFromOrientation(long orientation);
    // angle(to) − angle(from), in float.
    static float angleDifferenceBetweenOrientation(long from, long to);
    // `point` seen in `from` as seen in `to`, on a screen of `portraitSize` in portrait.
    static pf::Point convertPoint(pf::Point point, long to, long from, pf::Size portraitSize);
};

}  // namespace quill
