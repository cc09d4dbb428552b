// The slide picker's thumbnails: 180 wide, or 140 high when that would be taller.
#include <gtest/gtest.h>

#include "Classes/modules/SlidePickerPopupViewController.h"
#include "tests/support/TestImages.h"

namespace trevlin::test {
namespace {

TEST(SlidePickerThumbnail, WidthFirstThenHeightCapped) {
    const std::pair<pf::Size, pf::Size> cases[] = {
        {{400, 400}, {140, 140}}, {{400, 200}, {180, 90}}, {{1024, 768}, {180, 135}},
        {{768, 1024}, {105, 140}}, {{90, 70}, {180, 140}}, {{0, 50}, {0, 0}},
    };
    for (const auto& [picture, thumbnail] : cases) {
        EXPECT_EQ(SlidePickerPopupViewController::thumbnailSize(picture), thumbnail)
            << picture.width << " x " << picture.height;
    }
}

// A row holds its slide no larger than the thumbnail draws it, at the screen's scale 2.
TEST(SlidePickerThumbnail, APictureIsHeldAtItsThumbnailsSize) {
    struct Case {
        int width, height;
        int heldWidth, heldHeight;
    };
    for (const auto& c : {Case{2000, 1500, 360, 270}, Case{1500, 2000, 210, 280}, Case{300, 200, 300, 200}}) {
        const auto picture = pf::test::solidImage(c.width, c.height, pf::Pixel{9, 90, 200, 255});
        const auto held = SlidePickerPopupViewController::thumbnail(picture->pngData());
        ASSERT_TRUE(held) << c.width << " x " << c.height;
        EXPECT_EQ(held->pixelWidth(), c.heldWidth) << c.width << " x " << c.height;
        EXPECT_EQ(held->pixelHeight(), c.heldHeight) << c.width << " x " << c.height;
        EXPECT_EQ(held->pixelAt(0, 0), (pf::Pixel{9, 90, 200, 255}));
    }
    EXPECT_EQ(SlidePickerPopupViewController::thumbnail(pf::dataFromString("no picture")), nullptr);
}

} // namespace
} // namespace trevlin::test
