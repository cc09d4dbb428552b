#pragma once
// The engine behind the facade: the kit's work area on disk, the settings in force (cached,
// reloaded when outdated, for a new build or in debug mode), the registration of the
// application, and the processing of crash records into session files and their upload
// (outbox and invalid chains, one file at a time each), with the user's permission when the
// settings ask for it.
//
// Everything after beginStartupFlowAfterDelay() runs on the serial queue kQueueLabel; the
// permission alert lives on the main queue. Settings loads are one at a time: a load asked
// for while one is pending or waiting to retry has its completion called when that load
// completes. The defaults store must outlive the controller. Timers
// are the queue's after(), so a ManualClock drives them.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Faultline/FLCrashFile.h"
#include "Faultline/FLSettings.h"
#include "Faultline/FLSettingsClient.h"
#include "Faultline/FLUserDefaults.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/storage/FileLock.h"
#include "platform/ui/AlertView.h"

namespace faultline {

class FLSDKController;

class FLSDKControllerDelegate {
public:
    virtual ~FLSDKControllerDelegate() = default;
    // On the main queue, when the outbox is empty.
    virtual void controllerCompletedSubmissions(FLSDKController&) {}
    // On the controller's queue, before a record is converted.
    virtual void controllerWillProcessFile(FLSDKController&, FLCrashFile&) {}
    // On the controller's queue, whenever settings come into force.
    virtual void controllerDidLoadSettings(FLSDKController&, const FLSettings&) {}
};

class FLSDKController final : public std::enable_shared_from_this<FLSDKController>, public pf::AlertViewDelegate {
    struct Key {};

public:
    static constexpr const char* kQueueLabel = "com.faultline.submission";
    static constexpr const char* kEndpointInfoKey = "FaultlineAPIEndpoint";
    static constexpr const char* kBuildInstanceKey = "faultline_build_instance_identifier";
    static constexpr const char* kSessionLogName = "session.fllog";
    static constexpr std::uint64_t kInitialRetryInterval = 10;
    static constexpr std::uint64_t kMaxRetryInterval = 300;
    static constexpr double kSettingsRetryDelay = 600;
    static constexpr double kConfigureRetryDelay = 60;
    static constexpr double kInvalidRetryDelay = 300;
    static constexpr std::uintmax_t kMaxFileSize = FLSettingsClient::kMaxReportFileBytes;
    static constexpr int kNoButton = -1337;

    static std::shared_ptr<FLSDKController> create(FLUserDefaults& defaults = FLUserDefaults::standardUserDefaults());
    FLSDKController(Key, FLUserDefaults& defaults);

    // Creates the work directories and takes the store; false when a directory cannot be made.
    // A copy of the app that finds the store held by another leaves the existing reports to it.
    bool setup();
    bool beginStartupFlowAfterDelay(double delay);

    // The Info key, else (debug builds only) the environment variable of the same name. No
    // server is built in: without either, empty, and crash reports wait on disk.
    static std::string settingsEndpoint();
    // The host of the settings endpoint: server-given URLs must lie within it.
    static std::string reportingDomain();
    static bool isAppExtension();

    static std::string cachePath();
    static std::string processingDirectory() { return cachePath() + "/processing"; }
    static std::string invalidDirectory() { return cachePath() + "/invalid"; }
    static std::string preparedDirectory() { return cachePath() + "/prepared"; }
    static std::string sendableDirectory() { return cachePath() + "/sendable"; }
    static std::string analyticsDirectory() { return cachePath() + "/analytics"; }
    static std::string crashMarkerFilePath() { return cachePath() + "/crash_marker"; }
    static std::string settingsCachePath();

    // Replaces a file above 1 MiB by a one-line marker of its former size; false when the
    // file cannot be examined or replaced.
    static bool ensureReasonableFileAtPath(const std::string& path);
    // The entries' full paths, sorted by name; empty when unreadable.
    static std::vector<std::string> filesInDirectory(const std::string& directory);
    static bool moveItemAtPath(const std::string& path, const std::string& directory);
    // Removes a directory with its contents; a symbolic link itself.
    static bool removeItemAtPath(const std::string& path);
    static bool moveItemsFromDirectory(const std::string& source, const std::string& target);
    static bool isARejectedError(const std::optional<pf::Error>& error);

    // `completion` (may be empty) runs on the queue once settings are loaded; settings the
    // cache cannot take are in force for this launch only.
    void loadSettings(std::function<void()> completion);
    void processExistingRecords(bool skipPermission);

    void setSettingsClient(std::shared_ptr<FLSettingsClient> client) { settingsClient_ = std::move(client); }
    const std::shared_ptr<FLSettingsClient>& settingsClient() const { return settingsClient_; }
    void setDelegate(std::weak_ptr<FLSDKControllerDelegate> delegate) { delegate_ = std::move(delegate); }
    const std::shared_ptr<pf::DispatchQueue>& queue() const { return queue_; }
    // A copy of the settings in force, read on the queue.
    std::optional<FLSettings> settings() const;
    // This process holds the reports on disk (another copy of the app may).
    bool holdsReports() const { return storeLock_ && storeLock_->locked(); }

    void alertViewClickedButtonAtIndex(pf::AlertView& alert, int buttonIndex) override;

private:
    bool shouldLoadSettings() const;
    bool isFirstLaunchForThisBuild() const;
    void didLoadSettings();
    void performSettingsLoad();
    void settingsLoaded(const pf::Dictionary& dictionary);
    void onboardOrStartReportColletion();
    void configure(bool asNewApp);
    void startReportCollection();
    void startReportingAfterDelay(double delay);

    std::optional<std::string> processRecordFile(const std::string& recordPath);
    void displayPermissionAlert();
    void movePreparedToSendableAndSubmitSettingAlwaysFlag(bool always);
    void ignoreReports();
    void submitFiles();
    // Passes over an outbox file that could be neither sent on nor removed, for this
    // controller's life: the next launch sends it again.
    void keepInOutbox(const std::string& file);
    void scheduleSubmissionRetry();
    void submitInvalidFiles();
    void continueInvalidChain();
    // As keepInOutbox(), for the invalid chain.
    void keepInInvalid(const std::string& file);
    void advanceRetryInterval();

    FLUserDefaults& defaults_;
    // Held for the controller's life: the reports on disk belong to one process at a time.
    std::optional<pf::FileLock> storeLock_;
    std::shared_ptr<FLSettingsClient> settingsClient_;
    std::weak_ptr<FLSDKControllerDelegate> delegate_;
    const std::shared_ptr<pf::DispatchQueue> queue_;
    // Below: on queue_ only.
    std::optional<FLSettings> settings_;
    std::uint64_t retryInterval_ = kInitialRetryInterval;
    bool loading_ = false;
    bool retrying_ = false;
    std::vector<std::function<void()>> loadCompletions_;
    bool invalidChainRunning_ = false;
    std::set<std::string> keptInOutbox_;
    std::set<std::string> keptInInvalid_;
    double delay_ = 0;
    // Main queue only: the alert while shown and its buttons.
    std::shared_ptr<pf::AlertView> crashReportSubmissionAlert_;
    int alwaysSendButtonIndex_ = kNoButton;
};

} // namespace faultline
