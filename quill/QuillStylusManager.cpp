/*
 * Ties one pen link to the application: it switches the link on and off, follows the pen's
 * connection, and passes pressure, buttons and touches to the palm rejector, gesture recognizers
 * and shortcuts. Enabling builds the link in a later turn of the main run loop; the link then
 * reports through quillStylusConnected and quillStylusDisconnected, which set the connection
 * status before updateReject reads it. Reads and writes of pen data go to the main pen. Beside
 * this, a fetched configuration supplies a URL for an event service, which exists only while the
 * SDK is enabled and reporting is on.
 */
#include "quill/QuillStylusManager.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "platform/device/Device.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/device/Bundle.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"
#include "platform/values/Exception.h"
#include "platform/values/Log.h"
#include "quill/QuillConfigurationDocument.h"
#include "quill/QuillDebugManager.h"
#include "quill/QuillError.h"
#include "quill/QuillHelpLink.h"
#include "quill/QuillModel.h"
#include "quill/QuillMotionManager.h"
#include "quill/QuillOffsetHelper.h"
#include "quill/QuillStylus.h"
#include "quill/QuillURL.h"
#include "quill/QuillWebBasedConfiguration.h"

namespace quill {

namespace {

// Seconds between two runs of checkIntegrityOfPairingState while the status is Pairing.
constexpr double kPairingCheckInterval = 1.0;

// The device's model as the event service names it: the machine identifier up to its comma.
std::string deviceModel() {
    const std::string& machine = pf::Device::current().machine();
    // "iPad13,4" gives "iPad13"; with no comma find returns npos and substr keeps the whole
    // identifier.
    return machine.substr(0, machine.find(','));
}

void postOnMainQueue(const char* name, pf::Value userInfo = {}) {
    pf::NotificationCenter::defaultCenter().postOnMainQueue({name, nullptr, std::move(userInfo)});
}

}  // namespace

// The persistent store is a singleton that this pointer must not delete, hence the deleter that
// does nothing. The function-local static makes the manager on the first call, and once even if
// threads race for it.
std::shared_ptr<QuillStylusManager> QuillStylusManager::sharedInstance() {
    static const auto manager = create(pf::Bluetooth::shared(), std::shared_ptr<QuillPersistentStore>(
                                                                    &QuillPersistentStore::sharedInstance(),
                                                                    [](QuillPersistentStore*) {}));
    return manager;
}

// Builds the manager in two steps: the constructor cannot hand out weak pointers to an object that
// no shared_ptr owns yet, so the observers are added here, after make_shared. They hold the
// manager weakly, so a registration does not keep it alive.
std::shared_ptr<QuillStylusManager> QuillStylusManager::create(std::shared_ptr<pf::Bluetooth> bluetooth,
                                                               std::shared_ptr<QuillPersistentStore> store) {
    auto manager = std::make_shared<QuillStylusManager>(Key{}, std::move(bluetooth), std::move(store));
    const auto service = QuillURL::parse(QuillWebBasedConfiguration::serviceURL());
    if (service) {
        // If the service URL does not parse, reachability stays null; enable then passes
        // QuillNotReachable and no configuration is fetched.
        manager->configurationServerReachability_ = QuillReachability::reachabilityWithHostName(service->host);
    }
    auto& center = pf::NotificationCenter::defaultCenter();
    std::weak_ptr<QuillStylusManager> weakManager = manager;
    manager->lifecycleObservers_ = {
        center.addObserver(kQuillApplicationDidEnterBackgroundNotification, nullptr,
                           [weakManager](const pf::Notification&) {
                               if (auto self = weakManager.lock()) self->handleBackgroundNotification();
                           }),
        center.addObserver(kQuillApplicationWillEnterForegroundNotification, nullptr,
                           [weakManager](const pf::Notification&) {
                               if (auto self = weakManager.lock()) self->handleForegroundNotification();
                           }),
    };
    manager->lifecycleObservers_.push_back(center.addObserver(
        QuillBT4Connection::kStartScanButBluetoothOffNotification, nullptr, [weakManager](const pf::Notification&) {
            if (const auto self = weakManager.lock()) {
                pf::NotificationCenter::defaultCenter().post(kQuillDiscoveryAttemptedButBluetoothOffNotification,
                                                             self.get());
            }
        }));
    if (auto& reachability = manager->configurationServerReachability_) {
        std::weak_ptr<QuillStylusManager> weak = manager;
        pf::NotificationCenter::defaultCenter().addObserver(
            kNetworkReachabilityChangedNotification, reachability.get(), [weak](const pf::Notification&) {
                if (auto self = weak.lock()) {
                    self->fetchConfigurationFile(self->configurationServerReachability_->currentReachabilityStatus());
                }
            });
        // Started after the observer is in place, so that a first change is not missed.
        reachability->startNotifier();
    }
    return manager;
}

QuillStylusManager::QuillStylusManager(Key, std::shared_ptr<pf::Bluetooth> bluetooth,
                                       std::shared_ptr<QuillPersistentStore> store)
    : bluetooth_(std::move(bluetooth)), store_(std::move(store)) {
    pf::Log::write(pf::LogLevel::Info, std::string("QuillTouchSDK ") + kSDKVersion + " (" + kSDKBuildVersion + ")");
    // The remembered pen name sets the model before a pen connects; quillStylusPairing reads it to
    // tell a known pen from a new one.
    stylusModel_ = quillModelValue(store_->preferredStylusName().value_or(""));
    QuillOffsetHelper::shared().setWritingStyle(store_->writingStyle());
}

QuillStylusManager::~QuillStylusManager() {
    for (const auto token : lifecycleObservers_) pf::NotificationCenter::defaultCenter().removeObserver(token);
    for (const auto token : keyWindowObservers_) pf::NotificationCenter::defaultCenter().removeObserver(token);
    if (configurationServerReachability_) {
        configurationServerReachability_->stopNotifier();
        pf::NotificationCenter::defaultCenter().removeObserver(configurationServerReachability_.get());
    }
    // The timer's closure holds the manager weakly and would find it gone, but a repeating timer
    // goes on firing each second unless it is invalidated.
    if (pairingTimer_) pairingTimer_->invalidate();
    if (resetTimer_) resetTimer_->invalidate();
}

void QuillStylusManager::enable() { enableWithBluetoothPowerOnAlert(store_->bluetoothPowerOnAlert()); }

// Marks the SDK enabled at once, and leaves storing the choice, building the link and restoring
// the pen to a later turn of the main run loop. Until that has happened for the first time link_
// is null, which is why other methods test it. While already enabled the call returns early, so a
// different alert value is not stored.
void QuillStylusManager::enableWithBluetoothPowerOnAlert(bool alert) {
    if (enabled_) return;
    setEnabled(true);
    // The turn number ties the block to this call. Say this enable takes turn 5, a disable makes
    // it 6 and another enable 7: the first block finds 7 instead of 5 and leaves, and the block of
    // turn 7 builds the link.
    pf::RunLoop::main().post([weak = weak_from_this(), alert, turn = ++switchTurns_] {
        auto self = weak.lock();
        // Switched off again before this came, the SDK would link and connect a pen while off;
        // switched on again, that later enable does the work.
        if (!self || !self->enabled_ || self->switchTurns_ != turn) return;
        self->store_->setManagerEnabled(true);
        self->store_->setBluetoothPowerOnAlert(alert);
        self->link_ = QuillBT4Connection::create(self->bluetooth_, self->store_);
        // Both delegates are set before retrieveLastKnownQuillStylus below, so that news of a
        // remembered pen has somewhere to go.
        self->link_->setConnectionDelegate(self);
        self->link_->setStateDelegate(self);
        self->fetchConfigurationFile(self->configurationServerReachability_
                                         ? self->configurationServerReachability_->currentReachabilityStatus()
                                         : QuillNotReachable);
        // The shortcuts must be registered by now: a stored key with no shortcut in the lookup is
        // passed over and the button keeps its default.
        self->loadPersistedData();
        self->updateReject();
        self->link_->retrieveLastKnownQuillStylus();
        // A scan asked for before there was a link starts now; the exchange clears the request so
        // that the next enable does not repeat it.
        if (const auto immediately = std::exchange(self->scanOnceLinked_, std::nullopt)) {
            self->link_->startScanningAndImmediatelyConnect(*immediately);
        }
        postOnMainQueue(kQuillDidChangeEnabledStatusNotification, pf::Dictionary{{"status", true}});
    });
}

// Stops the scan and drops the pen at once, but keeps link_, which the next enable replaces.
// Storing the off state and telling listeners are posted to the main run loop, where enable posts
// its own part.
void QuillStylusManager::disable() {
    if (!enabled_) return;
    // Outdates an enable whose block has not run yet.
    ++switchTurns_;
    setEnabled(false);
    // A scan is refused while off: one left running would go on connecting its candidates.
    stopDiscovery();
    // This form of disconnect keeps the pen remembered, so the next enable can retrieve it.
    if (link_ && isStylusConnected()) {
        if (auto stylus = link_->mainStylus()) link_->disconnectStylus(stylus);
    }
    pf::RunLoop::main().post([weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->store_->setManagerEnabled(false);
            postOnMainQueue(kQuillDidChangeEnabledStatusNotification, pf::Dictionary{{"status", false}});
        }
    });
}

