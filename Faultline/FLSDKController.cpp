/*
 * Drives the work after launch: reads cached settings, fetches new ones when needed, configures
 * the app with the server and then has existing records processed. beginStartupFlowAfterDelay()
 * starts the chain on the controller's queue; a server answer reaches settingsLoaded(), which
 * replaces settings_ and runs the waiting completions, and these lead on to onboarding or report
 * collection. Failed loads and failed configuration are tried again after a delay. Beside this
 * flow, setup() makes the report folders and takes the store's lock, and the file helpers list,
 * move, remove and limit the stored files.
 */
#include "Faultline/FLSDKController.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "Faultline/FLCrashCapture.h"
#include "Faultline/FLDebugLog.h"
#include "platform/device/Bundle.h"
#include "platform/storage/AtomicFileWriter.h"
#include "platform/storage/FileUtil.h"
#include "platform/values/Crypto.h"
#include "platform/values/Text.h"

namespace faultline {
namespace fs = std::filesystem;

// The controller has to live in a shared_ptr: its queued work reaches it through
// shared_from_this() and weak_from_this().
std::shared_ptr<FLSDKController> FLSDKController::create(FLUserDefaults& defaults) {
    return std::make_shared<FLSDKController>(Key{}, defaults);
}

FLSDKController::FLSDKController(Key, FLUserDefaults& defaults)
    : defaults_(defaults), queue_(pf::DispatchQueue::create(kQueueLabel)) {}

// The bundle's entry wins, and an empty one counts as absent.
std::string FLSDKController::settingsEndpoint() {
    if (const auto* info = pf::Bundle::mainBundle()->objectForInfoDictionaryKey(kEndpointInfoKey).asString()) {
        if (!info->empty()) return *info;
    }
#ifndef NDEBUG
    // A release build is never redirected by its environment.
    if (const char* environment = std::getenv(kEndpointInfoKey); environment && *environment) return environment;
#endif
    return {};
}

std::string FLSDKController::reportingDomain() { return FLSettings::hostOf(settingsEndpoint()).value_or(""); }

bool FLSDKController::isAppExtension() {
    const pf::Value& extension = pf::Bundle::mainBundle()->objectForInfoDictionaryKey("NSExtension");
    return extension.asDictionary() && extension["NSExtensionPointIdentifier"].asString();
}

std::string FLSDKController::cachePath() { return FLCrashCapture::applicationDirectory(); }

// The endpoint's hash is part of the path, so a changed endpoint gets a cache of its own and does
// not pick up settings stored for another.
std::string FLSDKController::settingsCachePath() {
    return cachePath() + "/" + pf::hexDigest(pf::DigestAlgorithm::SHA1, settingsEndpoint()) + "/settings.plist";
}

namespace {

bool createDirectoryAtPath(const std::string& path) {
    std::error_code error;
    fs::create_directories(path, error);
    std::error_code looked;
    // The outcome rests on whether a directory is there now, not on the error from creating it, so
    // one that already existed is fine. A failure to set the permissions is ignored.
    if (fs::is_directory(path, looked)) {
        fs::permissions(path, fs::perms(0755), error);
        return true;
    }
    flDebugLog("[Faultline] Unable to create directory " + path + " " + (error ? error : looked).message());
    return false;
}

} // namespace

// A path that does not exist counts as a failure as well, since remove_all() then reports 0 items.
bool FLSDKController::removeItemAtPath(const std::string& path) {
    std::error_code error;
    // A directory goes with what it holds: one left in a chain's folder would come first again
    // at every retry and hold up the files behind it.
    if (fs::remove_all(path, error) > 0 && !error) return true;
    flDebugLog("[Faultline] Failed to remove file '" + path + "' : " + error.message());
    return false;
}

// Fails only when a folder cannot be made. A lock held elsewhere is logged and setup still
// succeeds.
bool FLSDKController::setup() {
    for (const auto& directory : {processingDirectory(), preparedDirectory(), invalidDirectory(), sendableDirectory()}) {
        if (!createDirectoryAtPath(directory)) return false;
    }
    // A second copy of the app would upload the first's reports again and take its records
    // away while they are converted; this one's own crash is still written for a later holder.
    storeLock_.emplace(cachePath() + "/.lock", pf::FileLock::Wait::No);
    if (!storeLock_->locked()) {
        flDebugLog("[Faultline] Reports held by another process: " + storeLock_->error().localizedDescription());
    }
    return true;
}

// Directory order is arbitrary, so the paths are sorted to make the order of work repeatable. A
// directory that cannot be opened gives an empty list.
std::vector<std::string> FLSDKController::filesInDirectory(const std::string& directory) {
    std::vector<std::string> paths;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(directory, error)) paths.push_back(entry.path().string());
    std::sort(paths.begin(), paths.end());
    return paths;
}

