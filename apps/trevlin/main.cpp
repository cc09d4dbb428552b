// trevlin: the app on this machine's headless screen, played from a script or from standard
// input (see --help).
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <sstream>
#include <utility>

#include "Classes/connection/ClientSettings.h"
#include "Classes/connection/CorvaneProtocolHandler.h"
#include "Classes/connection/USBFrameConnectivity.h"
#include "Classes/shell/HardwareVolumeControls.h"
#include "Classes/modules/AppLauncherViewController.h"
#include "Classes/shell/MainAppDelegate.h"
#include "Classes/shell/MainUIApplication.h"
#include "Classes/shell/MainViewController.h"
#include "apps/trevlin/host/CrashCommand.h"
#include "apps/trevlin/host/CrashLogText.h"
#include "apps/trevlin/host/DeviceCommands.h"
#include "apps/trevlin/host/FileBrowserCommands.h"
#include "Classes/shell/PreferencesViewController.h"
#include "apps/trevlin/host/HomeEndpoints.h"
#include "apps/trevlin/host/HostOptions.h"
#include "apps/trevlin/host/RunOnlySettings.h"
#include "apps/host/ScreenReporter.h"
#include "apps/host/ScriptRunner.h"
#include "apps/host/SettingsHome.h"
#include "apps/host/StandardOutput.h"
#include "apps/host/StopSignals.h"
#include "apps/host/WholeScript.h"
#include "apps/trevlin/host/ScreenCommands.h"
#include "apps/trevlin/host/SlideCommands.h"
#include "apps/trevlin/host/TabletCommands.h"
#include "platform/bluetooth/AirBluetooth.h"
#include "platform/storage/Directories.h"
#include "platform/storage/FileUtil.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/values/Text.h"
#include "platform/ui/InputDriver.h"
#include "platform/ui/Screen.h"

namespace {

using trevlin::host::HostOptions;
using trevlin::host::ScreenReporter;
using trevlin::host::ScriptRunner;

// The pad's longest own timer (the drag-lock release) with room to spare: the user's last
// touches are finished before the app goes.
constexpr pf::TimeInterval kSettleTime = 1.1;

// The connection as the user reads it off the status light.
std::string connectionState(trevlin::MainViewController::ConnectionStatus status) {
    using Status = trevlin::MainViewController::ConnectionStatus;
    switch (status) {
    case Status::Connected: return "connected";
    case Status::Connecting:
    case Status::Reconnecting: return "connecting";
    case Status::None: break;
    }
    return "not connected";
}

// The computer on the Bluetooth LE link, as the settings screen's server list shows it.
std::string bluetoothState(const trevlin::Client& client) {
    if (!client.bluetoothHasSubscribers()) return {};
    const auto name = client.getBluetoothSubscriberName();
    return name.empty() ? "subscribed" : "subscribed by " + name;
}

// The computer's volume while the volume indicator shows it.
std::string volumeShown(const trevlin::MainViewController& hub) {
    const auto controls = std::dynamic_pointer_cast<trevlin::HardwareVolumeControls>(hub.volumeSurface());
    const auto indicator = controls ? controls->volumeIndicatorViewController() : nullptr;
    return indicator ? pf::formatC("%.2f", indicator->volumeProgressBar()->progress()) : std::string();
}

// The dock's state: "loading", or how many application icons it shows.
std::string dockState(const trevlin::MainViewController& hub) {
    const auto dock = std::dynamic_pointer_cast<trevlin::AppLauncherViewController>(
        hub.protocolHandler() ? hub.protocolHandler()->appLauncherDelegate() : nullptr);
    return dock ? dock->appLauncherView()->summary() : std::string();
}

// The server tab of the settings when they are open.
std::shared_ptr<trevlin::ServerSettingsViewController> serverSettings(const trevlin::MainViewController& hub) {
    const auto preferences = std::dynamic_pointer_cast<trevlin::PreferencesViewController>(hub.presentedViewController());
    return preferences ? preferences->getServerSettingsViewController() : nullptr;
}

// The settings' server list as the user reads it: the names, or the searching placeholder.
std::string serverList(const trevlin::MainViewController& hub) {
    const auto settings = serverSettings(hub);
    if (!settings) return {};
    std::string text;
    for (const auto& name : settings->listedNames()) text += (text.empty() ? "" : ", ") + name;
    return text;
}

// The settings' three lights: Wi-Fi, peer-to-peer, USB.
std::string linkLights(const trevlin::MainViewController& hub) {
    const auto settings = serverSettings(hub);
    if (!settings) return {};
    using Light = trevlin::ServerSettingsViewController::Light;
    const auto colour = [](Light light) {
        return light == Light::Green ? "green" : light == Light::Yellow ? "yellow" : "red";
    };
    const auto& lights = settings->lights();
    return std::string("wifi ") + colour(lights.wifi) + ", peer-to-peer " + colour(lights.peerToPeer) + ", usb " +
           colour(lights.usb);
}

std::vector<ScreenReporter::Probe> probesFor(const std::weak_ptr<trevlin::MainViewController>& hub) {
    const auto read = [hub](std::string (*field)(const trevlin::MainViewController&)) {
        return [hub, field] {
            const auto alive = hub.lock();
            return alive ? field(*alive) : std::string();
        };
    };
    return {
        {"connection",
         read([](const trevlin::MainViewController& h) { return connectionState(h.connectionStatus()); })},
        {"loading", read([](const trevlin::MainViewController& h) { return h.loadingText(); })},
        {"status", read([](const trevlin::MainViewController& h) { return h.statusMessage(); })},
        {"message", read([](const trevlin::MainViewController& h) { return h.floatingMessage(); })},
        {"bluetooth", read([](const trevlin::MainViewController& h) { return bluetoothState(*h.client()); })},
        {trevlin::host::FileBrowserCommands::kProbeName,
         [hub] { return trevlin::host::FileBrowserCommands::describe(hub); }},
        {"slide", read([](const trevlin::MainViewController& h) { return h.presentationScreen().counter; })},
        {"title", read([](const trevlin::MainViewController& h) { return h.presentationScreen().title; })},
        {"notes", read([](const trevlin::MainViewController& h) { return h.presentationScreen().notes; })},
        {"timer", read([](const trevlin::MainViewController& h) { return h.presentationScreen().timer; })},
        {"volume", read([](const trevlin::MainViewController& h) { return volumeShown(h); })},
        {"dock", read(dockState)},
        {"servers", read(serverList)},
        {"lights", read(linkLights)},
    };
}

ScreenReporter::AlertSource alertsOf(const std::weak_ptr<trevlin::MainViewController>& hub) {
    return [hub] {
        const auto alive = hub.lock();
        return alive ? alive->alerts() : std::vector<std::shared_ptr<pf::AlertView>>{};
    };
}

} // namespace

