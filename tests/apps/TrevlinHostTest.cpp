// The trevlin program as a person runs it: a real process with its own home, connected to
// the desktop simulator on loopback, played by a script; what it prints and what the
// simulator receives are both checked.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "Classes/connection/ClientSettings.h"
#include "platform/storage/UserDefaults.h"
#include "tests/support/AirProcess.h"
#include "tests/support/DesktopSim.h"
#include "tests/support/TempHome.h"

namespace {

using pf::test::ChildProcess;
using pf::test::DesktopSim;
using namespace std::chrono_literals;

class TrevlinHostTest : public testing::Test {
protected:
    std::string writeScript(const std::string& text) {
        const std::string path = home.path() + "/demo.script";
        std::ofstream(path) << text;
        return path;
    }
    std::vector<std::string> command(DesktopSim& sim, std::vector<std::string> extra) {
        std::vector<std::string> argv{TREVLIN_APP, "--home", home.path() + "/app", "--server",
                                      "127.0.0.1:" + std::to_string(sim.tcpPort())};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return argv;
    }
    // Runs to the end; the output on standard output, and the exit status.
    static std::pair<std::string, int> run(const std::vector<std::string>& argv) {
        ChildProcess app(argv, ChildProcess::Output::Capture, ChildProcess::Output::Discard);
        auto out = app.readToEnd(ChildProcess::Stream::Out, 60s);
        auto status = app.waitForExit(10s);
        return {out.value_or("<no end>"), status.value_or(-1)};
    }

    pf::test::TempHome home;
};

TEST_F(TrevlinHostTest, ConnectsAndClicksFromAScript) {
    DesktopSim sim;
    const auto [out, status] = run(command(sim, {"--script", writeScript("# a click\n"
                                                                         "await connection connected\n"
                                                                         "tap 180 250\n"
                                                                         "find class TrackpadView\n")}));
    // The tap's release comes 0.05 s after the lift: the app stays until it is out.
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("connection: connected"), std::string::npos) << out;
    EXPECT_NE(out.find("> tap 180 250"), std::string::npos) << out;
    EXPECT_NE(out.find("  TrackpadView ("), std::string::npos) << out;
    EXPECT_EQ(out.find("# a click"), std::string::npos) << "comments are not echoed\n" << out;

    // Every field: no password is stored, and no modifier key is held.
    EXPECT_TRUE(sim.waitFor({"CONNECT", "", "*", "*", "2", "2"}));
    EXPECT_TRUE(sim.waitFor({"CLICK", "L", "D", ""}));
    EXPECT_TRUE(sim.waitFor({"CLICK", "L", "U", ""}));
}

// No --server: the app searches by DNS-SD. Other tests may advertise the same type at the
// same time, so this simulator has a name of its own and the app remembers only that one.
TEST_F(TrevlinHostTest, WithoutAServerFindsTheSimulatorByDnsSdAndLogsIn) {
    if (std::getenv("TREVLIN_TESTNET") == nullptr) GTEST_SKIP() << "needs the test network's avahi-daemon";
    DesktopSim::Options options;
    options.registerDnssd = true;
    options.computerName = "trevlin-host-" + std::to_string(getpid());
    DesktopSim sim(options);
    auto defaults = pf::UserDefaults::standardUserDefaults();
    defaults.setObject(options.computerName, trevlin::ClientSettings::kComputerName);
    ASSERT_TRUE(defaults.synchronize());

    const auto [out, status] = run({TREVLIN_APP, "--home", home.path(), "--script",
                                    writeScript("await connection connected\n")});
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("connection: connected"), std::string::npos) << out;
    EXPECT_TRUE(sim.waitFor({"CONNECT", "", "*", "*", "2", "2"}));
}

TEST_F(TrevlinHostTest, ReadsCommandsFromAPipeAsTheyCome) {
    DesktopSim sim;
    std::string line;
    for (const auto& arg : command(sim, {})) line += "'" + arg + "' ";
    const auto [out, status] =
        run({"/bin/sh", "-c", "printf 'await connection connected\\ntap 180 250 2\\n' | " + line});
    EXPECT_EQ(status, 0) << out;
    for (int click = 0; click < 2; ++click) {
        EXPECT_TRUE(sim.waitFor({"CLICK", "L", "D", ""})) << click;
        EXPECT_TRUE(sim.waitFor({"CLICK", "L", "U", ""})) << click;
    }
}

TEST_F(TrevlinHostTest, PrintsAlertsWithTheirButtonsAndTakesAnswers) {
    DesktopSim::Options options;
    options.password = "secret";
    DesktopSim sim(options);
    const auto [out, status] = run(command(sim, {"--script", writeScript("await alert For: desktop-sim\n"
                                                                         "alert Cancel\n"
                                                                         "await alert\n")}));
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("alert: \"\" \"For: desktop-sim\" [Cancel] [OK]"), std::string::npos) << out;
    EXPECT_NE(out.find("alert closed"), std::string::npos) << out;
}

