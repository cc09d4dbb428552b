/*
 * Writes app events to three log files, one per priority, in an open fragment of the current
 * session. Starting takes the store's lock, reads what the previous run saved, saves this run's
 * identity over it and opens the first fragment. Events are written on their priority's queue,
 * while settings, new fragments and a crash of the previous session go through the maintenance
 * queue, which waits for the priority queues when it moves or closes their logs. Settings reach
 * the event side through atomics.
 */
#include "Faultline/FLAnalyticsController.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <limits>
#include <vector>

#include "platform/device/Bundle.h"
#include "platform/dispatch/DispatchGroup.h"
#include "platform/ui/Application.h"
#include "platform/values/Log.h"

namespace fs = std::filesystem;

namespace faultline {
namespace {

// Key of the event that comes first in a log file: both ensureLogFileExists() and
// writePreviousSessionCrash() write the metadata before anything else.
constexpr const char* kMetadataKey = "metadata";
constexpr const char* kStoreLockFileName = ".lock";
// The index is the event's priority number, the same one that picks the entry of logs_, so the
// order of the labels matters.
constexpr const char* kPriorityQueueLabels[3] = {"com.faultline.analytics.high-priority",
                                                 "com.faultline.analytics.medium-priority",
                                                 "com.faultline.analytics.low-priority"};
constexpr const char* kLifecycleNotifications[] = {
    pf::kApplicationWillTerminateNotification,   pf::kApplicationDidReceiveMemoryWarningNotification,
    pf::kApplicationDidEnterBackgroundNotification, pf::kApplicationWillEnterForegroundNotification,
    pf::kApplicationWillResignActiveNotification, pf::kApplicationDidBecomeActiveNotification};

void debugLog(const std::string& line) { pf::Log::write(pf::LogLevel::Debug, "[Faultline] " + line); }

std::string describe(const pf::Error& error) { return error.localizedDescription(); }

// Out-of-range settings go to the nearest end: -5 becomes 0 and 5000000000 becomes 4294967295,
// where a plain cast would wrap to 705032704.
std::uint32_t clampToUInt32(std::int64_t value) {
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(value, 0, std::numeric_limits<std::uint32_t>::max()));
}

std::uint64_t newTimestamp() { return FLAnalyticsTimestampGenerator::generateAnalyticsTimestamp(); }

std::string newEventIdentifier() { return FLAnalyticsIdentifierGenerator::generateEventIdentifier(); }

// A session identifier as crash records hold it: without dashes, lower case.
std::string sessionKey(std::string identifier) {
    // AB12-CD becomes ab12cd, so that an identifier compares equal in either form.
    std::erase(identifier, '-');
    // The cast to unsigned char comes first because tolower is undefined for negative values,
    // which a char from a damaged record may have.
    for (char& c : identifier) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return identifier;
}

// When no metadata controller can be made the result is empty data, and the start goes on with it.
pf::Data metadataJSONOf(const FLAnalyticsControllerConfig& config) {
    auto metadata =
        FLAnalyticsMetadataController::create(config.context, config.appInfoDictionary, config.instanceIdentifier);
    return metadata ? metadata->metadataJSONData() : pf::Data{};
}

} // namespace

// False inside an app extension, whose Info.plist has an NSExtension dictionary with a point
// identifier. The identifier is looked up only once the value is known to be a dictionary.
bool FLAnalyticsController::supported() {
    const pf::Value& extension = pf::Bundle::mainBundle()->objectForInfoDictionaryKey("NSExtension");
    return !(extension.asDictionary() && extension["NSExtensionPointIdentifier"].asString());
}

std::shared_ptr<FLAnalyticsController> FLAnalyticsController::start(FLAnalyticsControllerConfig config) {
    // Set-up is a step of its own because it hands out weak_from_this(), which is empty until
    // make_shared has returned.
    auto controller = std::make_shared<FLAnalyticsController>(Key{}, std::move(config));
    if (!controller->setUp()) {
        // Set-up may fail after it began the background save, so the write is waited for before
        // the controller goes. If the lock was refused no save was begun, and this returns at
        // once.
        controller->waitUntilSessionSaved();
        return nullptr;
    }
    return controller;
}

