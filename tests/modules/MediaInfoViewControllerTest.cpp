// The now-playing panel on its own: time texts, the progress that advances under the manual
// clock, and album art from the server's bytes or from the fetch, including answers that
// come too late.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "Classes/modules/MediaInfoViewController.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestImages.h"

namespace trevlin::test {
namespace {

// The two forms meet at 3600 s: 3599 still gives 59:59, while 3600 gives 1:00:00 with the minutes
// padded to two digits. 3725 is one hour, two minutes and five seconds, so 1:02:05. A negative
// time reads as 0:00.
TEST(MediaInfoTimeFormatted, MinutesUnderAnHourHoursFromOneHourUp) {
    const std::pair<int, const char*> cases[] = {
        {0, "0:00"},     {5, "0:05"},        {65, "1:05"},       {599, "9:59"},   {3599, "59:59"},
        {3600, "1:00:00"}, {3725, "1:02:05"}, {36000, "10:00:00"}, {-3, "0:00"},
    };
    for (const auto& [seconds, text] : cases) {
        EXPECT_EQ(MediaInfoViewController::timeFormatted(seconds), text) << seconds;
    }
}

// A fetch the test answers by hand.
struct ArtRequests {
    // The arguments of one call to the fetch, held until a test runs the completion itself. The
    // executor is not recorded, so an answer runs right inside the test's own call.
    struct Request {
        std::string artist, track, album;
        std::function<void(std::optional<pf::Data>)> completion;
    };
    // Answered requests stay in the list, so its size counts the fetches started so far, not those
    // still open, and an index keeps naming the same request.
    std::vector<Request> pending;
    // The returned function holds a pointer to this object, so the object must stay in place for
    // as long as the panel may call it.
    AlbumArtFetch fetch() {
        return [this](const std::string& artist, const std::string& track, const std::string& album, pf::Executor,
                      std::function<void(std::optional<pf::Data>)> completion) {
            pending.push_back({artist, track, album, std::move(completion)});
        };
    }
};

// Member order matters here: the clock and the application exist before the panel is made, and the
// art list before the panel's initializer asks it for the fetch. Destruction runs the other way,
// so the list outlives the panel that calls into it.
class MediaInfoTest : public testing::Test {
protected:
    // The panel is already constructed when this body runs. Its view is asked for last, after the
    // screen is reset and the shared application set.
    MediaInfoTest() {
        pf::Screen::main().reset();
        pf::Application::setShared(app);
        panel->view();
    }
    // The panel goes while the shared application is still set. A test may have dropped the panel
    // already; resetting an empty pointer does nothing.
    ~MediaInfoTest() override {
        panel.reset();
        pf::Application::setShared(nullptr);
    }
    void advance(pf::TimeInterval seconds) { clock.advance(seconds); }
    static pf::Data png(int side) { return pf::test::solidImage(side, side, pf::Pixel{200, 10, 10, 255})->pngData(); }
    // True only when all six parts are hidden, so a false result proves no more than that at least
    // one of them shows.
    bool allPartsHidden() const {
        return panel->artistNameLabel()->isHidden() && panel->songNameLabel()->isHidden() &&
               panel->trackProgressLabel()->isHidden() && panel->trackDurationLabel()->isHidden() &&
               panel->albumArtImageView()->isHidden() && panel->playerProgressView()->isHidden();
    }

