#pragma once
// Pictures made in tests: one colour all over, so pixels can be checked after a round trip;
// and their Base64 text, as peers send pictures inside records.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/values/Color.h"
#include "platform/image/Image.h"

namespace pf::test {

inline ImagePtr solidImage(int width, int height, Pixel colour, double scale = 1) {
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(std::max(width, 0)) * std::max(height, 0) * 4);
    // One pixel, then the filled part copied onto the rest in doubling blocks: a picture of
    // millions of pixels is filled by a few dozen copies rather than a call per pixel.
    if (!rgba.empty()) {
        const std::uint8_t first[] = {colour.r, colour.g, colour.b, colour.a};
        std::copy(std::begin(first), std::end(first), rgba.begin());
    }
    for (std::size_t filled = 4; filled < rgba.size(); filled *= 2) {
        const auto count = static_cast<std::ptrdiff_t>(std::min(filled, rgba.size() - filled));
        std::copy_n(rgba.begin(), count, rgba.begin() + static_cast<std::ptrdiff_t>(filled));
    }
    return Image::create(width, height, scale, std::move(rgba));
}

// Writes `image` as the PNG file `name` in `directory` (a resources directory of the test's
// own, so that a named picture the code shows can be told from any other).
inline void writePng(const std::string& directory, const std::string& name, const Image& image) {
    const Data bytes = image.pngData();
    std::ofstream(directory + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Pictures at a bound on a side and just past it, each way and in both formats, for code
// that must refuse a picture from its header: `shown` is whether it stays within.
struct PictureAtABound {
    const char* name;
    Data bytes;
    bool shown;
};
inline std::vector<PictureAtABound> picturesAtTheBound(int most, Pixel colour) {
    return {
        {"png at the bound", solidImage(most, 2, colour)->pngData(), true},
        {"png one pixel too wide", solidImage(most + 1, 2, colour)->pngData(), false},
        {"png one pixel too tall", solidImage(2, most + 1, colour)->pngData(), false},
        {"jpeg one pixel too wide", solidImage(most + 1, 8, colour)->jpegData(1.0), false},
    };
}

// Standard Base64 with "=" padding, written here rather than taken from the app, so that its
// decoders are checked against an encoder of their own.
inline std::string base64(const Data& data) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (const auto byte : data) {
        bits = (bits << 8) | byte;
        count += 8;
        while (count >= 6) out += kAlphabet[(bits >> (count -= 6)) & 63];
    }
    if (count > 0) out += kAlphabet[(bits << (6 - count)) & 63];
    while (out.size() % 4) out += '=';
    return out;
}

} // namespace pf::test
