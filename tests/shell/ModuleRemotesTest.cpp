// The module holder's other remotes against the simulator: the web remote, the hot-key view,
// the volume pop-up and the output-device picker, each key as the exact records the server
// gets, with the keyboards they ask for and the windows they open and close.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/dispatch/Clock.h"
#include "platform/storage/Directories.h"
#include "platform/ui/Application.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/Touch.h"
#include "tests/shell/ModuleHolderFixture.h"
#include "tests/support/KeyHighlightFinger.h"
#include "tests/support/TestImages.h"

namespace trevlin::test {
namespace {

using WebKey = WebKeysView::WebKey;
using PopupKey = VolumeControlPopupViewController::PopupKey;
using Records = std::vector<pf::test::DesktopSim::Record>;

// Each test opens a remote through the holder, taps its keys and compares what reached the
// simulator. The holder is real, so timers, the keyboard and the windows behave as in the app, and
// time passes mainly through advance().
class ModuleRemotesTest : public ModuleHolderTest {
protected:
    void launch() {
        launchWithHolder();
    }
    // Sends the two control events straight to the button, with no finger or window involved. A
    // missing button ends only this helper, and the calling test runs on with a failure recorded.
    static void tap(const std::shared_ptr<pf::Button>& button) {
        ASSERT_TRUE(button);
        button->sendActionsForControlEvents(pf::ControlEventTouchDown);
        button->sendActionsForControlEvents(pf::ControlEventTouchUpInside);
    }
    // Reading takes the records away, so each comparison covers only what came since the last
    // call. That is why some tests call it just to throw away the records of a mode switch. Only
    // these six kinds are looked at; a record of another kind would not fail a test.
    Records remoteRecords() {
        return recordsOf({"KEY", "PROGRAMKEY", "HOTKEY", "SWITCHMODE", "GETOUTPUTDEVICES", "SETOUTPUTDEVICE"});
    }
    // The comparison is exact, so call this before anything else has sent a remote record. It also
    // leaves the list empty for the caller. The returned reference is good only while the holder
    // keeps the web remote, so do not use it after a switch to another mode.
    WebKeysView& openWeb() {
        holder->webMode();
        EXPECT_TRUE(holder->webKeysView());
        EXPECT_EQ(remoteRecords(), (Records{{"SWITCHMODE", "WEB"}}));
        return *holder->webKeysView();
    }
    // Both halves are needed: the type alone says nothing about whether the keyboard is on screen,
    // and visibility alone does not tell the address keyboard from the plain one.
    bool keyboardUp(pf::KeyboardType type) {
        return app->keyboard().isVisible() && hub().textField()->keyboardType() == type;
    }
};

TEST_F(ModuleRemotesTest, WebKeysSendTheirBrowserRecords) {
    launch();
    auto& web = openWeb();
    const std::pair<WebKey, Records> cases[] = {
        {WebKey::Home, {{"PROGRAMKEY", "BROWSERHOME"}}},
        {WebKey::Reload, {{"PROGRAMKEY", "BROWSERRELOAD"}}},
        {WebKey::Stop, {{"PROGRAMKEY", "BROWSERSTOP"}}},
        {WebKey::ZoomOut, {{"PROGRAMKEY", "BROWSERMINUS"}}},
        {WebKey::ZoomIn, {{"PROGRAMKEY", "BROWSERPLUS"}}},
        {WebKey::Bookmarks, {{"PROGRAMKEY", "BROWSERBOOKMARKS"}}},
        {WebKey::NewTab, {{"PROGRAMKEY", "BROWSERNEWTAB"}}},
        {WebKey::NewWindow, {{"PROGRAMKEY", "BROWSERNEWWINDOW"}}},
        // The stepping keys wait for a second tap: nothing yet, then their record.
        {WebKey::Back, {{"PROGRAMKEY", "BROWSERBACK"}}},
        {WebKey::Next, {{"PROGRAMKEY", "BROWSERNEXT"}}},
    };
    for (const auto& [key, expected] : cases) {
        tap(web.button(key));
        EXPECT_EQ(web.highlightImage()->superview(), nullptr) << "the highlight goes with the tap";
        // Stops 0.05 s short of the double-tap interval; the later 0.1 s step ends 0.05 s past it.
        // Only Back and Next are read in between. For the other keys the test shows that the
        // record has come by the end, not at which moment.
        advance(WebKeysView::kDoubleTapInterval - 0.05);
        const bool steps = key == WebKey::Back || key == WebKey::Next;
        if (steps) {
            EXPECT_EQ(remoteRecords(), Records{}) << web.button(key)->accessibilityLabel();
        }
        advance(0.1);
        EXPECT_EQ(remoteRecords(), expected) << web.button(key)->accessibilityLabel();
    }
}

TEST_F(ModuleRemotesTest, SecondTapsCancelTheStepOrSendTheAddressKey) {
    launch();
    auto& web = openWeb();
    struct Case {
        WebKey key;
        Records expected;
    };
    const Case cases[] = {
        {WebKey::Back, {}},
        {WebKey::Next, {}},
        // A double tap on search: the address key at once, and no keyboard.
        {WebKey::Search, {{"PROGRAMKEY", "BROWSERLOCATION"}}},
    };
    for (const auto& c : cases) {
        tap(web.button(c.key));
        // The gap has to stay shorter than kDoubleTapInterval, or the second tap would count as a
        // new first one.
        advance(0.2);
        tap(web.button(c.key));
        // Read with no advance after the second tap, so the address record must be sent by that
        // tap itself and not by a timer.
        EXPECT_EQ(remoteRecords(), c.expected) << web.button(c.key)->accessibilityLabel();
        // Long enough for a timer left over from the first tap to fire. A step or a search that
        // was not cancelled would show up here.
        advance(1);
        EXPECT_EQ(remoteRecords(), Records{}) << web.button(c.key)->accessibilityLabel();
        EXPECT_FALSE(holder->isCovered());
    }
}

TEST_F(ModuleRemotesTest, AddressAndSearchKeysBringTheirKeyboards) {
    launch();
    // Starts with the keyboard down, so one seen later was brought by the key under test.
    hub().hideKeyboard();
    auto& web = openWeb();

    tap(web.button(WebKey::Location));
    EXPECT_EQ(remoteRecords(), (Records{{"PROGRAMKEY", "BROWSERLOCATION"}}));
    EXPECT_TRUE(keyboardUp(pf::KeyboardType::URL));
    EXPECT_TRUE(holder->isCovered());
    hub().hideKeyboard();
    EXPECT_FALSE(holder->isCovered());

    tap(web.button(WebKey::Search));
    // A single tap on search acts only once no second tap can follow, unlike the address key
    // above, which is checked straight after its tap.
    advance(WebKeysView::kDoubleTapInterval + 0.05);
    EXPECT_EQ(remoteRecords(), (Records{{"PROGRAMKEY", "BROWSERSEARCH"}}));
    EXPECT_TRUE(keyboardUp(pf::KeyboardType::ASCIICapable));
    EXPECT_TRUE(holder->isCovered());

    // Leaving the web remote takes its keyboard and the cover away.
    holder->mediaMode();
    EXPECT_FALSE(holder->webKeysView());
    EXPECT_FALSE(app->keyboard().isVisible());
    EXPECT_FALSE(holder->isCovered());
}

TEST_F(ModuleRemotesTest, PickingWebAgainKeepsTheModuleAndSendsAgain) {
    launch();
    holder->webMode();
    // Kept only to compare addresses: the same pointer after the second webMode() means the view
    // was not rebuilt.
    const WebKeysView* first = holder->webKeysView().get();
    tap(holder->webKeysView()->button(WebKey::Back));  // pending when web is picked again
    holder->webMode();
    EXPECT_EQ(holder->webKeysView().get(), first);
    advance(1);
    // Nothing was read since launch, so both mode records are here. The step comes last and once:
    // picking web again neither cancels the waiting tap nor sends it early.
    EXPECT_EQ(remoteRecords(), (Records{{"SWITCHMODE", "WEB"}, {"SWITCHMODE", "WEB"}, {"PROGRAMKEY", "BROWSERBACK"}}));
    // A pending step dies with the module.
    tap(holder->webKeysView()->button(WebKey::Next));
    holder->appLauncherMode();
    advance(1);
    // Empty for two reasons: the waiting Next was dropped with its view, and going to the launcher
    // sends none of the kinds read here.
    EXPECT_EQ(remoteRecords(), Records{});
}

TEST_F(ModuleRemotesTest, HotKeysSendKeyRecordsAndTheKeyboardKeyAsksForTheKeyboard) {
    launch();
    hub().hideKeyboard();
    holder->hotKeysMode();
    const auto keys = holder->hotKeysView();
    ASSERT_TRUE(keys);
    Records expected;
    // The expected records are built from the view's own list, so a key added there is covered at
    // once, but one dropped from it by mistake goes unnoticed. The keyboard key must stay out of
    // this list, since it sends no record.
    for (const auto& key : HotKeysView::keys()) {
        tap(keys->button(key));
        expected.push_back({"KEY", "-1", key, ""});
    }
    EXPECT_EQ(remoteRecords(), expected) << "nothing switches mode for the hot keys";
    // The message is that of the last key tapped, so this needs PGDN to stay the last entry of
    // keys().
    EXPECT_EQ(hub().statusMessage(), "PGDN") << "each key floats its text";
    EXPECT_EQ(keys->highlightImage()->superview(), nullptr);

    tap(keys->button(HotKeysView::kKeyboardLabel));
    EXPECT_EQ(remoteRecords(), Records{});
    EXPECT_TRUE(keyboardUp(pf::KeyboardType::ASCIICapable));
    EXPECT_TRUE(holder->isCovered());
}

// One finger on a key, through the window: the highlight shows only while the finger is on
// the key, and only a lift on the key sends it.
TEST_F(ModuleRemotesTest, AKeysHighlightFollowsTheFinger) {
    launch();
    // Plays every finger case on one key of one remote. The highlight counts as shown while it has
    // a superview. An ASSERT in here leaves only the lambda, so the remotes after it are still
    // tried.
    const auto play = [&](const char* view, const std::shared_ptr<pf::Button>& key,
                          const std::shared_ptr<pf::ImageView>& highlight, const Records& sent) {
        ASSERT_TRUE(key && key->window() && highlight);
        const auto window = key->window();
        const pf::Point on = key->convertPointToView(pf::Point{key->bounds().width() / 2, key->bounds().height() / 2}, nullptr);
        // Straight above the key, beyond the slop in which a touch still counts as on it. For a
        // key 40 points high the centre is 20 below the top edge, so this point lies the slop plus
        // 60 points above that edge.
        const pf::Point off{on.x, on.y - pf::Control::kTouchSlop - 2 * key->bounds().height()};
        // A point outside the window would not test a finger sliding off the key, so a layout with
        // too little room above it fails here.
        ASSERT_TRUE(window->bounds().contains(off));
        for (const auto& c : pf::test::keyFingerCases()) {
            SCOPED_TRACE(std::string(view) + ": " + c.name);
            pf::test::playKeyFinger(pf::Application::shared(), window, on, off, c,
                                    [&] { return highlight->superview() != nullptr; });
            // Outlasts the double-tap interval, so a delayed record has arrived and the next
            // case's press is not taken for a second tap on the same key.
            advance(WebKeysView::kDoubleTapInterval + 0.1);
            EXPECT_EQ(remoteRecords(), c.sends ? sent : Records{});
        }
    };

    hub().setToMode(2);  // the web remote on screen, as the toolbar brings it
    ASSERT_TRUE(holder->webKeysView());
    auto& web = *holder->webKeysView();
    // Drops what the mode switch sent, so that the first finger case starts from an empty list.
    // The same is done before each play().
    remoteRecords();
    play("web", web.button(WebKey::Home), web.highlightImage(), {{"PROGRAMKEY", "BROWSERHOME"}});
    holder->hotKeysMode();
    const auto keys = holder->hotKeysView();
    ASSERT_TRUE(keys);
    remoteRecords();
    play("hot keys", keys->button("F1"), keys->highlightImage(), {{"KEY", "-1", "F1", ""}});
    holder->mediaMode();
    const auto media = holder->mediaKeysViewController();
    ASSERT_TRUE(media);
    remoteRecords();
    play("media", media->button(MediaKeysViewController::MediaKey::Menu), media->highlightImage(),
         {{"PROGRAMKEY", "MEDIAMENU"}});
}

TEST_F(ModuleRemotesTest, VolumePopUpKeysAndItsTimes) {
    launch();
    holder->mediaMode();
    remoteRecords();
    holder->showMediaExtraMenu();
    const auto popup = holder->volumeControlPopupViewController();
    ASSERT_TRUE(popup);
    // The pop-up hangs in the key window and its frame is in window coordinates, so the holder's
    // top is converted before the two are compared.
    EXPECT_EQ(popup->view()->window(), app->keyWindow());
    const pf::Point holderTop = holder->view()->convertPointToView({0, 0}, nullptr);
    EXPECT_EQ(popup->view()->frame().origin.y, holderTop.y - ModuleHolderViewController::kVolumePopupAbove);

    const std::pair<PopupKey, Records> cases[] = {
        {PopupKey::VolUp, {{"KEY", "-1", "VOLUP", ""}}},
        {PopupKey::VolDown, {{"KEY", "-1", "VOLDOWN", ""}}},
        {PopupKey::Mute, {{"KEY", "-1", "VOLMUTE", ""}}},
    };
    for (const auto& [key, expected] : cases) {
        tap(popup->button(key));
        EXPECT_EQ(remoteRecords(), expected) << popup->button(key)->accessibilityLabel();
    }
    // While it is open, picking media switches nothing and sends nothing.
    holder->webMode();
    holder->mediaMode();
    // Only the web switch is recorded. The media pick was ignored because the pop-up is open, and
    // the media keys, gone since webMode(), do not come back.
    EXPECT_EQ(remoteRecords(), (Records{{"SWITCHMODE", "WEB"}}));
    EXPECT_FALSE(holder->mediaKeysViewController());

    // 1.5 s after the last key it fades (0.5 s) and goes; opened again, it waits 5 s.
    advance(VolumeControlPopupViewController::kAfterKeyTime - 0.1);
    // 1.4 s after the Mute tap, the last key: still fully visible. Mode picks in between do not
    // restart the time.
    EXPECT_EQ(popup->view()->alpha(), 1);
    advance(0.2);
    // At 1.6 s the fade has run for only 0.1 s, yet alpha already reads its end value. The
    // controller stays until the fade is over, so its presence, not alpha, tells when the pop-up
    // has gone.
    EXPECT_EQ(popup->view()->alpha(), 0);
    EXPECT_TRUE(holder->volumeControlPopupViewController());
    advance(ModuleHolderViewController::kVolumePopupFade);
    EXPECT_FALSE(holder->volumeControlPopupViewController());
    // The local pointer keeps the pop-up alive after the holder lets go of it, so its view can
    // still be checked.
    EXPECT_EQ(popup->view()->superview(), nullptr);

    holder->showMediaExtraMenu();
    advance(VolumeControlPopupViewController::kOpenTime - 0.1);
    EXPECT_TRUE(holder->volumeControlPopupViewController());
    // Ends 5.6 s after opening, just past the 5 s wait and the 0.5 s fade. No key is tapped this
    // time, so the longer opening time applies.
    advance(0.2 + ModuleHolderViewController::kVolumePopupFade);
    EXPECT_FALSE(holder->volumeControlPopupViewController());
    holder->mediaMode();
    // The counterpart of the ignored pick above: with the pop-up gone, picking media sends its
    // record again.
    EXPECT_EQ(remoteRecords(), (Records{{"SWITCHMODE", "MEDIA"}}));
}

TEST_F(ModuleRemotesTest, OutputPickerShowsTheServersDevicesAndSendsTheChoice) {
    launch();
    sim().command("output-devices Speakers Built-in AUDIO \"Living Room TV\" AirPlay video");
    auto& keys = [&]() -> MediaKeysViewController& {
        holder->mediaMode();
        return *holder->mediaKeysViewController();
    }();
    remoteRecords();
    tap(keys.button(MediaKeysViewController::MediaKey::Output));
    // The key only asks the server for its devices. The picker opens when the answer arrives, so
    // the test has to pump until then.
    ASSERT_TRUE(pumpUntil([&] { return holder->outputDeviceSelectorViewController() != nullptr; }));
    const auto picker = holder->outputDeviceSelectorViewController();
    EXPECT_EQ(hub().presentedViewController(), picker);
    auto& table = *picker->tableView();
    ASSERT_EQ(picker->tableViewNumberOfRowsInSection(table, 0), 2);
    struct Row {
        std::string name;
        const char* icon;
    };
    const Row rows[] = {{"Speakers", OutputDeviceSelectorViewController::kSpeakerIcon},
                        {"Living Room TV", OutputDeviceSelectorViewController::kVideoIcon}};
    for (int i = 0; i < 2; ++i) {
        const auto cell = picker->tableViewCellForRowAtIndexPath(table, {0, i});
        EXPECT_EQ(cell->textLabel()->text(), rows[i].name);
        // The icon is recognised by its accessibility label. The device given as AUDIO, in
        // capitals, gets the speaker icon and the one given as video the video icon.
        EXPECT_EQ(cell->imageView()->accessibilityLabel(), rows[i].icon);
    }

    picker->tableViewDidSelectRowAtIndexPath(table, {0, 1});
    // The request from the Output key was not read earlier, so it comes first. The choice sends
    // all three parts of the device, not just its name.
    EXPECT_EQ(remoteRecords(), (Records{{"GETOUTPUTDEVICES"}, {"SETOUTPUTDEVICE", "Living Room TV", "AirPlay", "video"}}));
    advance(1);
    EXPECT_FALSE(holder->outputDeviceSelectorViewController());
    EXPECT_FALSE(hub().presentedViewController());

    // A list whose only item has two texts: that item can be neither shown nor chosen, so
    // the table is empty; Cancel closes it and sends nothing.
    sim().send({"OUTPUTDEVICELIST", "Broken\x1f" "Only"});
    // No key was tapped here: a device list from the server opens the picker by itself, even when
    // no row can be made from it.
    ASSERT_TRUE(pumpUntil([&] { return holder->outputDeviceSelectorViewController() != nullptr; }));
    const auto empty = holder->outputDeviceSelectorViewController();
    EXPECT_EQ(empty->tableViewNumberOfRowsInSection(*empty->tableView(), 0), 0);
    empty->cancel();
    advance(1);
    EXPECT_FALSE(holder->outputDeviceSelectorViewController());
    EXPECT_EQ(remoteRecords(), Records{});
}

// The simulator plays a media session from its own script; the panel shows it as it goes.
TEST_F(ModuleRemotesTest, NowPlayingFollowsTheSimulatorsScriptedSession) {
    const std::string dir = home.path();
    const std::string cover = dir + "/kind-of-blue.png";
    const std::string script = dir + "/session.sim";
    {
        const pf::Data png = pf::test::solidImage(8, 8, pf::Pixel{0, 0, 200, 255})->pngData();
        // The streams are temporaries, closed at the end of their statements, so both files are
        // complete before the simulator reads them.
        std::ofstream(cover, std::ios::binary) << pf::stringFromData(png);
        // The script sends the track and album after the connection, then waits for the play/pause
        // record before it reports position 120, paused. The second half of the test depends on
        // that order.
        std::ofstream(script) << "wait CONNECT ...\n"
                                 "track \"Blue in Green\" 3 337 60 1\n"
                                 "album \"Kind of Blue\" \"Miles Davis\" " << cover << "\n"
                                 "wait PROGRAMKEY PLAYPAUSE\n"
                                 "progress 120 0\n";
    }
    // Has to be set before launch(), which starts the session that the script answers.
    simOptions.scriptPath = script;
    launch();
    holder->mediaMode();
    auto& keys = *holder->mediaKeysViewController();
    // The cover belongs to the album, which the script sends after the track, so once it shows,
    // the texts checked below have been set too.
    ASSERT_TRUE(pumpUntil([&] {
        const auto panel = holder->mediaInfoViewController();
        return panel && panel->hasAlbumArt();
    }));
    auto& panel = *holder->mediaInfoViewController();
    EXPECT_EQ(panel.songNameLabel()->text(), "Blue in Green");
    EXPECT_EQ(panel.artistNameLabel()->text(), "Miles Davis");
    // The script gives 337 seconds: 5 * 60 + 37 is 5:37. The start position of 60 seconds reads
    // 1:00.
    EXPECT_EQ(panel.trackDurationLabel()->text(), "5:37");
    EXPECT_EQ(panel.trackProgressLabel()->text(), "1:00");
    EXPECT_TRUE(keys.isPlaying());
    // Playing: the position runs on with the clock.
    advance(5.1);
    // 60 + 5.1 is 65.1 seconds, shown as 1:05. The extra 0.1 s keeps the check clear of the moment
    // the second changes.
    EXPECT_EQ(panel.trackProgressLabel()->text(), "1:05");

    tap(keys.button(MediaKeysViewController::MediaKey::PlayPause));
    // The tap's record releases the script, whose new position of 120 seconds reads 2:00. Waiting
    // for that text shows that the server's answer has arrived, so the paused state can be checked
    // next.
    ASSERT_TRUE(pumpUntil([&] { return panel.trackProgressLabel()->text() == "2:00"; }));
    EXPECT_FALSE(panel.isPlaying());
    EXPECT_FALSE(keys.isPlaying());
    advance(5);
    EXPECT_EQ(panel.trackProgressLabel()->text(), "2:00") << "paused: the position stays";
}

} // namespace
} // namespace trevlin::test
