#pragma once
// Records the application's usage events (installed, launched, crashed, life-cycle changes,
// view controllers appearing and disappearing) as lines in per-priority log files, grouped
// by session and session fragment, then packages, sends and prunes them in maintenance runs.
//
// A new fragment opens at start and at every maintenance run, so that closed fragments can
// be packaged while logging goes on in the open one. Each priority has its own serial queue
// and log file; events of priority 0 and 1 are on disk when logEvent() returns, priority 2
// is queued (and written by the thread that drops it, when the dispatch pools stop at exit). Fragment changes, settings, packaging and transmission run on the maintenance
// queue. The settings fields are written there and read on the priority queues, so they are
// atomics. Failures are logged in debug mode only and never reach the application.
//
// One per process: start() it when supported(), give it the settings each time they load.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Faultline/FLAnalyticsEvent.h"
#include "Faultline/FLAnalyticsMetadataController.h"
#include "Faultline/FLAnalyticsViewControllerTrackingController.h"
#include "Faultline/FLContext.h"
#include "Faultline/FLEventLog/FLEventLogFile.h"
#include "Faultline/FLEventLog/FLEventLogSessionRepository.h"
#include "Faultline/FLSettings.h"
#include "Faultline/FLUserDefaults.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchSource.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/storage/FileLock.h"
#include "platform/values/Error.h"
#include "platform/values/Value.h"

