#pragma once
// An immutable picture: RGBA8 pixels with straight (not premultiplied) alpha, rows top
// to bottom, and a scale relating pixels to points (pixels = points × scale). Images are
// shared as std::shared_ptr<const Image> and may be read from any thread.
//
// Decoding takes untrusted bytes (icons and album art from the desktop): only PNG and
// JPEG, recognised by their signatures, no side above kMaxDimension pixels, and every
// decoder failure is caught and answered with null.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/values/Color.h"
#include "platform/values/Data.h"
#include "platform/values/Geometry.h"

namespace pf {

class Image;
using ImagePtr = std::shared_ptr<const Image>;

class Image final {
public:
    static constexpr int kMaxDimension = 8192;

    // Wraps `rgba` (width × height × 4 bytes, straight alpha). Null when a side is not in
    // 1..kMaxDimension, the byte count does not match or the scale is not positive.
    static ImagePtr create(int pixelWidth, int pixelHeight, double scale, std::vector<std::uint8_t> rgba);

    // Decodes PNG or JPEG bytes into an image of the given scale. Anything else, damaged
    // or truncated data and pictures with a side above `maxPixelSide` (judged from the
    // header, before any pixel memory is taken) give null and a log line.
    static ImagePtr fromData(const Data& bytes, double scale = 1.0, int maxPixelSide = kMaxDimension);
    // True when the bytes decode as an image with no side above `maxPixelSide` (a full
    // decode, without logging).
    static bool isImageData(const Data& bytes, int maxPixelSide = kMaxDimension);
    // The picture's size in pixels as its PNG or JPEG header gives it, without decoding
    // its pixels (which may still be damaged); nullopt when the header does not read.
    static std::optional<Size> pixelSizeOf(const Data& bytes);

    // The named picture from the resources directory (see resourcesDirectory()). A name
    // without an extension gets ".png"; "name@2x.png" (scale 2) is preferred when
    // `screenScale` is 2 or more and the file exists. Only plain file names are accepted:
    // anything with a path separator, or "." / "..", gives null, as does a missing file.
    static ImagePtr named(const std::string& name, double screenScale);
    // $TREVLIN_RESOURCES if set, else <executable dir>/../resources if it exists, else the
    // source tree's resources/.
    static std::filesystem::path resourcesDirectory();

    // One image of `size` points at `scale`: `left` at its own width at the left edge,
    // `right` at its own width at the right edge, `middle` stretched between them, each
    // the full height. Any of the three may be null. Null for an empty size.
    static ImagePtr stitch(Size size, const ImagePtr& left, const ImagePtr& middle,
                           const ImagePtr& right, double scale);

    int pixelWidth() const { return width_; }
    int pixelHeight() const { return height_; }
    double scale() const { return scale_; }
    // Points: pixels divided by the scale.
    Size size() const { return {width_ / scale_, height_ / scale_}; }
    const std::vector<std::uint8_t>& rgba() const { return rgba_; }
    // Requires 0 <= x < pixelWidth(), 0 <= y < pixelHeight().
    Pixel pixelAt(int x, int y) const;

    // PNG (8-bit RGBA) of the pixels; empty only if the encoder fails.
    Data pngData() const;
    // Baseline JPEG; quality 0..1 (clamped) maps to the encoder's 1..100. Transparent
    // parts come out black, as the pixels are flattened with their alpha.
    Data jpegData(double quality) const;

    // This image drawn into `size` (rounded to whole pixels) at scale 1. Null when the
    // size is empty or larger than kMaxDimension.
    ImagePtr scaledTo(Size size) const;
    // `image` reduced, its shape and scale kept, so that no side exceeds `maxPixelSide`
    // pixels (a side rounds to at least 1); `image` itself when it fits, null for null or a
    // `maxPixelSide` below 1. What keeps pictures from outside no larger than they are drawn.
    static ImagePtr fittedWithin(const ImagePtr& image, int maxPixelSide);
    // This image at `screenScale` (1 when not above 1) with black at opacity `level` laid
    // over it through its own alpha: opaque pixels darken, transparent ones stay clear.
    ImagePtr darkened(double level, double screenScale) const;

private:
    // Only create() constructs, after checking; the key lets std::make_shared reach in.
    struct Key {
        explicit Key() = default;
    };

public:
    Image(Key, int pixelWidth, int pixelHeight, double scale, std::vector<std::uint8_t> rgba);

private:
    const int width_;
    const int height_;
    const double scale_;
    const std::vector<std::uint8_t> rgba_;
};

} // namespace pf