int main(int argc, char** argv) {
    const auto parsed = HostOptions::parse(std::vector<std::string>(argv, argv + argc));
    if (!parsed.error.empty()) {
        std::cerr << "trevlin: " << parsed.error << "\nTry 'trevlin --help'.\n";
        return 2;
    }
    const HostOptions& options = parsed.options;
    if (options.help) return trevlin::host::writeStandardOutput("trevlin", HostOptions::usage());
    if (options.crashLog) {
        std::ostringstream text;
        const int status = trevlin::host::printCrashLog(*options.crashLog, text, std::cerr);
        return trevlin::host::writeStandardOutput("trevlin", text.str(), status);
    }
    std::optional<std::string> script;
    try {
        script = trevlin::host::wholeScript(options.scriptPath);
    } catch (const std::exception& e) {
        std::cerr << "trevlin: " << e.what() << '\n';
        return 2;
    }
    if (options.home) {
        if (const std::string problem = trevlin::host::settingsHomeProblem(*options.home); !problem.empty()) {
            std::cerr << "trevlin: --home " << *options.home << " cannot keep settings: " << problem << '\n';
            return 2;
        }
        pf::Directories::setHome(*options.home);
    }
    {
        // Written into the home before anything reaches the network.
        const std::string problem =
            trevlin::host::installEndpoints(options.analyticsServer, options.reportingServer, options.caFile);
        if (!problem.empty()) {
            std::cerr << "trevlin: " << problem << '\n';
            return 2;
        }
    }
    // Read once, by the radio's first use.
    if (options.air) ::setenv(pf::AirBluetooth::kAirEnvironmentVariable, options.air->c_str(), 1);
    // Options given for this run hold for it alone: a later run without them starts from
    // what the settings screens stored.
    trevlin::host::RunOnlySettings runOnly;
    std::vector<trevlin::host::RunOnlySettings::Setting> runSettings;
    if (options.bluetooth) {
        // What the settings screen's Bluetooth switch writes.
        runSettings.push_back({trevlin::ClientSettings::kBluetoothIsPrimaryConnection,
                               *options.bluetooth == trevlin::host::BluetoothRole::Primary});
    }
    if (options.server) {
        // What the server settings screen writes for a fixed address.
        runSettings.push_back({trevlin::ClientSettings::kUseIP, options.server->host});
        runSettings.push_back({trevlin::ClientSettings::kUsePort, std::to_string(options.server->port)});
    }
    if (options.usb) {
        // What the server settings screen's USB switch writes; the app starts the channel
        // when it connects.
        runSettings.push_back({trevlin::ClientSettings::kIncludesUSB, true});
    }
    runOnly.set(runSettings);

    auto environment = trevlin::MainAppDelegate::defaultEnvironment();
    if (options.wakeTo) {
        environment.client.wakeHost = options.wakeTo->host;
        environment.client.wakePort = options.wakeTo->port;
    }
    if (options.usbPort) {
        environment.client.makeUSBConnectivity = [port = *options.usbPort] {
            return trevlin::USBFrameConnectivity::create(port);
        };
    }
    auto delegate = std::make_shared<trevlin::MainAppDelegate>(std::move(environment));
    pf::InputDriver driver(pf::InputDriver::realTime());
    std::unique_ptr<ScreenReporter> reporter;
    std::unique_ptr<ScriptRunner> runner;
    std::unique_ptr<trevlin::host::ScreenCommands> screens;
    std::unique_ptr<trevlin::host::TabletCommands> tablet;
    std::unique_ptr<trevlin::host::DeviceCommands> device;
    trevlin::host::SlideCommands slides(driver);
    int status = 0;
    // A stop signal during the settle time, or the settle's end after one, must not end the
    // app a second time.
    bool terminated = false;
    const auto terminate = [&terminated] {
        if (!std::exchange(terminated, true)) pf::Application::shared().terminate();
    };
    // Runs once the app has launched and become active.
    pf::RunLoop::main().post([&] {
        if (terminated) return;
        const auto hub = delegate->mainViewController();
        if (options.bluetooth && hub) hub->client()->startBluetooth();
        auto probes = probesFor(hub);
        for (auto& probe : trevlin::host::ScreenCommands::probes()) probes.push_back(std::move(probe));
        for (auto& probe : trevlin::host::TabletCommands::probes(hub)) probes.push_back(std::move(probe));
        reporter = std::make_unique<ScreenReporter>(std::cout, std::move(probes), alertsOf(hub));
        screens = std::make_unique<trevlin::host::ScreenCommands>(hub, driver);
        const auto screen = pf::Screen::main().bounds().size;
        reporter->print(pf::formatC("screen: %.0f x %.0f points", screen.width, screen.height));
        reporter->start();
        runner = std::make_unique<ScriptRunner>(driver, *reporter, [&status, &terminated, &terminate](int result) {
            if (terminated) return;
            status = result;
            pf::DispatchQueue::main()->after(kSettleTime, terminate);
        });
        trevlin::host::FileBrowserCommands::install(*runner, driver, hub);
        screens->install(*runner);
        slides.install(*runner);
        tablet = std::make_unique<trevlin::host::TabletCommands>(hub, driver, options.penControl);
        tablet->install(*runner);
        trevlin::host::CrashCommand::install(*runner);
        // After the hub: its call centre is made by then, and hears each call first.
        device = std::make_unique<trevlin::host::DeviceCommands>();
        device->install(*runner);
        runner->addCommand("help", [](const std::string& rest) {
            if (!rest.empty()) return ScriptRunner::CommandResult{.ok = false, .output = "help: takes nothing, got: " + rest};
            return ScriptRunner::CommandResult{.ok = true, .output = HostOptions::commandHelp()};
        });
        // A person at the keyboard: a typo is reported and the session goes on.
        if (!options.scriptPath) runner->keepGoingAfterFailures();
        if (script) {
            runner->runText(*script, options.scriptPath.value_or("stdin"));
        } else {
            runner->follow(STDIN_FILENO, "stdin");
        }
    });
    trevlin::host::StopSignals stopSignals([&](int signal) {
        if (terminated) return;
        status = 128 + signal;
        // Whole-file scripts run inside one task of the main loop: the loop's stop alone
        // would wait for their last line.
        if (runner) runner->stop();
        terminate();
    });
    pf::Application::main(std::make_shared<trevlin::MainUIApplication>(), delegate);
    runner.reset();
    device.reset();
    tablet.reset();
    screens.reset();
    reporter.reset();
    // The app goes before the process's statics do: its screens still talk to platform
    // services (telephony, run loops) as they close.
    pf::Application::setShared(nullptr);
    return trevlin::host::finishStandardOutput("trevlin", status);
}
