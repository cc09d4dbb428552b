#pragma once
// PNG and JPEG coding between bytes and RGBA8 pixels (straight alpha, rows top to bottom),
// for pf::Image. Decoding treats its input as hostile: the format is chosen by signature
// only, sides above the caller's limit are refused before any pixel memory is taken,
// and every library error ends in a failure with a message, never in a read past the
// input or an abort.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/values/Data.h"

namespace pf {

enum class ImageFormat { Unknown, Png, Jpeg };

struct DecodedPixels {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

class ImageCodec final {
public:
    static ImageFormat sniff(const Data& bytes);

    // Pixels, or nullopt with `error` saying why.
    static std::optional<DecodedPixels> decode(const Data& bytes, int maxDimension, std::string& error);
    // Width and height as the header gives them, no pixels decoded; nullopt with `error`
    // when the header does not read.
    static std::optional<std::pair<int, int>> readSize(const Data& bytes, std::string& error);

    // `rgba` holds width × height × 4 bytes. Both return empty data on failure, with `error`.
    static Data encodePng(int width, int height, const std::vector<std::uint8_t>& rgba, std::string& error);
    // Quality 1..100. Alpha is dropped after flattening onto black.
    static Data encodeJpeg(int width, int height, const std::vector<std::uint8_t>& rgba, int quality,
                           std::string& error);
};

} // namespace pf
