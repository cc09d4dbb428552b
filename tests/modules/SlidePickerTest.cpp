// The slide picker's thumbnails: 180 wide, or 140 high when that would be taller.
#include <gtest/gtest.h>

#include "Classes/modules/SlidePickerPopupViewController.h"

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

} // namespace
} // namespace trevlin::test