FLAnalyticsController::FLAnalyticsController(Key, FLAnalyticsControllerConfig config)
    : rootDirectory_(config.analyticsRootDirectory),
      sessionIdentifier_(config.sessionIdentifier),
      sessionTimestamp_(newTimestamp()),
      context_(config.context),
      submitEventLogFiles_(config.submitEventLogFiles),
      newInstall_(config.newInstall),
      defaults_(config.defaults ? *config.defaults : FLUserDefaults::standardUserDefaults()),
      repository_(config.analyticsRootDirectory),
      metadataJSON_(metadataJSONOf(config)),
      maintenanceQueue_(pf::DispatchQueue::create("com.faultline.analytics.maintenance")) {
    for (std::size_t priority = 0; priority < 3; ++priority) {
        logs_[priority].queue = pf::DispatchQueue::create(kPriorityQueueLabels[priority]);
    }
}

// Queued events and a queued crash hold the controller by shared_ptr, so none of them is still
// waiting when this runs.
FLAnalyticsController::~FLAnalyticsController() {
    for (const auto& token : observers_) pf::NotificationCenter::defaultCenter().removeObserver(token);
    if (maintenanceTimer_) maintenanceTimer_->cancel();
}

bool FLAnalyticsController::setUp() {
    // A second copy of the app on the same store would take this one's open fragment for a
    // closed one, package it and remove its files while they are still written: it does
    // without analytics instead.
    std::error_code ec;
    // The lock file needs its folder. The error is not looked at here: a folder that could not be
    // made shows as a lock that could not be taken.
    fs::create_directories(rootDirectory_, ec);
    // Does not wait, so a start beside a running copy gives up at once and does not hang until
    // that copy ends.
    storeLock_.emplace(rootDirectory_ + "/" + kStoreLockFileName, pf::FileLock::Wait::No);
    if (!storeLock_->locked()) {
        debugLog("Analytics store not opened {error: " + describe(storeLock_->error()) + "}");
        return false;
    }

    // The store's write goes on while the fragment's folders are made.
    readLastSessionInformation();
    // Must follow the read above, as it overwrites the same three keys the previous session is
    // read from.
    saveCurrentSessionInformation();

    auto& tracking = FLAnalyticsViewControllerTrackingController::sharedInstance();
    // Set before tracking starts, so that the first appearance detected already has a receiver.
    tracking.setDelegate(weak_from_this());
    // Saved from an earlier run's settings: a change of that setting counts from the next launch.
    if (defaults_.boolForKey(kEnableViewControllerTrackingKey)) tracking.startTracking();

    pf::Error error;
    // The first fragment shares the session's timestamp; those opened later by
    // runOpenNewSessionFragment() get a new one.
    const bool prepared = prepareNewSessionFragment(FLAnalyticsIdentifierGenerator::generateSessionFragmentIdentifier(),
                                                    sessionTimestamp_, &error, true);
    if (!prepared) debugLog("Unable to prepare new session fragment {error: " + describe(error) + "}");
    // Observed only after the fragment is prepared, so that a lifecycle event finds a path to
    // write to.
    for (const char* name : kLifecycleNotifications) {
        observers_.push_back(pf::NotificationCenter::defaultCenter().addObserver(
            weak_from_this(), &FLAnalyticsController::applicationLifecycleEvent, name));
    }
    return prepared;
}