// On a fresh manager with the state stored as off, disable finds nothing enabled and returns
// without posting a notification.
void QuillStylusManager::enableOrDisableBasedOnLastKnownState() {
    if (store_->managerEnabled()) {
        enable();
    } else {
        disable();
    }
}

void QuillStylusManager::setEnabled(bool enabled) {
    enabled_ = enabled;
    // With the URL dropped, the next setEnabled(true) makes no event service until a fetched
    // configuration supplies one.
    if (!enabled) eventServiceURL_.reset();
    createOrDestroyCollaborationServices();
}

void QuillStylusManager::setReportDiagnosticData(bool report) {
    reportDiagnosticData_ = report;
    createOrDestroyCollaborationServices();
}

void QuillStylusManager::setEventServiceURL(std::optional<std::string> url) {
    eventServiceURL_ = std::move(url);
    createOrDestroyCollaborationServices();
}

// Run by the setters of its three conditions. The old service goes first, so a call ends with a
// new service or with none, even if the value set was the same as before: enabled and reporting
// but without a URL, there is none.
void QuillStylusManager::createOrDestroyCollaborationServices() {
    eventService_.reset();
    if (enabled_ && reportDiagnosticData_ && eventServiceURL_) {
        eventService_ = CollaborationEventService::create(*eventServiceURL_, deviceModel(),
                                                          pf::Device::current().machine(), kSDKVersion);
        eventService_->setDataSource(weak_from_this());
    }
}

// Does nothing without an event service, so callers need not check whether reporting is on. A null
// pen is allowed and logs the event without pen details.
void QuillStylusManager::logEvent(const char* name, const std::shared_ptr<QuillStylus>& stylus) {
    if (!eventService_) return;
    std::optional<CollaborationEventPen> pen;
    if (stylus) {
        // friendlyModelName may be null, and a std::string must not be made from a null pointer.
        pen = CollaborationEventPen{stylus->getName(), stylus->firmwareVersion().value_or(""),
                                    stylus->hardwareVersion().value_or(""),
                                    stylus->modelInfo().friendlyModelName ? stylus->modelInfo().friendlyModelName : ""};
    }
    eventService_->logEventNamed(name, pen);
}

// Runs on enable and on reachability changes, so the in-progress flag keeps a second request from
// starting while one is out. The answer clears the flag whether or not it brought a URL.
void QuillStylusManager::fetchConfigurationFile(QuillNetworkStatus status) {
    if (!enabled_ || status == QuillNotReachable || configurationFetchInProgress_) return;
    configurationFetchInProgress_ = true;
    QuillWebBasedConfiguration::shared()->updateConfiguration(
        pf::Device::current().machine(), kSDKVersion,
        [weak = weak_from_this()](const std::optional<pf::Dictionary>& urls) {
            auto self = weak.lock();
            if (!self) return;
            // With no answer, no such key or a value that is not a string this stays empty, and
            // setEventServiceURL then takes the event service away.
            std::optional<std::string> eventURL;
            if (urls) {
                if (const auto it = urls->find(kQuillConnectionsURLKey); it != urls->end() && it->second.asString()) {
                    eventURL = QuillURL::resolve("app-events", *it->second.asString());
                }
            }
            self->setEventServiceURL(eventURL);
            self->configurationFetchInProgress_ = false;
        });
}

// Empty with no link, no main pen or no version from the pen; hardwareVersion follows the same
// rule.
std::string QuillStylusManager::firmwareVersion() const {
    const auto stylus = link_ ? link_->mainStylus() : nullptr;
    return stylus ? stylus->firmwareVersion().value_or("") : "";
}

std::string QuillStylusManager::hardwareVersion() const {
    const auto stylus = link_ ? link_->mainStylus() : nullptr;
    return stylus ? stylus->hardwareVersion().value_or("") : "";
}

// The pen's name serves as its serial number, the same string that logEvent sends first.
std::string QuillStylusManager::serialNumber() const {
    const auto stylus = link_ ? link_->mainStylus() : nullptr;
    return stylus ? stylus->getName() : "";
}

