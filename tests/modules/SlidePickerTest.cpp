// The slide picker's thumbnails: 180 wide, or 140 high when that would be taller. And its
// rows, opened from the server's records as the full remote opens it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <map>
#include <string>

#include "Classes/modules/SlidePickerPopupViewController.h"
#include "Classes/modules/SlidePickerTableViewCell.h"
#include "platform/storage/FileUtil.h"
#include "tests/modules/PresentationRemoteFixture.h"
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

using SlidePickerRowsTest = PresentationRemoteFixture;

// The count a slide change announces is the server's word; the strip pages no more than
// kMaxSlideCount slides, and neither does the picker list more.
TEST_F(SlidePickerRowsTest, ThePickerListsNoMoreSlidesThanTheRemotePages) {
    constexpr int kMost = PresentationKeysViewController::kMaxSlideCount;
    const std::pair<int, int> cases[] = {{12, 12}, {kMost + 1, kMost}, {std::numeric_limits<int>::max(), kMost}};
    for (const auto& [announced, rows] : cases) {
        SCOPED_TRACE(announced);
        record({"PRESENTATIONSWITCHSLIDE", "1", std::to_string(announced)});
        record({"PRESENTATIONSLIDELIST", "1\x1fIntro"});
        const auto picker = remote->slidePicker();
        ASSERT_TRUE(picker);
        app->updateDisplay();
        // Stops here: a count past the bound that got through would list it in full next.
        ASSERT_EQ(picker->tableView()->numberOfRowsInSection(0), rows);
        EXPECT_EQ(picker->tableView()->numberOfRowsInSection(1), 1) << "the stop row";
        remote->closeSlidePicker();
    }
}

// A slide whose file came but is no picture keeps its spinner. Building its row once asked
// for it again, which announced the cached file, which rebuilt the row: a crash, so the
// picker is opened in a child process.
TEST_F(SlidePickerRowsTest, ASlideFileThatIsNoPictureKeepsItsSpinner) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto jpeg = pf::test::solidImage(64, 48, pf::Pixel{200, 30, 30, 255})->jpegData(0.8);
    const std::pair<const char*, pf::Data> cases[] = {
        {"not a picture", pf::dataFromString("not a picture")},
        {"truncated JPEG", pf::Data(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(jpeg.size() / 2))},
    };
    for (const auto& [what, bytes] : cases) {
        SCOPED_TRACE(what);
        EXPECT_EXIT(
            {
                record({"PRESENTATIONSWITCHSLIDE", "1", "5"});
                if (!pf::FileUtil::writeAtomically(client->getPathForLocalTempDir() + "/x.jpg", bytes)) std::exit(2);
                record({"PRESENTATIONSLIDEINFO", "2\x1f" "1\x1f" "notes\x1f" "title\x1f" "x.jpg"});
                if (!pf::FileUtil::fileExists(CorvaneProtocolHandler::slideDirectory() + "/Slide2.jpg")) std::exit(3);
                record({"PRESENTATIONSLIDELIST", "1\x1f" "a\x1d" "2\x1f" "b"});
                const auto picker = remote->slidePicker();
                if (!picker) std::exit(4);
                app->updateDisplay();
                const auto row = std::dynamic_pointer_cast<SlidePickerTableViewCell>(
                    picker->tableView()->cellForRowAtIndexPath({0, 1}));
                if (!row) std::exit(5);
                const bool spinning = row->iconImage()->isHidden() && row->loadingIndicatorView()->isAnimating();
                std::exit(spinning ? 0 : 6);
            },
            testing::ExitedWithCode(0), "");
    }
}