void FLAnalyticsController::readLastSessionInformation() {
    const pf::Value identifier = defaults_.objectForKey(kLastSessionIdentifierKey);
    const pf::Value timestamp = defaults_.objectForKey(kLastSessionTimestampKey);
    const pf::Value metadata = defaults_.objectForKey(kLastSessionMetadataKey);
    // The three values count only together: if one is missing or has another type none is taken,
    // and a crash of the previous session is then not filed.
    if (!identifier.asString() || !timestamp.asInteger() || !metadata.asData()) return;
    // The identifier names the previous session's directory: from a damaged store, one with a
    // slash would name a path outside it.
    if (identifier.asString()->find_first_of(std::string_view("/\0", 2)) != std::string::npos) return;
    lastSessionIdentifier_ = *identifier.asString();
    lastSessionTimestamp_ = static_cast<std::uint64_t>(*timestamp.asInteger());
    lastSessionMetadata_ = *metadata.asData();
}

void FLAnalyticsController::saveCurrentSessionInformation() {
    defaults_.setObject(sessionIdentifier_, kLastSessionIdentifierKey);
    // Stored as a signed number and cast back to unsigned on reading, which gives the same value
    // again.
    defaults_.setObject(static_cast<std::int64_t>(sessionTimestamp_), kLastSessionTimestampKey);
    defaults_.setObject(metadataJSON_, kLastSessionMetadataKey);
    // The result is kept and not waited for, so that the start goes on during the write;
    // waitUntilSessionSaved() collects it.
    sessionSaved_ = defaults_.synchronizeInBackground();
}

// Blocks until the background write ends. False means either that it failed or that no save was
// begun.
bool FLAnalyticsController::waitUntilSessionSaved() const {
    return sessionSaved_.valid() && sessionSaved_.get();
}

// Until settings arrive, collection counts as on, so that early events are kept; if the settings
// then turn it off, handleDisabledFeatureSwitch() removes what was written. Without a ready
// context it is off whatever the settings say.
bool FLAnalyticsController::analyticsFeatureSwitchEnabled() const {
    return context_ && context_->isReady() && (!haveSettings_.load() || shouldCollectAnalytics_.load());
}

// --- Events

void FLAnalyticsController::logAppInstalled() {
    if (newInstall_) logEvent(FLAnalyticsEvent::applicationInstalled(newTimestamp(), newEventIdentifier()));
}

void FLAnalyticsController::logAppLaunched() {
    logEvent(FLAnalyticsEvent::applicationLaunched(newTimestamp(), newEventIdentifier()));
}

void FLAnalyticsController::applicationLifecycleEvent(const pf::Notification& notification) {
    if (auto event = FLAnalyticsEvent::withApplicationNotificationName(notification.name, newTimestamp(),
                                                                       newEventIdentifier(),
                                                                       shouldFlushOnBackground_.load())) {
        logEvent(*event);
    }
}

void FLAnalyticsController::viewControllerTrackingControllerDidDetectAppearance(
    FLAnalyticsViewControllerTrackingController&, const FLTrackedViewController& controller) {
    logViewControllerEvent(controller, FLAnalyticsEvent::kViewControllerAppeared);
}

void FLAnalyticsController::viewControllerTrackingControllerDidDetectDisappearance(
    FLAnalyticsViewControllerTrackingController&, const FLTrackedViewController& controller) {
    logViewControllerEvent(controller, FLAnalyticsEvent::kViewControllerDisappeared);
}

void FLAnalyticsController::logViewControllerEvent(const FLTrackedViewController& controller, const char* key) {
    // Tracking was started from the setting saved by an earlier launch, so the current one is
    // checked again for each event.
    if (!shouldTrackViewControllers_.load()) return;
    if (auto event = FLAnalyticsEvent::withEventForViewController(controller.className, controller.title, key,
                                                                  newTimestamp(), newEventIdentifier())) {
        logEvent(*event);
    }
}

// One low-priority event on its way to its file, written once: on its queue, or, when the
// dispatch pools stop at exit and drop it unrun, by the thread that drops it through the queue,
// as the caller was told it was taken.
struct FLAnalyticsController::QueuedEvent {
    QueuedEvent(std::shared_ptr<FLAnalyticsController> owner, PriorityLog& priorityLog, const FLEventLogEvent& taken)
        : controller(std::move(owner)), log(priorityLog), event(taken) {}
    QueuedEvent(const QueuedEvent&) = delete;
    QueuedEvent& operator=(const QueuedEvent&) = delete;

