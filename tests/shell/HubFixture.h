#pragma once
// One app per test, as the host runs it: a fresh home and application, the delegate with
// recording surfaces and launch services, a manual clock for the hub's timers. The maker's
// web service points at a closed loopback port so the launch requests fail at once.
// connectTo() makes the simulator the fixed server before launch.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "Classes/connection/ClientSettings.h"
#include "Classes/shell/MainAppDelegate.h"
#include "Classes/shell/MainViewController.h"
#include "Classes/shell/ServerLinks.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/storage/UserDefaults.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "tests/shell/HubFakes.h"
#include "tests/support/DesktopSim.h"
#include "tests/support/RunUntil.h"
#include "tests/support/TempHome.h"

namespace trevlin::test {

using pf::test::pumpUntil;

class HubTest : public testing::Test {
protected:
    HubTest() {
        pf::Screen::main().reset();
        pf::Application::setShared(app);
        set(ServerLinks::kServiceURLKey, "http://127.0.0.1:9");
        set(ClientSettings::kAutoWakeServerOn, false);
    }
    ~HubTest() override {
        delegate.reset();
        pf::Application::setShared(nullptr);
    }

    static void set(const std::string& key, const pf::Value& value) {
        pf::UserDefaults::standardUserDefaults().setObject(value, key);
    }
    static pf::UserDefaults defaults() { return pf::UserDefaults::standardUserDefaults(); }

    MainViewController::Environment environment() {
        MainViewController::Environment env;
        env.client.deviceIdentity = [] {
            return Client::DeviceIdentity{"6F1C1D4B-2A7E-4C33-9E61-0D6A2B8F5E10", "Test Phone", "17.0"};
        };
        env.client.localWiFiReachable = [] { return true; };
        env.client.openURL = [](const std::string&) {};
        env.surfaces = surfaces.factories();
        env.systemVersion = "17.0";
        env.deviceModel = deviceModel;
        return env;
    }

    static void connectTo(const pf::test::DesktopSim& sim) {
        set(ClientSettings::kUseIP, "127.0.0.1");
        set(ClientSettings::kUsePort, std::to_string(sim.tcpPort()));
    }

    // Did finish launching, then the first activation.
    MainViewController& launch() {
        delegate = std::make_shared<MainAppDelegate>(environment(), recordingServices(services));
        app->setDelegate(delegate);
        app->launch();
        return *delegate->mainViewController();
    }
    MainViewController& hub() { return *delegate->mainViewController(); }

    static bool simGot(pf::test::DesktopSim& sim, const pf::test::DesktopSim::Record& pattern) {
        return pumpUntil([&] { return sim.hasReceived(pattern); });
    }
    static int count(pf::test::DesktopSim& sim, const std::string& word) {
        int n = 0;
        for (const auto& item : sim.received()) n += !item.fields.empty() && item.fields[0] == word;
        return n;
    }
    bool connected() { return pumpUntil([this] { return hub().client()->isConnected(); }); }

    pf::test::TempHome home;
    pf::ManualClock clock;
    std::shared_ptr<pf::Application> app = std::make_shared<pf::Application>();
    std::string deviceModel = "iPhone";
    CallLog log;
    CallLog services;
    FakeSurfaces surfaces{log};
    std::shared_ptr<MainAppDelegate> delegate;
};

} // namespace trevlin::test