bool FLSDKController::moveItemAtPath(const std::string& path, const std::string& directory) {
    if (path.empty() || directory.empty()) {
        flDebugLog("[Faultline] Failed to move file, inputs invalid");
        return false;
    }
    // A file waiting in invalid to be sent keeps its place beside a newer one of its name.
    const fs::path target = directory == invalidDirectory() ? fs::path(FLCrashCapture::invalidTargetFor(path, directory))
                                                            : fs::path(directory) / fs::path(path).filename();
    std::error_code error;
    // rename() would silently replace a file of that name, so the place must be free.
    // symlink_status() does not follow links, so even a link whose target is gone counts as taken.
    if (fs::symlink_status(target, error).type() != fs::file_type::not_found) {
        flDebugLog("[Faultline] Failed to move file: " + target.string() + " exists");
        return false;
    }
    fs::rename(path, target, error);
    if (error) flDebugLog("[Faultline] Failed to move file: " + error.message());
    return !error;
}

// After the first failure the remaining files stay where they are; an empty source counts as
// success.
bool FLSDKController::moveItemsFromDirectory(const std::string& source, const std::string& target) {
    bool moved = true;
    for (const auto& path : filesInDirectory(source)) {
        if (moved) moved = moveItemAtPath(path, target);
    }
    return moved;
}

// An oversized file is swapped for a short text stating its size, under the same path, so the
// caller can go on with that path when this gives true. A file of exactly kMaxFileSize is kept as
// it is.
bool FLSDKController::ensureReasonableFileAtPath(const std::string& path) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(path, error);
    if (error) {
        flDebugLog("[Faultline] Could not get file attributes for " + path + " " + error.message());
        return false;
    }
    if (size <= kMaxFileSize) return true;
    flDebugLog("[Faultline] File too large to submit " + path);
    if (!fs::remove(path, error)) {
        flDebugLog("[Faultline] Unable to remove file at path " + path + " " + error.message());
        return false;
    }
    const std::string marker = pf::formatC("Original file size: %lld\n", static_cast<long long>(size));
    if (!pf::FileUtil::writeAtomically(path, pf::Data(marker.begin(), marker.end()))) {
        flDebugLog("[Faultline] Unable to write large file marker at " + path);
        return false;
    }
    return true;
}

bool FLSDKController::isARejectedError(const std::optional<pf::Error>& error) {
    return error && error->domain() == FLSettingsClient::kErrorDomain && error->code() == FLSettingsClient::kRejectedError;
}

// Copied on the queue, where the startup flow and settingsLoaded() replace settings_, so the
// caller gets a value of its own that later loads do not change.
std::optional<FLSettings> FLSDKController::settings() const {
    std::optional<FLSettings> copy;
    queue_->sync([&] { copy = settings_; });
    return copy;
}

