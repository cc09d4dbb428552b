// Moving from one server's link to another's: nothing the first left behind (half a record,
// a file block, records it never took) may reach or disturb the second.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Classes/connection/CorvaneProtocolHandler.h"
#include "Classes/connection/USBFrameConnectivity.h"
#include "platform/storage/AtomicFileWriter.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"
#include "platform/ui/Keyboard.h"
#include "tests/connection/ClientFixture.h"
#include "tests/connection/FramePeer.h"
#include "tests/connection/TestServer.h"
#include "tests/support/FreePort.h"

namespace trevlin::test {
namespace {

using pf::test::DesktopSim;
using std::chrono::milliseconds;

// The Client with the real USB channel on a free loopback port, and a fixed address.
class LinkSwitchUsbTest : public ClientFixture {
protected:
    void SetUp() override {
        ClientFixture::SetUp();
        setting(ClientSettings::kIncludesUSB, true);
    }

    void makeUsbClient() {
        Client::Environment env;
        env.deviceIdentity = [] { return Client::DeviceIdentity{kDeviceId, kDeviceName, "17.0"}; };
        env.alertPresenter = presenter;
        env.openURL = [](const std::string&) {};
        env.localWiFiReachable = [] { return true; };
        env.receivedFiles = receivedFiles;
        env.makeUSBConnectivity = [this] {
            frames = USBFrameConnectivity::create(usbPort);
            return frames;
        };
        env.makeBluetoothConnectivity = [this] { return bluetooth; };
        env.makeServiceBrowser = [this]() -> std::shared_ptr<ServiceBrowser> {
            browser = std::make_shared<FakeServiceBrowser>();
            return browser;
        };
        client = Client::create(std::move(env));
        client->setDelegate(delegate);
        client->setProtocolHandler(handler);
        handler->client = client;
        if (appHandler) {
            appHandler->setClient(client);
            client->setProtocolHandler(appHandler);
        }
    }

    // The simulator playing the computer at the cable's end.
    std::unique_ptr<DesktopSim> cableSim(const std::string& name, std::optional<std::string> refuse = std::nullopt) {
        DesktopSim::Options options;
        options.computerName = name;
        options.refuse = refuse;
        options.extraArgs = {"--usb-port", std::to_string(usbPort), "--usb-ping-interval", "0"};
        return std::make_unique<DesktopSim>(options);
    }

    // A computer on the cable, past its login reply.
    std::unique_ptr<FramePeer> usbLogin(const std::string& reply) {
        auto peer = std::make_unique<FramePeer>(usbPort);
        EXPECT_TRUE(peer->valid());
        const auto login = peer->readFrame();
        EXPECT_TRUE(login && login->payload.find("CONNECT\x1e") != std::string::npos);
        peer->sendText(reply);
        EXPECT_TRUE(pumpUntil([&] { return client->isConnected(); }));
        return peer;
    }

    // The Client made and connecting, no cable coming within the USB time-out: its login gone
    // out to `server`, the fixed address.
    bool fixedAddressLoginSent(TestServer& server) {
        makeUsbClient();
        client->connectToServer();
        if (!pumpUntil([&] { return frames->listeningPort() == usbPort; })) return false;
        clock.advance(Client::kUSBTimeout);
        return pumpUntil([&] { return server.accept(milliseconds(0)); }) &&
               pumpUntil([&] { return server.readRecord(milliseconds(0)).has_value(); });
    }

    // Whether a record sent now reaches the computer at the cable's end, past what went before.
    bool recordsGoOnOverTheCable(FramePeer& cable) {
        client->sendData("KEY\x1e" "after");
        std::optional<PeerFrame> frame;
        do {
            frame = cable.readFrame();
        } while (frame && frame->payload.find("KEY\x1e" "after") == std::string::npos);
        return frame.has_value();
    }

    static DesktopSim::Options wifiOptions() {
        DesktopSim::Options options;
        options.computerName = "Wifi PC";
        return options;
    }

    // Logged in over the cable, then to `wifi` picked from the settings' list; the cable's
    // simulator, or nothing when a step failed.
    std::unique_ptr<DesktopSim> cableThenWifiLoggedIn(DesktopSim& wifi) {
        usbPort = pf::test::freeLoopbackPort();
        auto cable = cableSim("Cable Mac");
        delegate = std::make_shared<RecordingDelegate>();
        makeUsbClient();
        client->connectToServer();
        if (!waitFor([&] { return client->isConnected(); })) return nullptr;
        client->startSearchingWithResolve(false);
        browser->find("Wifi PC");
        client->resolveService(service("Wifi PC"), Client::kResolveTimeout);
        browser->resolveTo("Wifi PC", wifi.tcpPort());
        if (!waitFor([&] { return client->getServerName() == "Wifi PC"; })) return nullptr;
        return cable;
    }

    // Logged in over the cable, then to `wifi` picked from the settings' list and answering by
    // hand, with the handler's records cleared; the cable's computer, or nothing when a step failed.
    std::unique_ptr<FramePeer> cableThenWifiByHand(TestServer& wifi) {
        makeUsbClient();
        client->startUSBConnectivity();
        if (!pumpUntil([&] { return frames->listeningPort() == usbPort; })) return nullptr;
        auto peer = usbLogin("CONNECTED\x1eYES\x1eMAC\x1e" "Cable Mac\x04");
        client->startSearchingWithResolve(false);
        browser->find("Wifi PC");
        client->resolveService(service("Wifi PC"), Client::kResolveTimeout);
        browser->resolveTo("Wifi PC", wifi.port());
        if (!pumpUntil([&] { return wifi.accept(milliseconds(0)); })) return nullptr;
        if (!pumpUntil([&] { return wifi.readRecord(milliseconds(0)).has_value(); })) return nullptr;
        wifi.write("CONNECTED\x1eYES\x1eWIN\x1e" "Wifi PC\x04");
        if (!waitFor([&] { return client->getServerName() == "Wifi PC"; })) return nullptr;
        handler->records.clear();
        return peer;
    }

    bool handlerGot(const std::string& record) const {
        return std::find(handler->records.begin(), handler->records.end(), record) != handler->records.end();
    }

    std::uint16_t usbPort = pf::test::freeLoopbackPort();
    std::shared_ptr<USBFrameConnectivity> frames;
    std::shared_ptr<CorvaneProtocolHandler> appHandler;  // when set, in place of the fake
};

// The app's own protocol handler, on a screen of its own: what a login reply does to the links.
class LinkRefusalTest : public LinkSwitchUsbTest {
protected:
    void TearDown() override { pf::Application::setShared(nullptr); }

    // A fresh screen and handler, for the next client made.
    void freshApp() {
        pf::Application::setShared(std::make_shared<pf::Application>());
        appHandler = std::make_shared<CorvaneProtocolHandler>();
    }