    pf::ManualClock clock;
    std::shared_ptr<pf::Application> app = std::make_shared<pf::Application>();
    ArtRequests art;
    std::shared_ptr<MediaInfoViewController> panel = MediaInfoViewController::create(art.fetch());
};

TEST_F(MediaInfoTest, PlayingTrackAdvancesFromWhenItsPositionArrived) {
    panel->gotAlbumName("Album", "Artist", png(4));
    panel->gotTrackName("Song", 3, 245, 60, true);
    advance(10.1);  // the refresh runs every 0.2 s: past the 10-second mark
    EXPECT_EQ(panel->artistNameLabel()->text(), "Artist");
    EXPECT_EQ(panel->songNameLabel()->text(), "Song");
    EXPECT_EQ(panel->trackProgressLabel()->text(), "1:10");
    EXPECT_EQ(panel->trackDurationLabel()->text(), "4:05");
    // The tolerance allows for the 0.2 s refresh step, which moves the bar by about 0.0008 here,
    // but not for a whole second, which would move it by about 0.004.
    EXPECT_NEAR(panel->playerProgressView()->progress(), 70.0 / 245, 1e-3);
    EXPECT_TRUE(panel->hasAlbumArt());
    EXPECT_FALSE(allPartsHidden());
}

// The last argument of gotTrackName is the play state. With false, ten seconds on the clock leave
// the position at the 60 s it came with.
TEST_F(MediaInfoTest, PausedTrackStaysAtItsPosition) {
    panel->gotAlbumName("Album", "Artist", std::nullopt);
    panel->gotTrackName("Song", 3, 245, 60, false);
    advance(10);
    EXPECT_EQ(panel->trackProgressLabel()->text(), "1:00");
    EXPECT_FALSE(panel->isPlaying());
}

TEST_F(MediaInfoTest, TrackOverAnHourShowsHours) {
    panel->gotAlbumName("Audiobook", "Reader", std::nullopt);
    panel->gotTrackName("Chapter", 1, 3725, 3600, true);
    advance(1.1);
    EXPECT_EQ(panel->trackDurationLabel()->text(), "1:02:05");
    EXPECT_EQ(panel->trackProgressLabel()->text(), "1:00:01");
}

// 95 s plus the 10 s played makes 105 s, past the 100 s duration. The bar must stop at exactly 1,
// not 1.05, and the label at 100 s, which is 1:40.
TEST_F(MediaInfoTest, PositionPastTheDurationShowsAFullBarAndTheDuration) {
    panel->gotAlbumName("Album", "Artist", std::nullopt);
    panel->gotTrackName("Song", 3, 100, 95, true);
    advance(10);
    EXPECT_EQ(panel->playerProgressView()->progress(), 1);
    EXPECT_EQ(panel->trackProgressLabel()->text(), "1:40");
}

// Times no track has, as a track record may carry them: each label shows the nearest time
// it can (none below 0:00, none past 2^31 - 1 seconds).
TEST_F(MediaInfoTest, TimesNoTrackHasShowTheNearestTimeALabelHolds) {
    // 2^31 - 1 is 2147483647 s: 596523 hours take 2147482800 s, and the 847 s left are 14 minutes
    // and 7 seconds.
    const std::string most = "596523:14:07";
    // Most rows hold a value outside the range of int, where a plain conversion from float is
    // undefined in C++, so the limits have to be applied before converting. In the last row the
    // duration is not a number and counts as 0, which pulls the position of 60 down to 0:00 as
    // well.
    const struct {
        float duration, position;
        std::string durationText, positionText;
    } cases[] = {
        {245, -1e30f, "4:05", "0:00"},
        {245, -3e9f, "4:05", "0:00"},
        {3e38f, 60, most, "1:00"},
        {3e38f, 3e9f, most, most},
        {1e10f, 3e38f, most, most},  // past the end: the duration shows
        {std::numeric_limits<float>::quiet_NaN(), 60, "0:00", "0:00"},
    };
    panel->gotAlbumName("Album", "Artist", std::nullopt);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.duration << " " << c.position);
        // Sent as paused, so the position shown is the one in the row and not one the clock has
        // moved on.
        panel->gotTrackName("Song", 1, c.duration, c.position, false);
        EXPECT_EQ(panel->trackDurationLabel()->text(), c.durationText);
        EXPECT_EQ(panel->trackProgressLabel()->text(), c.positionText);
    }
}

// Hiding the parts is not enough: the song text and the picture are emptied too, so nothing of the
// old track is left in them.
TEST_F(MediaInfoTest, CleanUpHidesEverything) {
    panel->gotAlbumName("Album", "Artist", png(4));
    panel->gotTrackName("Song", 3, 245, 60, true);
    panel->cleanUp();
    EXPECT_TRUE(allPartsHidden());
    EXPECT_EQ(panel->songNameLabel()->text(), "");
    EXPECT_EQ(panel->albumArtImageView()->image(), nullptr);
}

TEST_F(MediaInfoTest, AlbumWithoutArtFetchesOnceAndShowsThePlaceholderWhenNothingComes) {
    pf::test::TempHome resources;
    // The placeholder is looked up under this directory, so the test supplies its own picture and
    // can compare the pixels.
    pf::test::ScopedEnv resourcesDir("TREVLIN_RESOURCES", resources.path().c_str());
    const auto placeholder = pf::test::solidImage(6, 6, pf::Pixel{20, 160, 90, 255});
    pf::test::writePng(resources.path(), MediaInfoViewController::kMissingArtworkImage, *placeholder);
    panel->gotAlbumName("Earlier", "Artist", png(8));  // a picture the placeholder must replace
    panel->gotTrackName("Song", 3, 245, 60, true);
    panel->gotAlbumName("Album", "Artist", std::nullopt);
    // The same album named again while its fetch is open must not start a second one.
    panel->gotAlbumName("Album", "Artist", std::nullopt);
    ASSERT_EQ(art.pending.size(), 1u);
    EXPECT_EQ(art.pending[0].artist, "Artist");
    EXPECT_EQ(art.pending[0].track, "Song");
    EXPECT_EQ(art.pending[0].album, "Album");
    art.pending[0].completion(std::nullopt);
    advance(1);
    // The placeholder does not count as album art: hasAlbumArt stays false although the image view
    // holds a picture.
    EXPECT_FALSE(panel->hasAlbumArt());
    const auto shown = panel->albumArtImageView()->image();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->rgba(), placeholder->rgba());
}

