// The app's module holder, media remote and now-playing panel against the simulator: each
// media key as the exact records the server gets, the server's track and album records as
// what the panel shows, and album art the maker's service names over a refused scheme.
#include <gtest/gtest.h>

#include "tests/shell/ModuleHolderFixture.h"
#include "tests/support/HttpTestServer.h"
#include "tests/support/TestImages.h"

namespace trevlin::test {
namespace {

using MediaKey = MediaKeysViewController::MediaKey;

class MediaRemoteTest : public ModuleHolderTest {
protected:
    void launch() {
        launchWithHolder();
    }
    MediaKeysViewController& openMedia() {
        holder->mediaMode();
        EXPECT_TRUE(holder->mediaKeysViewController());
        return *holder->mediaKeysViewController();
    }
    static void tap(MediaKeysViewController& keys, MediaKey key) {
        keys.button(key)->sendActionsForControlEvents(pf::ControlEventTouchDown);
        keys.button(key)->sendActionsForControlEvents(pf::ControlEventTouchUpInside);
    }
    // The records the media keys send, since the last call.
    std::vector<Record> mediaRecords() { return recordsOf({"KEY", "PROGRAMKEY", "SWITCHMODE", "GETOUTPUTDEVICES"}); }
    MediaInfoViewController& panelAfter(const std::function<bool(MediaInfoViewController&)>& ready) {
        EXPECT_TRUE(pumpUntil([&] { return holder->mediaInfoViewController() && ready(*holder->mediaInfoViewController()); }));
        return *holder->mediaInfoViewController();
    }
};

TEST_F(MediaRemoteTest, EachKeySendsItsRecords) {
    launch();
    auto& keys = openMedia();
    EXPECT_EQ(mediaRecords(), (std::vector<Record>{{"SWITCHMODE", "MEDIA"}}));
    const std::pair<MediaKey, std::vector<Record>> cases[] = {
        {MediaKey::PlayPause, {{"PROGRAMKEY", "PLAYPAUSE"}}},
        {MediaKey::Forward, {{"PROGRAMKEY", "TRACKFORWARD"}}},
        {MediaKey::Rewind, {{"PROGRAMKEY", "TRACKREWIND"}}},
        {MediaKey::VolUp, {{"KEY", "-1", "VOLUP", ""}}},
        {MediaKey::VolDown, {{"KEY", "-1", "VOLDOWN", ""}}},
        {MediaKey::Mute, {{"KEY", "-1", "VOLMUTE", ""}}},
        {MediaKey::Plus, {{"PROGRAMKEY", "MEDIAPLUS"}}},
        {MediaKey::Minus, {{"PROGRAMKEY", "MEDIAMINUS"}}},
        {MediaKey::Menu, {{"PROGRAMKEY", "MEDIAMENU"}}},
        {MediaKey::Eject, {{"KEY", "-1", "EJECT", ""}}},
        {MediaKey::Output, {{"GETOUTPUTDEVICES"}}},
        // No custom key is named yet: nothing goes out.
        {MediaKey::Custom1, {}},
    };
    for (const auto& [key, expected] : cases) {
        tap(keys, key);
        EXPECT_EQ(mediaRecords(), expected) << keys.button(key)->accessibilityLabel();
    }
}

TEST_F(MediaRemoteTest, NextAndPreviousWaitForASecondTap) {
    launch();
    auto& keys = openMedia();
    mediaRecords();
    tap(keys, MediaKey::TrackNext);
    advance(0.3);
    EXPECT_EQ(mediaRecords(), std::vector<Record>{});
    advance(0.2);
    EXPECT_EQ(mediaRecords(), (std::vector<Record>{{"PROGRAMKEY", "TRACKNEXT"}}));

    tap(keys, MediaKey::TrackNext);
    tap(keys, MediaKey::TrackNext);
    advance(1);
    EXPECT_EQ(mediaRecords(), (std::vector<Record>{{"PROGRAMKEY", "TRACKFORWARD"}}));

    tap(keys, MediaKey::TrackPrev);
    advance(0.5);
    tap(keys, MediaKey::TrackPrev);
    advance(0.1);
    tap(keys, MediaKey::TrackPrev);
    advance(1);
    EXPECT_EQ(mediaRecords(), (std::vector<Record>{{"PROGRAMKEY", "TRACKPREV"}, {"PROGRAMKEY", "TRACKREWIND"}}));
}

TEST_F(MediaRemoteTest, CustomKeysTheServerNamed) {
    launch();
    sim().send({"MEDIACUSTOMKEYS", "Shuffle", ""});
    auto& keys = openMedia();
    ASSERT_TRUE(pumpUntil([&] { return keys.button(MediaKey::Custom1)->currentTitle() == "Shuffle"; }));
    EXPECT_EQ(keys.button(MediaKey::Custom2)->currentTitle(), "...");
    mediaRecords();
    tap(keys, MediaKey::Custom1);
    keys.button(MediaKey::Custom2)->sendActionsForControlEvents(pf::ControlEventTouchDown);
    EXPECT_EQ(keys.highlightImage()->superview(), nullptr);  // an unnamed key lights nothing
    keys.button(MediaKey::Custom3)->sendActionsForControlEvents(pf::ControlEventTouchUpInside);
    // Key 3 is beyond the names the server sent: the handler sends nothing for it.
    EXPECT_EQ(mediaRecords(), (std::vector<Record>{{"PROGRAMKEY", "MEDIACUSTOMKEY1"}}));
    // The user picking media keeps the names; the server switching to media drops them.
    holder->mediaMode();
    EXPECT_EQ(keys.button(MediaKey::Custom1)->currentTitle(), "Shuffle");
    sim().send({"SWITCHMODE", "MEDIA", "Music", "com.example.music", "1"});
    ASSERT_TRUE(pumpUntil([&] { return keys.button(MediaKey::Custom1)->currentTitle() == "..."; }));
}

// The names belong to the computer that sent them: after the link ends, a key reading "..."
// neither sends its custom key to the computer logged in next nor floats the old name.
TEST_F(MediaRemoteTest, CustomKeyNamesEndWithTheLink) {
    launch();
    sim().send({"MEDIACUSTOMKEYS", "Shuffle"});
    openMedia();
    ASSERT_TRUE(pumpUntil([&] { return holder->mediaKeysCustomKeyNames().has_value(); }));
    hub().disconnectFromServer();
    hub().client()->reconnectToServer();
    ASSERT_TRUE(connected());
    auto& keys = openMedia();
    EXPECT_EQ(keys.button(MediaKey::Custom1)->currentTitle(), "...");
    mediaRecords();
    hub().gotStatusMessage("");
    tap(keys, MediaKey::Custom1);
    EXPECT_EQ(mediaRecords(), std::vector<Record>{});
    EXPECT_EQ(hub().statusMessage(), "");

    sim().send({"MEDIACUSTOMKEYS", "Repeat"});
    ASSERT_TRUE(pumpUntil([&] { return keys.button(MediaKey::Custom1)->currentTitle() == "Repeat"; }));
    tap(keys, MediaKey::Custom1);
    EXPECT_EQ(mediaRecords(), (std::vector<Record>{{"PROGRAMKEY", "MEDIACUSTOMKEY1"}}));
    EXPECT_EQ(hub().statusMessage(), "Repeat");
}

TEST_F(MediaRemoteTest, NumberPadSendsTypedDigits) {
    launch();
    auto& keys = openMedia();
    mediaRecords();
    tap(keys, MediaKey::Keypad);
    EXPECT_TRUE(keys.isNumPadVisible());
    keys.txtInput()->replaceCharacters(keys.txtInput()->selectedRange(), "5");
    EXPECT_EQ(mediaRecords(), (std::vector<Record>{{"KEY", "53", "5", ""}}));
    keys.txtInput()->replaceCharacters(keys.txtInput()->selectedRange(), "");  // the delete key
    EXPECT_FALSE(keys.isNumPadVisible());
}

TEST_F(MediaRemoteTest, PanelShowsWhatTheServerPlays) {
    launch();
    auto& keys = openMedia();
    const pf::Data cover = pf::test::solidImage(6, 6, pf::Pixel{1, 2, 3, 255})->pngData();
    sim().sendFile("cover.png", pf::stringFromData(cover));
    sim().send({"MEDIATRACKUPDATE", "Song", "3", "245", "60", "1"});
    sim().send({"MEDIAALBUMUPDATE", "Album", "Artist", "cover.png"});
    auto& panel = panelAfter([](auto& p) { return p.artistNameLabel()->text() == "Artist"; });
    EXPECT_EQ(panel.songNameLabel()->text(), "Song");
    EXPECT_EQ(panel.trackDurationLabel()->text(), "4:05");
    EXPECT_EQ(panel.trackProgressLabel()->text(), "1:00");
    EXPECT_TRUE(panel.hasAlbumArt());
    EXPECT_TRUE(panel.isPlaying());
    EXPECT_TRUE(keys.isPlaying());

    sim().send({"MEDIATRACKUPDATE", "Long Mix", "4", "3725", "3700", "0"});
    panelAfter([](auto& p) { return p.songNameLabel()->text() == "Long Mix"; });
    EXPECT_EQ(panel.trackDurationLabel()->text(), "1:02:05");
    EXPECT_EQ(panel.trackProgressLabel()->text(), "1:01:40");
    EXPECT_FALSE(panel.isPlaying());
    EXPECT_TRUE(pumpUntil([&] { return !keys.isPlaying(); }));

    // Track number -1: nothing plays, the panel goes.
    sim().send({"MEDIATRACKUPDATE", "", "-1", "0", "0", "0"});
    EXPECT_TRUE(pumpUntil([&] { return panel.view()->isHidden(); }));
}

TEST_F(MediaRemoteTest, PanelAppearsWhilePlayingAndGoesFiftySecondsAfterTheLastTrack) {
    launch();
    sim().send({"MEDIATRACKUPDATE", "One", "1", "200", "0", "1"});
    auto& panel = panelAfter([](auto&) { return true; });
    EXPECT_TRUE(panel.view()->isHidden()) << "created hidden";
    EXPECT_TRUE(panel.view()->superview()) << "handed to the hub";
    sim().send({"MEDIATRACKUPDATE", "Two", "2", "200", "0", "1"});
    panelAfter([](auto& p) { return !p.view()->isHidden(); });
    advance(ModuleHolderViewController::kMediaInfoHideDelay - 1);
    EXPECT_FALSE(panel.view()->isHidden());
    advance(1.1);
    EXPECT_TRUE(panel.view()->isHidden());
}

TEST_F(MediaRemoteTest, ModeKeysSendEachTimeAndDisconnectDropsTheCustomNames) {
    launch();
    holder->webMode();
    holder->webMode();
    holder->presentationMode();
    holder->appLauncherMode();
    EXPECT_EQ(mediaRecords(), (std::vector<Record>{{"SWITCHMODE", "WEB"}, {"SWITCHMODE", "WEB"},
                                                   {"SWITCHMODE", "PRESENTATION"}}));
    EXPECT_FALSE(holder->mediaKeysViewController());
    holder->setCustomMediaKeys({"Shuffle"});
    holder->postDisconnectCleanup();
    EXPECT_FALSE(holder->mediaKeysCustomKeyNames());
}

TEST_F(MediaRemoteTest, ArtTheServiceNamesOverAnotherSchemeIsRefused) {
    pf::test::HttpTestServer service;
    service.route("/serverapp/", {200, {}, "file:///etc/passwd"});
    set(ServerLinks::kServiceURLKey, service.url(""));
    launch();
    sim().send({"MEDIATRACKUPDATE", "Song", "3", "245", "60", "1"});
    sim().send({"MEDIAALBUMUPDATE", "Album", "Artist", ""});
    // The handler waits for a file block that never comes before it reports no artwork:
    // each poll moves the manual clock on.
    auto& panel = panelAfter([this](auto& p) {
        advance(CorvaneProtocolHandler::kAlbumArtworkRetryDelay / 2);
        return p.artistNameLabel()->text() == "Artist";
    });
    // The app asks the maker's service (whose scheme rule ServerLinksTest covers in full)
    // and shows no art from the refused link.
    const auto artLookups = [&] {
        std::vector<pf::test::HttpTestServer::Request> out;
        for (const auto& r : service.requests()) {
            if (r.query.find("GET_ALBUM_ART") != std::string::npos) out.push_back(r);
        }
        return out;
    };
    ASSERT_TRUE(pumpUntil([&] { return !artLookups().empty(); }));
    EXPECT_NE(artLookups().at(0).query.find("ARTIST=Artist"), std::string::npos);
    EXPECT_FALSE(panel.hasAlbumArt());
    for (const auto& r : service.requests()) EXPECT_EQ(r.path, "/serverapp/");
}

} // namespace
} // namespace trevlin::test