    std::shared_ptr<FLAnalyticsController> controller;
    // Refers into the controller's logs_, and stays valid because the shared_ptr above keeps the
    // controller alive.
    PriorityLog& log;
    // A copy, since the caller's event may be gone by the time a low-priority write runs.
    const FLEventLogEvent event;
    bool written = false;

    void write() {  // on log.queue
        // Marked before the write, so that one that throws is not tried a second time by the
        // destructor.
        written = true;
        controller->writeEvent(log, event);
    }

    ~QueuedEvent() {
        if (written) return;
        // Whatever the queue or the write throws ends here, as an exception leaving a destructor
        // would end the program.
        try {
            log.queue->sync([&] { controller->writeEvent(log, event); });
        } catch (...) {
            debugLog("Low-priority event dropped before it reached its log file");
        }
    }
};

void FLAnalyticsController::logEvent(const FLEventLogEvent& event) {
    const std::uint32_t priority = event.priority();
    // The priority also serves as index into logs_, so numbers above the lowest priority are
    // turned away before it is used.
    if (!analyticsFeatureSwitchEnabled() || priority > FLEventLogEvent::kLow) return;
    PriorityLog& log = logs_[priority];
    if (priority == FLEventLogEvent::kLow) {
        // Copies of the block share one QueuedEvent, so its written mark holds for all of them and
        // its destructor runs once.
        log.queue->async([queued = std::make_shared<QueuedEvent>(shared_from_this(), log, event)] { queued->write(); });
    } else {
        // High and medium events make the caller wait until the write has been tried, which is why
        // the event can be captured by reference. The caller must not itself be on this queue, or
        // it would wait for itself.
        log.queue->sync([self = shared_from_this(), &log, &event] { self->writeEvent(log, event); });
    }
}

// Runs on the log's own queue, which is what keeps the file and its path from changing during a
// write.
void FLAnalyticsController::writeEvent(PriorityLog& log, const FLEventLogEvent& event) {
    if (!ensureLogFileExists(log, event.priority())) {
        pf::logf(pf::LogLevel::Debug, "[Faultline] Unable to create a new log file for priority %u {error: %s}",
                 event.priority(), log.fileURL ? log.fileURL->c_str() : "no open fragment");
        return;
    }
    pf::Error error;
    if (!log.file->appendEvent(event, &error)) return;
    const std::uint32_t threshold = maxByteSizePerFile_.load();
    // A threshold of 0 sets no limit. The size is checked after the append, so a file may exceed
    // it by its last event: with a limit of 1000, a file of 990 bytes that takes 50 more ends at
    // 1040 and then asks for maintenance.
    if (threshold != 0 && log.file->fileSize() > threshold) {
        maintainSessionFragmentsIgnoringError();
        return;
    }
    // High-priority events ask for maintenance whatever the file's size. Before settings arrive
    // they only leave a mark, which applySettings() takes up; several events leave the same single
    // mark.
    if (event.priority() == FLEventLogEvent::kHigh) {
        if (haveSettings_.load()) {
            maintainSessionFragmentsIgnoringError();
        } else {
            performMaintenanceAfterSettingsArrive_.store(true);
        }
    }
}

// The file is opened by the first event of its priority in a fragment. It is kept in the log only
// once its metadata is written, so after a failure the next event tries again.
bool FLAnalyticsController::ensureLogFileExists(PriorityLog& log, std::uint32_t priority) {
    if (log.file) return true;
    // There is no path before a fragment is prepared or after the store was emptied; the event is
    // then dropped.
    if (!log.fileURL) return false;
    auto file = FLEventLogFile::open(*log.fileURL);
    if (!file || !file->appendEvent(FLEventLogEvent(priority, log.fragmentTimestamp, kMetadataKey, metadataJSON_))) {
        return false;
    }
    log.file = std::move(file);
    return true;
}

