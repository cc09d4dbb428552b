#include "platform/image/Bitmap.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/image/BitmapFont.h"

namespace pf {
namespace {

// Sub-samples per pixel side where an edge is curved.
constexpr int kSamples = 4;

// Length of [p, p + 1) inside [lo, hi).
double overlap(int p, double lo, double hi) {
    return std::clamp(std::min<double>(p + 1, hi) - std::max<double>(p, lo), 0.0, 1.0);
}

void premultiplied(const Color& color, float out[4]) {
    const double a = std::clamp(color.alpha, 0.0, 1.0);
    out[0] = static_cast<float>(std::clamp(color.red, 0.0, 1.0) * a);
    out[1] = static_cast<float>(std::clamp(color.green, 0.0, 1.0) * a);
    out[2] = static_cast<float>(std::clamp(color.blue, 0.0, 1.0) * a);
    out[3] = static_cast<float>(a);
}

// A rectangle with rounded corners, in device pixels.
struct RoundedShape {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    double radius[4] = {0, 0, 0, 0};  // top-left, top-right, bottom-left, bottom-right

    // `r` is clamped to half the shorter side.
    static RoundedShape make(const Rect& rect, double r, RectCorner corners) {
        const Rect s = rect.standardized();
        RoundedShape shape{s.minX(), s.minY(), s.maxX(), s.maxY(), {}};
        r = std::clamp(r, 0.0, std::min(s.width(), s.height()) / 2);
        const RectCorner order[4] = {RectCorner::TopLeft, RectCorner::TopRight, RectCorner::BottomLeft,
                                     RectCorner::BottomRight};
        for (int i = 0; i < 4; ++i) shape.radius[i] = hasCorner(corners, order[i]) ? r : 0;
        return shape;
    }

    bool empty() const { return x1 <= x0 || y1 <= y0; }

    bool contains(double x, double y) const {
        if (x < x0 || x >= x1 || y < y0 || y >= y1) return false;
        const double cx[4] = {x0 + radius[0], x1 - radius[1], x0 + radius[2], x1 - radius[3]};
        const double cy[4] = {y0 + radius[0], y0 + radius[1], y1 - radius[2], y1 - radius[3]};
        for (int i = 0; i < 4; ++i) {
            const bool left = i % 2 == 0;
            const bool top = i < 2;
            const bool inCornerBox = (left ? x < cx[i] : x > cx[i]) && (top ? y < cy[i] : y > cy[i]);
            if (radius[i] > 0 && inCornerBox) return std::hypot(x - cx[i], y - cy[i]) <= radius[i];
        }
        return true;
    }

    // The pixel square meets a rounded corner's box, where the edge is curved.
    bool nearCurve(int px, int py) const {
        for (int i = 0; i < 4; ++i) {
            if (radius[i] <= 0) continue;
            const double bx0 = i % 2 == 0 ? x0 : x1 - radius[i];
            const double by0 = i < 2 ? y0 : y1 - radius[i];
            if (px + 1 > bx0 && px < bx0 + radius[i] && py + 1 > by0 && py < by0 + radius[i]) return true;
        }
        return false;
    }

