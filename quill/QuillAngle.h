#pragma once
// Angles of the pen SDK: degrees to radians, and the marker of an angle not known yet.

#include <limits>
#include <numbers>

namespace quill {

struct QuillAngle {
    static constexpr double radianAngleForDegreeAngle(double degrees) { return degrees * std::numbers::pi / 180.0; }
    static constexpr double invalidAngle() { return std::numeric_limits<double>::max(); }
    static constexpr bool angleIsValid(double angle) { return angle < 2 * std::numbers::pi; }
};

}  // namespace quill