namespace faultline {

// Sends one fragment's files to the URL, retrying after the intervals as the settings
// client does; the completion gets the final error or nothing, on any queue.
using FLEventLogSubmitter =
    std::function<void(std::vector<std::string> paths, std::optional<std::string> url,
                       std::vector<pf::TimeInterval> retryIntervals, std::shared_ptr<pf::DispatchQueue> queue,
                       std::function<void(std::optional<pf::Error>)> completion)>;

struct FLAnalyticsControllerConfig {
    // Root of the event-log repository (the reporting controller's analytics directory).
    std::string analyticsRootDirectory;
    std::string sessionIdentifier;
    // The crash-capture context: nothing is logged while it is not ready.
    const FLContext* context = nullptr;
    // The settings client's event-log upload and build identifier.
    FLEventLogSubmitter submitEventLogFiles;
    std::string instanceIdentifier;
    pf::Dictionary appInfoDictionary;
    // This run created the install UUID.
    bool newInstall = false;
    FLUserDefaults* defaults = nullptr;  // the standard store when null
};

class FLAnalyticsController final : public FLAnalyticsViewControllerTrackingDelegate,
                                    public std::enable_shared_from_this<FLAnalyticsController> {
    struct Key {};

public:
    using Completion = std::function<void(std::optional<pf::Error>)>;
    static constexpr const char* kErrorDomain = "FLAnalyticsControllerErrorDomain";
    static constexpr std::int64_t kTransmissionUnderWayError = -1;
    static constexpr std::int64_t kNoAnalyticsURLError = -2;
    static constexpr const char* kLastSessionIdentifierKey = "com.faultline.insights.lastsessionidentifier";
    static constexpr const char* kLastSessionTimestampKey = "com.faultline.insights.lastsessiontimestamp";
    static constexpr const char* kLastSessionMetadataKey = "com.faultline.insights.lastsessionmetadata";
    static constexpr const char* kEnableViewControllerTrackingKey = "com.faultline.insights.enableviewcontrollertracking";
    static constexpr const char* kLastMaintenanceDateKey = "com.faultline.insights.lastmaintenancedate";
    static constexpr pf::TimeInterval kFragmentPreparationTimeout = 5.0;

    // False inside an application extension.
    static bool supported();
    // Nothing when the first fragment cannot be prepared. This run's session is saved for the
    // next launch in the background: until waitUntilSessionSaved() returns, a crash of this run
    // may not be logged under it at the next launch.
    static std::shared_ptr<FLAnalyticsController> start(FLAnalyticsControllerConfig config);
    FLAnalyticsController(Key, FLAnalyticsControllerConfig config);
    ~FLAnalyticsController() override;

    // False when the store could not be written.
    bool waitUntilSessionSaved() const;

    void setSettings(const FLSettings& settings);
    // The context is ready and either no settings came yet or they switch analytics on.
    bool analyticsFeatureSwitchEnabled() const;

    // "app_installed" only in the run that created the install UUID.
    void logAppInstalled();
    void logAppLaunched();
    // A crash of the previous run, filed as a new fragment of the previous session on the
    // maintenance queue (or by the thread that drops it, when the dispatch pools stop at exit).
    // With the record's session identifier (dashes and case aside), a crash of another session
    // is not logged.
    void logPreviousSessionCrashedOnDate(std::optional<pf::Date> date,
                                         std::optional<std::string> recordSession = std::nullopt);
    void logEvent(const FLEventLogEvent& event);

    void viewControllerTrackingControllerDidDetectAppearance(FLAnalyticsViewControllerTrackingController&,
                                                             const FLTrackedViewController& controller) override;
    void viewControllerTrackingControllerDidDetectDisappearance(FLAnalyticsViewControllerTrackingController&,
                                                                const FLTrackedViewController& controller) override;

    // On the maintenance queue; the completion gets the error or nothing.
    void openNewSessionFragment(Completion completion);
    // One maintenance run: new fragment, package, transmit, prune, clean up, store the date.
    void maintainSessionFragments(std::function<void()> completion);

    // A copy for each caller: a maintenance run may still be on a worker while the process's
    // statics are destroyed at exit.
    static std::vector<pf::TimeInterval> retryIntervals();
    // When the timer first fires, in seconds from now.
    static pf::TimeInterval initialMaintenanceDelay(pf::TimeInterval flushInterval, pf::Date lastMaintenance,
                                                    pf::Date now);

    const std::string& analyticsRootDirectory() const { return rootDirectory_; }
    const std::string& sessionIdentifier() const { return sessionIdentifier_; }
    std::uint64_t sessionTimestamp() const { return sessionTimestamp_; }
    const std::shared_ptr<pf::DispatchQueue>& maintenanceQueue() const { return maintenanceQueue_; }

private:
    struct QueuedEvent;
    struct QueuedCrash;
    // The open log file of one priority and what it needs; its queue's work only.
    struct PriorityLog {
        std::shared_ptr<pf::DispatchQueue> queue;
        std::optional<std::string> fileURL;
        std::uint64_t fragmentTimestamp = 0;
        std::unique_ptr<FLEventLogFile> file;
    };

    bool setUp();
    void readLastSessionInformation();
    void saveCurrentSessionInformation();
    void applicationLifecycleEvent(const pf::Notification& notification);
    void logViewControllerEvent(const FLTrackedViewController& controller, const char* key);

    void writeEvent(PriorityLog& log, const FLEventLogEvent& event);
    bool ensureLogFileExists(PriorityLog& log, std::uint32_t priority);
    void handleSizeTriggeredMaintenance(const FLEventLogFile& file);
    void handlePriorityTriggeredMaintenance(const FLEventLogEvent& event);

    // Maintenance queue (or set-up) below.
    bool prepareNewSessionFragment(const std::string& identifier, std::uint64_t timestamp, pf::Error* error,
                                   bool queuesUnused = false);
    std::optional<pf::Error> runOpenNewSessionFragment();
    void applySettings(bool have, bool collect, std::optional<std::string> analyticsURL, bool trackViewControllers,
                       bool flushOnBackground, std::uint32_t maxBytes, std::uint32_t flushInterval,
                       std::uint32_t maxPending);
    void handleDisabledFeatureSwitch();
    void filePreviousSessionCrash(std::uint64_t crashTimestamp, const std::optional<std::string>& recordSession);
    void writePreviousSessionCrash(std::uint64_t crashTimestamp);
    void maintainSessionFragmentsIgnoringError();
    void runMaintenance(std::function<void()> completion);
    void scheduleSessionMaintenance();
    pf::Date lastMaintenanceDate();
    void transmitPackagedSessionFragments(Completion completion);
    void transmitNextPackagedSessionFragment(Completion completion);

    const std::string rootDirectory_;
    // Held for the controller's life: the store belongs to one process at a time.
    std::optional<pf::FileLock> storeLock_;
    const std::string sessionIdentifier_;
    const std::uint64_t sessionTimestamp_;
    const FLContext* const context_;
    const FLEventLogSubmitter submitEventLogFiles_;
    const bool newInstall_;
    FLUserDefaults& defaults_;
    const FLEventLogSessionRepository repository_;
    const pf::Data metadataJSON_;
    const std::shared_ptr<pf::DispatchQueue> maintenanceQueue_;
    PriorityLog logs_[3];
    std::vector<pf::NotificationCenter::ObserverToken> observers_;

    // Written on the maintenance queue, read on every queue.
    std::atomic<bool> haveSettings_{false};
    std::atomic<bool> shouldCollectAnalytics_{false};
    std::atomic<bool> shouldTrackViewControllers_{false};
    std::atomic<bool> shouldFlushOnBackground_{false};
    std::atomic<std::uint32_t> maxByteSizePerFile_{0};
    std::atomic<std::uint32_t> flushIntervalSecs_{0};
    std::atomic<std::uint32_t> maxPendingSendFileCount_{0};
    std::atomic<bool> performMaintenanceAfterSettingsArrive_{false};

    // Maintenance queue only (and set-up, before any queue work).
    std::optional<std::string> analyticsURL_;
    std::string currentFragmentDirectory_;
    // False from a fragment change until every priority queue has moved to it: a queue that
    // stalled past the wait still writes to an earlier fragment, which must not be packaged,
    // pruned or cleaned away under it.
    bool everyLogInOpenFragment_ = true;
    bool loggedAnalyticsEnabled_ = false;
    std::optional<std::deque<std::string>> sessionFragmentsToTransmit_;
    std::shared_ptr<pf::DispatchSource> maintenanceTimer_;

    // The previous run, read at set-up.
    std::optional<std::string> lastSessionIdentifier_;
    std::uint64_t lastSessionTimestamp_ = 0;
    std::optional<pf::Data> lastSessionMetadata_;
    // This run's, written at set-up.
    std::shared_future<bool> sessionSaved_;
};

} // namespace faultline