// Checks the network before trying the URL, so at most one error comes back: 501 when the help
// host cannot be reached, 500 when no application opens the link. An empty result means the open
// request was accepted. The error is returned whether or not the alert is shown.
std::optional<pf::Error> QuillStylusManager::launchHelpAndShowAlertOnError(bool showAlert) const {
    const std::string url = contextualHelpURL(pf::Bundle::mainBundle()->bundleIdentifier(), connectionStatus_,
                                              stylusModel_, std::string(kSDKVersion) + "." + kSDKBuildVersion,
                                              pf::Device::current().machine());
    std::optional<pf::Error> error;
    const auto reachability = QuillReachability::reachabilityWithHostName(kQuillHelpHost);
    if (!reachability || reachability->currentReachabilityStatus() == QuillNotReachable) {
        error = quillErrorWithCode(501, {{pf::Error::kLocalizedDescriptionKey, "Make sure you have an Internet connection"}});
    } else if (!pf::Application::shared().openURL(url)) {
        error = quillErrorWithCode(500, {{pf::Error::kLocalizedDescriptionKey, "No application available to open help"}});
    }
    if (showAlert) showHelpAlertWithError(error);
    return error;
}

void QuillStylusManager::showHelpAlertWithError(const std::optional<pf::Error>& error) {
    if (!error) return;
    std::make_shared<pf::AlertView>("Cannot Open Help", error->localizedDescription(),
                                    std::weak_ptr<pf::AlertViewDelegate>{}, "Ok")
        ->show();
}

bool QuillStylusManager::stylusSupportsFriendlyName() const {
    const auto stylus = mainStylus();
    return stylus && stylus->modelInfo().supportsStorageService;
}

std::string QuillStylusManager::stylusFriendlyName() const {
    if (stylusSupportsFriendlyName()) {
        // With neither error slot nor block the name comes back from the call itself. A failed
        // read or an empty name falls through to the model's name.
        const auto name = mainStylus()->readFriendlyName(nullptr, nullptr);
        if (name && !name->empty()) return *name;
    }
    return stylusModelFriendlyName();
}

// Writes the name and announces it only when the write gave no error. For pens that store no name
// the call does nothing and posts nothing.
void QuillStylusManager::setStylusFriendlyName(const std::string& name) {
    if (!stylusSupportsFriendlyName()) return;
    OptionalError error;
    const auto stylus = mainStylus();
    stylus->writeFriendlyName(name, &error, nullptr);
    if (!error) {
        // The pen may hold less than was typed (a NUL ends the name, bytes not UTF-8 become
        // replacement characters): tell the name it holds.
        const auto held = stylus->readFriendlyName(nullptr, nullptr);
        // If reading back fails, the name just written is announced instead.
        pf::NotificationCenter::defaultCenter().post(kQuillDidChangeStylusFriendlyNameNotification, nullptr,
                                                     pf::Dictionary{{"friendlyName", held.value_or(name)}});
    }
}

std::uint32_t QuillStylusManager::stylusShortcutButtonCount() const {
    const auto stylus = mainStylus();
    return isStylusConnected() && stylus ? stylus->modelInfo().shortcutButtonsCount : 0;
}

double QuillStylusManager::defaultLEDColorTransitionTime() const {
    return toMainStylus([](auto& pen) { return pen.defaultLEDColorTransitionTime(); });
}

// Ignored when there is no main pen: the value is not kept for the next one.
void QuillStylusManager::setDefaultLEDColorTransitionTime(double seconds) {
    if (const auto stylus = mainStylus()) stylus->setDefaultLEDColorTransitionTime(seconds);
}

// The lambda moves the block out, so toMainStylus must run it no more than once; the same holds
// for the other forwarding calls that move their block.
std::optional<pf::Color> QuillStylusManager::readCurrentLEDColor(OptionalError* error, QuillStylus::ColorBlock block) const {
    return toMainStylus([&](auto& pen) { return pen.readCurrentLEDColor(error, std::move(block)); });
}

void QuillStylusManager::readIdentityLEDColorWithCompletionBlock(QuillStylus::ColorBlock block) const {
    toMainStylus([&](auto& pen) { pen.readIdentityLEDColorWithCompletionBlock(std::move(block)); });
}

std::optional<pf::Color> QuillStylusManager::readIdentityLEDColor(OptionalError* error) const {
    return toMainStylus([&](auto& pen) { return pen.readIdentityLEDColor(error); });
}

bool QuillStylusManager::writeCurrentLEDColor(const std::optional<pf::Color>& color, double transitionTime,
                                              OptionalError* error, QuillStylus::SuccessBlock block) const {
    return toMainStylus([&](auto& pen) { return pen.writeCurrentLEDColor(color, transitionTime, error, std::move(block)); });
}

// Takes the transition time from the main pen's default, then goes through the full form above.
bool QuillStylusManager::writeCurrentLEDColor(const std::optional<pf::Color>& color, OptionalError* error,
                                              QuillStylus::SuccessBlock block) const {
    return writeCurrentLEDColor(color, defaultLEDColorTransitionTime(), error, std::move(block));
}

bool QuillStylusManager::writeIdentityLEDColor(const std::optional<pf::Color>& color, OptionalError* error,
                                               QuillStylus::SuccessBlock block) const {
    return toMainStylus([&](auto& pen) { return pen.writeIdentityLEDColor(color, error, std::move(block)); });
}

void QuillStylusManager::displayIdentityColor() const {
    if (const auto stylus = mainStylus()) stylus->displayIdentityColor();
}

void QuillStylusManager::previewLEDColor(const pf::Color& color) const {
    if (const auto stylus = mainStylus()) stylus->previewLEDColor(color);
}

void QuillStylusManager::readFactoryCleanStateWithCompletionBlock(QuillStylus::SuccessBlock block) const {
    toMainStylus([&](auto& pen) { pen.readFactoryCleanStateWithCompletionBlock(std::move(block)); });
}

bool QuillStylusManager::isFactoryClean(OptionalError* error) const {
    return toMainStylus([&](auto& pen) { return pen.isFactoryClean(error); });
}

std::optional<std::string> QuillStylusManager::readFriendlyName(OptionalError* error, QuillStylus::StringBlock block) const {
    return toMainStylus([&](auto& pen) { return pen.readFriendlyName(error, std::move(block)); });
}

bool QuillStylusManager::writeFriendlyName(const std::string& name, OptionalError* error,
                                           QuillStylus::SuccessBlock block) const {
    return toMainStylus([&](auto& pen) { return pen.writeFriendlyName(name, error, std::move(block)); });
}

std::optional<std::string> QuillStylusManager::readCurrentURLString(OptionalError* error,
                                                                    QuillStylus::StringBlock block) const {
    return toMainStylus([&](auto& pen) { return pen.readCurrentURLString(error, std::move(block)); });
}

bool QuillStylusManager::writeCurrentURLString(const std::string& url, OptionalError* error,
                                               QuillStylus::SuccessBlock block) const {
    return toMainStylus([&](auto& pen) { return pen.writeCurrentURLString(url, error, std::move(block)); });
}

