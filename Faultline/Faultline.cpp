/*
 * Brings the crash reporting kit up and feeds it while the app runs. The start methods end in
 * initializeWithAPIKey, which looks for traces of an earlier crash, arms crash capture, then
 * builds the settings, beta and analytics parts in the order they depend on each other. After
 * that, device notifications and the static setters write into the crash context through
 * changeContext, which admits one writer at a time. Loaded settings come back through
 * controllerDidLoadSettings and are passed on to the analytics and beta controllers.
 */
#include "Faultline/Faultline.h"

#include <dlfcn.h>

#include <atomic>
#include <charconv>
#include <csignal>
#include <exception>
#include <filesystem>
#include <mutex>

#include "Faultline/FLCrashCapture.h"
#include "Faultline/FLCrashNames.h"
#include "Faultline/FLDebugLog.h"
#include "Faultline/FLExceptionCapture.h"
#include "Faultline/FLSignalCapture.h"
#include "Faultline/FLUserDefaults.h"
#include "platform/device/Bundle.h"
#include "platform/device/Device.h"
#include "platform/ui/Application.h"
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

// Folds "no context yet" and "context not ready" into one null, so callers have a single case to
// check.
FLContext* readyContext() {
    FLContext* context = FLCrashCapture::context();
    return context != nullptr && context->isReady() ? context : nullptr;
}

// The context has one writer at a time; callers come from any thread.
std::mutex& contextWrites() {
    // A local static is built at its first use, even when several threads arrive together, so the
    // lock does not depend on the order in which globals are initialized.
    static std::mutex lock;
    return lock;
}

// Runs `change` on the ready context, one writer at a time; nothing before it is ready.
template <class Change>
void changeContext(Change change) {
    FLContext* context = readyContext();
    if (context == nullptr) return;
    // The mutex is not recursive: a change that called changeContext again would block on itself.
    const std::lock_guard lock(contextWrites());
    change(*context);
}

void setUserField(FLUserField field, const std::optional<std::string>& value) {
    // An absent value is written as the text "(null)", so passing nothing replaces an earlier
    // value instead of leaving it in place.
    changeContext([&](FLContext& context) { context.setUserField(field, value.value_or("(null)")); });
}

// The shortest text that reads back as the same float ("0.5", "1", "-1").
std::string floatText(float value) {
    // The shortest text of a float is about 15 characters at most, as in "-1.1754944e-38", so 32
    // always suffice.
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

void storeOrientation() {
    // The device is asked before changeContext takes the lock, so other writers do not wait for
    // that call. The other store functions keep the same order.
    const auto orientation = static_cast<std::int32_t>(pf::Device::current().orientation());
    changeContext([&](FLContext& context) { context.deviceState().deviceOrientation.store(orientation); });
}

void storeBatteryState() {
    const auto state = static_cast<std::int32_t>(pf::Device::current().batteryState());
    changeContext([&](FLContext& context) { context.deviceState().chargingState.store(state); });
}

void storeBatteryLevel() {
    const std::string level = floatText(pf::Device::current().batteryLevel());
    changeContext([&](FLContext& context) { context.deviceState().batteryLevel.set(level); });
}

void storeInterfaceOrientation() {
    const auto orientation = static_cast<std::int32_t>(pf::Application::shared().statusBarOrientation());
    changeContext([&](FLContext& context) { context.deviceState().interfaceOrientation.store(orientation); });
}

void storeProximity() {
    const bool near = pf::Device::current().proximityState();
    changeContext([&](FLContext& context) { context.deviceState().proximityOn.store(near); });
}

void storeBackgrounded(bool backgrounded) {
    changeContext([&](FLContext& context) { context.deviceState().backgrounded.store(backgrounded); });
}

// A process-wide copy of loomPresent_, because kitName() is static and has no instance to ask.
std::atomic<bool> loomPresentInProcess{false};
// The instance whose delegate hears of a crash; set once, before crash capture is armed.
std::atomic<Faultline*> crashReporter{nullptr};

// Symbol and image of a code address, "unknown" where not found.
std::pair<std::string, std::string> symbolOf(const void* address) {
    Dl_info info{};
    // dladdr returns 0 when no image holds the address. It can also find the image but no symbol,
    // leaving dli_sname null, so the two names are checked separately.
    const bool found = address != nullptr && ::dladdr(address, &info) != 0;
    return {found && info.dli_sname != nullptr ? info.dli_sname : "unknown",
            found && info.dli_fname != nullptr ? info.dli_fname : "unknown"};
}

} // namespace

