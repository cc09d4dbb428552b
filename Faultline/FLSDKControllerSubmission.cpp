// Record processing, the permission alert and the two upload chains.
#include <filesystem>
#include <set>
#include <vector>

#include "Faultline/FLDebugLog.h"
#include "Faultline/FLSDKController.h"
#include "platform/values/Text.h"

namespace faultline {
namespace fs = std::filesystem;

namespace {

bool hasExtension(const std::string& path, const char* extension) {
    return fs::path(path).extension() == std::string(".") + extension;
}

// Removes what the directory holds, not the directory itself. The error_code form of remove
// reports failure without throwing, so an entry that cannot be removed does not keep the rest from
// being tried.
void removeAll(const std::string& directory) {
    std::error_code error;
    for (const auto& path : FLSDKController::filesInDirectory(directory)) fs::remove(path, error);
}

} // namespace

// Runs one pass over the work directories: leftovers go from processing to invalid, new records
// from the cache directory to processing, converted sessions to prepared. It then starts the
// invalid chain and hands prepared files to the outbox, directly or through the permission alert.
// Leftovers must be cleared before new records arrive, since afterwards nothing would tell the two
// apart.
void FLSDKController::processExistingRecords(bool skipPermission) {
    if (!holdsReports()) {
        flDebugLog("[Faultline] Existing reports left to the process that holds them");
        return;
    }
    // What an interrupted pass left goes to invalid. An item that cannot be moved stays and is
    // passed over, here and when converting: stopping at it would hold every later report back,
    // launch after launch, and converting it again could end this run as it ended that one.
    std::set<std::string> leftInProcessing;
    for (const auto& path : filesInDirectory(processingDirectory())) {
        if (moveItemAtPath(path, invalidDirectory())) continue;
        flDebugLog("[Faultline] Unable to move preexisting crash " + path + ", passed over");
        leftInProcessing.insert(path);
    }
    bool movesSucceeded = true;
    for (const auto& path : filesInDirectory(cachePath())) {
        const bool isRecord = hasExtension(path, FLCrashFile::kRecordExtension) || hasExtension(path, FLCrashFile::kLogExtension);
        // The file named session.fllog has the log extension too, so it is excluded by name and
        // stays in the cache directory.
        if (!isRecord || fs::path(path).filename() == kSessionLogName) continue;
        if (movesSucceeded) movesSucceeded = moveItemAtPath(path, processingDirectory());
    }
    for (const auto& path : filesInDirectory(processingDirectory())) {
        // The list was taken before the loop, so session files written beside the records during
        // it are not visited. Logs are skipped here as well, because processRecordFile() finds the
        // log from its record's name.
        if (!hasExtension(path, FLCrashFile::kRecordExtension) || leftInProcessing.count(path) > 0) continue;
        if (const auto session = processRecordFile(path)) {
            flDebugLog("[Faultline] Processed file successfully");
            if (movesSucceeded) movesSucceeded = moveItemAtPath(*session, preparedDirectory());
        } else {
            // A record that could not be converted takes its log along. Both stay unmodified by
            // the conversion up to here, as processRecordFile() removes them only after the
            // session file is written.
            moveItemAtPath(path, invalidDirectory());
            const std::string log = fs::path(path).replace_extension(FLCrashFile::kLogExtension).string();
            std::error_code looked;
            if (fs::exists(log, looked)) moveItemAtPath(log, invalidDirectory());
        }
    }
    submitInvalidFiles();
    // Having nothing new to send does not end the pass: the outbox may still hold files from an
    // earlier one, and submitFiles() also tells the delegate when it is empty.
    if (filesInDirectory(preparedDirectory()).empty()) {
        flDebugLog("[Faultline] No prepared files found");
        submitFiles();
        return;
    }
    // The test for missing settings must stay first, because the next operand dereferences them.
    // It also guarantees displayPermissionAlert() the settings it reads without checking.
    if (!settings_ || !settings_->shouldRequestPermissionToSubmit() || skipPermission || isAppExtension()) {
        movePreparedToSendableAndSubmitSettingAlwaysFlag(false);
    } else {
        displayPermissionAlert();
    }
}

// Converts one record into a session file of the same base name in the same directory and returns
// that file's path. On nullopt the record is still in place, and the caller moves it to invalid.
// The size check comes before FLCrashFile opens the record, since it may replace the file's
// contents.
std::optional<std::string> FLSDKController::processRecordFile(const std::string& recordPath) {
    if (!ensureReasonableFileAtPath(recordPath)) {
        flDebugLog("[Faultline] Unable to safely read file at " + recordPath);
        return std::nullopt;
    }
    const std::string session = fs::path(recordPath).replace_extension(FLCrashFile::kSessionExtension).string();
    const std::string log = fs::path(recordPath).replace_extension(FLCrashFile::kLogExtension).string();
    FLCrashFile file(recordPath);
    if (!file.isValid()) {
        flDebugLog("[Faultline] Unable to process flrecord file");
        return std::nullopt;
    }
    // The delegate sees the record after it proved valid and before it is written out, so this is
    // its one chance to act on the file object during conversion.
    if (const auto delegate = delegate_.lock()) delegate->controllerWillProcessFile(*this, file);
    if (!file.writeFLFileToPath(session)) {
        flDebugLog("[Faultline] Unable to write fl file");
        return std::nullopt;
    }
    // The sources go only once the session file exists, so a failed write loses nothing. Removal
    // errors are ignored: a source that stays in processing is moved to invalid by the next pass.
    std::error_code error;
    fs::remove(log, error);
    fs::remove(recordPath, error);
    return session;
}

// Needs settings_ to be set. The texts are copied here on the controller's queue because settings_
// may not be touched from the main queue, where the alert is built and shown.
void FLSDKController::displayPermissionAlert() {
    const FLSettings& settings = *settings_;
    const std::string title = settings.interactivePromptTitle();
    const std::string message = settings.interactivePromptMessage();
    const std::string cancel = settings.interactivePromptCancelTitle();
    const std::string send = settings.interactivePromptSendTitle();
    const std::optional<std::string> always =
        settings.shouldIncludeInteractiveAlwaysSendOption() ? std::optional(settings.interactivePromptAlwaysSendTitle())
                                                            : std::nullopt;
    flDebugLog("[Faultline] Displaying permission alert");
    pf::DispatchQueue::main()->async([self = shared_from_this(), title, message, cancel, send, always] {
        auto alert = std::make_shared<pf::AlertView>(title, message, self->weak_from_this(), cancel);
        alert->addButtonWithTitle(send);
        // Without the extra button the index becomes kNoButton, a negative value kept apart from
        // button positions, so an index left from an earlier alert cannot be mistaken for a
        // choice.
        self->alwaysSendButtonIndex_ = always ? alert->addButtonWithTitle(*always) : kNoButton;
        self->crashReportSubmissionAlert_ = alert;
        alert->show();
    });
}

// Runs on the main queue, where the alert fields live, and passes only two plain flags to the
// controller's queue, where the files and settings are handled. A button that is neither cancel
// nor always-send counts as permission for this time.
void FLSDKController::alertViewClickedButtonAtIndex(pf::AlertView& alert, int buttonIndex) {
    // A click from an alert that has since been replaced or already answered is dropped, so one
    // answer is acted on once.
    if (&alert != crashReportSubmissionAlert_.get()) return;
    const bool cancelled = buttonIndex == alert.cancelButtonIndex();
    const bool always = buttonIndex == alwaysSendButtonIndex_;
    queue_->async([self = shared_from_this(), cancelled, always] {
        if (cancelled) {
            self->ignoreReports();
        } else {
            self->movePreparedToSendableAndSubmitSettingAlwaysFlag(always);
        }
    });
    // Comes last because this may release the alert; its cancel index has been read by then.
    crashReportSubmissionAlert_.reset();
}

// Declining covers the outbox as well as the new reports, so files still waiting from an earlier
// pass are deleted too. Files in invalid are not touched.
void FLSDKController::ignoreReports() {
    flDebugLog("[Faultline] Ignoring Reports");
    removeAll(preparedDirectory());
    removeAll(sendableDirectory());
}

void FLSDKController::movePreparedToSendableAndSubmitSettingAlwaysFlag(bool always) {
    // The choice is stored before the moves, so it holds even if a move fails.
    if (always) FLSettings::setUserDesiresReportsAlwaysBeSent(true, defaults_);
    // A file that cannot be moved stays in prepared, and the rest still go with what the outbox
    // holds: stopping at it would hold every report back, launch after launch.
    bool moved = true;
    for (const auto& path : filesInDirectory(preparedDirectory())) {
        if (!moveItemAtPath(path, sendableDirectory())) moved = false;
    }
    if (!moved) flDebugLog("[Faultline] Unable to move processed crashes to outbox");
    submitFiles();
}

// Doubles the wait up to the ceiling: 10, 20, 40, 80, 160, then 300 seconds, where it stays until
// a successful upload resets it to 10.
void FLSDKController::advanceRetryInterval() { retryInterval_ = std::min(retryInterval_ * 2, kMaxRetryInterval); }

// Sends the first outbox file and goes on from the upload's completion, so one file is under way
// per chain. With files a and b, a is sent and removed, the next call lists only b, and the call
// after that finds nothing and notifies the delegate. The directory is listed afresh each time, so
// files added meanwhile are included.
void FLSDKController::submitFiles() {
    std::error_code error;
    if (!fs::is_directory(sendableDirectory(), error)) {
        flDebugLog("[Faultline] Unable to get sendable files");
        return;
    }
    auto files = filesInDirectory(sendableDirectory());
    std::erase_if(files, [this](const std::string& path) { return keptInOutbox_.count(path) > 0; });
    if (files.empty()) {
        flDebugLog("[Faultline] No sendable files, submission process complete");
        pf::DispatchQueue::main()->async([self = shared_from_this()] {
            if (const auto delegate = self->delegate_.lock()) delegate->controllerCompletedSubmissions(*self);
        });
        return;
    }
    flDebugLog("[Faultline] Submitting files");
    const std::string file = files.front();
    if (!ensureReasonableFileAtPath(file)) {
        // Retrying a file that cannot be examined would hold up every file behind it.
        if (!moveItemAtPath(file, invalidDirectory()) && !removeItemAtPath(file)) keepInOutbox(file);
        // Queued instead of called directly, so a long run of unreadable files does not deepen the
        // stack.
        queue_->async([self = shared_from_this()] { self->submitFiles(); });
        return;
    }
    if (!settingsClient_) return;
    // The upload holds a weak reference, so a pending request does not keep the controller alive.
    // The completion then goes back to queue_ before it touches the retry interval or the files.
    const std::weak_ptr<FLSDKController> weak = weak_from_this();
    settingsClient_->submitFLFileAtPath(
        file, settings_ ? settings_->reportsURL() : std::nullopt, false, [weak, file](std::optional<pf::Error> error) {
            const auto self = weak.lock();
            if (!self) return;
            if (!error) {
                self->queue_->async([self, file] {
                    self->retryInterval_ = kInitialRetryInterval;
                    flDebugLog("[Faultline] Submitted file successfully");
                    if (!removeItemAtPath(file)) self->keepInOutbox(file);
                    self->submitFiles();
                });
            } else if (isARejectedError(error)) {
                flDebugLog("[Faultline] Submission rejected");
                self->queue_->async([self, file] {
                    // Left first in the outbox, it would be sent again at once, without end.
                    if (moveItemAtPath(file, invalidDirectory())) {
                        self->submitFiles();
                    } else {
                        self->scheduleSubmissionRetry();
                    }
                });
            } else {
                self->queue_->async([self] { self->scheduleSubmissionRetry(); });
            }
        });
}

void FLSDKController::keepInOutbox(const std::string& file) {
    // It would come first again and the chain would never end, nor the files behind it go.
    flDebugLog("[Faultline] Unable to clear outbox file " + file + ", passed over until the next launch");
    keptInOutbox_.insert(file);
}

// Waits, then reloads the settings and starts report collection again, so the next attempt uses
// the upload address then in force. Must be called on queue_.
void FLSDKController::scheduleSubmissionRetry() {
    const std::weak_ptr<FLSDKController> weak = weak_from_this();
    queue_->after(static_cast<double>(retryInterval_), [weak] {
        const auto self = weak.lock();
        if (!self) return;
        // Advanced when the timer fires, not when it is set. The log line below therefore still
        // shows the delay just scheduled: 10 on the first failure, 20 on the second.
        self->advanceRetryInterval();
        self->loadSettings([weak] {
            if (const auto again = weak.lock()) again->startReportCollection();
        });
    });
    flDebugLog(pf::formatC("[Faultline] Submission retry scheduled (%lld)", static_cast<long long>(retryInterval_)));
}

void FLSDKController::submitInvalidFiles() {
    // One chain at a time: a second would upload the same files twice.
    if (invalidChainRunning_) return;
    invalidChainRunning_ = true;
    continueInvalidChain();
}

// One step of the chain: takes the first file by name that is neither hidden nor passed over,
// uploads it, and is called again once that file is dealt with. The running flag is cleared only
// where the chain ends, so it stays set during an upload or a retry wait and submitInvalidFiles()
// cannot start a second chain.
void FLSDKController::continueInvalidChain() {
    std::optional<std::string> file;
    for (const auto& path : filesInDirectory(invalidDirectory())) {
        if (fs::path(path).filename().string().front() != '.' && keptInInvalid_.count(path) == 0) {
            file = path;
            break;
        }
    }
    if (!file) {
        flDebugLog("[Faultline] Alternate file submission complete");
        invalidChainRunning_ = false;
        return;
    }
    flDebugLog("[Faultline] Submitting alternate files");
    const std::weak_ptr<FLSDKController> weak = weak_from_this();
    const auto retryLater = [weak] {
        if (const auto self = weak.lock()) {
            // The wait is a fixed 300 seconds and leaves retryInterval_ alone, so trouble here
            // does not slow the outbox.
            self->queue_->after(kInvalidRetryDelay, [weak] {
                if (const auto again = weak.lock()) again->continueInvalidChain();
            });
        }
        flDebugLog(pf::formatC("[Faultline] Alternate submission retry scheduled (%lld)",
                               static_cast<long long>(kInvalidRetryDelay)));
    };
    if (!ensureReasonableFileAtPath(*file)) {
        // It cannot be sent; dropping it, or passing over it where it cannot be dropped, lets the
        // files behind it go.
        if (!removeItemAtPath(*file)) keepInInvalid(*file);
        queue_->async([self = shared_from_this()] { self->continueInvalidChain(); });
        return;
    }
    if (!settingsClient_) {
        invalidChainRunning_ = false;
        return;
    }
    settingsClient_->submitFLFileAtPath(*file, settings_ ? settings_->reportsURL() : std::nullopt, true,
                                        [weak, file = *file, retryLater](std::optional<pf::Error> error) {
                                            const auto self = weak.lock();
                                            if (!self) return;
                                            // Only errors other than a rejection are retried. A
                                            // rejection is final here, unlike in submitFiles(),
                                            // because there is no further directory to fall back
                                            // to: the file is removed just as after a success.
                                            if (error && !isARejectedError(error)) return retryLater();
                                            flDebugLog(error ? "[Faultline] Alternate file rejected by server, giving up"
                                                             : "[Faultline] Submitted alternate file successfully");
                                            self->queue_->async([self, file] {
                                                if (!removeItemAtPath(file)) self->keepInInvalid(file);
                                                self->continueInvalidChain();
                                            });
                                        });
}

void FLSDKController::keepInInvalid(const std::string& file) {
    // It would come first again at every launch, and the files behind it would never go.
    flDebugLog("[Faultline] Unable to clear invalid file " + file + ", passed over until the next launch");
    keptInInvalid_.insert(file);
}

} // namespace faultline
