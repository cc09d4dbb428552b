#pragma once
// Pictures made in tests: one colour all over, so pixels can be checked after a round trip;
// and their Base64 text, as peers send pictures inside records.

#include <cstdint>
#include <fstream>
#include <string>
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

// Writes `image` as the PNG file `name` in `directory` (a resources directory of the test's
// own, so that a named picture the code shows can be told from any other).
inline void writePng(const std::string& directory, const std::string& name, const Image& image) {
    const Data bytes = image.pngData();
    std::ofstream(directory + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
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