std::optional<std::string> QuillStylusManager::readURLStringAtIndex(std::size_t index, OptionalError* error,
                                                                    QuillStylus::StringBlock block) const {
    return toMainStylus([&](auto& pen) { return pen.readURLStringAtIndex(index, error, std::move(block)); });
}

void QuillStylusManager::enumerateURLStringsWithBlock(const QuillStylus::URLEnumerationBlock& block) const {
    toMainStylus([&](auto& pen) { pen.enumerateURLStringsWithBlock(block); });
}

std::size_t QuillStylusManager::urlStringsCount() const {
    return toMainStylus([](auto& pen) { return pen.urlStringsCount(); });
}

std::optional<std::string> QuillStylusManager::readOwnerLink(OptionalError* error, QuillStylus::StringBlock block) const {
    return toMainStylus([&](auto& pen) { return pen.readOwnerLink(error, std::move(block)); });
}

bool QuillStylusManager::writeOwnerLink(const std::string& link, OptionalError* error,
                                        QuillStylus::SuccessBlock block) const {
    return toMainStylus([&](auto& pen) { return pen.writeOwnerLink(link, error, std::move(block)); });
}

std::optional<pf::Data> QuillStylusManager::readPreferenceData(OptionalError* error, QuillStylus::DataBlock block) const {
    return toMainStylus([&](auto& pen) { return pen.readPreferenceData(error, std::move(block)); });
}

bool QuillStylusManager::writePreferenceData(const pf::Data& data, OptionalError* error,
                                             QuillStylus::SuccessBlock block) const {
    return toMainStylus([&](auto& pen) { return pen.writePreferenceData(data, error, std::move(block)); });
}

bool QuillStylusManager::resetToFactoryDefaults(OptionalError* error, QuillStylus::SuccessBlock block) const {
    return toMainStylus([&](auto& pen) { return pen.resetToFactoryDefaults(error, std::move(block)); });
}

// Lets the pen go as the application enters the background. The test uses the stored switch, which
// follows enabled_ only in a later main turn. The pen is disconnected but not forgotten, so
// handleForegroundNotification can retrieve it.
void QuillStylusManager::handleBackgroundNotification() {
    if (!store_->managerEnabled()) return;
    const auto stylus = link_ ? link_->mainStylus() : nullptr;
    // Logged before the disconnect, while the pen is still the main one.
    logEvent("app-closed", stylus);
    if (stylus && isStylusConnected()) link_->disconnectStylus(stylus);
}

void QuillStylusManager::handleForegroundNotification() {
    if (!enabled_) return;
    if (link_) link_->retrieveLastKnownQuillStylus();
    logEvent("app-opened", link_ ? link_->mainStylus() : nullptr);
}

// Returns a copy made under the lock, because quillStylusConnected and letGoOfStylus replace the
// string and a reader on another thread must not see it half changed.
std::string QuillStylusManager::stylusModelFriendlyName() const {
    std::lock_guard lock(friendlyNameMutex_);
    return stylusModelFriendlyName_;
}

// Changes the status at once and tells listeners in a later main turn. The exchange makes a repeat
// silent: Scanning set twice in a row posts once. Each change posts its own value even if the
// status has moved on by then.
void QuillStylusManager::setConnectionStatus(std::uint32_t status) {
    if (connectionStatus_.exchange(status) == status) return;
    pf::RunLoop::main().post([weak = weak_from_this(), status] {
        auto self = weak.lock();
        if (!self) return;
        pf::NotificationCenter::defaultCenter().post(kQuillDidChangeConnectionStatusNotification, nullptr,
                                                     pf::Dictionary{{"status", static_cast<std::int64_t>(status)}});
        // Tests the current status, not the posted one, so no timer starts for a pairing that is
        // already over. An older timer is ended first, leaving one at a time.
        if (self->connectionStatus_ == QuillConnectionStatusPairing) {
            if (self->pairingTimer_) self->pairingTimer_->invalidate();
            std::weak_ptr<QuillStylusManager> weakSelf = self;
            self->pairingTimer_ = pf::Timer::scheduled(kPairingCheckInterval, true, [weakSelf](pf::Timer&) {
                if (auto alive = weakSelf.lock()) alive->checkIntegrityOfPairingState();
            });
        }
    });
}

// Run each second while the status is Pairing. If the link finds a pen connected, the status goes
// back to Scanning and the timer ends; if not, the timer goes on and asks again.
void QuillStylusManager::checkIntegrityOfPairingState() {
    const auto stopChecking = [this] {
        if (pairingTimer_) pairingTimer_->invalidate();
        pairingTimer_.reset();
    };
    if (connectionStatus_ != QuillConnectionStatusPairing) return stopChecking();
    if (!link_) return;
    link_->determineIfAnyStylusesAreConnected([weak = weak_from_this()](bool anyConnected) {
        const auto self = weak.lock();
        // The answer comes later: a pen chosen meanwhile is not sent back to Scanning.
        if (!self || !anyConnected || self->connectionStatus_ != QuillConnectionStatusPairing) return;
        if (self->pairingTimer_) self->pairingTimer_->invalidate();
        self->pairingTimer_.reset();
        self->setConnectionStatus(QuillConnectionStatusScanning);
    });
}

// Answers 0 when the manager is gone or has no link, so a waiting caller is not left without an
// answer in those cases.
void QuillStylusManager::totalNumberOfStylusesConnected(std::function<void(std::uint32_t)> completion) {
    // link_ is the main thread's: it is read there, and the link answers there too.
    pf::RunLoop::main().post([weak = weak_from_this(), completion = std::move(completion)] {
        const auto self = weak.lock();
        if (!self || !self->link_) return completion(0);
        self->link_->numberOfKnownStyluses(
            [completion](std::size_t count) { completion(static_cast<std::uint32_t>(count)); });
    });
}

// Waits for the answer of the asynchronous form and returns nothing if the timeout passes first.
// On the main run loop it refuses: the block that asks for the count runs there and could not
// start while this waits.
std::optional<std::uint32_t> QuillStylusManager::totalNumberOfStylusesConnectedSynchronously(double timeout) {
    if (pf::RunLoop::main().isCurrent()) {
        pf::Log::write(pf::LogLevel::Error,
                       "QuillTouchSDK: the synchronous pen count waits for the main queue; use the asynchronous form there");
        return std::nullopt;
    }
    // Shared with the completion, which may still come after the time-out.
    struct Answer {
        pf::DispatchSemaphore ready;
        std::atomic<std::uint32_t> count{0};
    };
    auto answer = std::make_shared<Answer>();
    totalNumberOfStylusesConnected([answer](std::uint32_t count) {
        answer->count = count;
        answer->ready.signal();
    });
    if (!answer->ready.wait(timeout)) return std::nullopt;
    return answer->count.load();
}

// Without a connected pen the last reading means nothing, so the unconnected pressure is given
// instead.
std::uint32_t QuillStylusManager::getPressure() const {
    return isStylusConnected() ? pressure_.load() : unconnectedPressure();
}

