#pragma once
// Pictures made in tests: one colour all over, so pixels can be checked after a round trip.

#include <cstdint>
#include <vector>

#include "platform/values/Color.h"
#include "platform/image/Image.h"

namespace pf::test {

inline ImagePtr solidImage(int width, int height, Pixel colour, double scale = 1) {
    std::vector<std::uint8_t> rgba;
    rgba.reserve(static_cast<std::size_t>(width) * height * 4);
    for (int i = 0; i < width * height; ++i) rgba.insert(rgba.end(), {colour.r, colour.g, colour.b, colour.a});
    return Image::create(width, height, scale, std::move(rgba));
}

} // namespace pf::test