Faultline::~Faultline() {
    // The observer for entering the foreground holds a plain `this`, so the tokens must be removed
    // before the object goes.
    for (const auto token : observers_) pf::NotificationCenter::defaultCenter().removeObserver(token);
}

std::shared_ptr<Faultline> Faultline::sharedInstance() {
    // Made with make_shared because weak_from_this() and shared_from_this() are used later and
    // need a shared owner.
    static const auto instance = std::make_shared<Faultline>();
    return instance;
}

std::shared_ptr<Faultline> Faultline::startWithAPIKey(const std::string& apiKey) {
    return startWithAPIKey(apiKey, kDefaultStartDelay);
}

std::shared_ptr<Faultline> Faultline::startWithAPIKey(const std::string& apiKey,
                                                      const std::weak_ptr<FaultlinePlatformDelegate>& delegate,
                                                      pf::TimeInterval delay) {
    auto instance = sharedInstance();
    // An expired or empty delegate is not passed on, so one set before the start stays. The
    // overload without a delegate relies on this when it passes {}.
    if (!delegate.expired()) instance->setDelegate(delegate);
    instance->initializeWithAPIKey(apiKey, delay);
    return instance;
}

std::shared_ptr<Faultline> Faultline::startWithAPIKey(const std::string& apiKey, pf::TimeInterval delay) {
    return startWithAPIKey(apiKey, {}, delay);
}

bool Faultline::debugMode() { return flDebugMode(); }
void Faultline::setDebugMode(bool on) { flSetDebugMode(on); }

const char* Faultline::kitName() { return loomPresentInProcess.load() ? "Loom" : "Faultline"; }

void Faultline::setLoomPresent(bool present) {
    loomPresent_ = present;
    loomPresentInProcess.store(present);
}

void Faultline::setKitInfo(pf::Dictionary info) {
    // kitLock_ guards both the kit info and the kit versions; their getters return copies, so a
    // caller never reads a map that another thread is replacing.
    const std::lock_guard lock(kitLock_);
    kitInfo_ = std::move(info);
}

pf::Dictionary Faultline::kitInfo() const {
    const std::lock_guard lock(kitLock_);
    return kitInfo_;
}

void Faultline::setSDKKitVersions(std::map<std::string, std::string> versions) {
    const std::lock_guard lock(kitLock_);
    SDKKitVersions_ = std::move(versions);
}

std::map<std::string, std::string> Faultline::SDKKitVersions() const {
    const std::lock_guard lock(kitLock_);
    return SDKKitVersions_;
}

// Start by way of the kit info, which must be set first. Empty info throws here; a key that is
// missing or not a string becomes "" and makes initializeWithAPIKey throw instead.
void Faultline::start() {
    const pf::Dictionary info = kitInfo();
    if (info.empty()) {
        throw pf::Exception(pf::kInternalInconsistencyException, std::string("Kit info missing for Faultline kit"));
    }
    const auto found = info.find(kAPIKeyKitInfoKey);
    const std::string* key = found != info.end() ? found->second.asString() : nullptr;
    initializeWithAPIKey(key != nullptr ? *key : "", kDefaultStartDelay);
}

// Crash capture gets this as a plain function with no instance attached, so it finds the instance
// through crashReporter. The delegate is held weakly: if it is gone, nothing is told.
void Faultline::crashDidComplete() {
    Faultline* reporter = crashReporter.load();
    if (reporter == nullptr) return;
    if (const auto delegate = reporter->crashDelegate_.lock()) delegate->faultlineDidDetectCrash(*reporter);
}

