// Media, file and output-device records: track and album (with the artwork that may trail its
// record), the volume, output devices, folder paths, listings, details, and the icon files.

#include <gtest/gtest.h>

#include "platform/storage/FileUtil.h"
#include "platform/image/Image.h"
#include "platform/image/ImageCodec.h"
#include "platform/ui/Screen.h"
#include "tests/connection/HandlerFixture.h"

namespace trevlin::test {
namespace {

using Strings = std::vector<std::string>;

// Every call encodes the same 2 by 2 picture, so a test may call it again just to learn the size
// it should expect.
pf::Data pngBytes() {
    return pf::Image::create(2, 2, 1.0, std::vector<std::uint8_t>(2 * 2 * 4, 0x80))->pngData();
}

// Adds to the handler fixture a way to place files in the client's temporary directory, where the
// handler looks for the artwork and icons that records name.
class MediaRecordTest : public HandlerFixture {
protected:
    std::string tempPath(const std::string& name) const { return client->getPathForLocalTempDir() + "/" + name; }
    // ASSERT_TRUE returns from this helper only: a failed write marks the test as failed, but the
    // calling test body still runs on.
    void putTempFile(const std::string& name, const pf::Data& bytes) const {
        ASSERT_TRUE(pf::FileUtil::writeAtomically(tempPath(name), bytes));
    }
};

// Each row pairs one raw record with the exact delegate calls it must cause; an empty list means
// that the record is dropped whole.
TEST_F(MediaRecordTest, RecordsReachTheirDelegateCalls) {
    struct Case {
        std::string record;
        Strings calls;
    };
    // Details are a row's texts: as long as a list's fields may be, and no longer.
    const std::string longest(4096, '9');
    // A track length of 10000 is kept as it is, while 245500 is taken as milliseconds and arrives
    // as 245.5. The position beside it is not scaled: 99999 stays 99999. FILEDETAILS puts the file
    // name before the folder, but the delegate call has the folder first, and its empty texts
    // arrive as none. A detail text of 4096 characters passes; one of 4097 loses the whole record.
    const Case cases[] = {
        {"MEDIATRACKUPDATE|Song|3|245.5|12.25|1", {"track|Song|3|245.5|12.25|playing"}},
        {"MEDIATRACKUPDATE|Song|3|10000|0|0", {"track|Song|3|10000|0|paused"}},
        {"MEDIATRACKUPDATE|Song|3|245500|99999|0", {"track|Song|3|245.5|99999|paused"}},
        {"OUTPUTDEVICELIST|Speakers,Built-in,output;HDMI,TV,output",
         {"outputDevices|Speakers,Built-in,output|HDMI,TV,output"}},
        {"FOLDERPATH|/Users/me/Music", {"folderPath|/Users/me/Music"}},
        {"FILELIST|/Users/me|Music,/Users/me/Music,folder.png,1700000000,DIRECTORY;a.txt,/Users/me/a.txt,txt.png,"
         "1700000001,FILE",
         {"fileList|/Users/me|Music,/Users/me/Music,folder.png,1700000000,DIRECTORY|a.txt,/Users/me/a.txt,txt.png,"
          "1700000001,FILE"}},
        {"FILELIST|/Users/empty|", {"fileList|/Users/empty|nil"}},
        {"FILEDETAILS|song.mp3|/Music|4.2 MB|3:12", {"fileDetails|/Music|song.mp3|4.2 MB|3:12"}},
        {"FILEDETAILS|song.mp3|/Music||", {"fileDetails|/Music|song.mp3|(none)|(none)"}},
        {"FILEDETAILS|song.mp3|/Music|" + longest + "|3:12", {"fileDetails|/Music|song.mp3|" + longest + "|3:12"}},
        {"FILEDETAILS|song.mp3|/Music|" + longest + "9|3:12", {}},
        {"FILEDETAILS|song.mp3|/Music|4.2 MB|" + longest + "9", {}},
    };
    for (const Case& c : cases) {
        receive(c.record);
        // Taking the calls also empties the log, so each row is compared with its own calls alone.
        EXPECT_EQ(log.take(), c.calls) << c.record;
    }
    // Checked once after the loop, this covers all the rows: none of these records is answered to
    // the server.
    EXPECT_TRUE(sender->sent.empty());
    EXPECT_FALSE(log.offMainThread);
}

TEST_F(MediaRecordTest, TrackPositionCarriesItsCaptureTime) {
    // The clock moves before the record and again after it, so the expected time differs from both
    // the start of the test and the moment of asking.
    clock.advance(5);
    const pf::Date received = pf::Clock::now();
    receive("MEDIATRACKUPDATE|Song|1|200|30|1");
    clock.advance(5);
    EXPECT_EQ(handler->trackPositionCaptureTime(), received);
}

TEST_F(MediaRecordTest, VolumePopUpOnlyAfterTheFirstReportOfALogin) {
    EXPECT_FALSE(handler->hasAudioVolumeService());
    receive("AUDIOCHANGED|0.5");
    EXPECT_TRUE(handler->hasAudioVolumeService());
    EXPECT_EQ(handler->audioVolume(), 0.5f);
    // The first report only sets the volume, which is already readable here; the second one is
    // what calls the delegate.
    EXPECT_TRUE(log.take().empty());
    receive("AUDIOCHANGED|0.75");
    EXPECT_EQ(log.take(), Strings{"volumeChange"});

    handler->setConnected(false);
    EXPECT_FALSE(handler->hasAudioVolumeService());
    // The disconnect made the volume unknown again, so this counts as a first report and stays
    // silent, although 0.25 differs from the last value.
    receive("AUDIOCHANGED|0.25");
    EXPECT_TRUE(log.take().empty());

    // A new login forgets the volume as well.
    receive("CONNECTED|YES|MAC|Desk");
    EXPECT_FALSE(handler->hasAudioVolumeService());
    // Drops whatever the login itself logged, so that the last check sees only what the volume
    // report causes.
    log.take();
    receive("AUDIOCHANGED|0.25");
    EXPECT_TRUE(log.take().empty());
}

TEST_F(MediaRecordTest, AlbumArtworkIsReadOnceAndDeleted) {
    const pf::Data png = pngBytes();
    putTempFile("art.png", png);
    // The file is already in place, so the album is reported at once, without the clock moving.
    receive("MEDIAALBUMUPDATE|Album|Artist|art.png");
    EXPECT_EQ(log.take(), Strings{"album|Album|Artist|" + std::to_string(png.size()) + " bytes"});
    EXPECT_EQ(delegates.media->artwork, png);
    EXPECT_FALSE(pf::FileUtil::fileExists(tempPath("art.png")));
}

TEST_F(MediaRecordTest, ArtworkArrivingLateIsStillDeliveredOnTheSecondRetry) {
    receive("MEDIAALBUMUPDATE|Album|Artist|late.png");
    // The record is read at 0 seconds and retried at 1 and 2. The picture is written at 1.5, after
    // the first retry has missed it, and the step to 2.0 finds it.
    advance(1.0);
    advance(0.5);
    EXPECT_TRUE(log.calls.empty());
    putTempFile("late.png", pngBytes());
    advance(0.5);
    EXPECT_EQ(log.take(), Strings{"album|Album|Artist|" + std::to_string(pngBytes().size()) + " bytes"});
    // Once the album is delivered no retry is left over to report it a second time.
    advance(5);
    EXPECT_TRUE(log.calls.empty());
}

TEST_F(MediaRecordTest, ArtworkThatNeverComesEndsAfterTheThirdTry) {
    putTempFile("broken.png", pf::Data{'n', 'o', 't', ' ', 'p', 'n', 'g'});
    receive("MEDIAALBUMUPDATE|Album|Artist|broken.png");
    // Stops just short of the third try at 2 seconds; the next step, to 2.01, passes it.
    advance(1.99);
    EXPECT_TRUE(log.calls.empty());
    advance(0.02);
    // The third read found nothing: the first one had taken (and deleted) what was there.
    EXPECT_EQ(log.take(), Strings{"album|Album|Artist|no artwork"});
    advance(5);
    EXPECT_TRUE(log.calls.empty());
}

// The panel takes art up to twice the screen's longest side; a larger picture, however small
// its file, counts as no artwork (and is not decoded whole on the main thread to learn it).
TEST_F(MediaRecordTest, ArtworkPastWhatThePanelTakesCountsAsNone) {
    const int most = 2 * pf::Screen::main().longestPixelSide();
    const struct {
        int width;
        int height;
        // The limit itself is still accepted on both sides at once, and one pixel more on either
        // side is refused, even when the other side is 1.
        bool delivered;
    } cases[] = {{most, most, true}, {most + 1, 1, false}, {1, most + 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        std::string error;
        // The sides are widened to size_t before they are multiplied, so the byte count is not
        // worked out in int.
        const std::vector<std::uint8_t> rgba(std::size_t(c.width) * std::size_t(c.height) * 4, 0x80);
        const pf::Data png = pf::ImageCodec::encodePng(c.width, c.height, rgba, error);
        ASSERT_FALSE(png.empty()) << error;
        putTempFile("art.png", png);
        receive("MEDIAALBUMUPDATE|Album|Artist|art.png");
        // Goes past the last retry, because a refused picture is reported as no artwork only when
        // the tries have run out.
        advance(2.01);
        EXPECT_EQ(log.take(), Strings{"album|Album|Artist|" +
                                      (c.delivered ? std::to_string(png.size()) + " bytes" : "no artwork")});
        // A refused picture is deleted too, so the next case, which uses the same name, cannot
        // find this one.
        EXPECT_FALSE(pf::FileUtil::fileExists(tempPath("art.png")));
    }
}

TEST_F(MediaRecordTest, ANewerAlbumReplacesOneWaitingForItsArtwork) {
    receive("MEDIAALBUMUPDATE|First|Artist|first.png");
    advance(0.5);
    // Arrives while the first album still has its retries ahead. Five seconds later only the
    // second has been reported, so the first is dropped without a call of its own.
    receive("MEDIAALBUMUPDATE|Second|Artist|second.png");
    advance(5);
    EXPECT_EQ(log.take(), Strings{"album|Second|Artist|no artwork"});
}

TEST_F(MediaRecordTest, ArtworkNamesAreOneComponentInsideTheTemporaryDirectory) {
    const std::string outside = home.path() + "/outside.png";
    ASSERT_TRUE(pf::FileUtil::writeAtomically(outside, pngBytes()));
    // Keeps the last component of the outside path and climbs to it, giving ../../outside.png.
    const std::string relative = "../../" + outside.substr(outside.rfind('/') + 1);
    for (const std::string& name : {relative, outside, std::string(".."), std::string()}) {
        receive("MEDIAALBUMUPDATE|Album|Artist|" + name);
        advance(2.0);
        EXPECT_EQ(log.take(), Strings{"album|Album|Artist|no artwork"}) << name;
        // Artwork that is read is also deleted, so the file still being there shows that it was
        // never taken.
        EXPECT_TRUE(pf::FileUtil::fileExists(outside)) << name;
    }
}

TEST_F(MediaRecordTest, FileIconsAreLookedUpInTheTemporaryDirectoryOnly) {
    const pf::Data png = pngBytes();
    putTempFile("icon.png", png);
    ASSERT_TRUE(pf::FileUtil::writeAtomically(home.path() + "/secret.png", png));
    EXPECT_TRUE(handler->fileIconWithNameExists("icon.png"));
    EXPECT_EQ(handler->getImageDataForFileIconWithName("icon.png"), png);
    EXPECT_TRUE(pf::FileUtil::fileExists(tempPath("icon.png")));  // icons are kept
    // The two names leading to secret.png point at a readable picture, so it is the name that gets
    // them refused and not the content.
    for (const std::string& name : {std::string("missing.png"), std::string("../../secret.png"),
                                    home.path() + "/secret.png", std::string("")}) {
        EXPECT_FALSE(handler->fileIconWithNameExists(name)) << name;
        EXPECT_FALSE(handler->getImageDataForFileIconWithName(name)) << name;
    }
}

TEST_F(MediaRecordTest, RecordsWithoutTheirDelegateGoNowhere) {
    handler->setMediaViewDelegate({});
    handler->setFileBrowserDelegate({});
    handler->setModuleDelegate({});
    handler->setDelegate({});
    putTempFile("art.png", pngBytes());
    // AUDIOCHANGED comes twice because a first report calls no delegate anyway; only the second
    // would reach the one removed above.
    for (const char* record :
         {"MEDIATRACKUPDATE|Song|1|2|3|1", "MEDIAALBUMUPDATE|A|B|art.png", "AUDIOCHANGED|0.5", "AUDIOCHANGED|0.6",
          "OUTPUTDEVICELIST|a,b", "FOLDERPATH|/", "FILELIST|/|a,b,c,d,e", "FILEDETAILS|a|b|c|d",
          "MEDIACUSTOMKEYS|x", "SWITCHMODE|MEDIA|P|id|1", "HOTKEYS|a", "MESSAGE|m"}) {
        receive(record);
    }
    // Outlasts the artwork retries at 1 and 2 seconds, so a late album report would show up in the
    // log.
    advance(3);
    // Only the dock is left to hear from the handler.
    EXPECT_EQ(log.calls, Strings{"foreground|id|1"});
    // Without a media panel the artwork is left alone.
    EXPECT_TRUE(pf::FileUtil::fileExists(tempPath("art.png")));
}

} // namespace
} // namespace trevlin::test