std::uint32_t QuillStylusManager::unconnectedPressure() const {
    // 0 stands for not set, so 0 itself cannot be chosen as the unconnected pressure.
    const std::uint32_t stored = unconnectedPressure_;
    return stored == 0 ? kUnconnectedPressureDefault : stored;
}

// Stores the user's wish; whether rejection is really on also depends on the pen, which
// updateReject works out.
void QuillStylusManager::setRejectMode(bool on) {
    if (on == store_->rejectionEnabled()) return;
    store_->setRejectionEnabled(on);
    updateReject();
}

// Must run after a change of the connection status or the stored switch, since it works from both.
// Rejection needs the switch and a pen: switched on with no pen, it stays off. The views'
// recognizers need only the pen.
void QuillStylusManager::updateReject() {
    const bool connected = isStylusConnected();
    if (const auto& rejector = pipeline_.rejector) rejector->setRejectMode(store_->rejectionEnabled() && connected);
    for (const auto& recognizer : quillTouchGestureRecognizers_) recognizer->setEnabled(connected);
}

void QuillStylusManager::setPalmRejectorDelegate(std::weak_ptr<QuillPalmRejectionDelegate> delegate) {
    palmRejectorDelegate_ = delegate;
    if (const auto& rejector = pipeline_.rejector) rejector->setDelegate(std::move(delegate));
}

bool QuillStylusManager::lineSmoothingEnabled() const {
    return pipeline_.rejector && pipeline_.rejector->isLineSmoothingEnabled();
}

void QuillStylusManager::setLineSmoothingEnabled(bool on) {
    if (const auto& rejector = pipeline_.rejector) rejector->setLineSmoothingEnabled(on);
}

float QuillStylusManager::lineSmoothingAmount() const {
    return pipeline_.rejector ? pipeline_.rejector->lineSmoothingAmount() : 0.0f;
}

void QuillStylusManager::setLineSmoothingAmount(float amount) {
    // 1.7 becomes 1, -0.2 becomes 0 and 0.4 stays. Not-a-number fails both comparisons and becomes
    // 0.
    const float clamped = amount > 1.0f ? 1.0f : (amount > 0.0f ? amount : 0.0f);
    if (const auto& rejector = pipeline_.rejector) rejector->setLineSmoothingAmount(clamped);
}

void QuillStylusManager::setSuggestionToEnableGesturesDelay(double seconds) {
    suggestionToEnableGesturesDelay_ = seconds < 0 ? 0 : seconds;
}

// Gives a view its touch recognizer, once: a null view, a view already registered or a pipeline
// without a factory is passed over silently. The recognizer is matched to the connection here
// because updateReject runs only when something changes.
void QuillStylusManager::registerView(const std::shared_ptr<pf::View>& view) {
    if (!view || isViewRegistered(view) || !pipeline_.makeTouchGestureRecognizer) return;
    auto recognizer = pipeline_.makeTouchGestureRecognizer(
        std::static_pointer_cast<QuillTouchGestureRecognizerDelegate>(shared_from_this()));
    quillTouchGestureRecognizers_.push_back(recognizer);
    recognizer->setEnabled(isStylusConnected());
    view->addGestureRecognizer(recognizer);
}

void QuillStylusManager::unregisterView(const std::shared_ptr<pf::View>& view) {
    if (!view) return;
    // Taken from the view by class and erased from the shared list as well, so updateReject and
    // quillStylusPressureUpdate stop reaching them.
    for (const auto& recognizer : gestureRecognizersOfClass<QuillPenTouchRecognizer>(*view)) {
        recognizer->setEnabled(false);
        view->removeGestureRecognizer(recognizer);
        std::erase(quillTouchGestureRecognizers_, recognizer);
    }
}

bool QuillStylusManager::isViewRegistered(const std::shared_ptr<pf::View>& view) const {
    return std::any_of(quillTouchGestureRecognizers_.begin(), quillTouchGestureRecognizers_.end(),
                       [&](const auto& recognizer) { return view && recognizer->view() == view; });
}

// Touches reach the rejector only while a pen is connected. Pressure is set first, so the rejector
// handles the touches with the reading of this moment; the moved and ended forms keep the same
// order.
void QuillStylusManager::touchGestureRecognizerDidDetectTouchesBeganWithPressure(pf::GestureRecognizer&,
                                                                                  const pf::TouchSet& touches) {
    const auto& rejector = pipeline_.rejector;
    if (!isStylusConnected() || !rejector) return;
    auto& motion = QuillMotionManager::sharedInstance();
    // Done only when touches begin, before they are passed on.
    if (motion.calculateAccelerometerOverrideOrientation()) motion.handleAccelerometerOverrideScreenOrientationCalculation();
    rejector->setPressure(getPressure());
    rejector->touchesBegan(touches);
}

void QuillStylusManager::touchGestureRecognizerDidDetectTouchesMovedWithPressure(pf::GestureRecognizer&,
                                                                                  const pf::TouchSet& touches) {
    const auto& rejector = pipeline_.rejector;
    if (!isStylusConnected() || !rejector) return;
    rejector->setPressure(getPressure());
    rejector->touchesMoved(touches);
}

void QuillStylusManager::touchGestureRecognizerDidDetectTouchesEndedWithPressure(pf::GestureRecognizer&,
                                                                                  const pf::TouchSet& touches) {
    const auto& rejector = pipeline_.rejector;
    if (!isStylusConnected() || !rejector) return;
    rejector->setPressure(getPressure());
    rejector->touchesEnded(touches);
}

void QuillStylusManager::touchGestureRecognizerDidDetectTouchesCancelledWithPressure(pf::GestureRecognizer&,
                                                                                      const pf::TouchSet& touches) {
    if (isStylusConnected() && pipeline_.rejector) pipeline_.rejector->touchesCancelled(touches);
}

void QuillStylusManager::gestureRecognizerDidDetectPressToDisconnect(pf::GestureRecognizer&) {
    if (const auto stylus = link_ ? link_->mainStylus() : nullptr) link_->disconnectAndForgetStylus(stylus);
}

// Puts the press-to-disconnect recognizer on the key window and moves it when another window
// becomes key. It runs for each pen taken into use, so it first undoes the last call, or the
// observers would double.
void QuillStylusManager::startTrackingAllTouchesInKeyWindow() {
    stopTrackingAllTouchesInKeyWindow();
    auto& center = pf::NotificationCenter::defaultCenter();
    std::weak_ptr<QuillStylusManager> weak = weak_from_this();
    // A press held across leaving the application must not count on coming back.
    const auto releasePress = [weak](const pf::Notification&) {
        const auto self = weak.lock();
        if (self && self->pressToDisconnectGestureRecognizer_) self->pressToDisconnectGestureRecognizer_->reportPressure(0);
    };
    keyWindowObservers_ = {
        center.addObserver(pf::kApplicationWillResignActiveNotification, nullptr, releasePress),
        center.addObserver(pf::kApplicationDidBecomeActiveNotification, nullptr, releasePress),
        center.addObserver(pf::kWindowDidBecomeKeyNotification, nullptr,
                           [weak](const pf::Notification&) {
                               const auto self = weak.lock();
                               const auto window = pf::Application::shared().keyWindow();
                               if (self && window) self->addGestureRecognizerToWindow(window);
                           }),
    };
    // A window that is already key sends no new notification, so it is handled directly.
    if (const auto window = pf::Application::shared().keyWindow()) addGestureRecognizerToWindow(window);
}