TEST_F(MediaInfoTest, FetchedArtIsShown) {
    panel->gotTrackName("Song", 3, 245, 60, true);
    panel->gotAlbumName("Album", "Artist", std::nullopt);
    ASSERT_EQ(art.pending.size(), 1u);
    art.pending[0].completion(png(8));
    EXPECT_TRUE(panel->hasAlbumArt());
    EXPECT_NE(panel->albumArtImageView()->image(), nullptr);
}

// Art larger than the screen (667 points high at scale 2) is held at the screen's size, sent
// with the album or fetched.
TEST_F(MediaInfoTest, ArtLargerThanTheScreenIsHeldAtItsSize) {
    panel->gotTrackName("Song", 3, 245, 60, true);
    panel->gotAlbumName("Sent", "Artist", png(2000));
    EXPECT_EQ(panel->albumArtImageView()->image()->pixelWidth(), 1334);
    panel->gotAlbumName("Fetched", "Artist", std::nullopt);
    ASSERT_EQ(art.pending.size(), 1u);
    art.pending[0].completion(png(2000));
    const auto shown = panel->albumArtImageView()->image();
    EXPECT_EQ(shown->pixelWidth(), 1334);
    EXPECT_EQ(shown->pixelHeight(), 1334);
    EXPECT_EQ(shown->pixelAt(0, 0), (pf::Pixel{200, 10, 10, 255}));
}

// Art is decoded on the main thread: a picture with a side past twice the screen's longest
// (2 x 1334 pixels here), sent or fetched, is refused from its header and the placeholder
// shows; one at that bound is still held at the screen's size.
TEST_F(MediaInfoTest, ArtPastTwiceTheScreenIsRefusedBeforeItIsDecoded) {
    pf::test::TempHome resources;
    pf::test::ScopedEnv resourcesDir("TREVLIN_RESOURCES", resources.path().c_str());
    constexpr pf::Pixel kPlaceholder{20, 160, 90, 255};
    constexpr pf::Pixel kArt{200, 10, 10, 255};
    pf::test::writePng(resources.path(), MediaInfoViewController::kMissingArtworkImage,
                       *pf::test::solidImage(6, 6, kPlaceholder));
    // The screen's longest side is 1334 pixels, so the bound is 2668: a side of 2668 is accepted
    // and 2669 refused.
    const int most = 2 * pf::Screen::main().longestPixelSide();
    // Two pixels on the short side keep the pictures small while the long side alone decides the
    // case.
    const auto picture = [&](int width, int height) { return pf::test::solidImage(width, height, kArt)->pngData(); };
    const struct {
        const char* name;
        pf::Data bytes;
        bool fetched;
        bool shown;
    } cases[] = {
        {"sent at the bound", picture(most, 2), false, true},
        {"sent one pixel too wide", picture(most + 1, 2), false, false},
        {"fetched at the bound", picture(2, most), true, true},
        {"fetched one pixel too tall", picture(2, most + 1), true, false},
        {"sent jpeg one pixel too wide", pf::test::solidImage(most + 1, 8, kArt)->jpegData(1.0), false, false},
    };
    panel->gotTrackName("Song", 3, 245, 60, true);
    pf::test::LogCapture log;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        // A new name for each row, since an album named again keeps the art it has and the row's
        // picture would not be tried.
        const std::string album = "Album " + std::to_string(i);
        if (c.fetched) {
            panel->gotAlbumName(album, "Artist", std::nullopt);
            ASSERT_FALSE(art.pending.empty());
            // Requests from earlier rows stay in the list, so the newest is checked to be this
            // row's before it is answered.
            ASSERT_EQ(art.pending.back().album, album);
            art.pending.back().completion(c.bytes);
        } else {
            panel->gotAlbumName(album, "Artist", c.bytes);
        }
        EXPECT_EQ(panel->hasAlbumArt(), c.shown);
        const auto shown = panel->albumArtImageView()->image();
        ASSERT_NE(shown, nullptr);
        // The art and the placeholder differ in colour, so one pixel tells which of them shows.
        EXPECT_EQ(shown->pixelAt(0, 0), c.shown ? kArt : kPlaceholder);
        if (c.shown) {
            // A picture at the bound is scaled to half: its long side goes from 2668 to 1334
            // pixels.
            EXPECT_EQ(std::max(shown->pixelWidth(), shown->pixelHeight()), most / 2);
        }
    }
    // One log line for each refused row, two sent and one fetched; the two rows at the bound add
    // none.
    EXPECT_EQ(log.count("too large"), 3u) << testing::PrintToString(log.lines());
}