void Faultline::initializeWithAPIKey(const std::string& apiKey, pf::TimeInterval delay) {
    // Checked before started_ is set, so a call with an empty key does not use up the one start.
    // The exception takes the kit's name, for example "LoomException" when Loom is present.
    if (apiKey.empty()) {
        const std::string kit = kitName();
        throw pf::Exception(kit + "Exception", kit + " cannot start with the API key '" + apiKey + "'");
    }
    if (started_) {
        if (debugMode()) pf::Log::write(pf::LogLevel::Info, kCalledMoreThanOnce);
        return;
    }
    // Set before the setup below, so a start that ends early at a failed setup() counts as well
    // and later calls return above.
    started_ = true;
    apiKey_ = apiKey;
    FLUserDefaults& defaults = FLUserDefaults::standardUserDefaults();
    // Comes before the controller is created with these defaults, so the migrated values are in
    // place when it first reads them.
    defaults.migrateFromNSUserDefaults(kMigratedKeys);
    flDebugLog(std::string("[Faultline] Welcome to Faultline ") + kVersion);

    controller_ = FLSDKController::create(defaults);
    // Passed as a weak pointer: this object owns the controller, and a strong one back would keep
    // both alive for good.
    controller_->setDelegate(weak_from_this());
    if (!controller_->setup()) return;

    // The marker is read before crash capture starts this run's own.
    checkForCrashMarker();
    // Must be read before crash capture starts, since that is what keeps the identifier: once it
    // is stored, a first launch looks like any other.
    const bool newInstall =
        !pf::UserDefaults::standardUserDefaults().stringForKey(FLCrashCapture::kInstallIdentifierKey).has_value();
    // Only the shared instance arms the process's crash handlers.
    std::optional<std::string> sessionIdentifier;
    if (this == sharedInstance().get() && !disableCrashReporting_) {
        // A copy for the crash path: a later change of delegate_ does not alter whom
        // crashDidComplete tells. It and crashReporter are set before the handlers are armed, so a
        // crash right after arming finds both.
        crashDelegate_ = delegate_;
        crashReporter.store(this);
        sessionIdentifier = FLCrashCapture::start(apiKey, crashDidComplete, controller_->holdsReports());
    }
    // Empty when this is not the shared instance, when crash reporting is disabled or when crash
    // capture did not start. The device state, conversion tracking and analytics are then left
    // out, while settings and beta still go ahead.
    if (sessionIdentifier) {
        // Notifications tell of changes only, so the present values are stored first; otherwise a
        // crash before the first change would lack them.
        gatherInitialNotificationData();
        setupNotifications();
        if (FLConversionTracking::enabledInBundle(*pf::Bundle::mainBundle())) {
            conversionTracking_ = std::make_shared<FLConversionTracking>(
                FLCrashCapture::context(), conversionFacts(newInstall), FLUserDefaults::standardUserDefaults());
        }
        if (debugMode()) {
            queue_ = pf::DispatchQueue::create(kQueueLabel);
            // The check waits so that it also sees handlers which other code in the process
            // installs after this start.
            queue_->after(kHandlerCheckDelay, checkHandlers);
        }
    }

    // Read anew after crash capture has started, so an identifier stored during that start is
    // found too.
    const auto install = pf::UserDefaults::standardUserDefaults().stringForKey(FLCrashCapture::kInstallIdentifierKey);
    facts_ = std::make_shared<FLApplicationFacts>(apiKey, install.value_or(""), conversionTracking_);
    // The client must exist before startAnalytics(), which takes the uploader and the instance
    // identifier from it.
    settingsClient_ = std::make_shared<FLSettingsClient>(FLSDKController::settingsEndpoint());
    settingsClient_->setDelegate(facts_);
    settingsClient_->setSDKKitVersions(SDKKitVersions());
    controller_->setSettingsClient(settingsClient_);
    if (facts_->betaAllowed()) {
        auto betaClient = std::make_shared<FLBetaClient>();
        betaClient->setDelegate(facts_);
        betaController_ = FLBetaController::create(std::move(betaClient));
    }
    if (sessionIdentifier && FLAnalyticsController::supported()) startAnalytics(*sessionIdentifier, newInstall);
    // Follows startAnalytics(), because the earlier crashes are logged through the analytics
    // controller where there is one.
    if (sessionIdentifier) tellOfPreviousCrashes();
    // Written meanwhile; from here on a crash of this run is logged under its session at the
    // next launch.
    if (analyticsController_) analyticsController_->waitUntilSessionSaved();
    // What works without a server is running by now. Returning here leaves out just the hourly
    // timer and the startup flow.
    if (FLSDKController::settingsEndpoint().empty()) {
        flDebugLog("[Faultline] No reporting endpoint (FaultlineAPIEndpoint): reports wait on disk");
        return;
    }
    // The hourly request carries the conversion events.
    if (conversionTracking_) {
        conversionTracking_->startHourlyTimer([controller = controller_] { controller->loadSettings(nullptr); });
    }
    controller_->beginStartupFlowAfterDelay(delay);
}

// newInstall is passed in rather than looked up: by the time of this call crash capture has
// started and may have stored the identifier that the answer rests on.
FLConversionFacts Faultline::conversionFacts(bool newInstall) {
    const auto bundle = pf::Bundle::mainBundle();
    FLConversionFacts facts;
    facts.advertisingIdentifier = FLConversionTracking::advertisingIdentifier();
    facts.conversionIdentifier = FLConversionTracking::conversionIdentifierOfBundle(*bundle);
    facts.bundleIdentifier = bundle->bundleIdentifier();
    facts.newInstall = newInstall;
    return facts;
}

