// The protocol handler and the Client together against the desktop simulator on loopback:
// the password retry from the prompt, and a session of records of every family (mode, files,
// media, applications, slides, clipboard) checked at every delegate and at the simulator.

#include <gtest/gtest.h>

#include <algorithm>

#include "Classes/connection/ServerPasswords.h"
#include "Classes/connection/Utils.h"
#include "platform/storage/FileUtil.h"
#include "platform/image/Image.h"
#include "platform/device/Pasteboard.h"
#include "platform/ui/Keyboard.h"
#include "tests/connection/HandlerFixture.h"
#include "tests/support/DesktopSim.h"
#include "tests/support/RunUntil.h"
#include "tests/support/TestImages.h"

namespace trevlin::test {

using pf::test::pumpUntil;
namespace {

using pf::test::DesktopSim;
using Strings = std::vector<std::string>;

pf::ImagePtr solid(pf::Pixel colour, int side) { return pf::test::solidImage(side, side, colour); }
// Copies the whole range of bytes, so zero bytes inside a picture survive the conversion to the
// string that sendFile takes.
std::string text(const pf::Data& data) { return std::string(data.begin(), data.end()); }

// Runs the fixture's client and handler over a real loopback connection, so tests wait for results
// instead of feeding records in by hand.
class HandlerSessionTest : public HandlerFixture {
protected:
    // Address and port must be stored before the connection starts. The login is not awaited here,
    // because one test expects it to be refused first.
    void connectTo(DesktopSim& sim) {
        defaults().setObject("127.0.0.1", ClientSettings::kUseIP);
        defaults().setObject(std::to_string(sim.tcpPort()), ClientSettings::kUsePort);
        sendToClient();
        client->connectToServer();
    }
    static bool simReceived(DesktopSim& sim, const DesktopSim::Record& pattern) {
        return pumpUntil([&] { return sim.hasReceived(pattern); });
    }
    // Waits for a call but leaves it in the log, so a later comparison still sees the complete
    // sequence.
    bool logHas(const std::string& call) {
        return pumpUntil([&] { return std::find(log.calls.begin(), log.calls.end(), call) != log.calls.end(); });
    }
};

TEST_F(HandlerSessionTest, RefusedPasswordIsAskedForAndTheTypedOneLogsIn) {
    DesktopSim::Options options;
    options.password = "secret";
    options.computerName = "Studio";
    DesktopSim sim(options);
    const auto server = PasswordServer::address("127.0.0.1", sim.tcpPort());
    // Stores a wrong password under the simulator's own address and port, so that the first login
    // is made with it and refused.
    ServerPasswords().setPasswordFor("wrong", server);
    connectTo(sim);

    ASSERT_TRUE(pumpUntil([] { return !alerts().empty(); }));
    EXPECT_EQ(alerts().front()->message(), "For: Studio");
    EXPECT_FALSE(client->isConnected());
    // The refusal has removed the stored password, so the wrong one is not there to be used again.
    EXPECT_FALSE(ServerPasswords().passwordFor(server));

    // The clock stands still: the retry must not wait for the first attempt's block to end.
    ASSERT_TRUE(pf::Application::shared().keyboard().type("secret"));
    // Button 1 submits the typed password, which starts the second login.
    alerts().front()->clickButtonAtIndex(1);
    ASSERT_TRUE(pumpUntil([&] { return client->isConnected(); }));

    // The password that worked is now stored under the same address and port as the wrong one was.
    EXPECT_EQ(ServerPasswords().passwordFor(server), "secret");
    EXPECT_EQ(client->getServerName(), "Studio");
    EXPECT_EQ(defaults().stringForKey("ComputerName"), "Studio");
    // The login may be complete before its last delegate call is logged, so this is awaited before
    // the whole log is compared below.
    EXPECT_TRUE(logHas("startLoading"));
    EXPECT_TRUE(simReceived(sim, {"@tcp", "SETOPTION", "CLIPBOARDSYNC", "0"}));
    EXPECT_EQ(log.calls, (Strings{"startShowView|YES", "startLoading"}));
}

TEST_F(HandlerSessionTest, ASessionReachesEveryDelegateAndIsAnswered) {
    DesktopSim::Options options;
    // The system named here decides the type checked below: WIN gives 1.
    options.os = "WIN";
    options.computerName = "Office";
    options.extraArgs = {"--mac", "00:11:22:33:44:55"};
    DesktopSim sim(options);
    connectTo(sim);
    ASSERT_TRUE(pumpUntil([&] { return client->isConnected(); }));
    ASSERT_TRUE(simReceived(sim, {"@tcp", "SETOPTION", "PRESENTATION", "1"}));
    ASSERT_TRUE(simReceived(sim, {"@tcp", "SETOPTION", "CLIPBOARDSYNC", "0"}));
    EXPECT_EQ(handler->OSTypeID(), 1);
    EXPECT_EQ(group().stringForKey("LastConnectedMacAddress"), "00:11:22:33:44:55");

    // Mode switch, files and media.
    sim.send({"SWITCHMODE", "MEDIA", "Player", "com.example.player", "42"});
    // The handler answers a mode switch with a record of its own, and by then the application's
    // name has been stored as the last media application.
    ASSERT_TRUE(simReceived(sim, {"@tcp", "SWITCHED", "MEDIA", "Player", "com.example.player"}));
    EXPECT_EQ(group().stringForKey("LastMediaAppName"), "Player");

    // Fields inside a row are parted by 0x1f. The literals are split after the escape because a
    // hex escape takes in every hex digit that follows: written together, 0x1f and the C of the
    // path would become one number.
    sim.send({"FILELIST", "C:\\Users", "Docs\x1f" "C:\\Users\\Docs\x1f" "dir.png\x1f" "1700000000\x1f" "DIRECTORY"});
    sim.send({"MEDIATRACKUPDATE", "Song", "4", "215000", "31.5", "1"});
    // Two reports are needed for one volumeChange, as the first after a login only sets the
    // volume.
    sim.send({"AUDIOCHANGED", "0.4"});
    sim.send({"AUDIOCHANGED", "0.6"});
    // The album record comes before its artwork.
    sim.send({"MEDIAALBUMUPDATE", "Album", "Band", "cover.png"});
    ASSERT_TRUE(logHas("volumeChange"));
    const pf::Data png = solid({0x40, 0x40, 0x40, 0x40}, 3)->pngData();
    sim.sendFile("cover.png", text(png));
    // The file has to be on disk before the clock moves, or the retry would miss it.
    ASSERT_TRUE(pumpUntil([&] { return pf::FileUtil::fileExists(client->getPathForLocalTempDir() + "/cover.png"); }));
    // The test's clock moves only when told to; one second brings the first artwork retry, which
    // now finds the picture.
    advance(1.0);

    // The calls are compared in order and in full, so an extra or missing one fails as well. The
    // track length sent as 215000 arrives as 215, and the album comes last because it waited for
    // its picture.
    EXPECT_EQ(log.take(), (Strings{
                              "startLoading",
                              "status|Player",
                              "foreground|com.example.player|42",
                              "iconFor|Player|16x16",
                              "appChange|Player|no icon",
                              "mediaMode",
                              "fileList|C:\\Users|Docs,C:\\Users\\Docs,dir.png,1700000000,DIRECTORY",
                              "track|Song|4|215|31.5|playing",
                              "volumeChange",
                              "album|Album|Band|" + std::to_string(png.size()) + " bytes",
                          }));
    EXPECT_EQ(delegates.media->artwork, png);

    // Applications and their icons, decoded off the main thread and handed over on it.
    const pf::Pixel green{20, 180, 40, 255};
    const auto icon = Utils::base64StringFromData(solid(green, 32)->pngData(), 0);
    // Rows are parted by 0x1d. The Windows Explorer row stops after its fourth field and is still
    // listed.
    sim.send({"APPLIST", "Mail\x1f" "1\x1f/Applications/Mail.app\x1f" "311\x1fx\x1f" "16.0\x1f" "1\x1d"
                         "Windows Explorer\x1f" "1\x1f" "C:\\Windows\\explorer.exe\x1f" "120"});
    sim.send({"APPICON", "Mail\x1f/Applications/Mail.app\x1f" + icon + "\x1d"
                         "Windows Explorer\x1f" "C:\\Windows\\explorer.exe\x1f" + icon});
    // Icons arrive some time after their record, so the fake's count is awaited before the log is
    // read.
    ASSERT_TRUE(pumpUntil([&] { return delegates.launcher->icons.size() == 2; }));
    // The number after the path is the icon's type: 1 for Mail, and 0 for Windows Explorer, the
    // file manager of this computer.
    EXPECT_EQ(log.take(), (Strings{
                              "appList|Mail:/Applications/Mail.app|Windows Explorer:C:\\Windows\\explorer.exe",
                              "appIcon|Mail|/Applications/Mail.app|1|32x32",
                              "appIcon|Windows Explorer|C:\\Windows\\explorer.exe|0|32x32",
                          }));
    // The far corner holds the exact colour, since PNG loses nothing and a picture decoded only in
    // part would differ there.
    EXPECT_EQ(delegates.launcher->icons.back().image->pixelAt(31, 31), green);

    // A slide show whose pictures come as file blocks before the record naming them.
    const auto first = solid({250, 250, 250, 255}, 64)->jpegData(0.8);
    const auto build = solid({10, 10, 10, 255}, 64)->jpegData(0.8);
    sim.send({"PRESENTATIONSWITCHSLIDE", "1", "3"});
    sim.sendFile("Slide1.jpg", text(first));
    sim.sendFile("Slide1-2.jpg", text(build));
    // The record names Slide1.jpg alone; the picture of the second build step is found as
    // Slide1-2.jpg, as the two images checked below show.
    sim.send({"PRESENTATIONSLIDEINFO", "1\x1f" "2\x1fMention the numbers\x1fResults\x1fSlide1.jpg\x1f" "2"});
    sim.send({"PRESENTATIONSLIDELIST", "1\x1fResults\x1d" "2\x1fPlans\x1d" "3\x1fQuestions"});
    // The slide list was sent last, so once it is logged the calls for the records before it are
    // in the log too.
    ASSERT_TRUE(logHas("slideList"));
    EXPECT_EQ(log.take(), (Strings{"slideChange|1|3", "slideInfo|1", "slideList"}));
    EXPECT_EQ(handler->getNotesForSlide(1), "Mention the numbers");
    EXPECT_EQ(handler->getTitleForSlide(3), "Questions");
    EXPECT_EQ(handler->allocImageDataArrayForSlide(1), (std::vector<pf::Data>{first, build}));
    handler->loadPreSlidesForIndex(1, true);
    EXPECT_TRUE(simReceived(sim, {"@tcp", "PROGRAMKEY", "PRESENTATIONGETSLIDE", "2"}));
    EXPECT_TRUE(simReceived(sim, {"@tcp", "PROGRAMKEY", "PRESENTATIONGETSLIDE", "3"}));
    // This check does not wait, so it comes after the requests for slides 2 and 3 have been seen
    // to arrive.
    EXPECT_FALSE(sim.hasReceived({"PROGRAMKEY", "PRESENTATIONGETSLIDE", "1"}));
    // Slide 1 is served from the cache; each request floats an empty status.
    EXPECT_EQ(log.take(), (Strings{"slideInfo|1", "status|", "status|"}));

    // The desktop's clipboard, with sync on and alerts off: a status text for each item.
    handler->setClipboardOptionOn(true, false);
    // The simulator has been told that sync is on before it sends its first clipboard item.
    ASSERT_TRUE(simReceived(sim, {"@tcp", "SETOPTION", "CLIPBOARDSYNC", "1"}));
    sim.send({"CLIPBOARDUPDATE", "TEXT\x1fhello desk"});
    ASSERT_TRUE(logHas("status|Text Clip"));
    EXPECT_EQ(pf::Pasteboard::generalPasteboard()->string(), "hello desk");
    const pf::Data clip = solid({0x80, 0x80, 0x80, 0xff}, 9)->pngData();
    // The picture goes ahead of the record, which carries only its file name.
    sim.sendFile("clip.png", text(clip));
    sim.send({"CLIPBOARDUPDATE", "IMAGE\x1f" "clip.png"});
    ASSERT_TRUE(logHas("status|Image Clip"));
    ASSERT_TRUE(pf::Pasteboard::generalPasteboard()->imageData());
    EXPECT_EQ(log.take(), (Strings{"status|Text Clip", "status|Image Clip"}));

    // And the phone's clipboard back to the desktop.
    pf::Pasteboard::generalPasteboard()->setString("from the phone");
    handler->sendClipboardChange2();
    EXPECT_TRUE(simReceived(sim, {"@tcp", "CLIPBOARDUPDATE", "TEXT\x1f" "from the phone"}));

    // The flag gathers over the whole session, so one delegate call off the main thread at any
    // point fails here.
    EXPECT_FALSE(log.offMainThread);
}

} // namespace
} // namespace trevlin::test
