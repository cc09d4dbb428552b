#pragma once
// The analytics' public face. The app's start-up calls setCrashReportingEnabled(true) and
// then startSession(key) once, on the main thread; the rest offers settings, events,
// errors, page views, origins and opt-out.
//
// The facade keeps no state beyond its life-cycle observers and the lock on the kit's
// directory: settings go to TallyGlobalVariableStorage and session work to the runner's
// queue (TallyImpl). The first startSession() in a process (or after shutdown()) takes that
// lock; when another copy of the app holds it, this one runs without analytics, every call
// doing what it does before a start. Otherwise it begins the session and the
// heartbeat (kept for the rest of the process), which then
// follows the application's notifications (resign active pauses, become active resumes or
// starts anew after the continue seconds, terminate ends). Exceptions raised inside the
// kit are caught and handed to TallyUtil::handleException; none reaches the caller. The
// key is never logged. Call from the main thread.

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/ViewController.h"
#include "platform/values/Error.h"
#include "platform/values/Value.h"

namespace tally {

class Tally final {
public:
    static constexpr const char* kStartSessionCalledAlready =
        "Tally: startSession has been called already. It should only be called once. Returning.";

    Tally() = delete;

    static void setCrashReportingEnabled(bool enabled);
    static void startSession(const std::string& apiKey);
    static void startSession(const std::string& apiKey, const pf::Value& launchOptions);
    // Adds the launch options (a dictionary, or nil for none) to what every report carries.
    static void setLaunchOptions(const pf::Value& launchOptions);
    static void endSession();
    static void pauseSession();
    static void pauseBackgroundSession();

    static void setAppVersion(const std::string& version);
    static std::string getTallyAgentVersion();
    static void setLogLevel(int level);
    static void setDebugLogEnabled(bool enabled);
    static void setShowErrorInLogEnabled(bool enabled);
    static int sessionContinueSeconds();
    static void setSessionContinueSeconds(int seconds);
    static void setMaxSessionsSaved(int count);
    static void setSessionReportsOnCloseEnabled(bool enabled);
    static void setSessionReportsOnPauseEnabled(bool enabled);
    static void setEventLoggingEnabled(bool enabled);
    static void setBackgroundSessionEnabled(bool enabled);

    static void setUserID(const std::string& userID);
    static void setGender(const std::string& gender);
    static void setAge(int age);
    static void setLatitude(double latitude, double longitude, float horizontalAccuracy, float verticalAccuracy);

    static void logEvent(const std::string& name, const pf::Dictionary& parameters = {}, bool timed = false);
    static void endTimedEvent(const std::string& name, const pf::Dictionary& parameters = {});
    // An error with an exception's name and reason ("nil" for none) ...
    static void logError(const std::string& errorId, const std::string& message,
                         const std::optional<std::exception_ptr>& exception);
    // ... or with an error object's description and failure reason.
    static void logError(const std::string& errorId, const std::string& message, const pf::Error& error);
    static void logPageView();
    // Counts a page view each time the navigation controller shows a view controller or the
    // tab-bar controller's tab is chosen; other controllers are ignored. Both forms do the
    // same here: the controllers announce what they show, so the application's delegate is
    // never replaced.
    static void logAllPageViews(const std::shared_ptr<pf::ViewController>& controller);
    static void logAllPageViewsForTarget(const std::shared_ptr<pf::ViewController>& controller);
    static void stopLogPageViewsForTarget(const std::shared_ptr<pf::ViewController>& controller);

    static void addOrigin(const std::string& name, const std::string& version,
                          const std::map<std::string, std::string>& parameters = {});
    static void setServerURL(const std::string& url);
    static void setTallyOptOut(bool optOut);
    static bool hasUserOptedOut();

    // Ends nothing: drops the runner, the upload path and the settings, and lets the
    // directory go; a fresh start is then accepted.
    static void shutdown();

private:
    static void createAndSendSession();
    static void applicationWillResignActive();
    static void applicationWillEnterForeground();
    static void applicationDidBecomeActive();
};

} // namespace tally
