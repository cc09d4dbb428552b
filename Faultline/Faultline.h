#pragma once
// The crash and session reporting client's public face, as the app's start-up calls it.
//
// One shared instance per process. The first successful start keeps the API key, arms crash
// capture and the analytics event logs (the shared instance only), and starts the reporting
// flow: the settings client on the endpoint the controller chooses, the beta checks where
// allowed, and the controller, which processes and uploads earlier crashes after the delay
// (1.0 s unless given). An empty key raises pf::Exception named kExceptionName ("Faultline
// cannot start with the API key ''"; see setLoomPresent()) on every call and leaves the
// client as it was; any other call after a successful start is ignored, and in debug mode
// logs kCalledMoreThanOnce. The key is never logged.
// The shared instance also follows the device's orientation, battery and proximity and the
// application's status-bar orientation and background state into the crash context, and,
// when the bundle switches conversion tracking on, sends its events with the settings
// request, which it repeats hourly. Instances other than the shared one exist for tests.
// Start on the main thread; the value setters and recordException() on any thread.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Faultline/FLAnalyticsController.h"
#include "Faultline/FLApplicationFacts.h"
#include "Faultline/FLBetaController.h"
#include "Faultline/FLContext.h"
#include "Faultline/FLConversionTracking.h"
#include "Faultline/FLCrashFile.h"
#include "Faultline/FLSDKController.h"
#include "Faultline/FLSettingsClient.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/NotificationCenter.h"

namespace faultline {

class Faultline;

// What the host may want to hear from the kit; not retained. Calls come on the main queue,
// but for faultlineDidDetectCrash().
class FaultlinePlatformDelegate {
public:
    virtual ~FaultlinePlatformDelegate() = default;
    // The previous run of the app crashed (its crash marker was found at this start).
    virtual void faultlineDidDetectCrashDuringPreviousExecution(Faultline&) {}
    // After such a crash, once for each crash record this start turned into a session file.
    virtual void faultlineDidDetectCrashDuringPreviousExecution(Faultline&, const FLCrashFile&) {}
    // A crash was just recorded. Unlike the others, called on the crashing thread inside the
    // signal handler, once the record is closed: only async-signal-safe work belongs here
    // (write(2), _exit). Only the delegate set when the kit started is told.
    virtual void faultlineDidDetectCrash(Faultline&) {}
};

class Faultline final : public std::enable_shared_from_this<Faultline>, public FLSDKControllerDelegate {
public:
    static constexpr const char* kExceptionName = "FaultlineException";
    static constexpr const char* kAPIKeyKitInfoKey = "APIKey";
    static constexpr const char* kCalledMoreThanOnce =
        "[Faultline] startWithAPIKey: called more than once. startWithAPIKey: should only be "
        "called once, at app launch time. This call is being ignored.";
    static constexpr pf::TimeInterval kDefaultStartDelay = 1.0;
    static constexpr const char* kVersion = "2.2.10";
    static constexpr const char* kQueueLabel = "com.faultline.queue";
    // In debug mode the handlers are checked once this long after start.
    static constexpr pf::TimeInterval kHandlerCheckDelay = 2.0;

    static std::shared_ptr<Faultline> sharedInstance();
    // Both answer the shared instance; see initializeWithAPIKey().
    static std::shared_ptr<Faultline> startWithAPIKey(const std::string& apiKey);
    static std::shared_ptr<Faultline> startWithAPIKey(const std::string& apiKey, pf::TimeInterval delay);
    // Sets the delegate when one is given, then starts as above.
    static std::shared_ptr<Faultline> startWithAPIKey(const std::string& apiKey,
                                                      const std::weak_ptr<FaultlinePlatformDelegate>& delegate,
                                                      pf::TimeInterval delay = kDefaultStartDelay);

    Faultline() = default;
    ~Faultline() override;
    Faultline(const Faultline&) = delete;
    Faultline& operator=(const Faultline&) = delete;

    // Starts this instance once; throws for an empty key (see above).
    void initializeWithAPIKey(const std::string& apiKey, pf::TimeInterval delay);

    // The entry of a host platform that registers its kits: the facts it gives this kit
    // (kAPIKeyKitInfoKey among them) and every kit's version, which the registration of a
    // new application reports. Set both before starting.
    void setKitInfo(pf::Dictionary info);
    pf::Dictionary kitInfo() const;
    void setSDKKitVersions(std::map<std::string, std::string> versions);
    std::map<std::string, std::string> SDKKitVersions() const;
    // Starts with the kit info's API key, as above; without kit info, throws
    // NSInternalInconsistencyException "Kit info missing for Faultline kit".
    void start();
    // The kit runs as Loom: its exceptions take that name ("LoomException", "Loom cannot
    // start with the API key ''"). Process-wide, like the debug mode.
    void setLoomPresent(bool present);
    bool loomPresent() const { return loomPresent_; }
    // "Faultline", or "Loom" while Loom is present.
    static const char* kitName();
    // Set before starting: the kit then arms no crash capture and follows no device state.
    void setDisableCrashReporting(bool disable) { disableCrashReporting_ = disable; }
    bool disableCrashReporting() const { return disableCrashReporting_; }