// Every slide-info record rebuilds the rows shown. A slide whose file did not change keeps its
// thumbnail (its row shows the very picture it showed, not one decoded again); a slide
// received again shows its new picture.
TEST_F(SlidePickerRowsTest, ARowsThumbnailIsDecodedAgainOnlyWhenItsSlideFileChanged) {
    const pf::Pixel red{200, 30, 30, 255};
    const pf::Pixel blue{30, 30, 200, 255};
    const auto send = [&](int n, pf::Pixel colour) {
        const std::string name = "s" + std::to_string(n) + ".png";
        const auto bytes = pf::test::solidImage(64, 48, colour)->pngData();
        ASSERT_TRUE(pf::FileUtil::writeAtomically(client->getPathForLocalTempDir() + "/" + name, bytes));
        record({"PRESENTATIONSLIDEINFO", std::to_string(n) + "\x1f" "1\x1f" "notes\x1f" "title\x1f" + name});
    };
    record({"PRESENTATIONSWITCHSLIDE", "1", "4"});
    send(1, red);
    send(2, red);
    record({"PRESENTATIONSLIDELIST", "1\x1f" "a\x1d" "2\x1f" "b\x1d" "3\x1f" "c\x1d" "4\x1f" "d"});
    const auto picker = remote->slidePicker();
    ASSERT_TRUE(picker);
    const auto shownAt = [&](int row) {
        app->updateDisplay();
        const auto cell =
            std::dynamic_pointer_cast<SlidePickerTableViewCell>(picker->tableView()->cellForRowAtIndexPath({0, row}));
        return cell ? cell->iconImage()->image() : nullptr;
    };
    const pf::ImagePtr first[] = {shownAt(0), shownAt(1)};
    ASSERT_TRUE(first[0] && first[1]);
    EXPECT_EQ(first[1]->pixelAt(0, 0), red);
    // Records that bring no picture: the shown slide's texts again, a slide still to come.
    for (const char* info : {"1\x1f" "1\x1f" "notes again\x1f" "title\x1f", "4\x1f" "1\x1f" "\x1f" "d\x1f"}) {
        SCOPED_TRACE(info);
        record({"PRESENTATIONSLIDEINFO", info});
        EXPECT_EQ(shownAt(0).get(), first[0].get());
        EXPECT_EQ(shownAt(1).get(), first[1].get());
    }
    send(2, blue);
    const auto changed = shownAt(1);
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->pixelAt(0, 0), blue);
    EXPECT_EQ(shownAt(0).get(), first[0].get());
}

// The thumbnails kept make room for the rows shown as the list scrolls through a long show:
// after a scroll down and back up, the rows then shown keep theirs through the next records.
TEST_F(SlidePickerRowsTest, TheRowsShownAfterAScrollKeepTheirThumbnails) {
    constexpr int kSlides = 24;
    record({"PRESENTATIONSWITCHSLIDE", "1", std::to_string(kSlides)});
    std::string list;
    for (int n = 1; n <= kSlides; ++n) {
        const std::string name = "s" + std::to_string(n) + ".png";
        const auto bytes = pf::test::solidImage(32, 24, pf::Pixel{std::uint8_t(n * 10), 30, 30, 255})->pngData();
        ASSERT_TRUE(pf::FileUtil::writeAtomically(client->getPathForLocalTempDir() + "/" + name, bytes));
        record({"PRESENTATIONSLIDEINFO", std::to_string(n) + "\x1f" "1\x1f" "notes\x1f" "title\x1f" + name});
        list += (n > 1 ? "\x1d" : "") + std::to_string(n) + "\x1f" "t";
    }
    record({"PRESENTATIONSLIDELIST", list});
    const auto picker = remote->slidePicker();
    ASSERT_TRUE(picker);
    const auto table = picker->tableView();
    // The slide rows shown and their pictures.
    const auto shown = [&] {
        app->updateDisplay();
        std::map<int, const pf::Image*> pictures;
        for (const auto& path : table->indexPathsForVisibleRows()) {
            const auto cell = std::dynamic_pointer_cast<SlidePickerTableViewCell>(table->cellForRowAtIndexPath(path));
            if (path.section == 0 && cell) pictures[path.row] = cell->iconImage()->image().get();
        }
        return pictures;
    };
    for (const double rows : {kSlides - 6.5, 10.25, 0.0}) {
        SCOPED_TRACE(rows);
        table->setContentOffset({0, rows * SlidePickerPopupViewController::kRowHeight});
        const auto before = shown();
        ASSERT_GE(before.size(), 4u);
        ASSERT_EQ(before.begin()->first, int(rows));
        for (const auto& [row, picture] : before) {
            ASSERT_TRUE(picture) << row;
            EXPECT_EQ(int(picture->pixelAt(0, 0).r), (row + 1) * 10) << row;
        }
        record({"PRESENTATIONSLIDEINFO", "1\x1f" "1\x1f" "notes again\x1f" "title\x1f"});
        EXPECT_EQ(shown(), before);
    }
}

} // namespace
} // namespace trevlin::test