    // A client with the cable on whose Wi-Fi server "Wifi PC" took the login and holds its answer.
    void startAWaitingWiFiLogin(TestServer& wifi) {
        usbPort = pf::test::freeLoopbackPort();
        freshApp();
        makeUsbClient();
        client->startUSBConnectivity();
        client->startSearchingWithResolve(false);
        browser->find("Wifi PC");
        client->resolveService(service("Wifi PC"), Client::kResolveTimeout);
        browser->resolveTo("Wifi PC", wifi.port());
        ASSERT_TRUE(pumpUntil([&] { return wifi.accept(milliseconds(0)); }));
        ASSERT_TRUE(pumpUntil([&] { return wifi.readRecord(milliseconds(0)).has_value(); }));
    }

    static bool alertShown(const std::string& message) {
        const auto& shown = pf::Application::shared().visibleAlerts();
        return std::any_of(shown.begin(), shown.end(), [&](const auto& alert) { return alert->message() == message; });
    }
};

TEST_F(LinkSwitchUsbTest, ACableLoginIsReadCleanAfterAStreamEndedMidway) {
    struct Case {
        const char* name;
        std::string tail;  // what the first server sent last, unfinished
    };
    const Case cases[] = {
        {"record", "MESSAGE\x1ehal"},
        {"file block", "$$FILEINFO$$a.txt\x1e" "100$$FILESTART$$abc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer first;
        useFixedAddress(first.port());
        usbPort = pf::test::freeLoopbackPort();
        handler->records.clear();
        ASSERT_TRUE(fixedAddressLoginSent(first));
        first.write("CONNECTED\x1eYES\x1eMAC\x1e" "First\x04" + c.tail);
        ASSERT_TRUE(waitLoggedIn());
        first.closeConnection();
        ASSERT_TRUE(pumpUntil([&] { return !client->isConnected(); }));

        const auto peer = usbLogin("CONNECTED\x1eYES\x1eWIN\x1e" "Cable PC\x04");
        EXPECT_TRUE(handlerGot("CONNECTED\x1eYES\x1eWIN\x1e" "Cable PC")) << testing::PrintToString(handler->records);
        EXPECT_EQ(client->OSTypeID(), 1) << "driven as the cable's Windows computer";
        EXPECT_EQ(client->getServerName(), "Cable PC");
        EXPECT_FALSE(client->getLocalfile("a.txt", false));
        client.reset();
    }
}

// The cable's login answered while the logged-in Wi-Fi server is halfway through a record:
// the cable takes over, and its reply is read whole, not as the end of that record.
TEST_F(LinkSwitchUsbTest, ACableTakingOverFromAStreamMidwayReadsItsReplyClean) {
    TestServer wifi;
    useFixedAddress(wifi.port());
    ASSERT_TRUE(fixedAddressLoginSent(wifi));
    wifi.write("CONNECTED\x1eYES\x1eMAC\x1e" "Wifi\x04");
    ASSERT_TRUE(waitLoggedIn());

    FramePeer peer(usbPort);
    ASSERT_TRUE(peer.valid());
    const auto login = peer.readFrame();
    ASSERT_TRUE(login && login->payload.find("CONNECT\x1e") != std::string::npos);
    wifi.write("PING\x04MESSAGE\x1ehal");
    ASSERT_TRUE(waitFor([&] { return handler->records.back() == "PING"; }));
    peer.sendText("CONNECTED\x1eYES\x1eWIN\x1e" "Cable PC\x04");
    ASSERT_TRUE(waitFor([&] { return handler->records.back() != "PING"; }));
    EXPECT_EQ(handler->records.back(), "CONNECTED\x1eYES\x1eWIN\x1e" "Cable PC");
    EXPECT_EQ(client->getServerName(), "Cable PC");
    EXPECT_EQ(client->OSTypeID(), 1) << "driven as the cable's Windows computer";
    EXPECT_TRUE(client->isConnected());
    EXPECT_FALSE(client->hasStreamingConnection());
}

// A cable plugged in while the logged-in Wi-Fi server is halfway through a record or a file:
// the stream goes on until the cable's login is taken, and what it began ends whole, with the
// cable's answer read apart from it.
TEST_F(LinkSwitchUsbTest, WhatTheStreamBeganWhenACableCameEndsWhole) {
    using Records = std::vector<std::string>;
    const struct {
        const char* name;
        std::string beforeCable;  // the stream's, before the cable connects
        std::string besideCable;  // the stream's, once the cable's login went out
        std::string cableReply;   // none: the cable has not answered yet
        std::string rest;         // the stream's, last
        Records expected;
        std::optional<std::string> file;  // w.bin's bytes, when one is sent
    } cases[] = {
        {"record begun before the cable", "PING\x04MESSAGE\x1ehal", "", "", "lo\x04" "DONE\x04",
         {"PING", "MESSAGE\x1ehallo", "DONE"}, std::nullopt},
        {"file begun before the cable", "PING\x04$$FILEINFO$$w.bin\x1e" "6$$FILESTART$$abc", "", "",
         "def$$FILEEND$$DONE\x04", {"PING", "DONE"}, "abcdef"},
        {"record begun beside the cable's refusal", "", "PING\x04MESSAGE\x1ehal",
         "CONNECTED\x1eNO\x1eMAC\x1e" "Cable\x1eNo entry\x04", "",
         {"PING", "CONNECTED\x1eNO\x1eMAC\x1e" "Cable\x1eNo entry"}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer wifi;
        useFixedAddress(wifi.port());
        usbPort = pf::test::freeLoopbackPort();
        ASSERT_TRUE(fixedAddressLoginSent(wifi));
        wifi.write("CONNECTED\x1eYES\x1eMAC\x1e" "Wifi\x04");
        ASSERT_TRUE(waitLoggedIn());
        handler->records.clear();
        const auto streamWrites = [&](const std::string& bytes) {
            wifi.write(bytes);
            return waitFor([&] { return !handler->records.empty() && handler->records.back() == "PING"; });
        };

        if (!c.beforeCable.empty()) {
            ASSERT_TRUE(streamWrites(c.beforeCable));
        }
        FramePeer peer(usbPort);
        ASSERT_TRUE(peer.valid());
        const auto login = peer.readFrame();
        ASSERT_TRUE(login && login->payload.find("CONNECT\x1e") != std::string::npos);
        if (!c.besideCable.empty()) {
            ASSERT_TRUE(streamWrites(c.besideCable));
        }
        if (!c.cableReply.empty()) peer.sendText(c.cableReply);
        if (!c.rest.empty()) wifi.write(c.rest);
        EXPECT_TRUE(waitFor([&] { return handler->records.size() >= c.expected.size(); }));
        EXPECT_EQ(handler->records, c.expected);
        if (c.file) {
            EXPECT_EQ(client->getLocalfile("w.bin", false), pf::Data(c.file->begin(), c.file->end()));
        }
        client.reset();
    }
}

// With the cable and a Wi-Fi server both logged in, each link's records are its own: one
// arriving on the cable while the stream is halfway through a record neither ends nor joins it.
TEST_F(LinkSwitchUsbTest, RecordsOfTwoLoggedInLinksDoNotMix) {
    TestServer wifi;
    const auto peer = cableThenWifiByHand(wifi);
    ASSERT_TRUE(peer);

    wifi.write("PING\x04MESSAGE\x1ehal");
    ASSERT_TRUE(waitFor([&] { return !handler->records.empty(); }));
    peer->sendText("KEY\x1e" "cable\x04");
    ASSERT_TRUE(waitFor([&] { return handler->records.size() >= 2; }));
    wifi.write("lo\x04");
    EXPECT_TRUE(waitFor([&] { return handler->records.size() >= 3; }));
    EXPECT_EQ(handler->records, (std::vector<std::string>{"PING", "KEY\x1e" "cable", "MESSAGE\x1ehallo"}));
}

// The received files are taken one at a time: a file the cable begins while the stream's is
// under way is kept whole, and nothing of the stream's lands in it.
TEST_F(LinkSwitchUsbTest, AFileOnOneLinkTakesNothingOfTheOthers) {
    TestServer wifi;
    const auto peer = cableThenWifiByHand(wifi);
    ASSERT_TRUE(peer);

    const auto receiving = [&](const char* name) {
        const auto path = client->getPathForLocalfile(name);
        return path && pumpUntil([&] { return !pf::AtomicFileWriter::temporaryFilesOf(*path).empty(); });
    };
    wifi.write("PING\x04$$FILEINFO$$a.bin\x1e" "6$$FILESTART$$abc");
    ASSERT_TRUE(receiving("a.bin"));
    peer->sendText("$$FILEINFO$$b.bin\x1e" "3$$FILESTART$$xyz");
    ASSERT_TRUE(receiving("b.bin"));
    wifi.write("def$$FILEEND$$WIFI\x04");
    ASSERT_TRUE(waitFor([&] { return handler->records.size() >= 2; }));
    peer->sendText("$$FILEEND$$DONE\x04");
    ASSERT_TRUE(waitFor([&] { return handler->records.size() >= 3; }));
    EXPECT_EQ(handler->records, (std::vector<std::string>{"PING", "WIFI", "DONE"}));
    EXPECT_EQ(client->getLocalfile("b.bin", false), (pf::Data{'x', 'y', 'z'}));
    EXPECT_FALSE(client->getLocalfile("a.bin", false)) << "cut off by the cable's file, not kept half";
}

// The cable is watched on its own bytes: with a Wi-Fi server beside it that keeps talking, a
// cable gone silent is still let go, and the records go to the server still there.
TEST_F(LinkSwitchUsbTest, ACableGoneSilentBesideATalkingStreamIsLetGo) {
    TestServer wifi;
    const auto peer = cableThenWifiByHand(wifi);
    ASSERT_TRUE(peer);
    peer->sendText("ALIVE\x04");  // its last word
    ASSERT_TRUE(waitFor([&] { return handler->records.size() == 1; }));
    for (std::size_t tick = 1; tick <= 4; ++tick) {
        wifi.write("ALIVE\x04");
        ASSERT_TRUE(waitFor([&] { return handler->records.size() == 1 + tick; }));
        clock.advance(Client::kWatchdogInterval);
        while (pf::RunLoop::main().runOnce()) {
        }
    }
    EXPECT_TRUE(waitFor([&] { return !frames->hasConnection(); }));
    EXPECT_TRUE(client->isConnected());
    client->sendData("KEY\x1e" "after");
    EXPECT_TRUE(pumpUntil([&] { return wifi.readRecord(milliseconds(0)) == "KEY\x1e" "after"; }));
}

// A server breaking the bounds (a file past its cap) ends its own link: with the cable and a
// Wi-Fi server both logged in, the other link keeps the login and takes the records.
TEST_F(LinkSwitchUsbTest, ALinkPastItsBoundsEndsAloneBesideAnother) {
    receivedFiles.maxFileSize = 16;
    const std::string overCap = "$$FILEINFO$$big.bin\x1e" "64$$FILESTART$$" + std::string(64, 'b') + "$$FILEEND$$";
    for (const bool cableBreaks : {false, true}) {
        SCOPED_TRACE(cableBreaks ? "the cable breaks" : "the stream breaks");
        usbPort = pf::test::freeLoopbackPort();
        TestServer wifi;
        const auto peer = cableThenWifiByHand(wifi);
        ASSERT_TRUE(peer);
        if (cableBreaks) {
            peer->sendText(overCap);
            ASSERT_TRUE(waitFor([&] { return !frames->hasConnection(); }));
        } else {
            wifi.write(overCap);
            ASSERT_TRUE(waitFor([&] { return !client->hasStreamingConnection(); }));
        }
        EXPECT_TRUE(client->isConnected());
        if (cableBreaks) {
            client->sendData("KEY\x1e" "after");
            EXPECT_TRUE(pumpUntil([&] { return wifi.readRecord(milliseconds(0)) == "KEY\x1e" "after"; }));
        } else {
            EXPECT_TRUE(frames->hasConnection());
            EXPECT_TRUE(recordsGoOnOverTheCable(*peer));
        }
        client.reset();
    }
}

TEST_F(LinkSwitchUsbTest, AFileBlockCutByTheCableIsDroppedWhenTheLinkEnds) {
    makeUsbClient();
    client->startUSBConnectivity();
    ASSERT_TRUE(pumpUntil([&] { return frames->listeningPort() == usbPort; }));
    auto peer = usbLogin("CONNECTED\x1eYES\x1eMAC\x1e" "Cable Mac\x04");
    const auto path = client->getPathForLocalfile("cut.bin");
    ASSERT_TRUE(path);
    peer->sendText("$$FILEINFO$$cut.bin\x1e" "100$$FILESTART$$abc");
    ASSERT_TRUE(pumpUntil([&] { return !pf::AtomicFileWriter::temporaryFilesOf(*path).empty(); }));

    peer.reset();  // the cable is pulled
    ASSERT_TRUE(pumpUntil([&] { return !client->isConnected(); }));
    EXPECT_TRUE(pf::AtomicFileWriter::temporaryFilesOf(*path).empty()) << "the partial file is not kept open";
    EXPECT_FALSE(client->getLocalfile("cut.bin", false));
}

// A login is its link's: with the cable logged in, a Wi-Fi server picked and logged in after it
// stays logged in when the cable ends (pulled, switched off, or dropped by the watchdog as
// silent), and takes the records from then on.
TEST_F(LinkSwitchUsbTest, TheCablesEndLeavesAWiFiServerLoggedInAfterItLoggedIn) {
    const struct {
        const char* name;
        std::function<void(DesktopSim&)> cableEnds;
    } cases[] = {
        {"cable pulled", [](DesktopSim& cable) { cable.command("usb-close"); }},
        {"cable switched off", [this](DesktopSim&) { client->stopUSBConnectivity(); }},
        {"cable gone silent", [this](DesktopSim&) { clock.advance(2 * Client::kSilenceLimit); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DesktopSim wifi(wifiOptions());
        const auto cable = cableThenWifiLoggedIn(wifi);
        ASSERT_TRUE(cable);

        c.cableEnds(*cable);
        ASSERT_TRUE(waitFor([&] { return !frames->hasConnection(); }));
        pf::RunLoop::main().runOnce(milliseconds(50));  // the end's reports, if any
        EXPECT_TRUE(client->isConnected());
        EXPECT_EQ(delegate->connectionStatus.back(), 1);
        client->sendData("KEY\x1e" "after");
        EXPECT_TRUE(simReceived(wifi, {"@tcp", "KEY", "after"}));
        client.reset();
    }
}

// The Wi-Fi server's login taken while the cable held one is a login like any: once the cable
// ends, pointer input goes to that server over UDP.
TEST_F(LinkSwitchUsbTest, AWiFiServerTakingTheLoginFromTheCableGetsPointerInputOverUdp) {
    setting(ClientSettings::kUseUDP, true);
    DesktopSim wifi(wifiOptions());
    const auto cable = cableThenWifiLoggedIn(wifi);
    ASSERT_TRUE(cable);

    cable->command("usb-close");
    ASSERT_TRUE(waitFor([&] { return !frames->hasConnection(); }));
    ASSERT_TRUE(client->isConnected());
    EXPECT_TRUE(waitFor([&] { return client->isUDPActive(); }));
    client->sendRealtimeData("MOVE\x1e" "3\x1e" "4");
    EXPECT_TRUE(simReceived(wifi, {"@udp", "MOVE", "3", "4"}));
    EXPECT_FALSE(wifi.hasReceived({"@tcp", "MOVE", "..."}));
}

// The cable's login is its own: the stream of a Wi-Fi server picked beside it ending (closed in
// order, reset, or failing as the stream reports it) leaves the cable logged in, not logged out
// and in again for a moment, and the records go on over the cable.
TEST_F(LinkSwitchUsbTest, AStreamEndingBesideTheCableLeavesItsLoginAlone) {
    const struct {
        const char* name;
        std::function<void(DesktopSim&)> streamEnds;
    } cases[] = {
        {"closed", [](DesktopSim& wifi) { wifi.close(); }},
        {"reset", [](DesktopSim& wifi) { wifi.drop(); }},
        {"output failed", [this](DesktopSim&) {
             client->tcpStreamOutputDidFail(pf::Error(pf::Error::kPOSIXDomain, ECONNRESET));
         }},
        {"write failed", [this](DesktopSim&) { client->tcpStreamWriteDidFail(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DesktopSim wifi(wifiOptions());
        const auto cable = cableThenWifiLoggedIn(wifi);
        ASSERT_TRUE(cable);
        handler->connectedCalls.clear();
        const std::vector<int> statusBefore = delegate->connectionStatus;

        c.streamEnds(wifi);
        EXPECT_TRUE(waitFor([&] { return !client->hasStreamingConnection(); }));
        client->sendData("KEY\x1e" "after");
        ASSERT_TRUE(simReceived(*cable, {"@usb", "KEY", "after"}));
        EXPECT_TRUE(client->isConnected());
        EXPECT_EQ(handler->connectedCalls, std::vector<bool>{}) << "no logout reached the handler";
        EXPECT_EQ(delegate->connectionStatus, statusBefore);
        const auto items = cable->received();
        EXPECT_EQ(std::count_if(items.begin(), items.end(),
                                [](const auto& item) { return !item.fields.empty() && item.fields[0] == "CONNECT"; }),
                  1)
            << "no second login over the cable";
        client.reset();
    }
}

// A Wi-Fi server's login accepted while the cable's still waits for its answer leaves that one
// waiting: starting again sends the cable no second login, and its answer logs the cable in.
TEST_F(LinkSwitchUsbTest, AWiFiLoginAcceptedLeavesTheCablesWaitingLoginAlone) {
    DesktopSim wifi(wifiOptions());
    makeUsbClient();
    client->startUSBConnectivity();
    FramePeer peer(usbPort);
    ASSERT_TRUE(peer.valid());
    const auto login = peer.readFrame();
    ASSERT_TRUE(login && login->payload.find("CONNECT\x1e") != std::string::npos);
    client->startSearchingWithResolve(false);
    browser->find("Wifi PC");
    client->resolveService(service("Wifi PC"), Client::kResolveTimeout);
    browser->resolveTo("Wifi PC", wifi.tcpPort());
    ASSERT_TRUE(waitLoggedIn());
    ASSERT_TRUE(client->hasStreamingConnection());

    client->connectToServer();
    peer.sendText("CONNECTED\x1eYES\x1eMAC\x1e" "Cable Mac\x04");
    ASSERT_TRUE(waitFor([&] { return !client->hasStreamingConnection(); })) << "the cable took over";
    client->sendData("KEY\x1e" "after");
    std::vector<std::string> frames;
    for (auto frame = peer.readFrame(); frame; frame = peer.readFrame()) {
        frames.push_back(frame->payload);
        if (frame->payload.find("KEY\x1e" "after") != std::string::npos) break;
    }
    ASSERT_FALSE(frames.empty());
    EXPECT_NE(frames.back().find("KEY\x1e" "after"), std::string::npos);
    EXPECT_EQ(std::count_if(frames.begin(), frames.end(),
                            [](const std::string& p) { return p.find("CONNECT\x1e") != std::string::npos; }),
              0)
        << testing::PrintToString(frames);
    EXPECT_TRUE(client->isConnected());
}

// A fixed address typed then leaves the cable logged in but ends the Wi-Fi server's link: that
// server is no longer the one asked for, so the cable's end is the end of the login.
TEST_F(LinkSwitchUsbTest, AFixedAddressTypedEndsTheWiFiLoginBesideTheCable) {
    DesktopSim wifi(wifiOptions());
    DesktopSim typed;
    const auto cable = cableThenWifiLoggedIn(wifi);
    ASSERT_TRUE(cable);

    client->setIP("127.0.0.1", typed.tcpPort(), Client::kFixedAddressHostName);
    EXPECT_TRUE(client->isConnected()) << "the cable's login stays";
    cable->command("usb-close");
    ASSERT_TRUE(waitFor([&] { return !frames->hasConnection(); }));
    EXPECT_TRUE(waitFor([&] { return !client->isConnected(); }));
    client->sendData("KEY\x1e" "late");
    pf::RunLoop::main().runOnce(milliseconds(50));
    EXPECT_FALSE(wifi.hasReceived({"KEY", "late"}));
}

// Each link's login has a deadline of its own: the stream's unanswered login shows as failed
// 20 s after it went out, though the cable's server took the cable meanwhile, and the cable's
// unanswered login lets the cable go 20 s after it went out; the stream stays open for a late
// answer.
TEST_F(LinkSwitchUsbTest, EachLinksUnansweredLoginEndsAtItsOwnDeadline) {
    const struct {
        const char* name;
        bool streamFirst;
    } cases[] = {{"the stream's login first", true}, {"the cable's login first", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer server;  // takes the stream's login and never answers
        usbPort = pf::test::freeLoopbackPort();
        delegate = std::make_shared<RecordingDelegate>();
        makeUsbClient();
        client->startUSBConnectivity();
        ASSERT_TRUE(pumpUntil([&] { return frames->listeningPort() == usbPort; }));
        std::unique_ptr<FramePeer> cable;  // never answers either
        const auto streamLogsIn = [&] {
            client->setIP("127.0.0.1", server.port(), Client::kFixedAddressHostName);
            client->connectToAddress("127.0.0.1", server.port());
            return pumpUntil([&] { return server.accept(milliseconds(0)); }) &&
                   pumpUntil([&] { return server.readRecord(milliseconds(0)).has_value(); });
        };
        const auto cableLogsIn = [&] {
            cable = std::make_unique<FramePeer>(usbPort);
            const auto login = cable->readFrame();
            return login && login->payload.find("CONNECT\x1e") != std::string::npos;
        };
        ASSERT_TRUE(c.streamFirst ? streamLogsIn() : cableLogsIn());
        clock.advance(10);
        ASSERT_TRUE(c.streamFirst ? cableLogsIn() : streamLogsIn());

        clock.advance(Client::kLoginTimeout - 10 + 0.1);  // past the first login's deadline only
        EXPECT_EQ(delegate->connectionStatus.back(), c.streamFirst ? 0 : 2)
            << testing::PrintToString(delegate->connectionStatus);
        EXPECT_EQ(frames->hasConnection(), c.streamFirst);
        clock.advance(10);  // and the second's
        EXPECT_EQ(delegate->connectionStatus.back(), 0);
        EXPECT_FALSE(frames->hasConnection());
        EXPECT_TRUE(client->hasStreamingConnection());
        client.reset();
    }
}

// The check-your-address alert is for an address that led nowhere: a fixed address's stream
// that ends while the cable is logged in, answered or not, tells a user who is connected
// nothing, and the cable goes on; with no other login its end is that alert.
TEST_F(LinkSwitchUsbTest, AFixedAddressEndingWarnsOnlyWhenNoLoginStands) {
    const struct {
        const char* name;
        bool cableLoggedIn;
        bool streamAnswered;
    } cases[] = {
        {"unanswered beside the cable", true, false},
        {"logged in beside the cable", true, true},
        {"alone", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer server;
        useFixedAddress(server.port());
        usbPort = pf::test::freeLoopbackPort();
        presenter->shown.clear();
        ASSERT_TRUE(fixedAddressLoginSent(server));
        std::unique_ptr<FramePeer> cable;
        if (c.cableLoggedIn) cable = usbLogin("CONNECTED\x1eYES\x1eMAC\x1e" "Cable Mac\x04");
        if (c.streamAnswered) {
            server.write("CONNECTED\x1eYES\x1eWIN\x1e" "Fixed PC\x04");
            ASSERT_TRUE(waitFor([&] { return client->getServerName() == "Fixed PC"; }));
        }

        server.closeConnection();
        ASSERT_TRUE(waitFor([&] { return !client->hasStreamingConnection(); }));
        EXPECT_EQ(client->isConnected(), c.cableLoggedIn);
        const std::vector<std::string> ipAlert{std::string(Client::kTitleUnableToConnect) + " | " +
                                               Client::kMsgCheckIPAndPort};
        EXPECT_EQ(alertTexts(), c.cableLoggedIn ? std::vector<std::string>{} : ipAlert);
        if (cable) {
            EXPECT_TRUE(recordsGoOnOverTheCable(*cable));
        }
        client.reset();
    }
}

// Coming back to the front logs the logged-in cable in again. Its answer logs nothing out and
// in again (no logout reported, no second login for the handler), and until it comes the cable
// still holds its login: the cable pulled meanwhile, beside a Wi-Fi server still waiting on its
// own login, logs the app out.
TEST_F(LinkSwitchUsbTest, TheCablesSecondLoginKeepsItsLoginUntilAnswered) {
    const struct {
        const char* name;
        bool answered;  // else the cable is pulled before the answer
    } cases[] = {{"answered", true}, {"pulled before the answer", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer wifi;  // never answers its login
        usbPort = pf::test::freeLoopbackPort();
        delegate = std::make_shared<RecordingDelegate>();
        handler->connectedCalls.clear();
        handler->records.clear();
        makeUsbClient();
        client->startUSBConnectivity();
        ASSERT_TRUE(pumpUntil([&] { return frames->listeningPort() == usbPort; }));
        auto cable = usbLogin("CONNECTED\x1eYES\x1eMAC\x1e" "Cable Mac\x04");
        client->startSearchingWithResolve(false);
        browser->find("Wifi PC");
        client->resolveService(service("Wifi PC"), Client::kResolveTimeout);
        browser->resolveTo("Wifi PC", wifi.port());
        ASSERT_TRUE(pumpUntil([&] { return wifi.accept(milliseconds(0)); }));
        ASSERT_TRUE(pumpUntil([&] { return wifi.readRecord(milliseconds(0)).has_value(); }));

        client->reconnectToServer();  // the app is back in front
        const auto login = cable->readFrame();
        ASSERT_TRUE(login && login->payload.find("CONNECT\x1e") != std::string::npos);
        if (c.answered) {
            cable->sendText("CONNECTED\x1eYES\x1eMAC\x1e" "Cable Mac\x04");
            ASSERT_TRUE(pumpUntil([&] { return handler->records.size() == 2; }));
            EXPECT_EQ(handler->records.back(), "CONNECTED\x1eYES\x1eMAC\x1e" "Cable Mac");
            EXPECT_TRUE(client->isConnected());
            EXPECT_EQ(delegate->connectionStatus.back(), 1);
            EXPECT_EQ(std::count(delegate->connectionStatus.begin(), delegate->connectionStatus.end(), 0), 0)
                << testing::PrintToString(delegate->connectionStatus);
            EXPECT_EQ(handler->connectedCalls, std::vector<bool>{true});
        } else {
            cable.reset();
            ASSERT_TRUE(waitFor([&] { return !frames->hasConnection(); }));
            EXPECT_FALSE(client->isConnected()) << "no link holds a login";
            EXPECT_EQ(delegate->connectionStatus.back(), 0);
            EXPECT_EQ(handler->connectedCalls, (std::vector<bool>{true, false}));
        }
        client.reset();
    }
}

// A Wi-Fi server picked while on the cable shows as connecting while its link is made; when that
// comes to nothing (its stream never opens, its server ends the stream or never answers the
// login) the status is the cable's login again, with no alert, and the records go on over the
// cable.
TEST_F(LinkSwitchUsbTest, AWiFiServerThatComesToNothingBesideTheCableLeavesItConnected) {
    enum class Fails { NeverOpens, EndsUnanswered, NeverAnswers };
    const struct {
        const char* name;
        Fails fails;
    } cases[] = {
        {"its stream never opens", Fails::NeverOpens},
        {"its server ends the stream unanswered", Fails::EndsUnanswered},
        {"its server never answers the login", Fails::NeverAnswers},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer wifi(0);
        if (c.fails == Fails::NeverOpens) wifi.fillBacklog(3);  // the listen queue is full: the connect hangs
        usbPort = pf::test::freeLoopbackPort();
        delegate = std::make_shared<RecordingDelegate>();
        presenter->shown.clear();
        makeUsbClient();
        client->startUSBConnectivity();
        ASSERT_TRUE(pumpUntil([&] { return frames->listeningPort() == usbPort; }));
        const auto cable = usbLogin("CONNECTED\x1eYES\x1eMAC\x1e" "Cable Mac\x04");
        client->startSearchingWithResolve(false);
        browser->find("Wifi PC");
        client->resolveService(service("Wifi PC"), Client::kResolveTimeout);
        browser->resolveTo("Wifi PC", wifi.port());
        EXPECT_EQ(delegate->connectionStatus.back(), 2);

        switch (c.fails) {
            case Fails::NeverOpens:
                pf::RunLoop::main().runOnce(milliseconds(50));
                clock.advance(Client::kOpenStreamsTimeout + 0.1);
                break;
            case Fails::EndsUnanswered:
                ASSERT_TRUE(pumpUntil([&] { return wifi.accept(milliseconds(0)); }));
                ASSERT_TRUE(pumpUntil([&] { return wifi.readRecord(milliseconds(0)).has_value(); }));
                wifi.closeConnection();
                ASSERT_TRUE(waitFor([&] { return !client->hasStreamingConnection(); }));
                break;
            case Fails::NeverAnswers:
                ASSERT_TRUE(pumpUntil([&] { return wifi.accept(milliseconds(0)); }));
                ASSERT_TRUE(pumpUntil([&] { return wifi.readRecord(milliseconds(0)).has_value(); }));
                // The cable's server pings on meanwhile, as one does: the cable is no silent link.
                for (pf::TimeInterval t = 0; t <= Client::kLoginTimeout; t += Client::kWatchdogInterval) {
                    cable->sendFrame(USBFrameConnectivity::kPingFrame, 1, "");
                    ASSERT_TRUE(cable->readFrame());
                    clock.advance(Client::kWatchdogInterval);
                }
                break;
        }
        EXPECT_TRUE(client->isConnected());
        EXPECT_EQ(delegate->connectionStatus.back(), 1) << testing::PrintToString(delegate->connectionStatus);
        EXPECT_EQ(alertTexts(), std::vector<std::string>{});
        EXPECT_TRUE(recordsGoOnOverTheCable(*cable));
        client.reset();
    }
}

// A refusal ends the login of the link it came on and no other: a Wi-Fi server picked while on
// the cable refusing its login leaves the cable logged in, and the cable refusing leaves a Wi-Fi
// server's accepted login; the records go on over the link left, and the user is told why.
TEST_F(LinkRefusalTest, ARefusalEndsOnlyTheLinkItCameOn) {
    const struct {
        const char* name;
        bool wifiRefuses;  // else the cable refuses, after the Wi-Fi login was accepted
        const char* linkLeft;
    } cases[] = {
        {"the Wi-Fi server refuses", true, "@usb"},
        {"the cable refuses", false, "@tcp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        usbPort = pf::test::freeLoopbackPort();
        const auto cable = cableSim("Cable Mac");
        DesktopSim::Options options = wifiOptions();
        if (c.wifiRefuses) options.refuse = "Not from this network";
        DesktopSim wifi(options);
        delegate = std::make_shared<RecordingDelegate>();
        freshApp();
        makeUsbClient();
        client->connectToServer();
        ASSERT_TRUE(waitFor([&] { return client->isConnected(); }));
        client->startSearchingWithResolve(false);
        browser->find("Wifi PC");
        client->resolveService(service("Wifi PC"), Client::kResolveTimeout);
        browser->resolveTo("Wifi PC", wifi.tcpPort());

        std::string reason = "Not from this network";
        if (!c.wifiRefuses) {
            ASSERT_TRUE(waitFor([&] { return client->getServerName() == "Wifi PC"; }));
            reason = "Not from this cable";
            cable->command("usb-send CONNECTED NO MAC \"Cable Mac\" \"" + reason + "\"");
        }
        ASSERT_TRUE(waitFor([&] { return alertShown(reason); }));
        EXPECT_TRUE(client->isConnected());
        EXPECT_EQ(std::count(delegate->connectionStatus.begin(), delegate->connectionStatus.end(), 0), 0)
            << testing::PrintToString(delegate->connectionStatus);
        EXPECT_EQ(client->hasStreamingConnection(), !c.wifiRefuses) << "only the refused link ends";
        client->sendData("KEY\x1e" "after");
        EXPECT_TRUE(simReceived(c.wifiRefuses ? *cable : wifi, {c.linkLeft, "KEY", "after"}));
        client.reset();
    }
}

// The cable refusing its password while a Wi-Fi server's login still waits is the cable's
// refusal: the cable's password is asked for and forgotten, the Wi-Fi server's stays, and the
// password typed logs the cable in.
TEST_F(LinkRefusalTest, ACableRefusingItsPasswordBesideAWaitingWiFiLoginAsksForTheCables) {
    const auto wifiServer = PasswordServer::service("Wifi PC");
    const auto cableServer = PasswordServer::usbCable();
    ServerPasswords passwords;
    passwords.setPasswordFor("wifi secret", wifiServer);
    passwords.setPasswordFor("cable old", cableServer);
    TestServer wifi;  // never answers the login
    ASSERT_NO_FATAL_FAILURE(startAWaitingWiFiLogin(wifi));

    DesktopSim::Options options;
    options.computerName = "Cable Mac";
    options.password = "cable new";
    options.extraArgs = {"--usb-port", std::to_string(usbPort), "--usb-ping-interval", "0"};
    DesktopSim cable(options);
    ASSERT_TRUE(waitFor([&] { return alertShown("For: Cable Mac"); }));
    EXPECT_FALSE(passwords.passwordFor(cableServer));
    EXPECT_EQ(passwords.passwordFor(wifiServer), "wifi secret");

    ASSERT_TRUE(pf::Application::shared().keyboard().type("cable new"));
    pf::Application::shared().visibleAlerts().front()->clickButtonAtIndex(1);
    EXPECT_EQ(passwords.passwordFor(cableServer), "cable new");
    EXPECT_EQ(passwords.passwordFor(wifiServer), "wifi secret");
    EXPECT_TRUE(waitLoggedIn()) << "the cable logs in with the password typed";
    EXPECT_TRUE(simReceived(cable, {"@usb", "CONNECT", "cable new", "..."}));
}

// The cable refusing while a Wi-Fi server's login still waits, with no login accepted, ends the
// cable's alone: the Wi-Fi stream stays, its answer logs the app in and takes the records.
TEST_F(LinkRefusalTest, ACableRefusingBesideAWaitingWiFiLoginLeavesThatLoginWaiting) {
    TestServer wifi;  // answers when told
    ASSERT_NO_FATAL_FAILURE(startAWaitingWiFiLogin(wifi));

    const auto cable = cableSim("Cable Mac", "Not from this cable");
    ASSERT_TRUE(waitFor([&] { return alertShown("Not from this cable"); }));
    EXPECT_TRUE(client->hasStreamingConnection()) << "the Wi-Fi login still waits";

    wifi.write("CONNECTED\x1eYES\x1eMAC\x1e" "Wifi PC\x04");
    ASSERT_TRUE(waitLoggedIn());
    client->sendData("KEY\x1e" "after");
    EXPECT_TRUE(pumpUntil([&] { return wifi.readRecord(milliseconds(0)) == "KEY\x1e" "after"; }));
}

// Records the first server's stream never took are that server's: they follow a login to it
// again, and never one to another computer.
TEST_F(ClientFixture, RecordsAServerNeverTookGoOnlyToThatServer) {
    struct Case {
        const char* name;
        bool sameServer;
    };
    for (const Case c : {Case{"another server", false}, Case{"the same server", true}}) {
        SCOPED_TRACE(c.name);
        setting(ClientSettings::kComputerName, "First");
        TestServer first;  // never reads past the login
        DesktopSim::Options options;
        options.computerName = "Second";
        DesktopSim second(options);
        makeClient()->connectToServer();
        browser->find("First");
        browser->resolveTo("First", first.port());
        ASSERT_TRUE(pumpUntil([&] { return first.accept(milliseconds(0)); }));
        ASSERT_TRUE(pumpUntil([&] { return first.readRecord(milliseconds(0)).has_value(); }));
        first.write("CONNECTED\x1eYES\x1eMAC\x1e" "First\x04");
        ASSERT_TRUE(waitLoggedIn());

        // More than loopback buffers hold: the socket takes part of it and the keys wait.
        client->sendData("FILL\x1e" + std::string(32u << 20, 'f'));
        client->sendData("KEYSTRING\x1e" "secret");
        first.closeConnection();
        ASSERT_TRUE(waitFor([&] { return !client->isConnected() && browsersMade == 2; }));

        if (c.sameServer) {
            browser->find("First");
            browser->resolveTo("First", first.port());
            ASSERT_TRUE(pumpUntil([&] { return first.accept(milliseconds(0)); }));
            ASSERT_TRUE(pumpUntil([&] { return first.readRecord(milliseconds(0)).has_value(); }));
            first.write("CONNECTED\x1eYES\x1eMAC\x1e" "First\x04");
            std::optional<std::string> next;
            ASSERT_TRUE(pumpUntil([&] { return (next = first.readRecord(milliseconds(0))).has_value(); }));
            EXPECT_EQ(*next, "KEYSTRING\x1e" "secret");
        } else {
            browser->find("Second");
            clock.advance(Client::kSearchTimeout + 0.1);  // the first is not found again
            ASSERT_EQ(browser->resolving, std::vector<std::string>{"Second"});
            browser->resolveTo("Second", second.tcpPort());
            ASSERT_TRUE(waitLoggedIn());
            // Posted behind whatever the login sends on this turn of the loop.
            pf::RunLoop::main().post([this] { client->sendData("AFTER"); });
            ASSERT_TRUE(simReceived(second, {"@tcp", "AFTER"}));
            EXPECT_FALSE(second.hasReceived({"KEYSTRING", "..."}));
            EXPECT_FALSE(second.hasReceived({"FILL", "..."}));
        }
        client.reset();
        browsersMade = 0;
    }
}

// Picking another server while logged in logs out of the first: the handler hears of it, and
// pointer input goes to the new server's UDP port, not the old one's.
TEST_F(ClientFixture, PickingAnotherServerWhileLoggedInMovesPointerInputToIt) {
    setting(ClientSettings::kComputerName, "First");
    setting(ClientSettings::kUseUDP, true);
    DesktopSim::Options options;
    options.computerName = "First";
    DesktopSim first(options);
    options.computerName = "Second";
    DesktopSim second(options);
    makeClient()->connectToServer();
    browser->find("First");
    browser->resolveTo("First", first.tcpPort());
    ASSERT_TRUE(waitLoggedIn());
    ASSERT_TRUE(waitFor([&] { return client->isUDPActive(); }));

    client->startSearchingWithResolve(false);  // the settings' list
    browser->find("Second");
    client->resolveService(service("Second"), Client::kResolveTimeout);
    browser->resolveTo("Second", second.tcpPort());
    ASSERT_TRUE(waitFor([&] { return client->getServerName() == "Second"; }));
    EXPECT_EQ(handler->connectedCalls, (std::vector<bool>{true, false, true}));
    ASSERT_TRUE(waitFor([&] { return client->isUDPActive(); }));

    client->sendRealtimeData("MOVE\x1e" "7\x1e" "8");
    EXPECT_TRUE(simReceived(second, {"@udp", "MOVE", "7", "8"}));
    EXPECT_FALSE(first.hasReceived({"MOVE", "..."}));
}

// Another link's trouble is no logout: while logged in over the stream, a cable whose login
// goes unanswered through a quiet spell (the cable alone is let go; the return to the front
// that waited on it finds the stream logged in), and a Bluetooth LE link that fails to start,
// leave the login and its reported status alone.
TEST_F(ClientFixture, AnotherLinksTroubleLeavesTheStreamLoggedIn) {
    const struct {
        const char* name;
        std::function<void()> trouble;
        int cableStops;
    } cases[] = {
        {"cable login unanswered",
         [this] {
             client->startUSBConnectivity();
             usb->accepted = true;
             client->USBDidAcceptConnection();
             client->sendRealtimeData("MOVE\x1e" "1\x1e" "1");  // the user's last move
             clock.advance(Client::kLoginTimeout + 0.1);
         },
         1},
        {"Bluetooth LE link fails to start",
         [this] {
             client->startBluetooth();
             client->bluetoothFailedToConnect();
         },
         0},
        {"cable a return waited on unanswered",
         [this] {
             setting(ClientSettings::kIncludesUSB, true);
             client->reconnectToServer();
             usb->accepted = true;
             client->USBDidAcceptConnection();
             client->sendRealtimeData("MOVE\x1e" "1\x1e" "1");
             clock.advance(Client::kLoginTimeout + 0.1);
             setting(ClientSettings::kIncludesUSB, false);
         },
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DesktopSim sim;
        useFixedAddress(sim.tcpPort());
        usb = std::make_shared<FakeUSB>();
        delegate = std::make_shared<RecordingDelegate>();
        makeClient()->connectToServer();
        ASSERT_TRUE(waitLoggedIn());

        c.trouble();
        EXPECT_TRUE(client->isConnected());
        EXPECT_EQ(delegate->connectionStatus, (std::vector<int>{2, 1}));
        EXPECT_EQ(usb->stops, c.cableStops);
        client.reset();
    }
}

// A cable that ends, or is switched off, before its login was answered leaves a login taken
// over the primary Bluetooth LE link alone.
TEST_F(ClientFixture, ACableGoneUnansweredLeavesTheBluetoothLoginAlone) {
    const struct {
        const char* name;
        std::function<void()> cableGoes;
    } cases[] = {
        {"cable ends",
         [this] {
             usb->accepted = false;
             client->USBDidEndConnection();
         }},
        {"cable switched off", [this] { client->stopUSBConnectivity(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        usb = std::make_shared<FakeUSB>();
        bluetooth = std::make_shared<FakeBluetooth>();
        bluetooth->subscriber = true;
        makeClient();
        client->startBluetooth();
        client->connectAndLoginBT();
        ASSERT_EQ(bluetooth->sent.size(), 1u);
        client->bluetoothGotMessage("CONNECTED\x1eYES\x1eMAC\x1e" "Air");
        ASSERT_TRUE(client->isConnectedAndLoggedInBluetooth());
        client->startUSBConnectivity();
        usb->accepted = true;
        client->USBDidAcceptConnection();
        ASSERT_EQ(usb->sent.size(), 1u);

        c.cableGoes();
        EXPECT_TRUE(client->isConnectedAndLoggedInBluetooth());
        EXPECT_NE(delegate->connectionStatus.back(), 0);
        client.reset();
    }
}

// A cable that ends, or is switched off, before its login was answered leaves the logged-in
// stream alone: its login, its status, and the record it is halfway through.
TEST_F(ClientFixture, ACableGoneUnansweredLeavesTheLoggedInStreamAlone) {
    const struct {
        const char* name;
        std::function<void()> cableGoes;
    } cases[] = {
        {"cable ends",
         [this] {
             usb->accepted = false;
             client->USBDidEndConnection();
         }},
        {"cable switched off", [this] { client->stopUSBConnectivity(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer server;
        useFixedAddress(server.port());
        usb = std::make_shared<FakeUSB>();
        delegate = std::make_shared<RecordingDelegate>();
        makeClient()->connectToServer();
        ASSERT_TRUE(pumpUntil([&] { return server.accept(milliseconds(0)); }));
        ASSERT_TRUE(pumpUntil([&] { return server.readRecord(milliseconds(0)).has_value(); }));
        server.write("CONNECTED\x1eYES\x1eMAC\x1e" "Desk\x04");
        ASSERT_TRUE(waitLoggedIn());
        client->startUSBConnectivity();
        usb->accepted = true;
        client->USBDidAcceptConnection();
        ASSERT_EQ(usb->sent.size(), 1u);

        server.write("PING\x04STATE\x1e" "half");
        ASSERT_TRUE(waitFor([&] { return handler->records.back() == "PING"; }));
        c.cableGoes();
        server.write("way\x04");
        ASSERT_TRUE(waitFor([&] { return handler->records.back() != "PING"; }));
        EXPECT_EQ(handler->records.back(), "STATE\x1ehalfway");
        EXPECT_TRUE(client->isConnected());
        EXPECT_EQ(delegate->connectionStatus, (std::vector<int>{2, 1}));
        client.reset();
    }
}

// A server picked while logged in that never answers fails as any silent open does, rather
// than leaving the app waiting on it for good.
TEST_F(ClientFixture, AServerPickedWhileLoggedInThatNeverAnswersFails) {
    setting(ClientSettings::kComputerName, "First");
    DesktopSim::Options options;
    options.computerName = "First";
    DesktopSim first(options);
    TestServer silent(0);
    silent.fillBacklog(3);  // the listen queue is full: the next connect hangs
    makeClient()->connectToServer();
    browser->find("First");
    browser->resolveTo("First", first.tcpPort());
    ASSERT_TRUE(waitLoggedIn());

    client->startSearchingWithResolve(false);
    browser->find("Silent");
    client->resolveService(service("Silent"), Client::kResolveTimeout);
    browser->resolveTo("Silent", silent.port());
    pf::RunLoop::main().runOnce(milliseconds(50));
    clock.advance(Client::kOpenStreamsTimeout + 0.1);
    EXPECT_FALSE(client->isConnected());
    EXPECT_EQ(alertTexts(), std::vector<std::string>{std::string(Client::kTitleConnectionRefused) + " | " +
                                                     Client::kMsgConnectionRefused});
}

// A server picked from the list after a fixed-address session is a found server: when its
// link ends, reset or closed, it is searched for again rather than blamed on the address.
TEST_F(ClientFixture, AServerPickedAfterAFixedAddressIsSearchedForAgainWhenItsLinkEnds) {
    const struct {
        const char* name;
        void (DesktopSim::*end)();
    } cases[] = {{"reset", &DesktopSim::drop}, {"closed", &DesktopSim::close}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DesktopSim fixed;
        DesktopSim picked;
        useFixedAddress(fixed.tcpPort());
        makeClient()->connectToServer();
        ASSERT_TRUE(waitLoggedIn());

        setting(ClientSettings::kUseIP, "");  // the user clears the address and picks a server
        setting(ClientSettings::kUsePort, "");
        browsersMade = 0;
        client->startSearchingWithResolve(false);
        browser->find("B");
        client->resolveService(service("B"), Client::kResolveTimeout);
        browser->resolveTo("B", picked.tcpPort());
        ASSERT_TRUE(waitFor([&] { return client->isConnected() && picked.hasReceived({"CONNECT", "..."}); }));

        (picked.*c.end)();
        EXPECT_TRUE(waitFor([&] { return !client->isConnected() && browsersMade == 2; }));
        EXPECT_TRUE(browser->browsing);
        EXPECT_EQ(alertTexts(), std::vector<std::string>{});
        client.reset();
        presenter->shown.clear();
    }
}

} // namespace
} // namespace trevlin::test