    static bool debugMode();
    static void setDebugMode(bool on);
    static const char* version() { return kVersion; }

    void setDelegate(std::weak_ptr<FaultlinePlatformDelegate> delegate) { delegate_ = std::move(delegate); }
    bool isStarted() const { return started_; }
    const std::string& apiKey() const { return apiKey_; }
    // Whether the previous run left its crash marker.
    bool lastSessionWasCrash() const { return lastSessionWasCrash_; }
    // The custom attributes allowed by the settings in force (64 until they say otherwise).
    std::uint32_t attributesCount() const { return attributesCount_.load(std::memory_order_relaxed); }
    bool isSettingsLoaded() const { return settingsLoaded_.load(std::memory_order_acquire); }
    std::int64_t logBufferSize() const { return logBufferSize_.load(std::memory_order_relaxed); }
    const std::shared_ptr<FLSDKController>& controller() const { return controller_; }
    const std::shared_ptr<FLBetaController>& betaController() const { return betaController_; }
    const std::shared_ptr<FLAnalyticsController>& analyticsController() const { return analyticsController_; }

    // Custom attributes and the recorded exception reach the record of a crash in this run;
    // they do nothing before crash capture is set up.
    static void setObjectValue(const std::string& value, const std::string& key);
    static void setIntValue(int value, const std::string& key);
    static void setBoolValue(bool value, const std::string& key);
    static void setFloatValue(float value, const std::string& key);
    static void recordExceptionName(const std::string& name, const std::string& reason,
                                    const std::vector<FLFrameInput>& frames);
    // The user fields of the crash record; nothing stores "(null)", as the host's nil does.
    static void setUserIdentifier(const std::optional<std::string>& identifier);
    static void setUserName(const std::optional<std::string>& name);
    static void setUserEmail(const std::optional<std::string>& email);
    static void setDevelopmentPlatformName(const std::string& name);
    static void setDevelopmentPlatformVersion(const std::string& version);

    // Test crashes. Both check the handlers first; crash() then executes a trap instruction,
    // raiseObjCException() reads past the end of an empty array (std::out_of_range), which
    // must reach the terminate handler: call it where nothing catches it.
    [[noreturn]] static void crash();
    static void raiseObjCException();
    // In debug mode, logs a terminate handler or an action of the seven fatal signals that
    // is not the kit's.
    static void checkHandlers();

    void controllerDidLoadSettings(FLSDKController&, const FLSettings& settings) override;

private:
    // The context's crash-complete callback: tells the crash delegate, async-signal-safely.
    static void crashDidComplete();
    void checkForCrashMarker();
    void startAnalytics(const std::string& sessionIdentifier, bool newInstall);
    // Tells the analytics and the delegate of each record converted after a crash.
    void tellOfPreviousCrashes();
    static FLConversionFacts conversionFacts(bool newInstall);
    void gatherInitialNotificationData();
    void setupNotifications();

    std::weak_ptr<FaultlinePlatformDelegate> delegate_;
    // The delegate at start, read at crash time: written once, before crash capture is armed.
    std::weak_ptr<FaultlinePlatformDelegate> crashDelegate_;
    bool started_ = false;
    bool loomPresent_ = false;
    bool disableCrashReporting_ = false;
    // Host platforms may set these from any thread.
    mutable std::mutex kitLock_;
    pf::Dictionary kitInfo_;
    std::map<std::string, std::string> SDKKitVersions_;
    bool lastSessionWasCrash_ = false;
    std::string apiKey_;
    std::atomic<std::uint32_t> attributesCount_{FLSettings::kDefaultMaxCustomKeyValuePairs};
    std::atomic<bool> settingsLoaded_{false};
    std::atomic<std::int64_t> logBufferSize_{0};
    std::shared_ptr<FLApplicationFacts> facts_;
    std::shared_ptr<FLSettingsClient> settingsClient_;
    std::shared_ptr<FLSDKController> controller_;
    std::shared_ptr<FLBetaController> betaController_;
    std::shared_ptr<FLAnalyticsController> analyticsController_;
    std::shared_ptr<FLConversionTracking> conversionTracking_;
    std::vector<pf::NotificationCenter::ObserverToken> observers_;
    // Where the debug-mode handler check runs.
    std::shared_ptr<pf::DispatchQueue> queue_;
};

} // namespace faultline
