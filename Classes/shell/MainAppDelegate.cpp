#include "Classes/shell/MainAppDelegate.h"

#include "Classes/connection/BluetoothLELink.h"
#include "Classes/connection/DnsSdServiceBrowser.h"
#include "Classes/connection/USBFrameConnectivity.h"
#include "Classes/shell/RatePrompter.h"
#include "Classes/shell/ServerLinks.h"
#include "Classes/shell/ShellSettings.h"
#include "Classes/shell/StandardSurfaces.h"
#include "Faultline/Faultline.h"
#include "analytics/Source/TallyKLCrashReporter.h"
#include "analytics/Tally.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/http/HttpClient.h"
#include "platform/storage/UserDefaults.h"

namespace trevlin {

namespace {
// As long as a device lets an ending app finish its work, about.
constexpr std::chrono::seconds kRequestsGraceAtEnd{5};
} // namespace

MainAppDelegate::LaunchServices MainAppDelegate::LaunchServices::real() {
    return {
        [] { ServerLinks::logUser(); },
        [](bool on) {
            tally::TallyKLCrashReporter::install();
            tally::Tally::setCrashReportingEnabled(on);
        },
        [](const std::string& key) { tally::Tally::startSession(key); },
        [](bool canPrompt) { RatePrompter::appLaunched(canPrompt); },
        [](bool canPrompt) { RatePrompter::appEnteredForeground(canPrompt); },
        [](const std::string& key) { faultline::Faultline::startWithAPIKey(key); },
        [] { return pf::HttpClient::shared().holdRequests(); },
        [] {
            pf::HttpClient::shared().finishRequests(kRequestsGraceAtEnd);
            // The answers wait on the main loop, which ends with this call: an upload answered
            // but never handled is sent again at the next launch. Tally's end, at the will-
            // terminate notification, then waits on its queue behind what they hand it.
            pf::RunLoop::main().runOnce();
        },
    };
}

MainViewController::Environment MainAppDelegate::defaultEnvironment() {
    MainViewController::Environment environment;
    environment.surfaces = standardSurfaces();
    environment.client.makeServiceBrowser = []() -> std::shared_ptr<ServiceBrowser> {
        return std::make_shared<DnsSdServiceBrowser>();
    };
    return environment;
}

MainAppDelegate::MainAppDelegate(MainViewController::Environment environment, LaunchServices services)
    : environment_(std::move(environment)), services_(std::move(services)) {
    if (!environment_.client.makeUSBConnectivity) {
        environment_.client.makeUSBConnectivity = [] { return USBFrameConnectivity::create(); };
    }
    // The Bluetooth LE link runs on this device's radio, its callbacks on the main thread.
    if (!environment_.client.makeBluetoothConnectivity) {
        environment_.client.makeBluetoothConnectivity = [] {
            return BluetoothLELink::create(pf::Bluetooth::shared(), pf::executorFor(pf::RunLoop::main()));
        };
    }
}

bool MainAppDelegate::applicationDidFinishLaunchingWithOptions(pf::Application&, const pf::Dictionary&) {
    // Launch changes many settings, each followed by a synchronize: one write per file.
    const pf::UserDefaults::SynchronizeBatch batch;
    auto requests = services_.holdRequests ? services_.holdRequests() : nullptr;
    window_ = std::make_shared<pf::Window>();
    window_->makeKeyAndVisible();
    mainViewController_ = MainViewController::create(std::move(environment_));
    // Loads the hub's view, which writes the default settings before anything reads them.
    window_->setRootViewController(mainViewController_);
    mainViewController_->holdUntilStartSettles(std::move(requests));

    // The request is asynchronous: no thread of our own is needed for it.
    services_.logUser();
    const auto defaults = pf::UserDefaults::standardUserDefaults();
    services_.setCrashReportingEnabled(true);
    services_.startAnalytics(ShellSettings::analyticsKey(defaults));
    services_.appLaunched(true);
    services_.startCrashReporting(ShellSettings::crashReportingKey(defaults));
    return true;
}

void MainAppDelegate::applicationWillEnterForeground(pf::Application&) {
    services_.appEnteredForeground(true);
    if (mainViewController_) mainViewController_->appEnteredForeground();
}

void MainAppDelegate::applicationDidBecomeActive(pf::Application& app) {
    app.setStatusBarHidden(true);
    if (!mainViewController_) return;
    const bool resumed = appIsRunning_;
    mainViewController_->applicationDidBecomeActive(resumed);
    appIsRunning_ = true;
    // Resigning let the volume buttons go; a return that never reached the background (a
    // declined call, the notification centre) has no foreground to take them back.
    if (resumed) mainViewController_->appEnteredForeground();
    if (startupTypeID_ != 0) {
        mainViewController_->setToMode(startupTypeID_);
        startupTypeID_ = 0;
    }
}

void MainAppDelegate::applicationWillTerminate(pf::Application&) {
    if (!mainViewController_) return;
    mainViewController_->endStartupWrites();
    mainViewController_->releaseLaunchRequests();
    if (services_.finishRequests) services_.finishRequests();
}

void MainAppDelegate::applicationWillResignActive(pf::Application&) {
    if (mainViewController_) mainViewController_->applicationWillResignActive();
}

void MainAppDelegate::applicationDidEnterBackground(pf::Application&) {
    if (!mainViewController_) return;
    mainViewController_->applicationDidEnterBackground();
    mainViewController_->releaseLaunchRequests();
}

void MainAppDelegate::applicationPerformActionForShortcutItemCompletionHandler(pf::Application&,
                                                                               const pf::ShortcutItem& item,
                                                                               std::function<void(bool)> completion) {
    const std::string prefix = pf::UserDefaults::bundleIdentifier() + ".";
    const std::pair<const char*, int> modes[] = {
        {kMediaModeSuffix, 1}, {kWebModeSuffix, 2}, {kPresentationModeSuffix, 3}, {kTabletModeSuffix, 4}};
    for (const auto& [suffix, mode] : modes) {
        if (item.type == prefix + suffix) {
            startupTypeID_ = mode;
            completion(true);
            return;
        }
    }
    completion(false);
}

} // namespace trevlin