TEST_F(TrevlinHostTest, AFailingCommandEndsTheRunWithStatusOne) {
    DesktopSim sim;
    const auto [out, status] = run(command(sim, {"--script", writeScript("tap 10\nwait 600\n")}));
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("tap:"), std::string::npos) << out;
    EXPECT_EQ(out.find("> wait 600"), std::string::npos) << out;
}

TEST_F(TrevlinHostTest, WorksThePadOverTheUSBChannel) {
    // The computer reaches the app's device port through the cable: here, loopback.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);
    const std::string port = std::to_string(ntohs(address.sin_port));

    DesktopSim::Options options;
    options.computerName = "Cable Mac";
    options.extraArgs = {"--usb-port", port};
    DesktopSim sim(options);
    const auto [out, status] =
        run({TREVLIN_APP, "--home", home.path() + "/app", "--usb-port", port, "--script",
             writeScript("await connection connected\ndrag 100 200 260 320 0.6\nwait 0.5\ntap 180 260\n")});
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("connection: connected"), std::string::npos) << out;
    EXPECT_TRUE(sim.waitFor({"@usb", "CONNECT", "..."}));
    EXPECT_TRUE(sim.waitFor({"@usb", "MOVE", "..."})) << sim.log();
    EXPECT_TRUE(sim.waitFor({"@usb", "CLICK", "L", "D", "..."}));
    EXPECT_TRUE(sim.waitFor({"@usb", "CLICK", "L", "U", "..."}));
    EXPECT_FALSE(sim.hasReceived({"@tcp", "..."})) << "nothing went over the network";
}

// The Bluetooth LE link on a private air, with the simulator as the computer's central: the
// trackpad's pointer moves and clicks (realtime records) and a four-finger swipe (an ordinary
// record) take the paths the link's role gives them.
TEST_F(TrevlinHostTest, TheBluetoothLinkCarriesRecordsByItsRole) {
    struct Case {
        const char* role;
        const char* awaitLogin;
        const char* realtimeVia;
        const char* ordinaryVia;
    };
    const Case cases[] = {
        {"primary", "", "@ble", "@ble"},
        {"side", "await connection connected\n", "@ble", "@tcp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.role);
        pf::test::AirProcess air;
        DesktopSim::Options options;
        options.computerName = "Desk on air";
        options.extraArgs = {"--air", air.path()};
        DesktopSim sim(options);
        const auto [out, status] =
            run(command(sim, {"--bluetooth", c.role, "--air", air.path(), "--script",
                              writeScript(std::string(c.awaitLogin) + "await bluetooth subscribed by Desk on air\n"
                                                                      "drag 100 100 200 150 0.3\n"
                                                                      "tap 180 250\nwait 0.5\n"
                                                                      "swipe 280 260 60 260 4\n")}));
        EXPECT_EQ(status, 0) << out;
        EXPECT_NE(out.find("bluetooth: subscribed by Desk on air"), std::string::npos) << out;
        EXPECT_TRUE(sim.waitFor({c.realtimeVia, "MOVE", "..."}));
        EXPECT_TRUE(sim.waitFor({c.realtimeVia, "CLICK", "L", "D", "..."}));
        EXPECT_TRUE(sim.waitFor({c.realtimeVia, "CLICK", "L", "U", "..."}));
        EXPECT_TRUE(sim.waitFor({c.ordinaryVia, "GESTURE", "FOURFINGERSWIPELEFT"}));
        EXPECT_FALSE(sim.hasReceived({"@ble", "CONNECT", "..."})) << "no login record over the link";
        EXPECT_FALSE(sim.hasReceived({"@tcp", "MOVE", "..."}));
        if (std::string(c.role) == "primary") {
            EXPECT_TRUE(sim.hasReceived({"@ble", "BT1", "PRIMARY"}));
            EXPECT_FALSE(sim.hasReceived({"@tcp", "CONNECT", "..."})) << "no TCP link while the link is primary";
        } else {
            EXPECT_TRUE(sim.hasReceived({"@tcp", "CONNECT", "..."}));
        }
    }
}

TEST(TrevlinHostCommandLine, HelpAndBadOptions) {
    {
        ChildProcess app({TREVLIN_APP, "--help"}, ChildProcess::Output::Capture, ChildProcess::Output::Discard);
        const auto out = app.readToEnd(ChildProcess::Stream::Out, 10s);
        EXPECT_EQ(app.waitForExit(10s), 0);
        ASSERT_TRUE(out);
        for (const char* word : {"usage: trevlin", "--home", "--server", "--usb", "--usb-port", "--script", "--bluetooth",
                                 "--air", "await",
                                 "dump", "the media remote"}) {
            EXPECT_NE(out->find(word), std::string::npos) << word;
        }
    }
    for (const std::vector<std::string>& argv :
         {std::vector<std::string>{TREVLIN_APP, "--server", "nowhere"},
          std::vector<std::string>{TREVLIN_APP, "--script", "/nonexistent/demo.script"}}) {
        ChildProcess app(argv, ChildProcess::Output::Discard, ChildProcess::Output::Capture);
        const auto err = app.readToEnd(ChildProcess::Stream::Err, 10s);
        EXPECT_EQ(app.waitForExit(10s), 2) << argv[1];
        ASSERT_TRUE(err);
        EXPECT_NE(err->find("trevlin: "), std::string::npos) << *err;
    }
}

} // namespace