void Faultline::gatherInitialNotificationData() {
    storeOrientation();
    storeBatteryState();
    storeBatteryLevel();
    storeProximity();
}

void Faultline::setupNotifications() {
    auto& center = pf::NotificationCenter::defaultCenter();
    const auto observe = [&](const char* name, std::function<void()> update) {
        // The token is kept for the destructor. The handler holds its own copy of `update`, since
        // the parameter ends with this call.
        observers_.push_back(center.addObserver(name, nullptr, [update](const pf::Notification&) { update(); }));
    };
    observe(pf::Device::kOrientationDidChangeNotification, storeOrientation);
    observe(pf::Device::kBatteryStateDidChangeNotification, storeBatteryState);
    observe(pf::Device::kBatteryLevelDidChangeNotification, storeBatteryLevel);
    observe(pf::Device::kProximityStateDidChangeNotification, storeProximity);
    observe(pf::kApplicationDidChangeStatusBarOrientationNotification, storeInterfaceOrientation);
    observe(pf::kApplicationDidEnterBackgroundNotification, [] { storeBackgrounded(true); });
    observe(pf::kApplicationWillEnterForegroundNotification, [this] {
        storeBackgrounded(false);
        // The beta controller is made later in the start, and only where betas are allowed, so it
        // is looked up at each notification.
        if (betaController_) betaController_->applicationWillEnterForeground();
    });
}

void Faultline::startAnalytics(const std::string& sessionIdentifier, bool newInstall) {
    FLAnalyticsControllerConfig config;
    config.analyticsRootDirectory = FLSDKController::analyticsDirectory();
    config.sessionIdentifier = sessionIdentifier;
    config.context = FLCrashCapture::context();
    // Holds the uploader itself and not `this`, so the callback does not keep the kit's object
    // alive through the controller that it owns.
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
    // Without a controller the other methods skip their analytics steps, as each checks the
    // pointer first.
    if (!analyticsController_) return;
    analyticsController_->logAppInstalled();
    analyticsController_->logAppLaunched();
}

void Faultline::tellOfPreviousCrashes() {
    // Records are taken before the marker is considered, so this happens even when nothing is
    // reported. lastSessionWasCrash_ was set earlier in the start by checkForCrashMarker().
    std::vector<FLCrashFile> records = FLCrashCapture::takeConvertedRecords();
    if (!lastSessionWasCrash_) return;
    for (auto& record : records) {
        // A record without a crash date is not logged to analytics, yet it still goes to the
        // delegate below.
        if (const auto crashed = record.crashedOnDate(); analyticsController_ && crashed) {
            const auto date = pf::Date::fromUnixTime(static_cast<double>(*crashed));
            analyticsController_->logPreviousSessionCrashedOnDate(date, record.identifier());
        }
        if (delegate_.expired()) continue;
        // The record is moved away here, so this has to stay its last use in the loop. The
        // delegate is locked again on the main queue because it may have gone in the meantime.
        pf::DispatchQueue::main()->async([self = shared_from_this(), record = std::move(record)] {
            if (const auto delegate = self->delegate_.lock()) {
                delegate->faultlineDidDetectCrashDuringPreviousExecution(*self, record);
            }
        });
    }
}

void Faultline::checkForCrashMarker() {
    const std::string marker = FLSDKController::crashMarkerFilePath();
    std::error_code error;
    // With an error code the call does not throw; a path that cannot be examined counts as no
    // marker.
    if (!std::filesystem::exists(marker, error)) return;
    lastSessionWasCrash_ = true;
    // Left for the copy that holds the reports: it tells of the crash's record when it converts it.
    if (controller_->holdsReports() && !std::filesystem::remove(marker, error)) {
        flDebugLog("[Faultline] Unable to remove crash marker file");
    }
    if (delegate_.expired()) return;
    // This early call carries no record. The delegate may hear again from tellOfPreviousCrashes(),
    // then once for each converted record.
    pf::DispatchQueue::main()->async([self = shared_from_this()] {
        if (const auto delegate = self->delegate_.lock()) {
            delegate->faultlineDidDetectCrashDuringPreviousExecution(*self);
        }
    });
}