// Makes the recognizer on the first call and reuses it later. The delegate is set again each time
// because stopTrackingAllTouchesInKeyWindow clears it.
void QuillStylusManager::addGestureRecognizerToWindow(const std::shared_ptr<pf::View>& window) {
    if (!pressToDisconnectGestureRecognizer_) {
        if (!pipeline_.makePressToDisconnectGestureRecognizer) return;
        pressToDisconnectGestureRecognizer_ = pipeline_.makePressToDisconnectGestureRecognizer(
            std::static_pointer_cast<QuillPressToDisconnectGestureRecognizerDelegate>(shared_from_this()));
    }
    pressToDisconnectGestureRecognizer_->setDelegate(
        std::static_pointer_cast<pf::GestureRecognizerDelegate>(shared_from_this()));
    // A recognizer belongs to one view at a time, so it leaves the old window before it joins the
    // new.
    if (const auto current = pressToDisconnectGestureRecognizer_->view()) {
        current->removeGestureRecognizer(pressToDisconnectGestureRecognizer_);
    }
    window->addGestureRecognizer(pressToDisconnectGestureRecognizer_);
}

// Removes the observers, the delegate and the tie to the window, but keeps the recognizer itself
// for the next start. It may be called when nothing was started.
void QuillStylusManager::stopTrackingAllTouchesInKeyWindow() {
    for (const auto token : keyWindowObservers_) pf::NotificationCenter::defaultCenter().removeObserver(token);
    keyWindowObservers_.clear();
    if (!pressToDisconnectGestureRecognizer_) return;
    pressToDisconnectGestureRecognizer_->setDelegate({});
    if (const auto view = pressToDisconnectGestureRecognizer_->view()) {
        view->removeGestureRecognizer(pressToDisconnectGestureRecognizer_);
    }
}

// The store keeps the style for the next manager, whose constructor reads it, and the offset
// helper uses it from now on.
void QuillStylusManager::setWritingStyle(std::uint64_t style) {
    store_->setWritingStyle(style);
    QuillOffsetHelper::shared().setWritingStyle(style);
}

// The shortcut must not be null. The lookup finds it by the key that the store saves, while
// shortcuts_ keeps the order of adding.
void QuillStylusManager::addShortcutOption(const std::shared_ptr<QuillShortcut>& shortcut) {
    shortcutLookup_[shortcut->key()] = shortcut;
    shortcuts_.push_back(shortcut);
}

void QuillStylusManager::addShortcutOptionButton1Default(const std::shared_ptr<QuillShortcut>& shortcut) {
    addShortcutOption(shortcut);
    // Set directly and not through setButton1Shortcut, which would overwrite the user's stored
    // choice before loadPersistedData has read it.
    button1Shortcut_ = shortcut;
}

void QuillStylusManager::addShortcutOptionButton2Default(const std::shared_ptr<QuillShortcut>& shortcut) {
    addShortcutOption(shortcut);
    button2Shortcut_ = shortcut;
}

// Null clears both the shortcut and its stored key. If the button is held during the change, the
// old shortcut is still stopped on release, through button1Started_.
void QuillStylusManager::setButton1Shortcut(const std::shared_ptr<QuillShortcut>& shortcut) {
    button1Shortcut_ = shortcut;
    store_->setButton1Key(shortcut ? std::optional(shortcut->key()) : std::nullopt);
}

void QuillStylusManager::setButton2Shortcut(const std::shared_ptr<QuillShortcut>& shortcut) {
    button2Shortcut_ = shortcut;
    store_->setButton2Key(shortcut ? std::optional(shortcut->key()) : std::nullopt);
}

// Turns stored keys back into shortcuts. A key that the application did not register is skipped:
// with "undo" stored and only "redo" registered, button 1 keeps the shortcut it had.
void QuillStylusManager::loadPersistedData() {
    if (const auto key = store_->button1Key(); key && shortcutLookup_.count(*key)) {
        setButton1Shortcut(shortcutLookup_[*key]);
    }
    if (const auto key = store_->button2Key(); key && shortcutLookup_.count(*key)) {
        setButton2Shortcut(shortcutLookup_[*key]);
    }
    setWritingStyle(store_->writingStyle());
}

std::optional<std::string> QuillStylusManager::userShortcutOne() {
    const auto shortcut = button1Shortcut();
    return shortcut ? std::optional(shortcut->descriptiveText()) : std::nullopt;
}

std::optional<std::string> QuillStylusManager::userShortcutTwo() {
    const auto shortcut = button2Shortcut();
    return shortcut ? std::optional(shortcut->descriptiveText()) : std::nullopt;
}

// Clears the identifier and the preferred name together, since the constructor derives a model
// from the name alone. Model 0 marks that no pen is known, which lets quillStylusPairing show
// Pairing.
void QuillStylusManager::forgetStylus() {
    auto defaults = store_->userDefaults();
    defaults.removeObjectForKey(kQuillStylusLastKnownIdentifierKey);
    defaults.synchronize();
    stylusModel_ = 0;
    store_->setPreferredStylusName(std::nullopt);
}

void QuillStylusManager::forgetAndTurnOffStylus() {
    forgetStylus();
    // The link is asked to turn the pen off only if the enableTurnOffStylus option is on; the
    // stored pen is forgotten either way.
    if (const auto stylus = mainStylus(); stylus && enableStylusPowerOff_) link_->forgetAndTurnOffStylus(stylus);
    if (enabled_) {
        // A second call within the half second restarts the wait, so the link is reset once.
        if (resetTimer_) resetTimer_->invalidate();
        resetTimer_ = pf::Timer::scheduled(0.5, false, [weak = weak_from_this()](pf::Timer&) {
            if (const auto self = weak.lock()) self->resetBluetooth();
        });
    }
    // The link drops the pen without reporting its loss, and the status is Off rather than
    // Disconnected: the pen is let go of here.
    letGoOfStylus(QuillConnectionStatusOff);
}

void QuillStylusManager::disconnectStylus() {
    if (const auto stylus = mainStylus()) link_->disconnectAndForgetStylus(stylus);
}

void QuillStylusManager::resetBluetooth() {
    if (link_) link_->reset();
}