namespace {

TEST_F(TrevlinHostTest, TypesUsesTheKeyBarsAndPointsInTheAir) {
    DesktopSim sim;
    const auto [out, status] = run(command(sim, {"--script", writeScript("await connection connected\n"
                                                                         "type hi\n"
                                                                         "select 1 2\n"
                                                                         "type yo\n"
                                                                         "return\n"
                                                                         "wait 0.4\n"
                                                                         "press ALT\n"
                                                                         "type x\n"
                                                                         "press Function Keys\n"
                                                                         "press PGUP\n"
                                                                         "press Number Pad\n"
                                                                         "press SHIFT\n"
                                                                         "press HOME\n"
                                                                         "press Keyboard\n"
                                                                         "press Swap View\n"
                                                                         "hold Trigger\n"
                                                                         "wait 0.3\n"
                                                                         "attitude -3 0 0\n"
                                                                         "wait 0.1\n"
                                                                         "attitude -6 0 0\n"
                                                                         "wait 0.1\n"
                                                                         "release\n")}));
    EXPECT_EQ(status, 0) << out;
    const std::vector<DesktopSim::Record> expected = {
        {"KEY", "104", "h", ""},
        {"KEY", "105", "i", ""},
        // "hi" selected and typed over: two BACKSPACEs, then the new letters.
        {"KEY", "-1", "BACKSPACE", ""},
        {"KEY", "-1", "BACKSPACE", ""},
        {"KEY", "121", "y", ""},
        {"KEY", "111", "o", ""},
        {"KEY", "-1", "ENTER", ""},
        {"KEY", "120", "x", "ALT"},
        {"KEY", "-1", "PGUP", ""},
        {"KEY", "-1", "HOME", ""},
        // 3 degrees to the left: 26.18 points.
        {"MOVE", "26.18", "0.00", "1", ""},
    };
    for (const auto& record : expected) EXPECT_TRUE(sim.waitFor(record)) << testing::PrintToString(record) << out;
}

} // namespace

namespace {

// The shipped app's remote panel: the media module is there and its keys reach the server.
TEST_F(TrevlinHostTest, OpensTheMediaRemoteAndPlays) {
    DesktopSim sim;
    const auto [out, status] = run(command(sim, {"--script", writeScript("await connection connected\n"
                                                                         "press Remote\n"
                                                                         "wait 0.5\n"
                                                                         "press Media\n"
                                                                         "press Play\n"
                                                                         "press Mute\n"
                                                                         "press Next\n"
                                                                         "wait 0.5\n")}));
    EXPECT_EQ(status, 0) << out;
    const std::vector<DesktopSim::Record> expected = {
        {"SWITCHMODE", "MEDIA"},
        {"PROGRAMKEY", "PLAYPAUSE"},
        {"KEY", "-1", "VOLMUTE", ""},
        {"PROGRAMKEY", "TRACKNEXT"},
    };
    for (const auto& record : expected) EXPECT_TRUE(sim.waitFor(record)) << testing::PrintToString(record) << out;
}

} // namespace

// The options tab changes a setting the hub hands on to the computer when the screen closes;
// the support tab's "Tell a friend" finds no mail account here and opens a mail address that
// carries the whole prepared mail, encoded.
TEST_F(TrevlinHostTest, ChangesAnOptionAndMailsAFriendFromTheSupportTab) {
    DesktopSim sim;
    const std::string mailto =
        "mailto:?subject=I%20found%20a%20great%20app%20you%20should%20check%20out"
        "&body=Check%20out%20this%20app%20that%20turns%20your%20iPhone%2C%20iPod%20or%20iPad%20into%20a%20"
        "wireless%20trackpad%20and%20remote%20for%20your%20computer%3A%20https%3A%2F%2Fwww.halvenworks.com%2F";
    const auto [out, status] = run(command(sim, {"--script", writeScript("await connection connected\n"
                                                                         "open options\n"
                                                                         "wait 0.5\n"
                                                                         "drag 180 600 180 150 1\n"
                                                                         "drag 180 600 180 150 1\n"
                                                                         "wait 1\n"
                                                                         "press Sync\n"
                                                                         "press Done\n"
                                                                         "wait 0.5\n"
                                                                         "open support\n"
                                                                         "wait 0.5\n"
                                                                         "press Tell a friend\n"
                                                                         "await opened " + mailto + "\n")}));
    EXPECT_EQ(status, 0) << out;
    EXPECT_TRUE(sim.waitFor({"SETOPTION", "CLIPBOARDSYNC", "0"})) << out;
}
