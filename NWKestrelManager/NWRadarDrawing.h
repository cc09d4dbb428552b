#pragma once
// What the radar views drew last, recorded as the platform renders nothing: circles stroked
// and then filled with one pen.

#include <vector>

#include "platform/values/Color.h"
#include "platform/values/Geometry.h"

namespace kestrel {

struct NWRadarCircle {
    pf::Point centre;
    double radius = 0;
    bool operator==(const NWRadarCircle&) const = default;
};

struct NWRadarCircles {
    pf::Color stroke;
    pf::Color fill;
    double lineWidth = 0;
    std::vector<NWRadarCircle> circles;
};

} // namespace kestrel