// Block, name and model are copied into the posted closure, so it can still run if stopDiscovery
// clears discoveryBlock_ before its turn comes.
void QuillStylusManager::quillStylusDiscovered(const std::shared_ptr<QuillStylus>& stylus) {
    if (!discoveryBlock_) return;
    pf::RunLoop::main().post([block = discoveryBlock_, name = stylus->getName(), model = stylus->model()] {
        block(name, model);
    });
}

// Refused with error 99 while the SDK is off: the completion is called on the spot and neither
// block is kept. Otherwise both blocks stay until stopDiscovery clears them or the next start
// replaces them.
void QuillStylusManager::startDiscoveryAndImmediatelyConnect(bool immediately, DiscoveryBlock discovery,
                                                             DiscoveryCompletion completion) {
    if (!enabled_) {
        if (completion) {
            completion(false, quillErrorWithCode(99, {{pf::Error::kLocalizedDescriptionKey, "Unable to start stylus discovery"},
                                                      {kLocalizedFailureReasonKey, "The SDK is not currently enabled"},
                                                      {"NSLocalizedRecoverySuggestion",
                                                       "Enable the SDK before starting stylus discovery"}}));
        }
        return;
    }
    discoveryBlock_ = std::move(discovery);
    discoveryCompletion_ = std::move(completion);
    if (link_) {
        link_->startScanningAndImmediatelyConnect(immediately);
    } else {
        // Enabled but not yet linked: the wish waits for the block that enable has posted.
        scanOnceLinked_ = immediately;
    }
}

void QuillStylusManager::stopDiscovery() {
    // Also withdraws a scan still waiting for its link, which enable would otherwise start.
    scanOnceLinked_.reset();
    if (link_) link_->stopScanning();
    discoveryBlock_ = nullptr;
    discoveryCompletion_ = nullptr;
}

// Sets one named option. The debug, orientation and power-off options return true; the two radio
// options go to the main pen and return its result, or false with no pen. An unknown key throws
// instead of returning false, and optionValueForKey knows the same keys.
bool QuillStylusManager::setOptionValue(const pf::Value& value, const std::string& key) {
    const auto& debug = QuillDebugManager::sharedInstance();
    auto& motion = QuillMotionManager::sharedInstance();
    if (key == "net.pellmark.enableConsoleLogging") {
        debug->setEnableConsoleOutput(value.boolValue());
    } else if (key == "net.pellmark.enableTurnOffStylus") {
        enableStylusPowerOff_ = value.boolValue();
    } else if (key == "net.pellmark.logAllOfTheThings") {
        debug->setEnableAllLogs(value.boolValue());
    } else if (key == "net.pellmark.logAllOfTheBTThings") {
        debug->setEnableBTLogs(value.boolValue());
    } else if (key == "net.pellmark.logAllOfTheTouchThings") {
        debug->setEnableTouchLogs(value.boolValue());
    } else if (key == "net.pellmark.enableCustomScreenOrientation") {
        motion.setEnableCustomScreenOrientation(value.boolValue());
    } else if (key == "net.pellmark.customScreenOrientation") {
        motion.setScreenOrientation(static_cast<long>(value.integerValue()));
    } else if (key == "net.pellmark.transmitterPower") {
        const auto stylus = mainStylus();
        // The number 1 is sent to the pen as 0 and every other number as 1; receiver gain below
        // sends 1 as 1 and the rest as 0.
        return stylus && stylus->setTransmitterPower(value.integerValue() == 1 ? 0 : 1, nullptr, nullptr);
    } else if (key == "net.pellmark.receiverGain") {
        const auto stylus = mainStylus();
        return stylus && stylus->setReceiverGain(value.integerValue() == 1 ? 1 : 0, nullptr, nullptr);
    } else {
        throw pf::Exception("Invalid Key", key + " is not a valid key");
    }
    return true;
}

pf::Value QuillStylusManager::optionValueForKey(const std::string& key) const {
    const auto& debug = QuillDebugManager::sharedInstance();
    const auto& motion = QuillMotionManager::sharedInstance();
    if (key == "net.pellmark.enableConsoleLogging") return debug->enableConsoleOutput();
    if (key == "net.pellmark.enableTurnOffStylus") return enableStylusPowerOff_;
    if (key == "net.pellmark.logAllOfTheThings") return debug->enableAllLogs();
    if (key == "net.pellmark.logAllOfTheBTThings") return debug->enableBTLogs();
    if (key == "net.pellmark.logAllOfTheTouchThings") return debug->enableTouchLogs();
    if (key == "net.pellmark.enableCustomScreenOrientation") return motion.enableCustomScreenOrientation();
    if (key == "net.pellmark.customScreenOrientation") return static_cast<std::int64_t>(motion.screenOrientation());
    if (key == "net.pellmark.transmitterPower" || key == "net.pellmark.receiverGain") {
        const auto stylus = mainStylus();
        if (!stylus) return std::int64_t{0};
        return static_cast<std::int64_t>(key == "net.pellmark.transmitterPower" ? stylus->transmitterPower()
                                                                                : stylus->receiverGain());
    }
    throw pf::Exception("Invalid Key", key + " is not a valid key");
}

// A pen whose model is already known connects without showing Pairing; 0 means none is known.
void QuillStylusManager::quillStylusPairing(const std::shared_ptr<QuillStylus>&) {
    if (stylusModel_ == 0) setConnectionStatus(QuillConnectionStatusPairing);
}

// Takes a newly connected pen into use: it first lets go of what a previous pen held, then sets
// the status, and only then the parts that depend on the status or the pen's model.
void QuillStylusManager::quillStylusConnected(const std::shared_ptr<QuillStylus>& stylus) {
    if (link_ && !enabled_) {
        // Switched off while the pen was still on its way (the remembered one being read, or
        // this news in flight): used, it would be connected to an SDK that is off. It stays
        // remembered for the next start.
        link_->disconnectStylus(stylus);
        return;
    }
    if (isStylusConnected()) {
        // Another pen takes over: the link drops the one before unreported, so a button or tip
        // it held is never released. The views' recognizers stay on and still follow its stroke,
        // which ends with its touch as after a lift.
        stopButtonShortcuts();
        if (const auto& rejector = pipeline_.rejector) rejector->quillStylusReleased();
        quillStylusPressureUpdate(0);
        // Without this step a status of Connected would be set to Connected again, and
        // setConnectionStatus would post nothing for the new pen.
        setConnectionStatus(QuillConnectionStatusDisconnected);
    }
    setConnectionStatus(QuillConnectionStatusConnected);
    // Comes after the status, which updateReject reads.
    updateReject();
    quillStylusMotionManager_->setStylus(stylus);
    const auto main = link_ ? link_->mainStylus() : stylus;
    stylusModel_ = main ? main->model() : stylus->model();
    {
        std::lock_guard lock(friendlyNameMutex_);
        stylusModelFriendlyName_ = stylus->modelInfo().friendlyModelName ? stylus->modelInfo().friendlyModelName : "";
    }
    auto& offset = QuillOffsetHelper::shared();
    offset.setDistanceBetweenTransmitterAndTipInInches(stylus->modelInfo().distanceBetweenTransmitterAndTipInInches);
    offset.setStylusHasAccelerometerSupport(stylus->modelInfo().hasAnAccelerometer);
    logEvent("pen-connected", stylus);
    if (discoveryCompletion_) {
        // Copied, not moved: the completion stays set until stopDiscovery clears it, and is called
        // again if another pen connects before that.
        pf::RunLoop::main().post([completion = discoveryCompletion_] { completion(true, std::nullopt); });
    }
    startTrackingAllTouchesInKeyWindow();
}

