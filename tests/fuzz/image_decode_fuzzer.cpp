// libFuzzer entry for picture decoding, which takes what the desktop sends (icons, album art,
// slides): no bytes may crash it or read outside them. A picture it decodes has sides within
// the limit and a pixel for each place, is reduced to any smaller side with its shape kept,
// and comes back pixel for pixel through PNG.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/image/Image.h"
#include "platform/image/ImageCodec.h"

namespace {

// Far below Image::kMaxDimension, so that a few header bytes cannot make each run decode
// hundreds of megabytes; the limit is checked the same way at any size.
constexpr int kMaxDimension = 512;
constexpr int kFittedSide = 16;

void checkFitted(const pf::Image& image, const pf::ImagePtr& fitted) {
    if (!fitted) std::abort();
    const int w = fitted->pixelWidth(), h = fitted->pixelHeight();
    if (std::max(w, h) > kFittedSide || std::min(w, h) < 1 || fitted->scale() != image.scale()) std::abort();
    const int longest = std::max(image.pixelWidth(), image.pixelHeight());
    if (longest <= kFittedSide) {
        if (w != image.pixelWidth() || h != image.pixelHeight()) std::abort();
        return;
    }
    // Each side is the original's times one factor, rounded (and at least 1).
    const double factor = static_cast<double>(kFittedSide) / longest;
    if (std::abs(w - std::max(1.0, image.pixelWidth() * factor)) > 1 ||
        std::abs(h - std::max(1.0, image.pixelHeight() * factor)) > 1)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const pf::Data bytes(data, data + size);
    std::string error;
    auto pixels = pf::ImageCodec::decode(bytes, kMaxDimension, error);
    if (!pixels) {
        if (error.empty()) std::abort();  // a refusal says why
        return 0;
    }
    if (pixels->width < 1 || pixels->height < 1 || pixels->width > kMaxDimension || pixels->height > kMaxDimension ||
        pixels->rgba.size() != static_cast<std::size_t>(pixels->width) * pixels->height * 4)
        std::abort();
    const auto image = pf::Image::create(pixels->width, pixels->height, 2.0, pixels->rgba);
    if (!image) std::abort();
    checkFitted(*image, pf::Image::fittedWithin(image, kFittedSide));

    const pf::Data png = pf::ImageCodec::encodePng(pixels->width, pixels->height, pixels->rgba, error);
    if (png.empty()) std::abort();
    const auto again = pf::ImageCodec::decode(png, kMaxDimension, error);
    if (!again || again->width != pixels->width || again->height != pixels->height || again->rgba != pixels->rgba)
        std::abort();
    return 0;
}