// Gives true at once; the work itself runs later on the queue, and its closure keeps the
// controller alive until then.
bool FLSDKController::beginStartupFlowAfterDelay(double delay) {
    queue_->async([self = shared_from_this(), delay] {
        self->delay_ = delay;
        // Left by a write the process's end cut short; the cache is only written on this queue.
        // Only the holder of the store clears them: a second copy of the app would take away
        // the file the first is writing, and that write would fail.
        if (self->holdsReports()) {
            for (const auto& path : pf::AtomicFileWriter::temporaryFilesOf(settingsCachePath())) {
                pf::FileUtil::removeItem(path);
            }
        }
        self->settings_ = FLSettings::initWithCachePath(settingsCachePath(), reportingDomain(), self->defaults_);
        // Cached settings are announced before any load, so the delegate can hear twice in one
        // launch: first of the cached ones, then of those the server sent.
        if (self->settings_) self->didLoadSettings();
        if (self->shouldLoadSettings()) {
            self->loadSettings([self] {
                self->didLoadSettings();
                self->onboardOrStartReportColletion();
            });
        } else {
            self->startReportingAfterDelay(delay);
        }
    });
    return true;
}

// The test for missing settings comes first because isOutdated() needs them. In debug mode the
// cache never spares a load.
bool FLSDKController::shouldLoadSettings() const {
    return !settings_ || flDebugMode() || settings_->isOutdated() || isFirstLaunchForThisBuild();
}

// Compares the identifier stored by the last successful load with the current one. With nothing
// stored, or no client to ask, the launch counts as the first.
bool FLSDKController::isFirstLaunchForThisBuild() const {
    const auto stored = defaults_.stringForKey(kBuildInstanceKey);
    return !stored || !settingsClient_ || *stored != settingsClient_->instanceIdentifier();
}

void FLSDKController::didLoadSettings() {
    if (!settings_) return;
    if (const auto delegate = delegate_.lock()) delegate->controllerDidLoadSettings(*this, *settings_);
}

void FLSDKController::loadSettings(std::function<void()> completion) {
    queue_->async([self = shared_from_this(), completion = std::move(completion)]() mutable {
        // One load at a time: a request while one is under way or waiting to retry is
        // answered when that load completes, never dropped.
        if (completion) self->loadCompletions_.push_back(std::move(completion));
        if (self->loading_ || self->retrying_) return;
        self->performSettingsLoad();
    });
}

// Called on the queue, both from loadSettings() and from the retry below, so loading_ changes in
// step with the check made there.
void FLSDKController::performSettingsLoad() {
    if (!settingsClient_) return;
    loading_ = true;
    flDebugLog("[Faultline] Loading settings");
    // Held weakly, so neither a pending request nor the retry timer keeps the controller alive.
    const std::weak_ptr<FLSDKController> weak = weak_from_this();
    settingsClient_->loadSettingsWithCompletion([weak](std::optional<pf::Dictionary> dictionary,
                                                       std::optional<pf::Error> error) {
        const auto self = weak.lock();
        if (!self) return;
        if (error || !dictionary) {
            flDebugLog("[Faultline] Failed to load settings");
            // The flags change before the retry is scheduled. While retrying_ is set,
            // loadSettings() only adds its completion to the list, and the waiting retry answers
            // it.
            self->queue_->sync([&] {
                self->loading_ = false;
                self->retrying_ = true;
            });
            self->queue_->after(kSettingsRetryDelay, [weak] {
                if (const auto again = weak.lock()) {
                    again->retrying_ = false;
                    again->performSettingsLoad();
                }
            });
            flDebugLog(pf::formatC("[Faultline] Settings load scheduled (%lld)", static_cast<long long>(kSettingsRetryDelay)));
            return;
        }
        // Stored only once an answer has come, so after a failed load isFirstLaunchForThisBuild()
        // still holds and the next launch asks again.
        self->defaults_.setString(self->settingsClient_->instanceIdentifier(), kBuildInstanceKey);
        self->defaults_.synchronize();
        self->queue_->async([self, dictionary = std::move(*dictionary)] { self->settingsLoaded(dictionary); });
    });
}