void QuillStylusManager::quillStylusWillDisconnect(const std::shared_ptr<QuillStylus>& stylus) {
    logEvent("pen-disconnected", stylus);
}

void QuillStylusManager::quillStylusDisconnected(const std::shared_ptr<QuillStylus>&) {
    if (link_ && link_->mainStylus()) return;  // another pen is still the main one
    letGoOfStylus(QuillConnectionStatusDisconnected);
}

// Stops the shortcuts now on the buttons and those a press started, which differ if a button was
// reassigned while held. An entry can be null, appear twice or not be running, so stop() must bear
// extra calls. The exchanges leave nothing for a later release to stop again.
void QuillStylusManager::stopButtonShortcuts() {
    for (const auto& shortcut : {button1Shortcut(), button2Shortcut(), std::exchange(button1Started_, {}).lock(),
                                 std::exchange(button2Started_, {}).lock()}) {
        if (shortcut) shortcut->stop();
    }
}

// Undoes the effects of a connection, both for a lost pen and for one that was forgotten. The
// order matters: buttons and tip are released before the press recognizer leaves the window, and
// the status changes before updateReject reads it.
void QuillStylusManager::letGoOfStylus(std::uint32_t status) {
    // A button held as the pen went is never reported released: its shortcut would repeat for good.
    stopButtonShortcuts();
    // Its tip is not heard lifting either: the next pen would read as pressed until it spoke.
    quillStylusPressureUpdate(0);
    stopTrackingAllTouchesInKeyWindow();
    setConnectionStatus(status);
    updateReject();
    if (const auto& rejector = pipeline_.rejector) rejector->quillStylusDisconnected();
    stylusModel_ = 0;
    // Taken only after the calls above, since code they reach could ask for the friendly name and
    // would wait for this same mutex.
    std::lock_guard lock(friendlyNameMutex_);
    stylusModelFriendlyName_.clear();
}

// The SDK is switched off in the store as well, so enableOrDisableBasedOnLastKnownState does not
// switch it on again.
void QuillStylusManager::quillStylusUnsupported() {
    forgetStylus();
    store_->setManagerEnabled(false);
    // Off with the SDK still enabled would leave a switch that lies: the SDK is off.
    setEnabled(false);
    setConnectionStatus(QuillConnectionStatusOff);
}

void QuillStylusManager::quillStylusDiscoveryCancelled() {
    // A cancelled search must not show a pen still in use as lost.
    if (!link_ || !link_->mainStylus()) setConnectionStatus(QuillConnectionStatusDisconnected);
}

void QuillStylusManager::quillStylusPressed() {
    if (const auto& rejector = pipeline_.rejector) rejector->quillStylusPressed();
}

void QuillStylusManager::quillStylusReleased() {
    if (const auto& rejector = pipeline_.rejector) rejector->quillStylusReleased();
}

// Starts the shortcut unless shortcuts are off, none is set, or the tip is down and the shortcut
// does not allow that: with pressure 120 such a shortcut stays idle, with 0 it starts. The
// notification goes out in each case, so listeners also hear of presses that start nothing.
// started remembers weakly what the release must stop.
void QuillStylusManager::buttonPressed(const std::shared_ptr<QuillShortcut>& shortcut, const char* notification,
                                       std::weak_ptr<QuillShortcut>& started) {
    if (shortcutsEnabled_ && shortcut && (shortcut->usableWhenStylusDepressed() || pressure_ == 0)) {
        shortcut->start();
        started = shortcut;
    }
    pf::NotificationCenter::defaultCenter().post(notification);
}

void QuillStylusManager::buttonReleased(const std::shared_ptr<QuillShortcut>& shortcut, const char* notification,
                                        std::weak_ptr<QuillShortcut>& started) {
    // Shortcuts switched off or the button given another while held: what the press started
    // would repeat for good.
    if (const auto running = std::exchange(started, {}).lock()) running->stop();
    // The button's present shortcut is stopped too, so the same one may be stopped twice for a
    // single release.
    if (shortcutsEnabled_ && shortcut) shortcut->stop();
    pf::NotificationCenter::defaultCenter().post(notification);
}

void QuillStylusManager::quillStylusButton1Pressed() {
    postSturdyButton(kQuillSturdyButtonDownNotification);
    buttonPressed(button1Shortcut(), kQuillButton1DownNotification, button1Started_);
}

void QuillStylusManager::quillStylusButton1Released() {
    postSturdyButton(kQuillSturdyButtonUpNotification);
    buttonReleased(button1Shortcut(), kQuillButton1UpNotification, button1Started_);
}

// Silent with no main pen, and for pens whose model does not support these notifications.
void QuillStylusManager::postSturdyButton(const char* notification) const {
    const auto stylus = mainStylus();
    if (stylus && stylus->modelInfo().supportsAdobeInkStyleButtonNotifications) {
        pf::NotificationCenter::defaultCenter().post(notification);
    }
}
void QuillStylusManager::quillStylusButton2Pressed() { buttonPressed(button2Shortcut(), kQuillButton2DownNotification, button2Started_); }
void QuillStylusManager::quillStylusButton2Released() { buttonReleased(button2Shortcut(), kQuillButton2UpNotification, button2Started_); }

// Keeps the pressure for getPressure and buttonPressed and passes it to the views' recognizers and
// the press-to-disconnect one. The manager also calls it with 0 itself when a pen goes, since no
// lift is reported then.
void QuillStylusManager::quillStylusPressureUpdate(std::uint32_t pressure) {
    pressure_ = pressure;
    for (const auto& recognizer : quillTouchGestureRecognizers_) recognizer->setPressure(pressure);
    if (pressToDisconnectGestureRecognizer_) pressToDisconnectGestureRecognizer_->reportPressure(pressure);
}

// The notification carries no level, so the value is stored before it is posted.
void QuillStylusManager::quillStylusBatteryLevelUpdate(const std::shared_ptr<QuillStylus>&, std::uint32_t percentage) {
    batteryLevel_ = percentage;
    pf::NotificationCenter::defaultCenter().post(kQuillDidChangeBatteryLevelNotification);
}

}  // namespace quill
