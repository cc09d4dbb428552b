#pragma once
// The app as it runs, for the benchmarks that time a path through it: the real hub in a key
// window, logged in to the desktop-server simulator over loopback (over UDP after PINGUDP,
// through bench/UdpFront.h), in a home of its own, under a manual clock.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Classes/connection/ClientSettings.h"
#include "Classes/shell/MainViewController.h"
#include "platform/dispatch/Clock.h"
#include "platform/storage/UserDefaults.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"
#include "platform/values/Log.h"
#include "tests/support/DesktopSim.h"
#include "tests/support/RunUntil.h"
#include "tests/support/TempHome.h"

#include "bench/UdpFront.h"

namespace bench {

class LoggedInHub final {
public:
    // settings: what the benchmark adds to the stored settings before the hub starts;
    // environment: what it adds to the hub's environment.
    LoggedInHub(bool useUDP, const std::function<void(pf::UserDefaults&)>& settings,
                const std::function<void(trevlin::MainViewController::Environment&)>& environment = {}) {
        pf::Log::setThreshold(pf::LogLevel::Error);
        if (useUDP) front_.emplace(sim_.tcpPort());
        auto defaults = pf::UserDefaults::standardUserDefaults();
        defaults.setObject("127.0.0.1", trevlin::ClientSettings::kUseIP);
        defaults.setObject(std::to_string(front_ ? front_->tcpPort() : sim_.tcpPort()), trevlin::ClientSettings::kUsePort);
        defaults.setBool(false, trevlin::ClientSettings::kAutoWakeServerOn);
        defaults.setBool(useUDP, trevlin::ClientSettings::kUseUDP);
        settings(defaults);
        pf::Application::setShared(app_);

        trevlin::MainViewController::Environment env;
        env.client.deviceIdentity = [] {
            return trevlin::Client::DeviceIdentity{"00000000-0000-0000-0000-000000000000", "Bench", "17.0"};
        };
        env.client.localWiFiReachable = [] { return true; };
        env.client.openURL = [](const std::string&) {};
        env.systemVersion = "17.0";
        env.deviceModel = "iPhone";
        if (environment) environment(env);
        hub_ = trevlin::MainViewController::create(std::move(env));
        window_ = std::make_shared<pf::Window>();
        window_->setRootViewController(hub_);  // loads the hub's view: the client connects
        window_->makeKeyAndVisible();
        pf::test::pumpUntil([&] { return hub_->client()->isConnected() && hub_->client()->isUDPActive() == useUDP; });
    }
    ~LoggedInHub() {
        hub_->client()->disconnectFromServer();
        window_->setHidden(true);  // a visible window is kept by the application
        window_.reset();
        hub_.reset();
        pf::Application::setShared(nullptr);
    }
    LoggedInHub(const LoggedInHub&) = delete;
    LoggedInHub& operator=(const LoggedInHub&) = delete;

    trevlin::MainViewController& hub() const { return *hub_; }
    pf::Application& app() const { return *app_; }
    const std::shared_ptr<pf::Window>& window() const { return window_; }
    pf::ManualClock& clock() { return clock_; }

    // Whether the peer has the records: over UDP, at least `datagrams` in all; over TCP, one
    // that matches the pattern.
    bool delivered(std::uint64_t datagrams, const pf::test::DesktopSim::Record& pattern) {
        if (front_) return pf::test::pumpUntil([&] { return front_->received() >= datagrams; });
        return pf::test::pumpUntil([&] { return sim_.hasReceived(pattern); });
    }
    std::uint16_t port(bool useUDP) const { return useUDP ? front_->udpPort() : sim_.tcpPort(); }
    const std::optional<UdpFront>& front() const { return front_; }

private:
    pf::test::TempHome home_;
    pf::ManualClock clock_;
    pf::test::DesktopSim sim_;
    std::optional<UdpFront> front_;
    std::shared_ptr<pf::Application> app_ = std::make_shared<pf::Application>();
    std::shared_ptr<pf::Window> window_;
    std::shared_ptr<trevlin::MainViewController> hub_;
};

} // namespace bench
