#pragma once
// One usage session: its start and end, pauses, device parameters, the events and errors
// logged in it, user properties and location. The current session is archived after every
// change, so that a session cut short by a crash is found at the next start and reported;
// finished sessions wait, as report blocks, in a stored list until they are sent.
//
// Every operation runs on the session queue (TallyImpl calls them there). The session
// holds the upload path weakly; with none (a session outside the app), reports are built and dropped.
// A session made later in the process (the next start after a shutdown) takes the files over:
// an earlier one still at work on its own queue then writes no session file, nor the
// settings' maps, and sends nothing.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "analytics/TallyError.h"
#include "analytics/TallyEvent.h"
#include "analytics/TallyProtocolData.h"
#include "analytics/TallyReportDelivery.h"
#include "platform/values/Value.h"

namespace tally {

class TallyCrashReporting;

class TallySession final {
public:
    static constexpr std::int32_t kSerializationVersion = 2;
    static constexpr std::size_t kMaxEventNames = 100;
    static constexpr std::size_t kMaxEvents = 1000;
    static constexpr std::size_t kMaxErrors = 10;
    static constexpr std::int64_t kPageViewSpacingMillis = 300;

    // Keychain items of the first start of a key.
    static constexpr const char* kTimestampKey = "TallySessionTimestampKey";
    static constexpr const char* kApiKeyItem = "TallyAPIKey";

    using Delivery = std::weak_ptr<TallyReportDelivery>;

    // A new session for the key; a session left in the current-session file is stored
    // first (marked crashed, with the crash log, when the crash reporter holds one).
    static std::unique_ptr<TallySession> sessionWithApiKey(const std::string& apiKey, const pf::Date& startTime,
                                                            Delivery delivery);
    TallySession(std::string apiKey, std::string appVersion, const pf::Date& startTime, Delivery delivery);

    // --- files of a key -------------------------------------------------------------------
    static std::string currentSessionFilePath(const std::string& apiKey);
    static std::string sessionsFilePath(const std::string& apiKey);
    // The legacy first-start file; one that older kits left in their directory is moved here
    // first (when it holds a date).
    static std::string initialTimestampFilePath(const std::string& apiKey);
    // Sets `unreadable` when the list's file is there but could not be read: it is kept, and
    // the list must then be neither written nor cleared.
    static std::vector<pf::Data> savedSessions(const std::string& apiKey, bool* unreadable = nullptr);
    static bool setSavedSessions(const std::string& apiKey, const std::vector<pf::Data>& blocks);
    static void setMaxSessions(int count);
    static int maxSessions();
    // The session archived in the current-session file, or nothing (with `unreadable` set when
    // the file is there but could not be read).
    static std::unique_ptr<TallySession> loadCurrentSession(const std::string& apiKey, Delivery delivery,
                                                            bool* unreadable = nullptr);
    static double reduceLocationPrecision(double value);

    // --- life cycle -------------------------------------------------------------------------
    void pauseSession();
    void markSessionAsResuming();
    void resumeSession();
    void finishSession();
    void endSession();
    // Stores this session as it is replaced by a new one.
    void archiveSession();
    // A new session for the key that takes over this session's pending events.
    std::unique_ptr<TallySession> sessionWithNewEventsWithApiKey(const std::string& apiKey, const pf::Date& startTime);
    void saveToDisk();
    // False when the list could not be written.
    bool addToSavedSessions() const;
    void sendSessionsToServerForCreateSession() { sendSessionsToServerIncludingCurrentSession(false); }
    void sendSessionsToServerIncludingCurrentSession(bool includeCurrent);

    // --- recording --------------------------------------------------------------------------
    void recordEvent(const std::string& name, const pf::Dictionary& parameters, bool timed = false);
    void endTimedEvent(const std::string& name, const pf::Dictionary& parameters);
    void endTimedEvents();
    void mergePendingEventLog();
    void mergeValidPendingEventLog();
    void recordError(const std::string& errorId, const std::string& message, const std::string& exceptionString,
                     std::int32_t errorType, const pf::Data& liveReport);
    void maybeIncrementPageView();
    void setLocation(double latitude, double longitude, float horizontalAccuracy, float verticalAccuracy);
    void setUserID(const std::string& userID);
    void setGenderAsString(const std::string& gender);
    void setAgeInYears(int years);
    void setEventLoggingEnabled(bool on);
    void setSessionReportsOnCloseEnabled(bool on);
    void setSessionReportsOnPauseEnabled(bool on);
    void setCrashReportingEnabled(bool on);

    // --- the report -------------------------------------------------------------------------
    // This session's report block.
    pf::Data data();
    // The whole report over the given blocks, the header from this session.
    pf::Data dataForSessions(const std::vector<pf::Data>& blocks);
    pf::Date initialTimestamp() const;