// The crash goes to its fragment once: on the maintenance queue, or, when the dispatch pools
// stop at exit and drop it unrun, by the thread that drops it through the queue. Its record is
// converted by now, and would not tell of it again.
struct FLAnalyticsController::QueuedCrash {
    QueuedCrash(std::shared_ptr<FLAnalyticsController> owner, std::uint64_t timestamp, std::optional<std::string> session)
        : controller(std::move(owner)), crashTimestamp(timestamp), recordSession(std::move(session)) {}
    QueuedCrash(const QueuedCrash&) = delete;
    QueuedCrash& operator=(const QueuedCrash&) = delete;

    std::shared_ptr<FLAnalyticsController> controller;
    const std::uint64_t crashTimestamp;
    // Empty when the record names no session; the crash is then taken to be the previous
    // session's.
    const std::optional<std::string> recordSession;
    bool filed = false;

    void file() {  // on the maintenance queue
        // Marked first, so that a filing that throws midway is not repeated, which could log the
        // crash twice.
        filed = true;
        controller->filePreviousSessionCrash(crashTimestamp, recordSession);
    }

    ~QueuedCrash() {
        if (filed) return;
        try {
            controller->maintenanceQueue_->sync([&] { controller->filePreviousSessionCrash(crashTimestamp, recordSession); });
        } catch (...) {
            debugLog("Crash of the previous session dropped before it was logged");
        }
    }
};

void FLAnalyticsController::logPreviousSessionCrashedOnDate(std::optional<pf::Date> date,
                                                            std::optional<std::string> recordSession) {
    if (!date) return;
    // The date comes from a record, which may hold anything: one before 1970, or past what a
    // 64-bit count of milliseconds holds, has no timestamp.
    constexpr double kLatestSeconds = static_cast<double>(std::numeric_limits<std::uint64_t>::max() / 1000);
    const double seconds = std::trunc(date->unixTime());
    // Written as a negated range so that NaN, for which both comparisons are false, is turned away
    // too. The upper bound is excluded because its conversion to double may have rounded it up.
    if (!(seconds >= 0 && seconds < kLatestSeconds)) return;
    // Milliseconds at whole-second precision: 1700000000.9 s is cut to 1700000000 and gives
    // 1700000000000.
    const auto crashTimestamp = static_cast<std::uint64_t>(seconds) * 1000u;
    maintenanceQueue_->async([queued = std::make_shared<QueuedCrash>(shared_from_this(), crashTimestamp,
                                                                     std::move(recordSession))] { queued->file(); });
}

void FLAnalyticsController::filePreviousSessionCrash(std::uint64_t crashTimestamp,
                                                     const std::optional<std::string>& recordSession) {
    // Without a complete saved session there is no directory to put the crash in; a timestamp of 0
    // counts as none.
    if (!lastSessionIdentifier_ || !lastSessionMetadata_ || lastSessionTimestamp_ == 0) return;
    // Records of several runs may be read at one start; only the previous run's belongs in
    // its session, the others' sessions are not known here.
    if (recordSession && sessionKey(*recordSession) != sessionKey(*lastSessionIdentifier_)) {
        debugLog("Crash of session " + *recordSession + " not logged: not the previous session");
        return;
    }
    writePreviousSessionCrash(crashTimestamp);
}

