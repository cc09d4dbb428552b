/*
 * Gathers the events, errors, page views and device readings of one session, keeps a copy in a
 * current-session file and moves finished sessions to a stored list that goes out as a report. A
 * new session first takes up what an earlier one left in that file, together with a pending crash
 * log. Pausing, ending and archiving store or send the session and drop its file once the data is
 * held elsewhere. File access runs under a process-wide lock with a claim number that shuts out
 * superseded sessions. handedOff_ marks data already sent, and later recording clears it.
 */
#include "analytics/TallySession.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "analytics/TallyAgent.h"
#include "analytics/TallyArchive.h"
#include "analytics/TallyCrashReporting.h"
#include "analytics/TallyGlobalVariableStorage.h"
#include "analytics/TallyKeychainWrapper.h"
#include "analytics/TallyUtil.h"
#include "platform/device/Device.h"
#include "platform/dispatch/Clock.h"
#include "platform/storage/FileUtil.h"
#include "platform/values/Text.h"

namespace tally {

namespace {
std::atomic<int> gMaxSessions{50};

// Serializes the file writes of every session in the process, and tells each whether a later
// one has taken the files over since it was made. Never destroyed: a former session's queue
// may still be at work while the process exits.
struct FileClaims {
    // Recursive because holders call helpers that lock it again on the same thread: saveToDisk
    // holds it while takeUpKept and storeBlock take it.
    std::recursive_mutex mutex;
    // The claim of the newest session made by sessionWithApiKey. The first claim given out is 1,
    // which leaves 0 for sessions made without one.
    std::uint64_t latest = 0;
};
FileClaims& fileClaims() {
    static auto& shared = *new FileClaims;
    return shared;
}

std::string dateText(const TallyDate& date) {
    return date ? pf::formatC("%.3f", date->unixTime()) : std::string("(null)");
}

// The name holds a hash of the key and the agent's version text, so sessions stored under another
// version text are not looked for.
std::string filePath(const char* format, const std::string& apiKey) {
    return pf::formatC(format, TallyUtil::filePathDirectory().c_str(), TallyUtil::stringHash(apiKey),
                       TallyAgent::kVersionText);
}
} // namespace

// --- files -------------------------------------------------------------------------------

std::string TallySession::currentSessionFilePath(const std::string& apiKey) {
    return filePath("%s/.tallyCurrent%d_%s.archive", apiKey);
}

std::string TallySession::sessionsFilePath(const std::string& apiKey) {
    return filePath("%s/.tallyStored%d_%s.archive", apiKey);
}

// Finds the file of the legacy initial timestamp, moving it over from the old directory on the
// way. The new path is returned even when no file lies there.
std::string TallySession::initialTimestampFilePath(const std::string& apiKey) {
    const std::string name = pf::formatC(".initialTimestamp%d.archive", TallyUtil::stringHash(apiKey));
    const std::string path = TallyUtil::filePathDirectory() + "/" + name;
    if (pf::FileUtil::fileExists(path)) return path;
    const std::string old = TallyUtil::oldFilePathDirectoryUptilAgentVersion109() + "/" + name;
    if (!pf::FileUtil::fileExists(old)) return path;
    bool unreadable = false;
    const auto saved = TallyArchive::safeUnarchiveObjectWithFile(old, &unreadable);
    // The old file stays in place after a failed read, so that a later call can try the move
    // again.
    if (unreadable) return path;
    pf::FileUtil::removeItem(old);
    if (const auto* date = saved ? saved->asDate() : nullptr) {
        TallyUtil::logf(2, "TallySession: Moving initial timestamp[%s] from saved source", dateText(*date).c_str());
        TallyArchive::archiveToFile(*saved, path);
    }
    return path;
}

// No root, or a root that is not an array, gives an empty list, and elements that are not data are
// skipped. The unreadable flag tells a failed read from an empty store, so a caller that writes
// the list back must check it first.
std::vector<pf::Data> TallySession::savedSessions(const std::string& apiKey, bool* unreadable) {
    std::vector<pf::Data> blocks;
    const auto root = TallyArchive::safeUnarchiveObjectWithFile(sessionsFilePath(apiKey), unreadable);
    if (const auto* array = root ? root->asArray() : nullptr) {
        for (const auto& element : *array) {
            if (const auto* block = element.asData()) blocks.push_back(*block);
        }
    }
    return blocks;
}

bool TallySession::setSavedSessions(const std::string& apiKey, const std::vector<pf::Data>& blocks) {
    pf::Array array(blocks.begin(), blocks.end());
    return TallyArchive::archiveToFile(array, sessionsFilePath(apiKey));
}

// A negative count becomes 0, with which storeBlock trims away even the block it has just
// appended.
void TallySession::setMaxSessions(int count) { gMaxSessions = std::max(count, 0); }
int TallySession::maxSessions() { return gMaxSessions; }

// Null means either that no archive was read or that fromValue rejected it; the unreadable flag
// singles out the failed read.
std::unique_ptr<TallySession> TallySession::loadCurrentSession(const std::string& apiKey, Delivery delivery, bool* unreadable) {
    const auto root = TallyArchive::safeUnarchiveObjectWithFile(currentSessionFilePath(apiKey), unreadable);
    return root ? fromValue(*root, std::move(delivery)) : nullptr;
}

double TallySession::reduceLocationPrecision(double value) {
    // The cast cuts toward zero at three decimals: 37.7749 becomes 37774 and then 37.774, and
    // -122.4194 becomes -122.419.
    return static_cast<std::int32_t>(value * 1000) / 1000.0;
}

// --- creation ----------------------------------------------------------------------------

std::unique_lock<std::recursive_mutex> TallySession::holdFiles(std::uint64_t claim) {
    std::unique_lock lock(fileClaims().mutex);
    // A superseded claim gets its lock back released, so callers must test owns_lock() before they
    // touch the files. Claim 0 skips the comparison and keeps the lock.
    if (claim != 0 && claim != fileClaims().latest) lock.unlock();
    return lock;
}

// Moves the session left in the current-session file to the stored list. An empty result does not
// by itself mean success: with unreadable set, the file or the crash log could not be read and
// both remain. A result with a block means the session was read but not stored, and it carries the
// reporter whose log may be purged only after the block is stored.
TallySession::KeptFormer TallySession::takeUpFormerSession(const std::string& apiKey, const Delivery& delivery,
                                                           bool* unreadable, std::uint64_t claim) {
    const auto settings = TallyGlobalVariableStorage::sharedInstance()->snapshot();
    KeptFormer kept;
    if (auto former = loadCurrentSession(apiKey, delivery, unreadable)) {
        const auto& reporter = settings.tallyCrashReporter;
        const bool crashLogPending = settings.crashReportingEnabled && reporter && reporter->hasPendingCrashReport();
        if (crashLogPending) {
            std::string error;
            bool logUnread = false;
            // Set before the log is read, so a session whose log is empty or fails to load is
            // still stored as crashed.
            former->crashed_ = true;
            auto log = reporter->loadPendingCrashReportData(&error, &logUnread);
            if (logUnread) {
                // Stored now, the session would go without its crash: both stay for a later read.
                TallyUtil::logf(1, "TallySession: Could not read the crash log, the former session kept for a later read");
                if (unreadable) *unreadable = true;
                return kept;
            }
            // An empty log (the process ended before its handler wrote) holds no report to send.
            if (log && !log->empty()) {
                former->crashReportData_ = std::move(*log);
            } else {
                TallyUtil::logf(2, "TallySession: Could not load crash report data: %s", log ? "the log is empty" : error.c_str());
            }
        }
        auto block = former->data();
        // The block is passed as a copy and stays whole for kept.block if the write fails. The
        // crash log is purged after the store, since a purge before a failed write would lose it.
        if (storeBlock(apiKey, block, claim)) {
            if (crashLogPending) reporter->purgePendingCrashReport();
            TallyUtil::logf(2, "TallySession: Add crashed former session");
        } else {
            // Its file and crash log are the only copies: both stay until the new session
            // stores its block, or for the next start.
            kept.block = std::move(block);
            if (crashLogPending) kept.crashLog = reporter;
            TallyUtil::logf(1, "TallySession: Could not store the former session, kept for the next start");
        }
    } else if (unreadable && *unreadable) {
        // Its file and the crash log stay for a later read.
        TallyUtil::logf(1, "TallySession: Could not read the former session, kept for a later read");
    } else if (const auto& reporter = settings.tallyCrashReporter;
               settings.crashReportingEnabled && reporter && reporter->hasPendingCrashReport()) {
        // Its session was sent and its file removed at a pause: kept, the log would be pinned
        // on the next session that is cut short.
        TallyUtil::logf(2, "TallySession: Purging a crash report that belongs to no stored session");
        reporter->purgePendingCrashReport();
    }
    return kept;
}

std::unique_ptr<TallySession> TallySession::sessionWithApiKey(const std::string& apiKey, const pf::Date& startTime,
                                                              Delivery delivery) {
    // Claimed before the former session is read: a write of an earlier session still at work
    // either ends before the read or finds itself superseded.
    std::unique_lock files(fileClaims().mutex);
    // From here on holdFiles turns away sessions with an older nonzero claim, so they stop storing
    // and sending.
    const std::uint64_t claim = ++fileClaims().latest;
    bool formerUnread = false;
    auto kept = takeUpFormerSession(apiKey, delivery, &formerUnread, claim);
    // The file may go once its session is in the list or when it held nothing usable. With a kept
    // block or a failed read it is still needed by the next start.
    if (!kept.block && !formerUnread) pf::FileUtil::removeItem(currentSessionFilePath(apiKey));
    // Built while the files are still held, because the constructor already saves to disk and no
    // later claim may come between the takeover and that save.
    std::unique_ptr<TallySession> session(new TallySession(apiKey, TallyGlobalVariableStorage::sharedInstance()->snapshot().appVersion,
                                                           startTime, std::move(delivery), std::move(kept.block),
                                                           std::move(kept.crashLog), formerUnread, claim));
    files.unlock();
    TallyUtil::logf(2, "TallySession: Created active session");
    return session;
}

TallySession::TallySession(std::string apiKey, std::string appVersion, const pf::Date& startTime, Delivery delivery)
    : TallySession(std::move(apiKey), std::move(appVersion), startTime, std::move(delivery), std::nullopt, nullptr, false, 0) {}

TallySession::TallySession(std::string apiKey, std::string appVersion, const pf::Date& startTime, Delivery delivery,
                           std::optional<pf::Data> keptBlock, std::shared_ptr<TallyCrashReporting> keptCrashLog,
                           bool formerUnread, std::uint64_t claim)
    : delivery_(std::move(delivery)), claim_(claim), keptBlock_(std::move(keptBlock)), keptCrashLog_(std::move(keptCrashLog)),
      formerUnread_(formerUnread), startTime_(startTime), apiKey_(std::move(apiKey)), appVersion_(TallyArchive::archivableText(appVersion)) {
    // The reset ends in saveToDisk, which depends on the claim and on the kept or unread former
    // session, so those members have to be set in the initializer list.
    resetSessionData();
    TallyUtil::logf(2, "TallySession: Initialized session from scratch with startTime[%s]", dateText(startTime_).c_str());
}

void TallySession::resetSessionData() {
    endTime_.reset();
    totalPauseIntervalMillis_ = 0;
    sessionParams_.clear();
    eventCounts_.clear();
    pendingEventLog_.clear();
    eventLog_.clear();
    errors_.clear();
    eventLogComplete_ = true;
    latitude_ = longitude_ = 0;
    accuracy_ = 0;
    crashed_ = false;
    gender_ = -1;
    age_.reset();
    pageViewCount_ = 0;
    locale_ = pf::Device::current().localeIdentifier();
    timeZone_ = pf::Device::current().timeZoneName();
    // Read before the save, so that the first file on disk already carries the start readings.
    getSessionParametersAtPhase(0);
    saveToDisk();
}

// Phase 0 writes keys ending in .start and other phases .end, so that both readings stand side by
// side. Keys without a suffix, such as memory.total, hold the latest reading. A second pause
// replaces the .end values of the first.
void TallySession::getSessionParametersAtPhase(int phase) {
    const char* suffix = phase == 0 ? ".start" : ".end";
    const auto memory = TallyUtil::memoryReading();
    auto put = [&](const std::string& key, std::string value) { sessionParams_[key] = std::move(value); };
    put("memory.total", std::to_string(memory.free + memory.active + memory.inactive + memory.wired));
    put(std::string("memory.used.wired") + suffix, std::to_string(memory.wired));
    put(std::string("memory.used.active") + suffix, std::to_string(memory.active));
    put(std::string("memory.used.inactive") + suffix, std::to_string(memory.inactive));
    // Linux offers no per-thread usage of the kind the load is summed from.
    put(std::string("cpu.load") + suffix, pf::formatC("%f", -1.0));
    put("boot.time", std::to_string(TallyUtil::lastBootTime()));
    const auto total = TallyUtil::getDiskSize();
    const auto free = TallyUtil::getFreeDiskspace();
    put("disk.size.total", std::to_string(total));
    // A free figure above the total gives 0 used instead of a wrapped or negative difference:
    // total 100 and free 120 are written as 0.
    put("disk.size.used", std::to_string(total >= free ? total - free : 0));
    put(std::string("battery.remaining") + suffix, pf::formatC("%f", TallyUtil::getBatteryLevel()));
    put(std::string("battery.charging") + suffix,
        std::to_string(TallyUtil::getBatteryState() == static_cast<int>(pf::DeviceBatteryState::Charging) ? 1 : 0));
}

// --- life cycle --------------------------------------------------------------------------

void TallySession::saveToDisk() {
    const auto files = holdFiles();
    // The same file may still hold the former session. Writing over it before takeUpKept succeeds
    // would destroy that copy, so this session goes unsaved until then.
    if (!files.owns_lock() || !takeUpKept()) return;
    TallyArchive::archiveToFile(toValue(), currentSessionFilePath(apiKey_));
}

// Finishes what the creation of this session could not: it reads a former session that was
// unreadable, then stores a block that was kept. True means that nothing is left to take up, so
// the current-session file may be overwritten or removed. False leaves the kept state for the next
// call.
bool TallySession::takeUpKept() {
    // The former session is the later session's to take up now.
    const auto files = holdFiles();
    if (!files.owns_lock()) return false;
    if (formerUnread_) {
        auto kept = takeUpFormerSession(apiKey_, delivery_, &formerUnread_, claim_);
        if (formerUnread_) return false;
        keptBlock_ = std::move(kept.block);
        keptCrashLog_ = std::move(kept.crashLog);
    }
    if (!keptBlock_) return true;
    if (!storeBlock(apiKey_, *keptBlock_, claim_)) return false;
    if (keptCrashLog_) keptCrashLog_->purgePendingCrashReport();
    keptBlock_.reset();
    keptCrashLog_.reset();
    TallyUtil::logf(2, "TallySession: Stored the kept former session");
    return true;
}

// Closes the session for the time being: open timed events get an end and the end readings are
// taken, though resumeSession may carry it on. With reports on pause it is sent at once, otherwise
// its file is refreshed in case the process does not come back.
void TallySession::pauseSession() {
    pauseTime_ = pf::Clock::now();
    TallyUtil::logf(2, "TallySession: Pause session with pauseTime[%s]", dateText(pauseTime_).c_str());
    finishSession();
    // Held through the settings' save too: they are the later session's to write once it took over.
    const auto files = holdFiles();
    if (!files.owns_lock()) {
        TallyUtil::logf(2, "TallySession: A later session took the files over, the pause is not stored");
        return;
    }
    if (sessionReportsOnPauseEnabled_) {
        sendSessionsToServerIncludingCurrentSession(true);
        // Not handed off, its file stays its only copy.
        if (handedOff_ && !keptBlock_ && !formerUnread_) pf::FileUtil::removeItem(currentSessionFilePath(apiKey_));
        else saveToDisk();
    } else {
        saveToDisk();
    }
    TallyGlobalVariableStorage::sharedInstance()->savePersistentGlobalsToDisk();
}

void TallySession::markSessionAsResuming() {
    // This moment divides the pending events for archiveSession: those started before it belong to
    // this session, those from it on to the next. Outside a pause the mark is cleared.
    resumeTime_ = isPaused() ? TallyDate(pf::Clock::now()) : std::nullopt;
}

void TallySession::resumeSession() {
    if (!isPaused()) return;
    // A pause from 100.0 s to 102.5 s adds 2500 ms to the total, and one that seems to end before
    // it began adds 0.
    const pf::Date now = pf::Clock::now();
    // A wall clock set back during the pause must not take time off the total.
    totalPauseIntervalMillis_ += std::max<std::int64_t>(0, TallyProtocolData::timeIntervalFrom(pauseTime_, now));
    // Cleared before the save below, so that the file describes a running session.
    pauseTime_.reset();
    resumeTime_.reset();
    // The session goes on gathering data, so a report sent at the pause no longer covers it and it
    // has to be stored again later.
    handedOff_ = false;
    mergePendingEventLog();
    saveToDisk();
    TallyUtil::logf(2, "TallySession: Resume session with resumeTime[%s]", dateText(now).c_str());
}

void TallySession::finishSession() {
    // Set first because endTimedEvents gives this time to the events it closes.
    endTime_ = pf::Clock::now();
    TallyUtil::logf(2, "TallySession: Finish session with endTime[%s]", dateText(endTime_).c_str());
    endTimedEvents();
    getSessionParametersAtPhase(1);
}

void TallySession::endSession() {
    finishSession();
    // Held throughout: a later session taking over between the store and the removal would
    // store the file's copy of this session again.
    const auto files = holdFiles();
    // Stored first, so that the send below carries this session and empties the list once.
    const bool keptStored = takeUpKept();
    // A session sent at a pause and unchanged since is already in a report; stored here, it would
    // be sent twice.
    const bool stored = handedOff_ || addToSavedSessions();
    // Not stored, its file is the only copy: the next start takes it up. Stored, the file
    // goes before the send, so that a kill while sending does not have the next start
    // store the session a second time.
    if (stored && keptStored) pf::FileUtil::removeItem(currentSessionFilePath(apiKey_));
    // The current session is left out because it is already in the stored list, or was handed off
    // before. If the store failed, it waits in its file.
    if (sessionReportsOnCloseEnabled_) sendSessionsToServerIncludingCurrentSession(false);
    if (files.owns_lock()) TallyGlobalVariableStorage::sharedInstance()->savePersistentGlobalsToDisk();
}

// Looks at the total error count and not at errors_, so an error refused by the cap still makes
// the session worth storing.
bool TallySession::isEmpty() const {
    return eventLog_.empty() && eventCounts_.empty() && pendingEventLog_.empty() && totalErrorCount_ == 0 &&
           pageViewCount_ == 0 && !crashReportData_;
}

// Settles this session before another replaces it. It has to run before
// sessionWithNewEventsWithApiKey: that call moves the remaining pending events away and makes a
// newer claim, after which this session can no longer store itself.
void TallySession::archiveSession() {
    const std::size_t logged = eventLog_.size();
    mergeValidPendingEventLog();
    // A longer log holds events that the report sent at the pause did not, so the hand-off no
    // longer counts.
    if (eventLog_.size() != logged) handedOff_ = false;
    // A session already handed off unchanged, or one that holds nothing, is not stored
    // again; the blocks still waiting are never touched here.
    const auto files = holdFiles();
    const bool keptStored = takeUpKept();
    // Stays true when the store below is skipped, since the file then holds nothing that still has
    // to be kept.
    bool stored = true;
    if (!handedOff_ && !(sessionReportsOnPauseEnabled_ && isEmpty())) stored = addToSavedSessions();
    resumeTime_.reset();
    if (stored && keptStored) pf::FileUtil::removeItem(currentSessionFilePath(apiKey_));
}

std::unique_ptr<TallySession> TallySession::sessionWithNewEventsWithApiKey(const std::string& apiKey,
                                                                           const pf::Date& startTime) {
    // If archiveSession could not store this session, its file is still there and is taken up here
    // like that of any former session.
    auto next = sessionWithApiKey(apiKey, startTime, delivery_);
    // A full pending list in a log marked incomplete refused the events that came after it.
    if (!eventLogComplete_ && pendingEventLog_.size() >= kMaxEvents) next->eventLogComplete_ = false;
    for (auto& event : pendingEventLog_) {
        event.updateID();
        // The start moves back to the earliest moved event, so that no event precedes its session:
        // a start of 50 s with events at 48 s and 47 s ends as 47 s.
        if (next->startTime_.sinceReferenceDate > event.started().sinceReferenceDate) {
            next->startTime_ = event.started();
        }
        // Counted as it is logged, as every event is: the old session never counted it.
        next->putEventIntoLog(std::move(event));
    }
    pendingEventLog_.clear();
    // The save made during construction came before the events were moved in, so the file is
    // written again.
    next->saveToDisk();
    return next;
}

bool TallySession::addToSavedSessions() const {
    TallyUtil::logf(2, "TallySession: Add session with startTime[%s] to saved sessions", dateText(startTime_).c_str());
    return storeBlock(apiKey_, const_cast<TallySession*>(this)->data(), claim_);
}

// Reads the list, appends the block and writes the list back, all under one hold of the lock so
// that no other session's write falls in between. False means the block did not reach the disk,
// and the caller must keep its own copy.
bool TallySession::storeBlock(const std::string& apiKey, pf::Data block, std::uint64_t claim) {
    // Written now, the list would lose what the later session stored.
    const auto files = holdFiles(claim);
    if (!files.owns_lock()) return false;
    bool unreadable = false;
    auto blocks = savedSessions(apiKey, &unreadable);
    // Written now, the list would hold this block alone.
    if (unreadable) return false;
    blocks.push_back(std::move(block));
    const std::size_t limit = static_cast<std::size_t>(maxSessions());
    if (blocks.size() > limit) {
        // New blocks go to the end, so cutting from the front drops the oldest: with a limit of 50
        // and 50 already stored, one more gives an excess of 1.
        const std::size_t excess = blocks.size() - limit;
        TallyUtil::logf(2, "TallySession: Max sessions allowed[%d] exceeded", maxSessions());
        TallyUtil::logf(2, "TallySession: Removing [%lu] sessions from saved sessions", static_cast<unsigned long>(excess));
        blocks.erase(blocks.begin(), blocks.begin() + static_cast<std::ptrdiff_t>(excess));
    }
    return setSavedSessions(apiKey, blocks);
}

void TallySession::clearStoredSessions() const {
    const auto files = holdFiles();
    if (!files.owns_lock()) return;
    // Left as it was (a full disk), the list would go out again with the next report.
    if (!setSavedSessions(apiKey_, {})) pf::FileUtil::removeItem(sessionsFilePath(apiKey_));
}

// Makes one report of the stored blocks, with this session's block added on request. The list is
// cleared only after the delivery step, so a refused report, a failed read or an exception while
// building it leaves the blocks for a later send.
void TallySession::sendSessionsToServerIncludingCurrentSession(bool includeCurrent) {
    // Held until the list is cleared. The later session sends the stored ones, and this one
    // as its file held it: sent from here too, they would go twice.
    const auto files = holdFiles();
    if (!files.owns_lock()) {
        TallyUtil::logf(2, "TallySession: A later session took the files over, not sending");
        return;
    }
    // The kept former session goes in the list before the list is sent or dropped.
    takeUpKept();
    const auto settings = TallyGlobalVariableStorage::sharedInstance();
    // An opted-out user's stored sessions are dropped unsent, except while optOutSessionPending is
    // set. That flag lets one more report through and is cleared once the report has passed the
    // delivery step.
    if (TallyUtil::hasUserOptedOut() && !settings->snapshot().optOutSessionPending) {
        TallyUtil::logf(2, "TallySession: User is opted out, not sending session report");
        clearStoredSessions();
        return;
    }
    try {
        TallyUtil::logf(2, "TallySession: Sending sessions to server, include current %s", includeCurrent ? "YES" : "NO");
        bool unreadable = false;
        auto blocks = savedSessions(apiKey_, &unreadable);
        if (unreadable) {
            // Sent and cleared now, the stored sessions would be lost.
            TallyUtil::logf(1, "TallySession: Stored sessions could not be read, kept for the next send");
            return;
        }
        // Joins the local copy of the list and is not written to the stored one, so a refused
        // report leaves this session to be stored by its own route.
        if (includeCurrent) blocks.push_back(data());
        const pf::Data report = dataForSessions(blocks);
        if (const auto delivery = delivery_.lock(); delivery && !delivery->sendSessionsData(report)) {
            TallyUtil::logf(1, "TallySession: Report could not be stored, sessions kept");
            return;
        }
        settings->update([](TallyGlobalVariableStorage::Fields& f) { f.optOutSessionPending = false; });
        TallyUtil::logf(2, "TallySession: Scheduled send %lu session(s).", static_cast<unsigned long>(blocks.size()));
        clearStoredSessions();
        // Tells endSession and archiveSession that this session is already in a report. Recording
        // anything new clears the mark.
        if (includeCurrent) handedOff_ = true;
    } catch (...) {
        TallyUtil::handleException(std::current_exception());
    }
}

// --- recording ---------------------------------------------------------------------------

void TallySession::recordEvent(const std::string& name, const pf::Dictionary& parameters, bool timed) {
    TallyUtil::logf(2, "TallySession: Attempting to record Event eventName[%s]", name.c_str());
    if (name.empty()) {
        // A refused event marks the log incomplete even when there was room for it, because the
        // log then lacks something the application tried to record.
        eventLogComplete_ = false;
        TallyUtil::logf(1, "TallySession: Not logging Event eventName[%s] due to invalid eventName", name.c_str());
        return;
    }
    if (parameters.size() > TallyEvent::kMaxParameters) {
        eventLogComplete_ = false;
        TallyUtil::logf(1,
                        "TallySession: Not logging Event eventName[%s] because event has more than %d parameters "
                        "(max allowed parameters).",
                        name.c_str(), static_cast<int>(TallyEvent::kMaxParameters));
        return;
    }
    // endTimedEvent passes its name through the same keptText, so a name altered here is still
    // found there.
    TallyEvent event(TallyEvent::keptText(name), timed, parameters);
    handedOff_ = false;
    // During a pause it is still open which session the event belongs to: resumeSession merges it
    // into this one, while a new session may take it over.
    if (isPaused()) {
        // The pending events become a session's log, so they keep its cap: unbounded they
        // overflow the report's event count while the app lingers in the background.
        if (pendingEventLog_.size() >= kMaxEvents) {
            eventLogComplete_ = false;
            TallyUtil::logf(2, "TallySession: Event log for eventName[%s] not put to pending, it is full", name.c_str());
            return;
        }
        pendingEventLog_.push_back(std::move(event));
        TallyUtil::logf(2, "TallySession: Event log for eventName[%s] put to pending", name.c_str());
    } else {
        putEventIntoLog(std::move(event));
    }
}

// Counts first and logs second, each with its own cap. With the name table full, known names are
// still counted and new ones refused; with the log full or logging switched off, the event is
// counted but not kept. In each of these cases the log is marked incomplete.
void TallySession::putEventIntoLog(TallyEvent event) {
    const auto known = eventCounts_.find(event.name());
    if (known != eventCounts_.end() || eventCounts_.size() < kMaxEventNames) {
        const auto count = ++eventCounts_[event.name()];
        TallyUtil::logf(2, "TallySession: Event count for eventName[%s] updated to count[%d]", event.name().c_str(),
                        static_cast<int>(count));
        if (eventLog_.size() < kMaxEvents && eventLoggingEnabled_) {
            TallyUtil::logf(2, "TallySession: Recording event eventName[%s] complete", event.name().c_str());
            eventLog_.push_back(std::move(event));
            return;
        }
    }
    eventLogComplete_ = false;
}

void TallySession::endTimedEvent(const std::string& name, const pf::Dictionary& parameters) {
    const std::string logged = TallyEvent::keptText(name);
    // The session's log is searched before the pending one, from the oldest entry on, and the
    // first open match ends the search. Two open events of the same name therefore need two calls.
    for (auto* log : {&eventLog_, &pendingEventLog_}) {
        for (auto& event : *log) {
            if (event.isUnterminated() && event.name() == logged) {
                event.setEnded(pf::Clock::now());
                event.updateParameters(parameters);
                handedOff_ = false;
                TallyUtil::logf(2, "TallySession: event named[%s] ended", name.c_str());
                return;
            }
        }
    }
}

void TallySession::endTimedEvents() {
    TallyUtil::logf(2, "TallySession: ending all unterminated timed events with _endTime[%s]...", dateText(endTime_).c_str());
    for (auto* log : {&eventLog_, &pendingEventLog_}) {
        for (auto& event : *log) {
            // Events closed by an earlier pass are closed again with the new time: one ended at a
            // pause at 10 s gets 30 s if the session finishes then. Events the application ended
            // itself keep their time.
            if (event.isUnterminated() || event.automaticallyEnded()) {
                event.setEnded(endTime_);
                event.setAutomaticallyEnded(true);
                TallyUtil::logf(2, "TallySession: forcefully terminated event named[%s]", event.name().c_str());
            }
        }
    }
    TallyUtil::logf(2, "TallySession: ...finished ending un-ended timed events.");
}

void TallySession::mergePendingEventLog() {
    // Goes through putEventIntoLog so that the caps and counts apply, which means that merging can
    // mark the log incomplete.
    for (auto& event : pendingEventLog_) putEventIntoLog(std::move(event));
    pendingEventLog_.clear();
}

void TallySession::mergeValidPendingEventLog() {
    // Without a resume mark nothing divides the events, so they stay pending.
    if (!resumeTime_) return;
    std::vector<TallyEvent> later;
    for (auto& event : pendingEventLog_) {
        // With a mark at 100.0 s, an event started at 99.9 s joins this session and one started at
        // 100.0 s is left for the next.
        if (event.started().sinceReferenceDate < resumeTime_->sinceReferenceDate) {
            putEventIntoLog(std::move(event));
        } else {
            later.push_back(std::move(event));
        }
    }
    // Replaces the whole list, because the events merged above have been moved from and must not
    // be read again.
    pendingEventLog_ = std::move(later);
}

void TallySession::recordError(const std::string& errorId, const std::string& message,
                               const std::string& exceptionString, std::int32_t errorType,
                               const pf::Data& liveReport) {
    // Counted even when errors_ is full, so the total can exceed the number of errors kept.
    ++totalErrorCount_;
    handedOff_ = false;
    if (errors_.size() < kMaxErrors) {
        // The texts are passed through keptText before they are kept, and the live report is
        // replaced by empty data while crash reporting is off.
        auto error = TallyError::errorWithString(TallyEvent::keptText(errorId), TallyEvent::keptText(message),
                                                 TallyEvent::keptText(exceptionString), errorType,
                                                 crashReportingEnabled_ ? liveReport : pf::Data{});
        TallyUtil::logf(2, "TallySession: Error id[%d] updated", error.errorID());
        errors_.push_back(std::move(error));
    } else {
        TallyUtil::logf(2, "TallySession: Error id[%s] not recorded", errorId.c_str());
    }
    // Saved at once, unlike an event in recordEvent, so that the error can outlast a process that
    // ends right after it.
    saveToDisk();
}

void TallySession::maybeIncrementPageView() {
    const auto settings = TallyGlobalVariableStorage::sharedInstance();
    const pf::Date now = pf::Clock::now();
    bool counted = false;
    // The date of the last counted view lies in the shared settings, not in the session, so the
    // spacing carries over into a new session.
    settings->update([&](TallyGlobalVariableStorage::Fields& f) {
        // Only a view shown more than the spacing after the last counted one counts.
        // A negative span is a wall clock set back, not a view too soon.
        if (f.lastPageViewDate) {
            const std::int64_t since = TallyProtocolData::timeIntervalFrom(f.lastPageViewDate, now);
            // A view exactly at the spacing is still too soon: with 300 ms, a gap of 300 is
            // refused and 301 counts. A refused view leaves the date alone, so a quick run is
            // measured from the last counted view.
            if (since >= 0 && since <= kPageViewSpacingMillis) return;
        }
        f.lastPageViewDate = now;
        counted = true;
    });
    if (!counted) return;
    ++pageViewCount_;
    handedOff_ = false;
}

void TallySession::setLocation(double latitude, double longitude, float horizontalAccuracy, float verticalAccuracy) {
    latitude_ = reduceLocationPrecision(latitude);
    longitude_ = reduceLocationPrecision(longitude);
    // The mean of the two sizes, cut to three decimals; a negative value counts by its magnitude,
    // so -1 and 10 give 5.5.
    accuracy_ = static_cast<float>(
        reduceLocationPrecision((std::fabs(horizontalAccuracy) + std::fabs(verticalAccuracy)) / 2.0));
    TallyUtil::logf(2, "TallySession: New location set with lat[%f] long[%f] accuracy[%f]", latitude_, longitude_,
                    static_cast<double>(accuracy_));
    saveToDisk();
}

void TallySession::setUserID(const std::string& userID) {
    userID_ = TallyEvent::keptText(userID);
    TallyUtil::logf(2, "TallySession: Set userID[%s]", userID.c_str());
}

void TallySession::setGenderAsString(const std::string& gender) {
    // The match is exact, so a capital letter or a longer word also gives -1, the value for
    // unknown.
    gender_ = gender == "m" ? 1 : gender == "f" ? 0 : -1;
    TallyUtil::logf(2, "TallySession: given gender [%s], _gender = [%d]", gender.c_str(), gender_);
}

void TallySession::setAgeInYears(int years) {
    // An age outside 1 to 150 leaves the earlier value in place.
    if (years < 1 || years > 150) return;
    const std::time_t now = static_cast<std::time_t>(pf::Clock::timeIntervalSince1970());
    std::tm local{};
    localtime_r(&now, &local);
    std::tm birth{};
    // The age is kept as 1 January of the birth year in local time: 30 years in 2024 gives 124 -
    // 30 = 94, which is 1994. The month stays 0 from the zeroed struct.
    birth.tm_year = local.tm_year - years;
    birth.tm_mday = 1;
    // Lets mktime work out whether daylight saving time applied on that day.
    birth.tm_isdst = -1;
    age_ = pf::Date::fromUnixTime(static_cast<double>(std::mktime(&birth)));
    TallyUtil::logf(2, "TallySession: set age to [%s]", dateText(age_).c_str());
}

void TallySession::setEventLoggingEnabled(bool on) {
    eventLoggingEnabled_ = on;
    TallyUtil::logf(2, "TallySession: Event logging enabled[%d]", on);
}

void TallySession::setSessionReportsOnCloseEnabled(bool on) {
    sessionReportsOnCloseEnabled_ = on;
    TallyUtil::logf(2, "TallySession: Session reports on close enabled[%d]", on);
}

void TallySession::setSessionReportsOnPauseEnabled(bool on) {
    sessionReportsOnPauseEnabled_ = on;
    TallyUtil::logf(2, "TallySession: Session reports on pause enabled[%d]", on);
}

void TallySession::setCrashReportingEnabled(bool on) {
    crashReportingEnabled_ = on;
    TallyUtil::logf(2, "TallySession: Crash reporting enabled[%d]", on);
}

// --- state -------------------------------------------------------------------------------

std::int64_t TallySession::sessionLength() const {
    // -1 means no end yet, so an end before the start (the clock set back) is a length of 0.
    return endTime_ ? std::max<std::int64_t>(0, TallyProtocolData::timeIntervalFrom(startTime_, endTime_)) : -1;
}

std::int64_t TallySession::timeIntervalSinceSessionStart(const pf::Date& date) const {
    // Negative for a date before the start; unlike sessionLength, it is not clamped.
    return TallyProtocolData::timeIntervalFrom(startTime_, date);
}

// Takes the date from the keychain, else from the legacy file, else from this session's start, and
// writes a date from the latter two to the keychain for later calls. When the stored API key
// differs, both lookups are skipped, because the saved date was made under the other key.
pf::Date TallySession::initialTimestamp() const {
    auto keychain = *TallyKeychainWrapper::keychainWrapperWithIdentifier(TallyUtil::kKeychainIdentifier);
    const auto storedKey = keychain.objectForKey(kApiKeyItem);
    bool keyChanged = false;
    // A missing key item, or one that is not text, is filled in without counting as a change, so
    // an existing date is still used.
    if (!storedKey || !storedKey->asString()) {
        keychain.setObject(apiKey_, kApiKeyItem);
    } else if (*storedKey->asString() != apiKey_) {
        keychain.setObject(apiKey_, kApiKeyItem);
        keyChanged = true;
    }
    if (!keyChanged) {
        const auto stored = keychain.objectForKey(kTimestampKey);
        if (const auto date = stored ? TallyArchive::dateIn(*stored) : std::nullopt) return *date;
        const auto legacy = TallyArchive::safeUnarchiveObjectWithFile(initialTimestampFilePath(apiKey_));
        if (const auto* date = legacy ? legacy->asDate() : nullptr) {
            keychain.setObject(TallyArchive::dateValue(*date), kTimestampKey);
            TallyUtil::logf(2, "TallySession: Initial timestamp[%s] from legacy source", dateText(*date).c_str());
            return *date;
        }
    }
    keychain.setObject(TallyArchive::dateValue(startTime_), kTimestampKey);
    TallyUtil::logf(2, "TallySession: Initial timestamp[%s] created and saved", dateText(startTime_).c_str());
    return startTime_;
}

// The names written here are the ones fromValue reads, so a field has to be added or renamed in
// both.
pf::Value TallySession::toValue() const {
    auto events = [](const std::vector<TallyEvent>& log) {
        pf::Array array;
        for (const auto& event : log) array.push_back(event.toValue());
        return array;
    };
    pf::Dictionary params(sessionParams_.begin(), sessionParams_.end());
    pf::Dictionary counts;
    for (const auto& [name, count] : eventCounts_) counts[name] = static_cast<long long>(count);
    pf::Array errors;
    for (const auto& error : errors_) errors.push_back(error.toValue());
    pf::Dictionary archive{{"serializationVersion", kSerializationVersion},
                           {"startTime", TallyArchive::dateValue(startTime_)},
                           {"pauseIntervalMillis", static_cast<long long>(totalPauseIntervalMillis_)},
                           {"sessionParams", params},
                           {"eventCounts", counts},
                           {"pendingEventLog", events(pendingEventLog_)},
                           {"eventLog", events(eventLog_)},
                           {"eventLogComplete", eventLogComplete_},
                           {"errors", errors},
                           {"totalErrorCount", totalErrorCount_},
                           {"latitude", latitude_},
                           {"longitude", longitude_},
                           {"accuracy", static_cast<double>(accuracy_)},
                           {"crashed", crashed_},
                           {"apiKey", apiKey_},
                           {"appVersion", appVersion_},
                           {"userID", userID()},
                           {"pageViewCount", pageViewCount_},
                           {"locale", locale_},
                           {"timeZone", timeZone_},
                           {"gender", gender_},
                           {"eventLoggingEnabled", eventLoggingEnabled_},
                           {"sessionReportsOnCloseEnabled", sessionReportsOnCloseEnabled_},
                           {"sessionReportsOnPauseEnabled", sessionReportsOnPauseEnabled_},
                           {"crashReportingEnabled", crashReportingEnabled_},
                           {"handedOff", handedOff_}};
    // Unset optionals are left out of the archive, and fromValue takes their absence as unset.
    if (endTime_) archive["endTime"] = TallyArchive::dateValue(*endTime_);
    if (pauseTime_) archive["pauseTime"] = TallyArchive::dateValue(*pauseTime_);
    if (resumeTime_) archive["resumeTime"] = TallyArchive::dateValue(*resumeTime_);
    if (crashReportData_) archive["crashReportData"] = *crashReportData_;
    if (age_) archive["age"] = TallyArchive::dateValue(*age_);
    return archive;
}

std::unique_ptr<TallySession> TallySession::fromValue(const pf::Value& value, Delivery delivery) {
    const auto version = value["serializationVersion"].integerValue();
    const auto start = TallyArchive::dateIn(value["startTime"]);
    const auto* key = value["apiKey"].asString();
    // A positive version must match exactly, while one that reads as 0 is let through. The start
    // time and the API key have no usable default, so an archive without either is rejected whole.
    if ((version > 0 && version != kSerializationVersion) || !start || !key) return nullptr;
    std::unique_ptr<TallySession> session(new TallySession(std::move(delivery)));
    auto& s = *session;
    s.startTime_ = *start;
    s.apiKey_ = *key;
    s.endTime_ = TallyArchive::dateIn(value["endTime"]);
    s.pauseTime_ = TallyArchive::dateIn(value["pauseTime"]);
    s.resumeTime_ = TallyArchive::dateIn(value["resumeTime"]);
    s.totalPauseIntervalMillis_ = value["pauseIntervalMillis"].integerValue();
    if (const auto* params = value["sessionParams"].asDictionary()) {
        for (const auto& [k, v] : *params) {
            // Values of another type are skipped one by one, so a damaged entry does not cost the
            // rest of the session.
            if (const auto* text = v.asString()) s.sessionParams_[k] = *text;
        }
    }
    if (const auto* counts = value["eventCounts"].asDictionary()) {
        for (const auto& [name, count] : *counts) s.eventCounts_[name] = count.integerValue();
    }
    auto readEvents = [](const pf::Value& array, std::vector<TallyEvent>& into) {
        if (const auto* items = array.asArray()) {
            for (const auto& item : *items) {
                // An event that cannot be read back is dropped from the log, while its share in
                // eventCounts remains.
                if (auto event = TallyEvent::fromValue(item)) into.push_back(std::move(*event));
            }
        }
    };
    readEvents(value["pendingEventLog"], s.pendingEventLog_);
    readEvents(value["eventLog"], s.eventLog_);
    if (const auto* errors = value["errors"].asArray()) {
        for (const auto& item : *errors) {
            if (auto error = TallyError::fromValue(item)) s.errors_.push_back(std::move(*error));
        }
    }
    // The argument is the value for an archive without this field, which is then taken as having a
    // complete log.
    s.eventLogComplete_ = value["eventLogComplete"].boolValue(true);
    s.totalErrorCount_ = static_cast<std::int32_t>(value["totalErrorCount"].integerValue());
    s.latitude_ = value["latitude"].realValue();
    s.longitude_ = value["longitude"].realValue();
    s.accuracy_ = static_cast<float>(value["accuracy"].realValue());
    s.crashed_ = value["crashed"].boolValue();
    if (const auto* crash = value["crashReportData"].asData()) s.crashReportData_ = *crash;
    if (const auto* text = value["appVersion"].asString()) s.appVersion_ = *text;
    // An empty text is treated as no user ID and leaves the member unset.
    if (const auto* text = value["userID"].asString(); text && !text->empty()) s.userID_ = *text;
    s.pageViewCount_ = static_cast<std::int32_t>(value["pageViewCount"].integerValue());
    if (const auto* text = value["locale"].asString()) s.locale_ = *text;
    if (const auto* text = value["timeZone"].asString()) s.timeZone_ = *text;
    s.age_ = TallyArchive::dateIn(value["age"]);
    // The default has to be -1, because 0 already stands for one of the two known values.
    s.gender_ = static_cast<std::int32_t>(value["gender"].integerValue(-1));
    // Without stored settings, event logging and reports on close are on, while reports on pause
    // and crash reporting are off.
    s.eventLoggingEnabled_ = value["eventLoggingEnabled"].boolValue(true);
    s.sessionReportsOnCloseEnabled_ = value["sessionReportsOnCloseEnabled"].boolValue(true);
    s.sessionReportsOnPauseEnabled_ = value["sessionReportsOnPauseEnabled"].boolValue();
    s.crashReportingEnabled_ = value["crashReportingEnabled"].boolValue();
    s.handedOff_ = value["handedOff"].boolValue();
    return session;
}

} // namespace tally
