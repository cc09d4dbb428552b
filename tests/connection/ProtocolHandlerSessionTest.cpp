// The protocol handler and the Client together against the desktop simulator on loopback:
// the password retry from the prompt, and a session of records checked at every delegate and
// at the simulator.

#include <gtest/gtest.h>

#include <algorithm>

#include "Classes/connection/ServerPasswords.h"
#include "platform/FileUtil.h"
#include "platform/Image.h"
#include "platform/ui/Keyboard.h"
#include "tests/connection/HandlerFixture.h"
#include "tests/support/DesktopSim.h"

namespace trevlin::test {
namespace {

using pf::test::DesktopSim;
using Strings = std::vector<std::string>;

class HandlerSessionTest : public HandlerFixture {
protected:
    void connectTo(DesktopSim& sim) {
        defaults().setObject("127.0.0.1", ClientSettings::kUseIP);
        defaults().setObject(std::to_string(sim.tcpPort()), ClientSettings::kUsePort);
        sendToClient();
        client->connectToServer();
    }
    // The simulator is outside the run loop: run the loop in short slices, checking in
    // between, until the predicate holds or ten seconds pass.
    static bool pumpUntil(const std::function<bool()>& predicate) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!predicate()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            pf::RunLoop::main().runOnce(std::chrono::milliseconds(20));
        }
        return true;
    }
    static bool simReceived(DesktopSim& sim, const DesktopSim::Record& pattern) {
        return pumpUntil([&] { return sim.hasReceived(pattern); });
    }
    bool logHas(const std::string& call) {
        return pumpUntil([&] { return std::find(log.calls.begin(), log.calls.end(), call) != log.calls.end(); });
    }
};

TEST_F(HandlerSessionTest, RefusedPasswordIsAskedForAndTheTypedOneLogsIn) {
    DesktopSim::Options options;
    options.password = "secret";
    options.computerName = "Studio";
    DesktopSim sim(options);
    ServerPasswords().setPasswordForHost("wrong", Client::kFixedAddressHostName);
    connectTo(sim);

    ASSERT_TRUE(pumpUntil([] { return !alerts().empty(); }));
    EXPECT_EQ(alerts().front()->message(), "For: Studio");
    EXPECT_FALSE(client->isConnected());
    EXPECT_FALSE(ServerPasswords().passwordForHost(Client::kFixedAddressHostName));

    // The clock stands still: the retry must not wait for the first attempt's block to end.
    ASSERT_TRUE(pf::Application::shared().keyboard().type("secret"));
    alerts().front()->clickButtonAtIndex(1);
    ASSERT_TRUE(pumpUntil([&] { return client->isConnected(); }));

    EXPECT_EQ(ServerPasswords().passwordForHost(Client::kFixedAddressHostName), "secret");
    EXPECT_EQ(client->getServerName(), "Studio");
    EXPECT_EQ(defaults().stringForKey("ComputerName"), "Studio");
    EXPECT_TRUE(logHas("startLoading"));
    EXPECT_TRUE(simReceived(sim, {"@tcp", "SETOPTION", "CLIPBOARDSYNC", "0"}));
    EXPECT_EQ(log.calls, (Strings{"startShowView|YES", "startLoading"}));
}

TEST_F(HandlerSessionTest, ASessionReachesEveryDelegateAndIsAnswered) {
    DesktopSim::Options options;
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

    sim.send({"SWITCHMODE", "MEDIA", "Player", "com.example.player", "42"});
    ASSERT_TRUE(simReceived(sim, {"@tcp", "SWITCHED", "MEDIA", "Player", "com.example.player"}));
    EXPECT_EQ(group().stringForKey("LastMediaAppName"), "Player");

    sim.send({"FILELIST", "C:\\Users", "Docs\x1f" "C:\\Users\\Docs\x1f" "dir.png\x1f" "1700000000\x1f" "DIRECTORY"});
    sim.send({"MEDIATRACKUPDATE", "Song", "4", "215000", "31.5", "1"});
    sim.send({"AUDIOCHANGED", "0.4"});
    sim.send({"AUDIOCHANGED", "0.6"});
    // The album record comes before its artwork.
    sim.send({"MEDIAALBUMUPDATE", "Album", "Band", "cover.png"});
    ASSERT_TRUE(logHas("volumeChange"));
    const pf::Data png = pf::Image::create(3, 3, 1.0, std::vector<std::uint8_t>(3 * 3 * 4, 0x40))->pngData();
    sim.sendFile("cover.png", std::string(png.begin(), png.end()));
    ASSERT_TRUE(pumpUntil([&] { return pf::FileUtil::fileExists(client->getPathForLocalTempDir() + "/cover.png"); }));
    advance(1.0);

    EXPECT_EQ(log.calls, (Strings{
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
    EXPECT_FALSE(log.offMainThread);
}

} // namespace
} // namespace trevlin::test