void Faultline::controllerDidLoadSettings(FLSDKController&, const FLSettings& settings) {
    attributesCount_.store(settings.maxCustomKeyValuePairs(), std::memory_order_relaxed);
    logBufferSize_.store(settings.logBufferSize(), std::memory_order_relaxed);
    // The flag is stored last and with release order: a thread that reads it as true with acquire
    // order also sees the two limits stored above.
    settingsLoaded_.store(true, std::memory_order_release);
    if (analyticsController_) analyticsController_->setSettings(settings);
    // The first settings trigger the update check; once the beta controller has settings, later
    // loads pass it by.
    if (betaController_ && !betaController_->hasSettings()) {
        betaController_->setSettings(settings);
        betaController_->checkForUpdate();
    }
}

void Faultline::setObjectValue(const std::string& value, const std::string& key) {
    // The limit belongs to the shared instance, as this method is static. The integer, boolean and
    // float setters convert to text and come through here, so it covers them too.
    const std::uint32_t limit = sharedInstance()->attributesCount();
    changeContext([&](FLContext& context) { context.setCustomAttribute(value, key, limit); });
}

void Faultline::setIntValue(int value, const std::string& key) { setObjectValue(pf::formatC("%i", value), key); }

void Faultline::setBoolValue(bool value, const std::string& key) { setObjectValue(value ? "YES" : "NO", key); }

void Faultline::setFloatValue(float value, const std::string& key) {
    // "%f" writes six decimals, so 0.5 is stored as "0.500000", unlike the short form that
    // floatText gives the battery level.
    setObjectValue(pf::formatC("%f", static_cast<double>(value)), key);
}

void Faultline::setUserIdentifier(const std::optional<std::string>& identifier) {
    setUserField(FLUserField::Identifier, identifier);
}

void Faultline::setUserName(const std::optional<std::string>& name) { setUserField(FLUserField::Name, name); }

void Faultline::setUserEmail(const std::optional<std::string>& email) { setUserField(FLUserField::Email, email); }

void Faultline::setDevelopmentPlatformName(const std::string& name) {
    changeContext([&](FLContext& context) { context.setDevelopmentPlatform(name); });
}

void Faultline::setDevelopmentPlatformVersion(const std::string& version) {
    changeContext([&](FLContext& context) { context.setDevelopmentPlatformVersion(version); });
}

void Faultline::crash() {
    // The handlers are looked at first because the trap does not return.
    checkHandlers();
    __builtin_trap();
}

void Faultline::raiseObjCException() {
    checkHandlers();
    const std::vector<int> empty;
    // at() on an empty vector throws std::out_of_range. If no caller catches it, the process ends
    // through std::terminate, which is the handler that checkHandlers() inspects.
    static_cast<void>(empty.at(0));
}

// Warns, in debug mode, where the terminate handler or a signal's handler is not the kit's own,
// naming the symbol and image that hold the place. It changes nothing.
void Faultline::checkHandlers() {
    if (!debugMode()) return;
    const std::terminate_handler terminate = std::get_terminate();
    if (!FLExceptionCapture::isKitHandler(terminate)) {
        const auto [symbol, image] = symbolOf(reinterpret_cast<const void*>(terminate));
        flDebugLog("[Faultline] Warning: NSUncaughtExceptionHandler is '" + symbol + "' in '" + image + "'");
    }
    for (const int signal : FLSignalCapture::kSignals) {
        // Drops the first three characters, so "SIGSEGV" is logged as "sigSEGV".
        const std::string name = std::string(flSignalName(signal)).substr(3);
        struct sigaction action{};
        // A null new action makes sigaction report the present one without replacing it.
        if (::sigaction(signal, nullptr, &action) != 0) {
            flDebugLog("[Faultline] Warning: Missing sig" + name + " handler");
            continue;
        }
        if (FLSignalCapture::isKitAction(action)) continue;
        // SA_SIGINFO tells which of the two handler fields is in use. For a signal left at its
        // default the address is null, and symbolOf then gives "unknown" for both names.
        const void* handler = (action.sa_flags & SA_SIGINFO) != 0 ? reinterpret_cast<const void*>(action.sa_sigaction)
                                                                   : reinterpret_cast<const void*>(action.sa_handler);
        const auto [symbol, image] = symbolOf(handler);
        flDebugLog("[Faultline] Warning: sig" + name + " handler is '" + symbol + "' in '" + image + "'");
    }
}

void Faultline::recordExceptionName(const std::string& name, const std::string& reason,
                                    const std::vector<FLFrameInput>& frames) {
    // Capturing by reference is enough, because changeContext runs the change before it returns.
    // Before the context is ready the exception is dropped.
    changeContext([&](FLContext& context) { context.recordException(name, reason, frames); });
}

} // namespace faultline
