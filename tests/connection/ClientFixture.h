#pragma once
// One Client wired to recording fakes, in a fresh home, under a manual clock: real sockets
// deliver their events as they come, and the Client's timers fire only when a test advances
// the clock.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Classes/connection/Client.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/storage/Directories.h"
#include "platform/storage/UserDefaults.h"
#include "tests/connection/ClientFakes.h"
#include "tests/support/DesktopSim.h"
#include "tests/support/RunUntil.h"
#include "tests/support/StoreLock.h"
#include "tests/support/TempHome.h"
#include "tests/support/PeerWait.h"

namespace trevlin::test {

using pf::test::pumpUntil;

inline constexpr const char* kDeviceId = "6F1C1D4B-2A7E-4C33-9E61-0D6A2B8F5E10";
inline constexpr const char* kDeviceName = "Test Phone";

class ClientFixture : public testing::Test {
protected:
    void SetUp() override {
        setting(ClientSettings::kAutoWakeServerOn, false);
    }

    std::shared_ptr<Client> makeClient() {
        Client::Environment env;
        env.deviceIdentity = [] { return Client::DeviceIdentity{kDeviceId, kDeviceName, "17.0"}; };
        env.alertPresenter = presenter;
        env.openURL = [this](const std::string& url) { openedURLs.push_back(url); };
        if (injectWiFi) env.localWiFiReachable = [this] { return wifi; };
        env.makeUSBConnectivity = [this] { return usb; };
        env.receivedFiles = receivedFiles;
        env.maxHeldBytes = maxHeldBytes;
        env.maxUnsentStreamBytes = maxUnsentStreamBytes;
        env.makeBluetoothConnectivity = [this]() -> std::shared_ptr<BluetoothConnectivity> {
            if (realBluetooth) return realBluetooth;
            return bluetooth;
        };
        env.makeUdpSocket = [this](LoopUdpSocket::DelegatePtr udpDelegate) {
            udpSocket = LoopUdpSocket::initWithDelegate(std::move(udpDelegate));
            return udpSocket;
        };
        env.makeServiceBrowser = [this]() -> std::shared_ptr<ServiceBrowser> {
            ++browsersMade;
            browser = std::make_shared<FakeServiceBrowser>();
            return browser;
        };
        // As at a launch: the last run's client is gone, and the files it held are free.
        client.reset();
        EXPECT_TRUE(pf::test::waitUntilUnlocked(pf::Directories::temporaryDirectory() + "/" + Client::kTempDirName + ".lock"));
        client = Client::create(std::move(env));
        client->setDelegate(delegate);
        client->setProtocolHandler(handler);
        handler->client = client;
        return client;
    }

    static void setting(const std::string& key, const pf::Value& value) {
        pf::UserDefaults::standardUserDefaults().setObject(value, key);
    }
    static void useFixedAddress(std::uint16_t port) {
        setting(ClientSettings::kUseIP, "127.0.0.1");
        setting(ClientSettings::kUsePort, std::to_string(port));
    }

    bool waitFor(const std::function<bool()>& predicate) {
        return pf::test::runUntil(predicate, pf::test::kPeerWait);
    }
    // The first record the simulator received that matches, once it has arrived.
    static std::optional<pf::test::DesktopSim::Record> simReceived(pf::test::DesktopSim& sim,
                                                                   const pf::test::DesktopSim::Record& pattern) {
        if (!pumpUntil([&] { return sim.hasReceived(pattern); })) return std::nullopt;
        return sim.waitFor(pattern, std::chrono::seconds(1));
    }
    bool waitLoggedIn() { return waitFor([this] { return client->isConnected(); }); }

    std::vector<std::string> alertTexts() const {
        std::vector<std::string> texts;
        for (const auto& s : presenter->shown) texts.push_back(s.request.title + " | " + s.request.message);
        return texts;
    }

    pf::test::TempHome home;
    pf::ManualClock clock;
    bool wifi = true;
    bool injectWiFi = true;  // false: the Client asks the app's Reachability
    int browsersMade = 0;
    std::vector<std::string> openedURLs;
    std::shared_ptr<FakeAlertPresenter> presenter = std::make_shared<FakeAlertPresenter>();
    std::shared_ptr<RecordingHandler> handler = std::make_shared<RecordingHandler>();
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::shared_ptr<FakeUSB> usb = std::make_shared<FakeUSB>();
    std::shared_ptr<FakeBluetooth> bluetooth = std::make_shared<FakeBluetooth>();
    // When set, the Client gets this link instead of the fake.
    std::shared_ptr<BluetoothConnectivity> realBluetooth;
    std::shared_ptr<FakeServiceBrowser> browser;
    ReceivedFileDirectory::Policy receivedFiles;  // the bounds and the disk the Client gets
    std::size_t maxHeldBytes = Client::kMaxHeldBytes;
    std::size_t maxUnsentStreamBytes = TcpStreamLink::kMaxUnsent;
    std::shared_ptr<LoopUdpSocket> udpSocket;  // the Client's newest UDP socket
    std::shared_ptr<Client> client;
};

} // namespace trevlin::test
