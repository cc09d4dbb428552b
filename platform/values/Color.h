#pragma once
// An RGBA colour with straight (not premultiplied) components from 0 to 1, as the app
// names colours; drawing converts it to pixels. A plain value.

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace pf {

// One RGBA8 pixel, straight alpha.
struct Pixel {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;

    friend constexpr bool operator==(const Pixel&, const Pixel&) = default;
};

struct Color {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;

    static constexpr Color white(double w, double a = 1) { return {w, w, w, a}; }
    static constexpr Color black() { return {0, 0, 0, 1}; }
    static constexpr Color clear() { return {0, 0, 0, 0}; }

    constexpr Color withAlpha(double a) const { return {red, green, blue, a}; }

    // Components are clamped to 0..1 and rounded to the nearest step.
    Pixel toPixel() const {
        return {channel(red), channel(green), channel(blue), channel(alpha)};
    }
    static constexpr Color fromPixel(Pixel p) {
        return {p.r / 255.0, p.g / 255.0, p.b / 255.0, p.a / 255.0};
    }

    friend constexpr bool operator==(const Color&, const Color&) = default;

private:
    static std::uint8_t channel(double v) {
        return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
    }
};

} // namespace pf