// The crash gets a new fragment in the previous session's directory, stamped with the crash time.
// That run's saved metadata goes in first, as metadataJSON_ describes the present run.
void FLAnalyticsController::writePreviousSessionCrash(std::uint64_t crashTimestamp) {
    const auto crash = FLAnalyticsEvent::applicationCrashed(crashTimestamp, newEventIdentifier());
    // Takes the crash's own priority, since both events go into the one file of that priority.
    const FLEventLogEvent metadata(crash.priority(), crashTimestamp, kMetadataKey, *lastSessionMetadata_);
    pf::Error error;
    const auto url = repository_.eventLogFile(FLEventLogSessionRepository::kActiveState, *lastSessionIdentifier_,
                                              lastSessionTimestamp_,
                                              FLAnalyticsIdentifierGenerator::generateSessionFragmentIdentifier(),
                                              crashTimestamp, crash.priority(), &error);
    if (!url) {
        debugLog("Unable to create a new session fragment to contain crash event {error: " + describe(error) + "}");
        return;
    }
    auto file = FLEventLogFile::open(*url);
    std::string failure;
    if (!file) {
        failure = "Unable to create a new session fragment to contain crash event {error: " + *url + "}";
    } else if (!file->appendEvent(metadata, &error)) {
        failure = "Unable to log metadata event {error: " + describe(error) + "}";
    } else if (!file->appendEvent(crash, &error)) {
        failure = "Unable to log crash event {error: " + describe(error) + "}";
    }
    if (failure.empty()) return;
    debugLog(failure);
    // Lets go of the file before it is removed, so that nothing holds it open.
    file.reset();
    // Removes what a failed attempt left, so that no file with metadata but no crash stays in the
    // store.
    repository_.removeLogFile(*url);
}

// --- Settings

void FLAnalyticsController::setSettings(const FLSettings& settings) {
    const bool track = settings.shouldTrackViewControllers();
    // Stored for setUp() of the next launch, which reads it before settings have arrived; for the
    // present run the value travels in the block below.
    defaults_.setBool(track, kEnableViewControllerTrackingKey);
    defaults_.synchronize();
    // The values are read out of the settings now, as the reference may be gone when the block
    // runs.
    maintenanceQueue_->async([self = shared_from_this(), collect = settings.shouldCollectAnalytics(),
                              url = settings.analyticsURL(), track,
                              flush = settings.shouldFlushAnalyticsOnBackground(),
                              maxBytes = clampToUInt32(settings.maxByteSizePerFile()),
                              interval = clampToUInt32(settings.flushIntervalSecs()),
                              maxPending = clampToUInt32(settings.maxPendingSendFileCount())]() mutable {
        self->applySettings(true, collect, std::move(url), track, flush, maxBytes, interval, maxPending);
    });
}

void FLAnalyticsController::applySettings(bool have, bool collect, std::optional<std::string> analyticsURL,
                                          bool trackViewControllers, bool flushOnBackground, std::uint32_t maxBytes,
                                          std::uint32_t flushInterval, std::uint32_t maxPending) {
    haveSettings_.store(have);
    shouldCollectAnalytics_.store(collect);
    analyticsURL_ = std::move(analyticsURL);
    shouldTrackViewControllers_.store(trackViewControllers);
    shouldFlushOnBackground_.store(flushOnBackground);
    maxByteSizePerFile_.store(maxBytes);
    flushIntervalSecs_.store(flushInterval);
    maxPendingSendFileCount_.store(maxPending);
    scheduleSessionMaintenance();
    // Comes after the switches are stored, because it reads them. If collection is now off, it
    // also clears the maintenance mark, so the last line of this method does not act on an emptied
    // store.
    handleDisabledFeatureSwitch();

    // Logged once per run, and only when the session directory could be had; otherwise the next
    // settings try again.
    if (analyticsFeatureSwitchEnabled() && !loggedAnalyticsEnabled_) {
        if (auto session = repository_.sessionDirectory(FLEventLogSessionRepository::kActiveState, sessionIdentifier_,
                                                        sessionTimestamp_)) {
            debugLog("Logging events to session directory " + *session);
            loggedAnalyticsEnabled_ = true;
        }
    }
    // Reads and clears the mark in one step, so that early high-priority events lead to one round
    // of maintenance and not to one for each later settings update.
    if (performMaintenanceAfterSettingsArrive_.exchange(false)) maintainSessionFragmentsIgnoringError();
}