    // --- state --------------------------------------------------------------------------------
    const std::string& apiKey() const { return apiKey_; }
    const pf::Date& startTime() const { return startTime_; }
    const TallyDate& endTime() const { return endTime_; }
    const TallyDate& pauseTime() const { return pauseTime_; }
    bool isPaused() const { return pauseTime_.has_value(); }
    bool crashed() const { return crashed_; }
    bool eventLogComplete() const { return eventLogComplete_; }
    std::int64_t sessionLength() const;
    std::int64_t totalPauseIntervalMillis() const { return totalPauseIntervalMillis_; }
    std::int32_t pageViewCount() const { return pageViewCount_; }
    std::int32_t gender() const { return gender_; }
    const TallyDate& age() const { return age_; }
    std::string userID() const { return userID_.value_or(""); }
    double latitude() const { return latitude_; }
    double longitude() const { return longitude_; }
    float accuracy() const { return accuracy_; }
    const std::vector<TallyEvent>& eventLog() const { return eventLog_; }
    const std::vector<TallyEvent>& pendingEventLog() const { return pendingEventLog_; }
    const std::map<std::string, std::int64_t>& eventCounts() const { return eventCounts_; }
    const std::vector<TallyError>& errors() const { return errors_; }
    std::int32_t totalErrorCount() const { return totalErrorCount_; }
    const std::map<std::string, std::string>& sessionParams() const { return sessionParams_; }
    const std::optional<pf::Data>& crashReportData() const { return crashReportData_; }

    pf::Value toValue() const;
    // Nothing for a value that is no archived session, or one of another version.
    static std::unique_ptr<TallySession> fromValue(const pf::Value& value, Delivery delivery);

private:
    explicit TallySession(Delivery delivery) : delivery_(std::move(delivery)) {}
    TallySession(std::string apiKey, std::string appVersion, const pf::Date& startTime, Delivery delivery,
                 std::optional<pf::Data> keptBlock, std::shared_ptr<TallyCrashReporting> keptCrashLog, bool formerUnread,
                 std::uint64_t claim);
    struct KeptFormer {
        std::optional<pf::Data> block;
        std::shared_ptr<TallyCrashReporting> crashLog;
    };
    // Stores the session left in the current-session file, marked crashed with the crash log
    // when one is pending; what could not be stored comes back to be kept. Sets `unreadable`
    // when the file, or its pending crash log, could not be read: both stay.
    static KeptFormer takeUpFormerSession(const std::string& apiKey, const Delivery& delivery, bool* unreadable,
                                          std::uint64_t claim);
    static bool storeBlock(const std::string& apiKey, pf::Data block, std::uint64_t claim);
    // Held while the files are written, so that no later session takes them over meanwhile;
    // owns nothing once one has.
    static std::unique_lock<std::recursive_mutex> holdFiles(std::uint64_t claim);
    std::unique_lock<std::recursive_mutex> holdFiles() const { return holdFiles(claim_); }
    // Stores the kept former session's block; false while the list still cannot be written.
    bool takeUpKept();
    void resetSessionData();
    void getSessionParametersAtPhase(int phase);
    void putEventIntoLog(TallyEvent event);
    bool isEmpty() const;
    void clearStoredSessions() const;
    std::int64_t timeIntervalSinceSessionStart(const pf::Date& date) const;
    void appendDeviceProperties(pf::Data& data) const;

    Delivery delivery_;
    // The claim on the files this session was made with; 0 for one that claims nothing.
    std::uint64_t claim_ = 0;
    // A former session the full disk kept from the stored list. Until its block is stored,
    // the current-session file is its only copy on disk: this session neither replaces nor
    // removes it, and the crash log (through the reporter, when it had one) stays pending.
    std::optional<pf::Data> keptBlock_;
    std::shared_ptr<TallyCrashReporting> keptCrashLog_;
    // The current-session file, or the crash log pending for it, could not be read when this
    // session began: the file holds a former session that is read again (with its log) before
    // this one is written there, and neither is removed.
    bool formerUnread_ = false;
    bool crashed_ = false;
    bool eventLogComplete_ = true;
    bool eventLoggingEnabled_ = true;
    bool sessionReportsOnCloseEnabled_ = true;
    bool sessionReportsOnPauseEnabled_ = false;
    bool crashReportingEnabled_ = false;
    // Set while the session, as it is, has gone to the upload path; any change clears it.
    bool handedOff_ = false;
    std::optional<pf::Data> crashReportData_;
    pf::Date startTime_;
    std::string apiKey_;
    std::map<std::string, std::string> sessionParams_;
    float accuracy_ = 0;
    std::string appVersion_;
    std::int32_t pageViewCount_ = 0;
    TallyDate endTime_;
    TallyDate resumeTime_;
    TallyDate pauseTime_;
    std::map<std::string, std::int64_t> eventCounts_;
    std::vector<TallyEvent> pendingEventLog_;
    std::vector<TallyEvent> eventLog_;
    std::vector<TallyError> errors_;
    std::int32_t totalErrorCount_ = 0;
    std::string locale_;
    std::string timeZone_;
    std::int32_t gender_ = -1;
    std::optional<std::string> userID_;
    TallyDate age_;
    double latitude_ = 0;
    double longitude_ = 0;
    std::int64_t totalPauseIntervalMillis_ = 0;
};

} // namespace tally