void FLSDKController::settingsLoaded(const pf::Dictionary& dictionary) {
    loading_ = false;
    retrying_ = false;
    const std::string path = settingsCachePath();
    if (createDirectoryAtPath(fs::path(path).parent_path().string()) && FLSettings::writeSettings(dictionary, path)) {
        // Read back from the file just written, so these settings are made the same way as at a
        // launch that finds a cache.
        settings_ = FLSettings::initWithCachePath(path, reportingDomain(), defaults_);
        flDebugLog("[Faultline] Settings loaded");
    } else {
        // Uncached, the answer still holds for this launch: without it the flow and every
        // load waiting here would stop, and reports would wait for a launch that can write.
        flDebugLog("[Faultline] Could not cache settings to disk");
        const pf::Value answer(dictionary);
        const auto* version = answer["settings_version"].asInteger();
        // An answer whose version is missing or different leaves no settings at all. The
        // completions still run, and didLoadSettings() and onboardOrStartReportColletion() return
        // early without settings.
        if (version && *version == FLSettings::kSettingsVersion) {
            settings_.emplace(path, dictionary, reportingDomain(), defaults_);
        } else {
            settings_.reset();
        }
    }
    // Taken out of the member before any of them runs, so each is called once and later requests
    // start a new list.
    auto completions = std::move(loadCompletions_);
    loadCompletions_.clear();
    for (auto& completion : completions) completion();
}

// An app that needs onboarding is only configured here, and collection is not started on that
// path. A mere update does not hold collection up: configure(false) sends its request and the next
// step follows at once.
void FLSDKController::onboardOrStartReportColletion() {
    if (!settings_) return;
    if (settings_->appNeedsOnboarding()) {
        flDebugLog("[Faultline] Application not yet configured");
        configure(true);
        return;
    }
    if (settings_->requiresUpdate()) configure(false);
    startReportCollection();
}

void FLSDKController::configure(bool asNewApp) {
    flDebugLog("[Faultline] Configuring application");
    if (!settingsClient_ || !settings_) return;
    const std::weak_ptr<FLSDKController> weak = weak_from_this();
    settingsClient_->configureApplicationUsingURL(settings_->appURL(), asNewApp, [weak, asNewApp](
                                                                                     std::optional<pf::Error> error) {
        const auto self = weak.lock();
        if (!self) return;
        if (error) {
            // Tries again with the same asNewApp for as long as the call fails and the controller
            // lives.
            self->queue_->after(kConfigureRetryDelay, [weak, asNewApp] {
                if (const auto again = weak.lock()) again->configure(asNewApp);
            });
            flDebugLog("[Faultline] failed to configure " + error->localizedDescription());
            return;
        }
        flDebugLog("[Faultline] Configured application");
        // Fetches the settings again, since those at hand date from before the configuration.
        self->loadSettings({});
    });
}

void FLSDKController::startReportCollection() {
    // Only settings that are present and say no stop collection; missing ones do not.
    if (settings_ && !settings_->shouldCollectCrashReports()) {
        flDebugLog("[Faultline] Crash report collection disabled");
        return;
    }
    startReportingAfterDelay(delay_);
}

void FLSDKController::startReportingAfterDelay(double delay) {
    const std::weak_ptr<FLSDKController> weak = weak_from_this();
    const auto process = [weak] {
        if (const auto self = weak.lock()) self->processExistingRecords(false);
    };
    // The fraction is dropped: 2.9 waits 2 seconds, while 0.5 becomes 0 and is queued without a
    // timer.
    const auto seconds = static_cast<std::int64_t>(delay);
    if (seconds > 0) {
        queue_->after(static_cast<double>(seconds), process);
    } else {
        queue_->async(process);
    }
    flDebugLog(pf::formatC("[Faultline] Starting report processing in %.01f second(s)...", delay_));
}

} // namespace faultline
