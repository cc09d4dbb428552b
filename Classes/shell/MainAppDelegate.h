#pragma once
// The application delegate: brings up the main window and the hub at launch, starts the
// launch ping, analytics, rating prompt and crash reporting, and turns life-cycle events and
// home-screen quick actions into calls on the hub.
//
// The hub is made with the Environment given here; the default one is the app's own
// (defaultEnvironment()), which the app host uses. A Client environment without a USB channel
// gets the app's own (USBFrameConnectivity on device port 2345), one without a Bluetooth LE
// link the one on this device's radio.
// The launch services are functions so that a test can see what starts, with which key and
// in which order; the defaults are the real ones. The delegate owns the window and the hub.
// Main thread only.

#include <functional>
#include <memory>
#include <string>

#include "Classes/shell/MainViewController.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"

namespace trevlin {

class MainAppDelegate final : public pf::ApplicationDelegate {
public:
    struct LaunchServices {
        std::function<void()> logUser;
        std::function<void(bool)> setCrashReportingEnabled;
        std::function<void(const std::string& key)> startAnalytics;
        std::function<void(bool)> appLaunched;
        std::function<void(bool)> appEnteredForeground;
        std::function<void(const std::string& key)> startCrashReporting;
        // Holds back the HTTP requests started while the token lives, which the hub keeps
        // until its start has settled; empty holds nothing.
        std::function<std::shared_ptr<void>()> holdRequests;
        // Lets the requests sent as the app ends reach their servers, for a moment at most,
        // and their answers be taken in.
        std::function<void()> finishRequests;
        // ServerLinks, Tally, RatePrompter and Faultline; requests held by the shared client.
        static LaunchServices real();
    };

    // Quick-action types, after the bundle identifier and a dot.
    static constexpr const char* kMediaModeSuffix = "MediaMode";
    static constexpr const char* kWebModeSuffix = "WebMode";
    static constexpr const char* kPresentationModeSuffix = "PresentationMode";
    static constexpr const char* kTabletModeSuffix = "TabletMode";

    // Every real piece the app has: the real surfaces (standardSurfaces()) and the DNS-SD
    // browser for the Client's search; whatever is left empty takes the Client's and the
    // hub's own defaults.
    static MainViewController::Environment defaultEnvironment();

    explicit MainAppDelegate(MainViewController::Environment environment = defaultEnvironment(),
                             LaunchServices services = LaunchServices::real());

    const std::shared_ptr<pf::Window>& window() const { return window_; }
    const std::shared_ptr<MainViewController>& mainViewController() const { return mainViewController_; }
    bool appIsRunning() const { return appIsRunning_; }
    int startupTypeID() const { return startupTypeID_; }

    bool applicationDidFinishLaunchingWithOptions(pf::Application& app, const pf::Dictionary& options) override;
    void applicationWillEnterForeground(pf::Application& app) override;
    void applicationDidBecomeActive(pf::Application& app) override;
    void applicationWillResignActive(pf::Application& app) override;
    void applicationDidEnterBackground(pf::Application& app) override;
    void applicationWillTerminate(pf::Application& app) override;
    void applicationPerformActionForShortcutItemCompletionHandler(pf::Application& app,
                                                                  const pf::ShortcutItem& item,
                                                                  std::function<void(bool)> completion) override;

private:
    MainViewController::Environment environment_;
    const LaunchServices services_;
    std::shared_ptr<pf::Window> window_;
    std::shared_ptr<MainViewController> mainViewController_;
    bool appIsRunning_ = false;
    int startupTypeID_ = 0;
};

} // namespace trevlin
