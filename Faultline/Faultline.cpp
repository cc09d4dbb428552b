#include "Faultline/Faultline.h"

#include <filesystem>
#include <mutex>

#include "Faultline/FLCrashCapture.h"
#include "Faultline/FLDebugLog.h"
#include "Faultline/FLUserDefaults.h"
#include "platform/device/Bundle.h"
#include "platform/storage/UserDefaults.h"
#include "platform/values/Exception.h"
#include "platform/values/Log.h"
#include "platform/values/Text.h"

namespace faultline {
namespace {

// The install identifier stays in the standard defaults, where crash capture keeps it.
const std::vector<std::string> kMigratedKeys = {
    "com.faultline.insights.lastmaintenancedate",   "com.faultline.insights.lastsessionidentifier",
    "com.faultline.insights.lastsessiontimestamp",  "com.faultline.insights.lastsessionmetadata",
    "com.faultline.insights.enableviewcontrollertracking", FLSettings::kAlwaysSendKey,
    FLSettings::kShouldCollectKey,                  "FaultlineInstallEventKey",
    FLSDKController::kBuildInstanceKey};

FLContext* readyContext() {
    FLContext* context = FLCrashCapture::context();
    return context != nullptr && context->isReady() ? context : nullptr;
}

// The context has one writer at a time; callers come from any thread.
std::mutex& contextWrites() {
    static std::mutex lock;
    return lock;
}

} // namespace

std::shared_ptr<Faultline> Faultline::sharedInstance() {
    static const auto instance = std::make_shared<Faultline>();
    return instance;
}

std::shared_ptr<Faultline> Faultline::startWithAPIKey(const std::string& apiKey) {
    return startWithAPIKey(apiKey, kDefaultStartDelay);
}

std::shared_ptr<Faultline> Faultline::startWithAPIKey(const std::string& apiKey, pf::TimeInterval delay) {
    auto instance = sharedInstance();
    instance->initializeWithAPIKey(apiKey, delay);
    return instance;
}

bool Faultline::debugMode() { return flDebugMode(); }
void Faultline::setDebugMode(bool on) { flSetDebugMode(on); }

void Faultline::initializeWithAPIKey(const std::string& apiKey, pf::TimeInterval delay) {
    if (apiKey.empty()) {
        throw pf::Exception(kExceptionName, "Faultline cannot start with the API key '" + apiKey + "'");
    }
    if (started_) {
        if (debugMode()) pf::Log::write(pf::LogLevel::Info, kCalledMoreThanOnce);
        return;
    }
    started_ = true;
    apiKey_ = apiKey;
    FLUserDefaults& defaults = FLUserDefaults::standardUserDefaults();
    defaults.migrateFromNSUserDefaults(kMigratedKeys);
    flDebugLog(std::string("[Faultline] Welcome to Faultline ") + kVersion);

    controller_ = FLSDKController::create(defaults);
    controller_->setDelegate(weak_from_this());
    if (!controller_->setup()) return;

    // The marker is read before crash capture starts this run's own.
    checkForCrashMarker();
    const bool newInstall =
        !pf::UserDefaults::standardUserDefaults().stringForKey(FLCrashCapture::kInstallIdentifierKey).has_value();
    // Only the shared instance arms the process's crash handlers.
    std::optional<std::string> sessionIdentifier;
    if (this == sharedInstance().get()) sessionIdentifier = FLCrashCapture::start(apiKey);

    const auto install = pf::UserDefaults::standardUserDefaults().stringForKey(FLCrashCapture::kInstallIdentifierKey);
    facts_ = std::make_shared<FLApplicationFacts>(apiKey, install.value_or(""));
    settingsClient_ = std::make_shared<FLSettingsClient>(FLSDKController::settingsEndpoint());
    settingsClient_->setDelegate(facts_);
    controller_->setSettingsClient(settingsClient_);
    if (facts_->betaAllowed()) {
        betaClient_ = std::make_unique<FLBetaClient>();
        betaClient_->setDelegate(facts_);
        betaController_ = FLBetaController::create(*betaClient_);
    }
    if (sessionIdentifier && FLAnalyticsController::supported()) startAnalytics(*sessionIdentifier, newInstall);
    if (FLSDKController::settingsEndpoint().empty()) {
        flDebugLog("[Faultline] No reporting endpoint (FaultlineAPIEndpoint): reports wait on disk");
        return;
    }
    controller_->beginStartupFlowAfterDelay(delay);
}

void Faultline::startAnalytics(const std::string& sessionIdentifier, bool newInstall) {
    FLAnalyticsControllerConfig config;
    config.analyticsRootDirectory = FLSDKController::analyticsDirectory();
    config.sessionIdentifier = sessionIdentifier;
    config.context = FLCrashCapture::context();
    config.submitEventLogFiles = [uploader = settingsClient_->eventLogUploader()](
                                     std::vector<std::string> paths, std::optional<std::string> url,
                                     std::vector<pf::TimeInterval> intervals, std::shared_ptr<pf::DispatchQueue> queue,
                                     std::function<void(std::optional<pf::Error>)> completion) {
        uploader->submitEventLogFiles(std::move(paths), std::move(url), std::move(intervals), std::move(queue),
                                      std::move(completion));
    };
    config.instanceIdentifier = settingsClient_->instanceIdentifier();
    config.appInfoDictionary = pf::Bundle::mainBundle()->infoDictionary();
    config.newInstall = newInstall;
    config.defaults = &FLUserDefaults::standardUserDefaults();
    analyticsController_ = FLAnalyticsController::start(std::move(config));
    if (!analyticsController_) return;
    analyticsController_->logAppInstalled();
    analyticsController_->logAppLaunched();
    if (lastSessionWasCrash_) analyticsController_->logPreviousSessionCrashedOnDate(std::nullopt);
}

void Faultline::checkForCrashMarker() {
    const std::string marker = FLSDKController::crashMarkerFilePath();
    std::error_code error;
    if (!std::filesystem::exists(marker, error)) return;
    lastSessionWasCrash_ = true;
    if (!std::filesystem::remove(marker, error)) flDebugLog("[Faultline] Unable to remove crash marker file");
}

void Faultline::controllerDidLoadSettings(FLSDKController&, const FLSettings& settings) {
    attributesCount_.store(settings.maxCustomKeyValuePairs(), std::memory_order_relaxed);
    settingsLoaded_.store(true, std::memory_order_release);
    if (analyticsController_) analyticsController_->setSettings(settings);
    if (betaController_ && !betaController_->hasSettings()) {
        betaController_->setSettings(settings);
        betaController_->checkForUpdate();
    }
}

void Faultline::setObjectValue(const std::string& value, const std::string& key) {
    FLContext* context = readyContext();
    if (context == nullptr) return;
    if (sharedInstance()->attributesCount() == 0) return;
    const std::lock_guard lock(contextWrites());
    context->setCustomAttribute(value, key);
}

void Faultline::setIntValue(int value, const std::string& key) { setObjectValue(pf::formatC("%i", value), key); }

void Faultline::setBoolValue(bool value, const std::string& key) { setObjectValue(value ? "YES" : "NO", key); }

void Faultline::setFloatValue(float value, const std::string& key) {
    setObjectValue(pf::formatC("%f", static_cast<double>(value)), key);
}

void Faultline::recordExceptionName(const std::string& name, const std::string& reason,
                                    const std::vector<FLFrameInput>& frames) {
    FLContext* context = readyContext();
    if (context == nullptr) return;
    const std::lock_guard lock(contextWrites());
    context->recordException(name, reason, frames);
}

} // namespace faultline
