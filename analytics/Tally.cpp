/*
 * Turns the app's static calls into changes of the shared settings and operations handed to the
 * session runner, if there is one. startSession takes the store lock, arms crash reporting,
 * registers the life-cycle handlers, then makes the network, heartbeat and file cache ready before
 * the first session. createAndSendSession replays the stored settings into each session it sets
 * up, so a setting made before the start still counts. The handlers then pause, resume, replace or
 * end the session, using the pause time kept in the settings. shutdown takes the parts down again,
 * handlers first and store lock last.
 */
#include "analytics/Tally.h"

#include <mutex>
#include <vector>

#include "analytics/TallyAgent.h"
#include "analytics/TallyFileCache.h"
#include "analytics/TallyGlobalVariableStorage.h"
#include "analytics/TallyHeartBeater.h"
#include "analytics/TallyImpl.h"
#include "analytics/TallyLaunchOptions.h"
#include "analytics/TallyNetworkUtil.h"
#include "analytics/TallyPageViewDelegate.h"
#include "analytics/TallyUtil.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/storage/FileLock.h"
#include "platform/ui/Application.h"
#include "platform/values/Exception.h"

namespace tally {

namespace {
using Fields = TallyGlobalVariableStorage::Fields;

constexpr pf::TimeInterval kHeartBeatInterval = 1.0;

// An owning pointer: a caller that keeps it can finish its work even when shutdown() drops the
// shared instance meanwhile.
std::shared_ptr<TallyGlobalVariableStorage> settings() { return TallyGlobalVariableStorage::sharedInstance(); }

// Runs `body`, handing anything it raises to the kit's exception policy.
template <class Body>
void guarded(Body&& body) {
    // A throw skips the rest of the body, so steps that must run regardless of one another need
    // guards of their own.
    try {
        body();
    } catch (...) {
        TallyUtil::handleException(std::current_exception());
    }
}

// Session work reaches the current session only once start-up made the runner.
void withSession(std::function<void(TallySession&)> operation) {
    // Without a runner the operation is dropped, not kept for later: an event logged before
    // startSession is lost. Operations capture copies, since they may run after the caller has
    // returned.
    if (auto runner = TallyImpl::existingInstance()) runner->perform(std::move(operation));
}

// Guards the tokens below, which stopObserving() needs to unregister the handlers.
std::mutex observersMutex;
std::vector<pf::NotificationCenter::ObserverToken> observers;

void observe(const char* name, void (*handler)()) {
    // The handler gets its own guard because it runs when the notification is posted, long after
    // the guard in startSession has gone.
    auto token = pf::NotificationCenter::defaultCenter().addObserver(
        name, nullptr, [handler](const pf::Notification&) { guarded(handler); });
    std::lock_guard lock(observersMutex);
    observers.push_back(token);
}

// Held from the start until shutdown: the store belongs to one process at a time. Never
// destroyed: the session queue may still write the store while the process exits.
std::mutex& storeLockMutex = *new std::mutex;
// Empty before the first attempt and after releaseStore(). After a refused attempt it holds a lock
// object that is not locked, so callers must ask locked() too.
std::optional<pf::FileLock>& storeLock = *new std::optional<pf::FileLock>;

// A second copy of the app on the same store would take this one's live session for a
// finished one and rewrite the report index from its own copy, losing stored reports.
bool takeStore() {
    std::lock_guard lock(storeLockMutex);
    // A held lock has to be answered here: the emplace below destroys the old object first and
    // would let the store go.
    if (storeLock && storeLock->locked()) return true;
    // Wait::No makes a taken store fail at once instead of blocking the app's start until the
    // other copy exits.
    storeLock.emplace(TallyUtil::filePathDirectory() + "/.lock", pf::FileLock::Wait::No);
    if (storeLock->locked()) return true;
    TallyUtil::logf(1, "Tally: store in use by another copy of the app, running without analytics: %s",
                    storeLock->error().localizedDescription().c_str());
    return false;
}

void releaseStore() {
    std::lock_guard lock(storeLockMutex);
    storeLock.reset();
}

void stopObserving() {
    std::vector<pf::NotificationCenter::ObserverToken> tokens;
    {
        // The list is emptied under the mutex but the tokens are removed after it is released, so
        // the notification center is not called with the mutex held. A second call finds nothing
        // to remove.
        std::lock_guard lock(observersMutex);
        tokens.swap(observers);
    }
    for (const auto& token : tokens) pf::NotificationCenter::defaultCenter().removeObserver(token);
}
} // namespace

// The reporter is armed in startSession only, so turning this on later changes the stored flag and
// the session but arms nothing. Turning it off later does stop the live reports in recordError,
// which reads the flag each time.
void Tally::setCrashReportingEnabled(bool enabled) {
    settings()->setCrashReportingEnabled(enabled);
    withSession([enabled](TallySession& s) { s.setCrashReportingEnabled(enabled); });
}

void Tally::startSession(const std::string& apiKey) {
    const auto storage = settings();
    // The mark is set before the store is taken, so a start refused by the lock counts as well: a
    // later call returns here until shutdown().
    if (!storage->markStartSessionCalled()) {
        TallyUtil::logf(1, "%s", kStartSessionCalledAlready);
        return;
    }
    TallyUtil::logf(2, "Tally: startSession called for the first time");
    // Stays false when takeStore() throws, so a failure there is treated like a store in use.
    bool owned = false;
    guarded([&] { owned = takeStore(); });
    if (!owned) return;
    TallyUtil::logf(1, "Tally: Starting session on Agent Version [%s] ", TallyAgent::kAgentVersionString);
    if (storage->crashReportingEnabled()) {
        TallyUtil::logf(2, "Tally: crash reporting enabled");
        if (!storage->snapshot().tallyCrashReporter) {
            // The reporter raises for programming errors: they stop at this guard, not in the app.
            guarded([&] {
                auto reporter = TallyCrashReporting::create();
                // Serves as the logged reason when create() gives null and enable() is never
                // reached.
                std::string error = "no crash reporter installed";
                if (reporter && reporter->enable(&error)) {
                    // Stored only once enabled, so a reporter found in the settings is an armed
                    // one and recordError may use it without asking again.
                    storage->update([&](Fields& f) { f.tallyCrashReporter = reporter; });
                } else {
                    TallyUtil::logf(2, "Tally: Failed to initialize crash reporter: %s", error.c_str());
                }
            });
        }
    }
    guarded([&] {
        // The key goes in first, because the file cache and createAndSendSession below both read
        // it back from the settings.
        storage->setApiKey(apiKey);
        observe(pf::kApplicationWillTerminateNotification, endSession);
        observe(pf::kApplicationWillResignActiveNotification, applicationWillResignActive);
        observe(pf::kApplicationWillEnterForegroundNotification, applicationWillEnterForeground);
        observe(pf::kApplicationDidBecomeActiveNotification, applicationDidBecomeActive);
        TallyNetworkUtil::initNetworkReachability();
        TallyHeartBeater::createAndStartInstance(kHeartBeatInterval);
        TallyFileCache::createInstanceWithApiKey(storage->apiKey(), TallyAgent::kVersionText);
        createAndSendSession();
        TallyUtil::cleanupStoredIdentifierForVendor();
        TallyUtil::logf(2, "Tally: Finish starting session");
    });
}

void Tally::startSession(const std::string& apiKey, const pf::Value& launchOptions) {
    // The options go in before the start, since startSession sends the first report itself. They
    // stay merged even if that start is refused.
    setLaunchOptions(launchOptions);
    startSession(apiKey);
}

void Tally::setLaunchOptions(const pf::Value& launchOptions) {
    guarded([&] { settings()->update([&](Fields& f) { TallyLaunchOptions::merge(launchOptions, f.launchOptions); }); });
}

// Runs at the start and again whenever the app becomes active after too long a pause. The setters
// called here write the same values back to the settings; what matters is that they now find a
// runner and pass the values to its session.
void Tally::createAndSendSession() {
    const auto storage = settings();
    const auto runner = TallyImpl::instance();
    runner->setupForApiKey(storage->apiKey());
    const Fields stored = storage->snapshot();
    setSessionReportsOnCloseEnabled(stored.sessionReportsOnCloseEnabled);
    setSessionReportsOnPauseEnabled(stored.sessionReportsOnPauseEnabled);
    setBackgroundSessionEnabled(stored.backgroundSessionEnabled);
    setEventLoggingEnabled(stored.eventLoggingEnabled);
    setCrashReportingEnabled(stored.crashReportingEnabled);
    setAge(stored.age);
    // User ID and gender are passed on only if they were ever set, while the age is passed on in
    // any case.
    if (stored.userID) setUserID(*stored.userID);
    if (stored.gender) setGender(*stored.gender);
    // Handed over last, so that the settings above are ahead of it in the runner's queue and the
    // report goes out with them.
    runner->perform([](TallySession& s) { s.sendSessionsToServerForCreateSession(); });
}

// Serves both the app and the terminate notification. It leaves the runner in place; only
// shutdown() drops that.
void Tally::endSession() {
    guarded([] {
        if (auto runner = TallyImpl::existingInstance()) runner->endSession();
    });
}

void Tally::pauseSession() {
    guarded([] {
        // Stamped even without a runner: applicationDidBecomeActive measures the length of the
        // pause from this time.
        settings()->update([](Fields& f) { f.pauseTime = pf::Clock::now(); });
        if (auto runner = TallyImpl::existingInstance()) runner->pauseSession();
    });
}

void Tally::pauseBackgroundSession() {
    // For apps that keep background sessions on, where resigning active does not pause. In any
    // state but Background the call does nothing.
    if (pf::Application::shared().applicationState() == pf::ApplicationState::Background) pauseSession();
}

void Tally::applicationWillResignActive() {
    // With background sessions on, the session keeps running and pauseTime keeps its former value.
    if (!settings()->snapshot().backgroundSessionEnabled) pauseSession();
}

void Tally::applicationWillEnterForeground() {
    // Entering the foreground comes before becoming active, so the session is marked ahead of the
    // choice made there between resuming and starting anew.
    withSession([](TallySession& s) { s.markSessionAsResuming(); });
}

void Tally::applicationDidBecomeActive() {
    const Fields stored = settings()->snapshot();
    const std::int64_t elapsed = TallyProtocolData::timeIntervalFrom(stored.pauseTime, pf::Clock::now());
    // Milliseconds, to match elapsed: with 10 seconds the limit is 10000, so 10000 still resumes
    // and 10001 starts a new session. Widening before the multiplication matters, as 3000000
    // seconds times 1000 would overflow a 32-bit int.
    const std::int64_t limit = std::int64_t{stored.pauseSecondsBeforeStartingNewSession} * 1000;
    if (elapsed > limit) {
        createAndSendSession();
    } else {
        withSession([](TallySession& s) { s.resumeSession(); });
    }
}

void Tally::setAppVersion(const std::string& version) {
    // An existing runner stands for a started session; from then on the version is refused and the
    // stored one is left as it was.
    if (TallyImpl::existingInstance()) {
        TallyUtil::logf(1, "Tally: Please call setAppVersion before startSession.");
        return;
    }
    TallyUtil::logf(2, "Tally: setAppVersion[%s]", version.c_str());
    settings()->update([&](Fields& f) { f.appVersion = version; });
}

std::string Tally::getTallyAgentVersion() { return TallyAgent::kAgentVersionString; }
void Tally::setLogLevel(int level) { TallyUtil::setLogLevel(level); }
// Off means level 1, not silence, and either value replaces a level set through setLogLevel.
void Tally::setDebugLogEnabled(bool enabled) { TallyUtil::setLogLevel(enabled ? 2 : 1); }
void Tally::setShowErrorInLogEnabled(bool enabled) { TallyUtil::setShowErrorInLogEnabled(enabled); }
int Tally::sessionContinueSeconds() { return settings()->snapshot().pauseSecondsBeforeStartingNewSession; }

void Tally::setSessionContinueSeconds(int seconds) {
    // Read when the app next becomes active, so a change also applies to a pause already under
    // way.
    settings()->update([seconds](Fields& f) { f.pauseSecondsBeforeStartingNewSession = seconds; });
}

void Tally::setMaxSessionsSaved(int count) { TallySession::setMaxSessions(count); }

void Tally::setSessionReportsOnCloseEnabled(bool enabled) {
    settings()->update([enabled](Fields& f) { f.sessionReportsOnCloseEnabled = enabled; });
    withSession([enabled](TallySession& s) { s.setSessionReportsOnCloseEnabled(enabled); });
}

void Tally::setSessionReportsOnPauseEnabled(bool enabled) {
    settings()->update([enabled](Fields& f) { f.sessionReportsOnPauseEnabled = enabled; });
    withSession([enabled](TallySession& s) { s.setSessionReportsOnPauseEnabled(enabled); });
}

void Tally::setEventLoggingEnabled(bool enabled) {
    settings()->update([enabled](Fields& f) { f.eventLoggingEnabled = enabled; });
    withSession([enabled](TallySession& s) { s.setEventLoggingEnabled(enabled); });
}

void Tally::setBackgroundSessionEnabled(bool enabled) {
    // No session operation is needed: applicationWillResignActive reads the flag from the settings
    // when it has to decide.
    settings()->update([enabled](Fields& f) { f.backgroundSessionEnabled = enabled; });
    TallyUtil::logf(2, "Tally: Background session enabled[%d]", enabled);
}

// Stored as well as passed on, so that later sessions get it again from createAndSendSession. An
// empty string is a value too and is replayed like any other.
void Tally::setUserID(const std::string& userID) {
    withSession([userID](TallySession& s) { s.setUserID(userID); });
    TallyUtil::logf(2, "Tally: setUserID[%s]", userID.c_str());
    settings()->update([&](Fields& f) { f.userID = userID; });
}

void Tally::setGender(const std::string& gender) {
    withSession([gender](TallySession& s) { s.setGenderAsString(gender); });
    TallyUtil::logf(2, "Tally: setGender[%s]", gender.c_str());
    settings()->update([&](Fields& f) { f.gender = gender; });
}

void Tally::setAge(int age) {
    settings()->update([age](Fields& f) { f.age = age; });
    withSession([age](TallySession& s) { s.setAgeInYears(age); });
}

void Tally::setLatitude(double latitude, double longitude, float horizontalAccuracy, float verticalAccuracy) {
    // Not kept in the settings: without a runner the location is lost, and createAndSendSession
    // does not repeat it for a new session.
    withSession([=](TallySession& s) { s.setLocation(latitude, longitude, horizontalAccuracy, verticalAccuracy); });
}

void Tally::logEvent(const std::string& name, const pf::Dictionary& parameters, bool timed) {
    withSession([name, parameters, timed](TallySession& s) { s.recordEvent(name, parameters, timed); });
}

void Tally::endTimedEvent(const std::string& name, const pf::Dictionary& parameters) {
    withSession([name, parameters](TallySession& s) { s.endTimedEvent(name, parameters); });
}

namespace {
void recordError(const std::string& errorId, const std::string& message, const std::string& text,
                 std::int32_t type) {
    const auto stored = settings()->snapshot();
    pf::Data liveReport;
    // The report is made here, before the work is handed to the runner, so that it shows the
    // process at the moment of the error. If it fails, the error is still recorded, with an empty
    // report.
    if (stored.crashReportingEnabled && stored.tallyCrashReporter) {
        std::string error;
        if (auto report = stored.tallyCrashReporter->generateLiveReport(&error)) {
            liveReport = std::move(*report);
        } else {
            TallyUtil::logf(2, "TallySession: Failed to generate crash report: %s", error.c_str());
        }
    }
    withSession([=](TallySession& s) {
        TallyUtil::logf(2, "TallySession: Recording error id[%s] with message[%s] and exception[%s]", errorId.c_str(),
                        message.c_str(), text.c_str());
        s.recordError(errorId, message, text, type, liveReport);
        TallyUtil::logf(2, "TallySession: Recording error id[%s] with message[%s] and exception[%s] complete",
                        errorId.c_str(), message.c_str(), text.c_str());
    });
}
} // namespace

void Tally::logError(const std::string& errorId, const std::string& message,
                     const std::optional<std::exception_ptr>& exception) {
    std::string text = "nil";
    // Both an empty optional and a null pointer keep "nil"; rethrowing a null exception_ptr is
    // undefined behaviour.
    if (exception && *exception) {
        try {
            // Rethrowing is how the type inside the pointer is found. A pf::Exception named
            // "Range" with reason "index 9" gives "Range: index 9", a std::runtime_error("disk
            // full") gives "std::exception: disk full".
            std::rethrow_exception(*exception);
        } catch (const pf::Exception& e) {
            text = e.name() + ": " + e.reason();
        } catch (const std::exception& e) {
            text = std::string("std::exception: ") + e.what();
        } catch (...) {
            text = "unknown: ";
        }
    }
    guarded([&] { recordError(errorId, message, text, TallyError::kException); });
}

void Tally::logError(const std::string& errorId, const std::string& message, const pf::Error& error) {
    const auto reason = error.userInfo().find("NSLocalizedFailureReason");
    // An error "Disk full" without a failure reason reads "Disk full: (null)".
    const std::string text =
        error.localizedDescription() + ": " + (reason != error.userInfo().end() ? reason->second : std::string("(null)"));
    guarded([&] { recordError(errorId, message, text, TallyError::kErrorObject); });
}

void Tally::logPageView() {
    withSession([](TallySession& s) { s.maybeIncrementPageView(); });
}

void Tally::logAllPageViews(const std::shared_ptr<pf::ViewController>& controller) {
    guarded([&] { TallyPageViewDelegate::createDelegateOnTarget(controller); });
}

void Tally::logAllPageViewsForTarget(const std::shared_ptr<pf::ViewController>& controller) {
    guarded([&] { TallyPageViewDelegate::createDelegateOnTarget(controller); });
}

void Tally::stopLogPageViewsForTarget(const std::shared_ptr<pf::ViewController>& controller) {
    guarded([&] { TallyPageViewDelegate::destroyDelegateOnTarget(controller); });
}

void Tally::addOrigin(const std::string& name, const std::string& version,
                      const std::map<std::string, std::string>& parameters) {
    // Goes to the settings alone, so origins can be added before the start.
    guarded([&] { settings()->recordOrigin(name, version, parameters); });
}

void Tally::setServerURL(const std::string& url) { TallyNetworkUtil::setServerURL(url); }

void Tally::setTallyOptOut(bool optOut) {
    guarded([optOut] {
        // Read before it is overwritten, because only the change from taking part to opted out
        // ends the session. Repeating an opt-out or opting back in just stores the choice.
        const bool wasOptedOut = TallyUtil::hasUserOptedOut();
        TallyUtil::setTallyOptOut(optOut);
        if (wasOptedOut || !optOut) return;
        // Set before the session is asked to end, so the flag is already there when that work
        // runs.
        settings()->update([](Fields& f) { f.optOutSessionPending = true; });
        if (auto runner = TallyImpl::existingInstance()) runner->endSessionAsync();
    });
}

bool Tally::hasUserOptedOut() { return TallyUtil::hasUserOptedOut(); }

void Tally::shutdown() {
    // Handlers go first, or a notification arriving during the clean-up could set up a session
    // again. The lock goes last, so another copy cannot take the store while this one is still
    // letting go of it.
    stopObserving();
    TallyImpl::cleanup();
    TallyFileCache::cleanup();
    TallyNetworkUtil::cleanup();
    TallyGlobalVariableStorage::cleanup();
    releaseStore();
}

} // namespace tally
