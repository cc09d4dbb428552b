#pragma once
// A drawing context over an RGBA8 pixel buffer, as the app's drawing code uses one:
// created at a size in points and a scale, starts fully transparent, takes fills,
// strokes, images and text in points (y down, origin top-left), all composited
// source-over with anti-aliased edges, and hands out what it holds as an Image.
// A Bitmap belongs to one thread at a time; makeImage() copies, so the image outlives it.

#include <optional>
#include <string_view>
#include <vector>

#include "platform/values/Color.h"
#include "platform/values/Geometry.h"
#include "platform/image/Image.h"

namespace pf {

class Bitmap final {
public:
    // Pixels = size × scale, rounded up. Nullopt when that is empty or a side exceeds
    // Image::kMaxDimension, or the scale is not positive.
    static std::optional<Bitmap> create(Size size, double scale);

    Size size() const { return size_; }
    double scale() const { return scale_; }
    int pixelWidth() const { return width_; }
    int pixelHeight() const { return height_; }

    void fillRect(const Rect& rect, const Color& color);
    // A rectangle with the given corners rounded by `radius` (at most half the shorter side).
    void fillRoundedRect(const Rect& rect, double radius, RectCorner corners, const Color& color);
    // The outline of the same shape, `lineWidth` wide and centred on its edge.
    void strokeRoundedRect(const Rect& rect, double radius, RectCorner corners, const Color& color,
                           double lineWidth);
    // The image stretched to fill `rect`: bilinear when enlarging, averaging when shrinking.
    void drawImage(const Image& image, const Rect& rect);
    // One line of text in the built-in font, centred in `rect` both ways.
    void drawText(std::string_view utf8, const Rect& rect, double fontSize, const Color& color);
    static Size measureText(std::string_view utf8, double fontSize);

    // From now on, drawing only reaches pixels in proportion to the alpha of `mask` drawn
    // into `rect` (nothing outside it); a second call narrows the clip further.
    void clipToMask(const Image& mask, const Rect& rect);

    ImagePtr makeImage() const;

private:
    Bitmap(Size size, double scale, int width, int height);

    // Composites premultiplied `src` (0..1) over pixel (x, y) at the given coverage.
    void blend(int x, int y, const float src[4], float coverage);

    Size size_;
    double scale_;
    int width_;
    int height_;
    std::vector<std::uint8_t> rgba_;  // straight alpha
    std::vector<float> clip_;         // per-pixel coverage; empty means no clip
};

// An image of `rect`'s size at `scale`, transparent but for a rounded rectangle inset by
// half the line width on every side, rounded at `corners` by `radius`: stroked first in
// `stroke` when given, then filled with `fill` when given. The rect's origin is ignored.
ImagePtr roundedRectImage(const Rect& rect, double radius, RectCorner corners,
                          const std::optional<Color>& stroke, const std::optional<Color>& fill,
                          double lineWidth, double scale);

} // namespace pf