    // Fraction of pixel (px, py) inside the shape: exact along straight edges, sampled on curves.
    double coverage(int px, int py) const {
        if (empty()) return 0;
        if (!nearCurve(px, py)) return overlap(px, x0, x1) * overlap(py, y0, y1);
        int inside = 0;
        for (int sy = 0; sy < kSamples; ++sy) {
            for (int sx = 0; sx < kSamples; ++sx) {
                inside += contains(px + (sx + 0.5) / kSamples, py + (sy + 0.5) / kSamples);
            }
        }
        return static_cast<double>(inside) / (kSamples * kSamples);
    }
};

// For one destination pixel along an axis: which source pixels, and how much of each.
using Taps = std::vector<std::pair<int, float>>;

// The tent's weights summed over the whole pixels in [a, b], which lie past the source's
// edge and all repeat one edge pixel: in closed form, since a destination a hair wide
// spreads the tent over far more pixels than an int counts.
double tentSum(double a, double b, double s, double radius) {
    // The weight falls linearly away from s, so each side's sum is its count times the
    // weight at its mean distance.
    const auto run = [radius](double count, double near, double far) {
        return count * (1 - (near + far) / (2 * radius));
    };
    const double f = std::floor(s);
    double sum = 0;
    if (const double end = std::min(b, f); end >= a) sum += run(end - a + 1, s - end, s - a);
    if (const double start = std::max(a, f + 1); b >= start) sum += run(b - start + 1, start - s, b - s);
    return sum;
}

// A tent filter as wide as the shrink factor (at least one pixel, i.e. bilinear), with
// source pixels past the edges repeating the edge. Empty when the span is too thin for
// its factor to be a number.
std::vector<Taps> axisTaps(int first, int last, double d0, double dLength, int srcLength) {
    const double factor = srcLength / dLength;
    if (!std::isfinite(factor)) return {};
    const double radius = std::max(1.0, factor);
    const double edge = srcLength - 1;
    std::vector<Taps> taps;
    taps.reserve(static_cast<std::size_t>(last - first));
    for (int p = first; p < last; ++p) {
        const double s = (p + 0.5 - d0) * factor - 0.5;
        const double lo = std::ceil(s - radius);
        const double hi = std::floor(s + radius);
        Taps t;
        double sum = 0;
        const auto add = [&](int index, double w) {
            if (w <= 0) return;
            t.emplace_back(index, static_cast<float>(w));
            sum += w;
        };
        if (lo < 0) add(0, tentSum(lo, std::min(hi, -1.0), s, radius));
        for (double i = std::max(lo, 0.0); i <= std::min(hi, edge); ++i) {
            add(static_cast<int>(i), 1 - std::abs(i - s) / radius);
        }
        if (hi > edge) add(srcLength - 1, tentSum(std::max(lo, edge + 1), hi, s, radius));
        if (!(sum > 0)) return {};
        for (auto& [index, weight] : t) weight = static_cast<float>(weight / sum);
        taps.push_back(std::move(t));
    }
    return taps;
}

// The pixels [first, last) below `limit` that [lo, hi) touches, clamped while still
// doubles: a coordinate past what an int holds must not be cast.
std::pair<int, int> pixelRange(double lo, double hi, int limit) {
    if (!(lo < hi)) return {0, 0};
    return {static_cast<int>(std::clamp(std::floor(lo), 0.0, static_cast<double>(limit))),
            static_cast<int>(std::clamp(std::ceil(hi), 0.0, static_cast<double>(limit)))};
}

} // namespace

std::optional<Bitmap> Bitmap::create(Size size, double scale) {
    if (!(scale > 0) || size.isEmpty()) return std::nullopt;
    // A hair of tolerance so that 27.5 × 2 is 55 pixels, not 56 after rounding noise.
    const double w = std::ceil(size.width * scale - 1e-9);
    const double h = std::ceil(size.height * scale - 1e-9);
    if (!(w >= 1 && h >= 1 && w <= Image::kMaxDimension && h <= Image::kMaxDimension)) return std::nullopt;
    return Bitmap(size, scale, static_cast<int>(w), static_cast<int>(h));
}

Bitmap::Bitmap(Size size, double scale, int width, int height)
    : size_(size), scale_(scale), width_(width), height_(height),
      rgba_(static_cast<std::size_t>(width) * height * 4, 0) {}

void Bitmap::blend(int x, int y, const float src[4], float coverage) {
    const std::size_t index = static_cast<std::size_t>(y) * width_ + x;
    const float k = coverage * (clip_.empty() ? 1.0f : clip_[index]);
    if (k <= 0) return;
    std::uint8_t* p = &rgba_[index * 4];
    const float sa = src[3] * k;
    const float da = p[3] / 255.0f;
    const float outA = sa + da * (1 - sa);
    if (outA <= 0) {
        std::fill(p, p + 4, 0);
        return;
    }
    for (int c = 0; c < 3; ++c) {
        const float premultipliedOut = src[c] * k + p[c] / 255.0f * da * (1 - sa);
        p[c] = static_cast<std::uint8_t>(std::lround(std::clamp(premultipliedOut / outA, 0.0f, 1.0f) * 255));
    }
    p[3] = static_cast<std::uint8_t>(std::lround(std::clamp(outA, 0.0f, 1.0f) * 255));
}

void Bitmap::fillRect(const Rect& rect, const Color& color) {
    fillRoundedRect(rect, 0, RectCorner::None, color);
}

void Bitmap::fillRoundedRect(const Rect& rect, double radius, RectCorner corners, const Color& color) {
    const RoundedShape shape = RoundedShape::make(AffineTransform::makeScale(scale_, scale_).apply(rect),
                                                  radius * scale_, corners);
    if (shape.empty()) return;
    float src[4];
    premultiplied(color, src);
    const auto [px0, px1] = pixelRange(shape.x0, shape.x1, width_);
    const auto [py0, py1] = pixelRange(shape.y0, shape.y1, height_);
    for (int y = py0; y < py1; ++y) {
        for (int x = px0; x < px1; ++x) blend(x, y, src, static_cast<float>(shape.coverage(x, y)));
    }
}

void Bitmap::strokeRoundedRect(const Rect& rect, double radius, RectCorner corners, const Color& color,
                               double lineWidth) {
    if (!(lineWidth > 0)) return;
    const Rect path = AffineTransform::makeScale(scale_, scale_).apply(rect);
    const double half = lineWidth * scale_ / 2;
    // The stroke's outer edge follows each arc at radius + half, its inner edge at
    // radius - half; square corners stay square on both sides (mitred).
    const double r = std::clamp(radius * scale_, 0.0, std::min(path.width(), path.height()) / 2);
    const RoundedShape outer = RoundedShape::make(path.insetBy(-half, -half), r > 0 ? r + half : 0, corners);
    const RoundedShape inner = RoundedShape::make(path.insetBy(half, half), std::max(0.0, r - half), corners);
    float src[4];
    premultiplied(color, src);
    const auto [px0, px1] = pixelRange(outer.x0, outer.x1, width_);
    const auto [py0, py1] = pixelRange(outer.y0, outer.y1, height_);
    for (int y = py0; y < py1; ++y) {
        for (int x = px0; x < px1; ++x) {
            const double cover = std::max(0.0, outer.coverage(x, y) - inner.coverage(x, y));
            blend(x, y, src, static_cast<float>(cover));
        }
    }
}

void Bitmap::drawImage(const Image& image, const Rect& rect) {
    const Rect d = AffineTransform::makeScale(scale_, scale_).apply(rect);
    if (d.width() <= 0 || d.height() <= 0) return;
    const auto [px0, px1] = pixelRange(d.minX(), d.maxX(), width_);
    const auto [py0, py1] = pixelRange(d.minY(), d.maxY(), height_);
    if (px0 >= px1 || py0 >= py1) return;
    const std::vector<Taps> columns = axisTaps(px0, px1, d.minX(), d.width(), image.pixelWidth());
    const std::vector<Taps> rows = axisTaps(py0, py1, d.minY(), d.height(), image.pixelHeight());
    if (columns.empty() || rows.empty()) return;
    const std::uint8_t* pixels = image.rgba().data();
    for (int y = py0; y < py1; ++y) {
        const double coverY = overlap(y, d.minY(), d.maxY());
        for (int x = px0; x < px1; ++x) {
            float sum[4] = {0, 0, 0, 0};
            for (const auto& [sy, wy] : rows[static_cast<std::size_t>(y - py0)]) {
                for (const auto& [sx, wx] : columns[static_cast<std::size_t>(x - px0)]) {
                    const std::uint8_t* p = pixels + (static_cast<std::size_t>(sy) * image.pixelWidth() + sx) * 4;
                    const float w = wx * wy * (p[3] / 255.0f);
                    for (int c = 0; c < 3; ++c) sum[c] += w * (p[c] / 255.0f);
                    sum[3] += w;
                }
            }
            blend(x, y, sum, static_cast<float>(coverY * overlap(x, d.minX(), d.maxX())));
        }
    }
}

Size Bitmap::measureText(std::string_view utf8, double fontSize) {
    return BitmapFont::measure(utf8, fontSize);
}

void Bitmap::drawText(std::string_view utf8, const Rect& rect, double fontSize, const Color& color) {
    const Size box = BitmapFont::measure(utf8, fontSize);
    const double u = BitmapFont::unit(fontSize);
    const double left = rect.midX() - box.width / 2;
    const double top = rect.midY() - box.height / 2 + BitmapFont::kGlyphTopUnits * u;
    const std::vector<char32_t> characters = BitmapFont::codePoints(utf8);
    for (std::size_t i = 0; i < characters.size(); ++i) {
        const BitmapFont::Glyph& glyph = BitmapFont::glyph(characters[i]);
        const double glyphLeft = left + static_cast<double>(i) * BitmapFont::kAdvanceUnits * u;
        for (int row = 0; row < BitmapFont::kRows; ++row) {
            // Whole runs of ink in one fill, so no seams show inside a stroke.
            for (int col = 0; col < BitmapFont::kColumns;) {
                const auto ink = [&](int c) { return (glyph[row] >> (BitmapFont::kColumns - 1 - c)) & 1; };
                if (!ink(col)) {
                    ++col;
                    continue;
                }
                int end = col;
                while (end < BitmapFont::kColumns && ink(end)) ++end;
                fillRect(Rect(glyphLeft + col * u, top + row * u, (end - col) * u, u), color);
                col = end;
            }
        }
    }
}

void Bitmap::clipToMask(const Image& mask, const Rect& rect) {
    Bitmap drawn(size_, scale_, width_, height_);
    drawn.drawImage(mask, rect);
    std::vector<float> clip(static_cast<std::size_t>(width_) * height_);
    for (std::size_t i = 0; i < clip.size(); ++i) {
        clip[i] = drawn.rgba_[i * 4 + 3] / 255.0f * (clip_.empty() ? 1.0f : clip_[i]);
    }
    clip_ = std::move(clip);
}

ImagePtr Bitmap::makeImage() const {
    return Image::create(width_, height_, scale_, rgba_);
}

ImagePtr roundedRectImage(const Rect& rect, double radius, RectCorner corners, const std::optional<Color>& stroke,
                          const std::optional<Color>& fill, double lineWidth, double scale) {
    std::optional<Bitmap> bitmap = Bitmap::create(rect.standardized().size, scale);
    if (!bitmap) return nullptr;
    const Rect path = Rect({0, 0}, rect.standardized().size).insetBy(lineWidth / 2, lineWidth / 2);
    if (stroke) bitmap->strokeRoundedRect(path, radius, corners, *stroke, lineWidth);
    if (fill) bitmap->fillRoundedRect(path, radius, corners, *fill);
    return bitmap->makeImage();
}

} // namespace pf