void FLAnalyticsController::handleDisabledFeatureSwitch() {
    std::error_code ec;
    if (analyticsFeatureSwitchEnabled() || !fs::exists(rootDirectory_, ec)) return;
    for (PriorityLog& log : logs_) {
        // Each log is closed on its own queue, and waited for, before files are removed: a write
        // already running ends first, and later events find no path. This must not run on a
        // priority queue, which would wait for itself.
        log.queue->sync([&log] {
            log.file.reset();
            log.fileURL.reset();
        });
    }
    // The lock file stays: removed, it would let a second copy take the store this one holds.
    std::vector<fs::path> items;
    // The paths are collected before anything is removed, as it is unspecified whether a directory
    // iterator still shows entries deleted during the walk.
    for (auto it = fs::directory_iterator(rootDirectory_, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (it->path().filename() != kStoreLockFileName) items.push_back(it->path());
    }
    for (const auto& item : items) {
        // remove_all reports failure as the largest uintmax_t. Stopping there keeps the error for
        // the log line below, where a later success would clear it.
        if (fs::remove_all(item, ec) == static_cast<std::uintmax_t>(-1)) break;
    }
    if (ec) debugLog("Unable to purge analytics directory {error = " + ec.message() + "}");
    performMaintenanceAfterSettingsArrive_.store(false);
}

// --- Fragments

bool FLAnalyticsController::prepareNewSessionFragment(const std::string& identifier, std::uint64_t timestamp,
                                                      pf::Error* error, bool queuesUnused) {
    const auto directory = repository_.sessionFragmentDirectory(FLEventLogSessionRepository::kActiveState,
                                                                sessionIdentifier_, sessionTimestamp_, identifier,
                                                                timestamp, error);
    if (!directory) return false;
    currentFragmentDirectory_ = *directory;
    // False until all three logs point to the new fragment, and so it stays when the wait below
    // times out.
    everyLogInOpenFragment_ = false;
    std::string urls[3];
    for (std::uint32_t priority = 0; priority < 3; ++priority) {
        urls[priority] = *directory + "/" + *FLEventLogSessionRepository::activeEventLogFileNameForPriority(priority);
    }
    if (queuesUnused) {
        // Nothing has been queued on them yet: no round trip to three threads at the start.
        for (std::size_t priority = 0; priority < 3; ++priority) {
            logs_[priority].fileURL = urls[priority];
            logs_[priority].fragmentTimestamp = timestamp;
        }
        everyLogInOpenFragment_ = true;
        return true;
    }
    pf::DispatchGroup group;
    for (std::size_t priority = 0; priority < 3; ++priority) {
        // The path and timestamp are captured by value because, after a timeout, this method
        // returns while blocks may still be waiting to run.
        group.async(logs_[priority].queue, [self = shared_from_this(), priority, url = urls[priority], timestamp] {
            PriorityLog& log = self->logs_[priority];
            log.file.reset();  // the next event of this priority opens the new file
            log.fileURL = url;
            log.fragmentTimestamp = timestamp;
        });
    }
    // The wait is bounded, since a priority queue may be held up by a slow write. A timeout does
    // not withdraw the blocks: the logs still move to the new fragment later, though the caller
    // gets ETIMEDOUT.
    if (group.wait(kFragmentPreparationTimeout)) {
        everyLogInOpenFragment_ = true;
        return true;
    }
    if (error) *error = pf::Error::posix(ETIMEDOUT);
    return false;
}

// Opens a further fragment within the same session: the session's identifier and timestamp stay,
// the fragment's are new. An empty result means success.
std::optional<pf::Error> FLAnalyticsController::runOpenNewSessionFragment() {
    pf::Error error;
    if (prepareNewSessionFragment(FLAnalyticsIdentifierGenerator::generateSessionFragmentIdentifier(), newTimestamp(),
                                  &error)) {
        return std::nullopt;
    }
    return error;
}

void FLAnalyticsController::openNewSessionFragment(Completion completion) {
    // Goes through the maintenance queue so that it does not overlap with the applying of
    // settings. The completion runs on that queue too, and has to be callable.
    maintenanceQueue_->async(
        [self = shared_from_this(), completion = std::move(completion)] { completion(self->runOpenNewSessionFragment()); });
}

} // namespace faultline