// Naming the second album does not start its fetch while the first is open. The late answer for
// the first is discarded, but its end is what starts the request for the second.
TEST_F(MediaInfoTest, ArtForAnEarlierAlbumIsDropped) {
    panel->gotTrackName("Song", 3, 245, 60, true);
    panel->gotAlbumName("First", "Artist", std::nullopt);
    panel->gotAlbumName("Second", "Artist", std::nullopt);
    ASSERT_EQ(art.pending.size(), 1u);
    art.pending[0].completion(png(8));
    EXPECT_FALSE(panel->hasAlbumArt());
    ASSERT_EQ(art.pending.size(), 2u);
    EXPECT_EQ(art.pending[1].album, "Second");
    art.pending[1].completion(png(8));
    EXPECT_TRUE(panel->hasAlbumArt());
}

// A computer naming album after album cannot open a request for each: one fetch is under way
// at a time, and when it ends the album current then is fetched, once; an album sent with its
// art needs none.
TEST_F(MediaInfoTest, AlbumsNamedOneAfterAnotherFetchOneAtATime) {
    panel->gotTrackName("Song", 3, 245, 60, true);
    for (int i = 0; i < 1000; ++i) panel->gotAlbumName("Album " + std::to_string(i), "Artist", std::nullopt);
    ASSERT_EQ(art.pending.size(), 1u);
    art.pending[0].completion(png(8));
    ASSERT_EQ(art.pending.size(), 2u);
    EXPECT_EQ(art.pending[1].album, "Album 999");
    art.pending[1].completion(png(8));
    EXPECT_TRUE(panel->hasAlbumArt());
    // The album on show now has its art, so the end of this fetch starts no other.
    EXPECT_EQ(art.pending.size(), 2u);

    panel->gotAlbumName("Next", "Artist", std::nullopt);
    panel->gotAlbumName("Sent", "Artist", png(4));
    ASSERT_EQ(art.pending.size(), 3u);
    // The empty answer belongs to an album already replaced by one sent with its art: it must
    // neither start a fetch nor put the placeholder over that art.
    art.pending[2].completion(std::nullopt);
    EXPECT_EQ(art.pending.size(), 3u);
    EXPECT_TRUE(panel->hasAlbumArt());
}

TEST_F(MediaInfoTest, ArtArrivingAfterThePanelClosedIsIgnored) {
    panel->gotTrackName("Song", 3, 245, 60, true);
    panel->gotAlbumName("Album", "Artist", std::nullopt);
    ASSERT_EQ(art.pending.size(), 1u);
    const std::weak_ptr<MediaInfoViewController> closed = panel;
    // This drops the test's own reference, so the panel can outlive this line only if the waiting
    // completion or a timer holds it.
    panel.reset();
    EXPECT_TRUE(closed.expired()) << "a pending fetch must not keep the panel alive";
    art.pending[0].completion(png(8));  // ASan checks nothing touches the freed panel
    // The track was playing when the panel closed, so time moves past several 0.2 s refreshes to
    // show that none of them reaches the freed panel.
    advance(1);
    EXPECT_TRUE(closed.expired());
}

// A repeat of the current album without art does not mean the art is gone: the image already shown
// stays, and nothing is fetched.
TEST_F(MediaInfoTest, SameAlbumKeepsItsArt) {
    panel->gotTrackName("Song", 3, 245, 60, true);
    panel->gotAlbumName("Album", "Artist", png(4));
    const auto shown = panel->albumArtImageView()->image();
    panel->gotAlbumName("Album", "Artist", std::nullopt);
    EXPECT_EQ(panel->albumArtImageView()->image(), shown);
    EXPECT_TRUE(art.pending.empty());
}

} // namespace
} // namespace trevlin::test
