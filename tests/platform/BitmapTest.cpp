#include <gtest/gtest.h>

#include <limits>

#include "platform/image/Bitmap.h"

namespace pf {
namespace {

constexpr Color kGrey = Color::white(0.3);  // the key outline colour
constexpr Pixel kGreyPixel{77, 77, 77, 255};
constexpr Pixel kClear{0, 0, 0, 0};

TEST(BitmapTest, PixelSizeIsPointsTimesScaleRoundedUp) {
    struct Case {
        Size size;
        double scale;
        int width, height;  // 0: refused
    };
    const Case cases[] = {
        {{27, 33}, 2, 54, 66},
        {{27.5, 1}, 2, 55, 2},
        {{10.25, 1}, 1, 11, 1},
        {{0, 5}, 2, 0, 0},
        {{5, 5}, 0, 0, 0},
        {{Image::kMaxDimension / 2.0 + 1, 1}, 2, 0, 0},
    };
    for (const auto& c : cases) {
        const auto bitmap = Bitmap::create(c.size, c.scale);
        if (c.width == 0) {
            EXPECT_FALSE(bitmap) << c.size.width << "x" << c.size.height << "@" << c.scale;
            continue;
        }
        ASSERT_TRUE(bitmap);
        EXPECT_EQ(bitmap->pixelWidth(), c.width);
        EXPECT_EQ(bitmap->pixelHeight(), c.height);
        const ImagePtr image = bitmap->makeImage();
        EXPECT_EQ(image->scale(), c.scale);
        EXPECT_EQ(image->pixelAt(c.width - 1, c.height - 1), kClear);
    }
}

TEST(BitmapTest, FillRectCoversPartialPixelsByArea) {
    auto bitmap = Bitmap::create({4, 1}, 1);
    bitmap->fillRect(Rect(0.5, 0, 2, 1), Color::white(1));
    const ImagePtr image = bitmap->makeImage();
    EXPECT_EQ(image->pixelAt(0, 0), (Pixel{255, 255, 255, 128}));
    EXPECT_EQ(image->pixelAt(1, 0), (Pixel{255, 255, 255, 255}));
    EXPECT_EQ(image->pixelAt(2, 0), (Pixel{255, 255, 255, 128}));
    EXPECT_EQ(image->pixelAt(3, 0), kClear);

    // Source-over: half-transparent red over opaque blue.
    bitmap->fillRect(Rect(0, 0, 4, 1), Color{0, 0, 1, 1});
    bitmap->fillRect(Rect(0, 0, 4, 1), Color{1, 0, 0, 0.5});
    EXPECT_EQ(bitmap->makeImage()->pixelAt(3, 0), (Pixel{128, 0, 128, 255}));
}

// The app's key backgrounds: 27 × 33 points at scale 2, radius 5, line width 1. The
// path runs 1 px inside the edge; the stroke covers pixels 0 and 1 on each side; the
// outer arc has radius 11 px and the inner arc 9 px around (11, 11).
TEST(BitmapTest, RoundedRectImageStrokesThenFillsInsideTheInset) {
    struct Probe {
        int x, y;
        Pixel expected;
    };
    struct Case {
        const char* name;
        RectCorner corners;
        std::optional<Color> stroke, fill;
        std::vector<Probe> probes;
    };
    const Case cases[] = {
        {"outline",
         RectCorner::AllCorners,
         kGrey,
         std::nullopt,
         {{0, 33, kGreyPixel},    // outer half of the line
          {1, 33, kGreyPixel},    // inner half
          {2, 33, kClear},        // no fill
          {27, 0, kGreyPixel},
          {27, 65, kGreyPixel},
          {53, 33, kGreyPixel},
          {27, 33, kClear},
          {0, 0, kClear},         // cut away by the corner
          {1, 1, kClear},         // on the straight line's course, but outside the outer arc
          {53, 65, kClear},
          {1, 11, kGreyPixel},    // where the arc meets the side
          {3, 4, kGreyPixel},     // on the arc, between 9 and 11 px from its centre
          {5, 5, kClear}}},       // inside the inner arc
        {"filled",
         RectCorner::AllCorners,
         std::nullopt,
         kGrey,
         {{0, 33, kClear},        // the inset leaves the outermost pixels empty
          {1, 33, kGreyPixel},
          {27, 33, kGreyPixel},
          {53, 33, kClear},
          {1, 1, kClear},
          {4, 4, kGreyPixel}}},   // inside the 10 px arc
        {"stroke under fill",
         RectCorner::AllCorners,
         Color{1, 0, 0, 1},
         Color{0, 0, 1, 1},
         {{0, 33, {255, 0, 0, 255}}, {1, 33, {0, 0, 255, 255}}, {27, 33, {0, 0, 255, 255}}}},
        {"only the top-left corner rounded",
         RectCorner::TopLeft,
         kGrey,
         std::nullopt,
         {{0, 0, kClear}, {53, 0, kGreyPixel}, {0, 65, kGreyPixel}, {53, 65, kGreyPixel}}},
        {"bottom corners rounded",
         RectCorner::BottomLeft | RectCorner::BottomRight,
         std::nullopt,
         kGrey,
         {{1, 1, kGreyPixel}, {52, 1, kGreyPixel}, {1, 64, kClear}, {52, 64, kClear}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The origin plays no part.
        const ImagePtr image = roundedRectImage(Rect(100, 200, 27, 33), 5, c.corners, c.stroke, c.fill, 1, 2);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->size(), (Size{27, 33}));
        EXPECT_EQ(image->scale(), 2);
        for (const auto& p : c.probes) EXPECT_EQ(image->pixelAt(p.x, p.y), p.expected) << p.x << "," << p.y;
    }
}

TEST(BitmapTest, RoundedRectWithoutColoursOrAreaDrawsNothing) {
    const ImagePtr blank = roundedRectImage(Rect(0, 0, 4, 4), 1, RectCorner::AllCorners, std::nullopt,
                                            std::nullopt, 1, 1);
    ASSERT_TRUE(blank);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(blank->pixelAt(i % 4, i / 4), kClear);
    EXPECT_FALSE(roundedRectImage(Rect(0, 0, 0, 4), 1, RectCorner::AllCorners, kGrey, kGrey, 1, 1));
    // A line as wide as the rectangle leaves no inside: the stroke covers everything.
    const ImagePtr solid = roundedRectImage(Rect(0, 0, 4, 4), 0, RectCorner::None, kGrey, std::nullopt, 4, 1);
    EXPECT_EQ(solid->pixelAt(0, 0), kGreyPixel);
    EXPECT_EQ(solid->pixelAt(2, 2), kGreyPixel);
}

TEST(BitmapTest, DrawImageCopiesExactlyAndClipsAtTheEdges) {
    const ImagePtr source = Image::create(2, 2, 1, {255, 0, 0, 255, 10, 20, 30, 40, 0, 0, 255, 255, 7, 8, 9, 200});
    auto bitmap = Bitmap::create({3, 3}, 1);
    bitmap->drawImage(*source, Rect(0, 0, 2, 2));
    bitmap->drawImage(*source, Rect(2, 2, 2, 2));  // three quarters fall outside
    const ImagePtr image = bitmap->makeImage();
    EXPECT_EQ(image->pixelAt(0, 0), (Pixel{255, 0, 0, 255}));
    EXPECT_EQ(image->pixelAt(1, 0), (Pixel{10, 20, 30, 40}));  // straight alpha survives a copy
    EXPECT_EQ(image->pixelAt(1, 1), (Pixel{7, 8, 9, 200}));
    EXPECT_EQ(image->pixelAt(2, 2), (Pixel{255, 0, 0, 255}));
    EXPECT_EQ(image->pixelAt(2, 0), kClear);

    // Drawn at scale 2, a point-sized pixel fills four.
    auto doubled = Bitmap::create({2, 2}, 2);
    doubled->drawImage(*source, Rect(0, 0, 2, 2));
    EXPECT_EQ(doubled->makeImage()->pixelAt(3, 3), (Pixel{7, 8, 9, 200}));
}

TEST(BitmapTest, DrawImageIntoAHairThinHugeOrUndefinedRectStaysInBounds) {
    const ImagePtr source = Image::create(2, 1, 1, {255, 0, 0, 255, 0, 0, 255, 255});
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        Rect rect;
        std::uint8_t alpha;  // of pixel (1, 1) afterwards
    };
    const Case cases[] = {
        {"a billionth of a pixel wide", Rect(1.25, 0, 1e-9, 3), 0},
        {"far wider than an int counts", Rect(-1e300, 0, 2e300, 3), 255},
        {"far taller than an int counts", Rect(0, -1e12, 3, 3e12), 255},
        {"not a number", Rect(nan, 0, 2, 2), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto bitmap = Bitmap::create({3, 3}, 1);
        bitmap->drawImage(*source, c.rect);
        EXPECT_EQ(bitmap->makeImage()->pixelAt(1, 1).a, c.alpha);
    }

    // Squeezed below a pixel, the picture still averages both halves, its edges repeated evenly.
    auto bitmap = Bitmap::create({1, 1}, 1);
    bitmap->drawImage(*source, Rect(0.25, 0, 0.5, 1));
    const Pixel squeezed = bitmap->makeImage()->pixelAt(0, 0);
    EXPECT_EQ(squeezed.r, squeezed.b);
    EXPECT_EQ(squeezed.a, 128);
}

TEST(BitmapTest, ClipToMaskLimitsLaterDrawing) {
    const ImagePtr mask = Image::create(2, 1, 1, {0, 0, 0, 255, 0, 0, 0, 0});
    auto bitmap = Bitmap::create({2, 1}, 1);
    bitmap->clipToMask(*mask, Rect(0, 0, 2, 1));
    bitmap->fillRect(Rect(0, 0, 2, 1), Color{0, 1, 0, 1});
    const ImagePtr image = bitmap->makeImage();
    EXPECT_EQ(image->pixelAt(0, 0), (Pixel{0, 255, 0, 255}));
    EXPECT_EQ(image->pixelAt(1, 0), kClear);
}

// Smallest rectangle of pixels with any ink.
Rect inkBounds(const Image& image) {
    int x0 = image.pixelWidth(), y0 = image.pixelHeight(), x1 = -1, y1 = -1;
    for (int y = 0; y < image.pixelHeight(); ++y) {
        for (int x = 0; x < image.pixelWidth(); ++x) {
            if (image.pixelAt(x, y).a == 0) continue;
            x0 = std::min(x0, x);
            y0 = std::min(y0, y);
            x1 = std::max(x1, x);
            y1 = std::max(y1, y);
        }
    }
    return x1 < 0 ? Rect() : Rect(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
}

TEST(BitmapTest, TextIsMeasuredAndCentred) {
    EXPECT_EQ(Bitmap::measureText("Hello", 10), (Size{30, 12}));
    EXPECT_EQ(Bitmap::measureText("", 10), (Size{0, 12}));
    EXPECT_EQ(Bitmap::measureText("\xC3\xA9t\xC3\xA9", 20), (Size{36, 24}));  // three characters

    struct Case {
        const char* text;
        Rect inkExpected;  // in pixels of a 40 x 20 bitmap at scale 1, font size 10
    };
    // The box of n characters is 6n wide and 12 high, centred on (20, 10); glyphs start
    // 2 below its top and are 7 high. "I" inks columns 1-3 of its cell, "H" all five.
    const Case cases[] = {
        {"I", {18, 6, 3, 7}},
        {"HH", {14, 6, 11, 7}},
        {"-", {17, 9, 5, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto bitmap = Bitmap::create({40, 20}, 1);
        bitmap->drawText(c.text, Rect(0, 0, 40, 20), 10, Color::black());
        const ImagePtr image = bitmap->makeImage();
        EXPECT_EQ(inkBounds(*image), c.inkExpected);
        // Each glyph here has full ink at its top-left inked pixel.
        EXPECT_EQ(image->pixelAt(static_cast<int>(c.inkExpected.minX()), static_cast<int>(c.inkExpected.minY())),
                  (Pixel{0, 0, 0, 255}));
    }

    // The same text at scale 2 covers twice the pixels, in the same place in points.
    auto sharp = Bitmap::create({40, 20}, 2);
    sharp->drawText("I", Rect(0, 0, 40, 20), 10, Color::black());
    EXPECT_EQ(inkBounds(*sharp->makeImage()), Rect(36, 12, 6, 14));
}

} // namespace
} // namespace pf
