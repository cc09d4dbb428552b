// NWKestrelPenConnectionManager: the application's life cycle and the configuration app's
// notifications, pens taken over from other centrals, the scan screen's tick and the new-pen
// prompt. Notifications and the prompt arrive on the main thread; the pen work is the engine
// queue's.
#include "NWKestrelManager/NWKestrelPenConnectionManager.h"
#include "NWKestrelManager/NWKestrelRecognizer.h"
#include "platform/ui/Application.h"

namespace kestrel {
namespace {

// Carries application events, retrieved pens and user answers into the engine. Handlers called on
// the main thread hop to the engine queue with a weak reference, so work that outlives the engine
// does nothing. Resigning active quiets the connected pens and becoming active undoes it, then
// looks for pens the system already holds. The prompt crosses both queues: raised on the engine
// queue, shown and dismissed on the main queue, then answered back on the engine queue, with the
// pen's identifier as the only link.
constexpr const char* kPromptTitle = "New Pen Found";
constexpr const char* kPromptMessage = "Would you like to start using %s?";
constexpr int kPromptOK = 1;

// Splices the name in instead of running a formatter, so a percent sign in a pen's name stays
// literal. "Ann" gives "Would you like to start using Ann?". The position is used unchecked, so
// kPromptMessage must keep its %s.
std::string promptMessageFor(const std::string& name) {
    const std::string format = kPromptMessage;
    const auto at = format.find("%s");
    return format.substr(0, at) + name + format.substr(at + 2);
}

}  // namespace

// The system-wide handlers capture the notification centre and not the engine, so they would go on
// firing unless removed here by token.
NWKestrelPenConnectionManager::~NWKestrelPenConnectionManager() {
    for (const auto token : darwinTokens_) environment_.darwinNotifications->removeObserver(token);
}

// Needs a shared_ptr to own the engine already: called from the constructor, weak_from_this()
// would be empty. The system-wide handlers hold the centre by reference, so it must outlive their
// registration.
void NWKestrelPenConnectionManager::observeNotifications() {
    auto& center = *environment_.notificationCenter;
    const std::weak_ptr<NWKestrelPenConnectionManager> self = weak_from_this();
    using E = NWKestrelPenConnectionManager;
    center.addObserver(self, &E::applicationEnteredBackground, pf::kApplicationDidEnterBackgroundNotification);
    center.addObserver(self, &E::applicationBecameActive, pf::kApplicationDidBecomeActiveNotification);
    center.addObserver(self, &E::applicationWillResignActive, pf::kApplicationWillResignActiveNotification);
    center.addObserver(self, &E::applicationWillTerminate, pf::kApplicationWillTerminateNotification);
    center.addObserver(self, &E::tipTypeDidChange, kTipTypeChangeNotification);
    center.addObserver(self, &E::penNameDidChange, kPenNameChangeNotification);
    // The configuration app posts system-wide; the names come back here as local notifications.
    for (const char* name : {kTipTypeChangeNotification, kPenNameChangeNotification})
        darwinTokens_.push_back(environment_.darwinNotifications->addObserver(
            name, environment_.mainQueue, [&center](const std::string& heard) { center.post(heard); }));
}

// The engine is locked when the work runs, not when it is queued, and stays alive until that work
// returns.
void NWKestrelPenConnectionManager::onEngine(void (NWKestrelPenConnectionManager::*work)()) {
    queue_->async([weak = weak_from_this(), work] {
        if (const auto self = weak.lock()) ((*self).*work)();
    });
}

// --- life cycle ---

void NWKestrelPenConnectionManager::applicationWillResignActive(const pf::Notification&) {
    // With background running enabled the pens keep their notifications, idle state and timer as
    // they are.
    if (isBackgroundRunningEnabled_) return;
    queue_->async([weak = weak_from_this()] {
        const auto self = weak.lock();
        if (!self) return;
        self->setIdleStateForAllPeripherals(true);
        self->setNotificationStateForAllPeripherals(false);
        self->setInactivityDisconnectTimerForAllPeripherals(kInactivityWhileResigned);
    });
}

void NWKestrelPenConnectionManager::applicationEnteredBackground(const pf::Notification&) {
    // Comes before the background check, so gestures are enabled again whether or not background
    // running is on.
    setEnableAppGesturesForAllViews(true);
    if (isBackgroundRunningEnabled_) return;
    queue_->async([weak = weak_from_this()] {
        if (const auto self = weak.lock())
            self->updateConnectionParametersForAllPeripheralsWithPowerState(NWKestrelPowerStateInactive);
    });
}

void NWKestrelPenConnectionManager::applicationBecameActive(const pf::Notification&) {
    queue_->async([weak = weak_from_this()] {
        const auto self = weak.lock();
        if (!self) return;
        // Runs even if resigning changed nothing, because background running may have been
        // switched in between. The timer value 0 replaces the four days set on resigning.
        self->setNotificationStateForAllPeripherals(true);
        self->updateConnectionParametersForAllPeripheralsWithPowerState(NWKestrelPowerStateActive);
        self->setInactivityDisconnectTimerForAllPeripherals(0);
        self->setIdleStateForAllPeripherals(false);
        self->setSDKBuildNumberForAllPeripherals();
        self->retrieveConnectedPeripherals();
        // Walks every discovered record, not just the active ones, because a pen the user let go
        // is no longer connected. This ends the wait that kept it from connecting by itself.
        for (const auto& [key, record] : self->discoveredPeripherals_) record->setAutoconnectTemporarilyDisabled(false);
    });
    setEnableAppGesturesForAllViews(true);
}

void NWKestrelPenConnectionManager::applicationWillTerminate(const pf::Notification&) {
    queue_->async([weak = weak_from_this()] {
        if (const auto self = weak.lock())
            self->updateConnectionParametersForAllPeripheralsWithPowerState(NWKestrelPowerStateInactive);
    });
}

void NWKestrelPenConnectionManager::tipTypeDidChange(const pf::Notification&) {
    queue_->async([weak = weak_from_this()] {
        const auto self = weak.lock();
        if (!self) return;
        // The old values go before the new reads are issued; the other way round, clearing could
        // wipe what was just read.
        self->clearKestrelConectAppConfigurationForAllPeripherals();
        self->readConfigurationDataOnAllPeripherals();
    });
}

void NWKestrelPenConnectionManager::penNameDidChange(const pf::Notification& notification) {
    tipTypeDidChange(notification);
}

// --- pens held by other centrals ---

void NWKestrelPenConnectionManager::retrieveConnectedPeripherals() {
    centralManagerDidRetrieveConnectedPeripherals(
        manager_->retrieveConnectedPeripherals({pf::BluetoothUuid(NWPeripheral::kDeviceServiceUUIDString)}));
}

void NWKestrelPenConnectionManager::centralManagerDidRetrieveConnectedPeripherals(
    const std::vector<std::shared_ptr<pf::Peripheral>>& peripherals) {
    for (const auto& peripheral : peripherals) {
        auto record = NWPeripheralForCBPeripheral(*peripheral);
        // A pen already linked or on its way is left alone, so becoming active repeatedly neither
        // connects it twice nor marks it as shared.
        if (record && (record->isConnected() || record->isBeingConnected())) continue;
        // A known but unconnected pen keeps its existing record and settings; only an unknown one
        // is registered.
        if (!record) {
            didChangeDebugString("Discovered a pen");
            record = registerPeripheral(peripheral);
        }
        record->setIsShared(true);
        updateAdvertisingAndLocatableStatesForPeripheral(record);
        connectNWPeripheral(record);
        didChangeDebugString("Connecting to a pen");
    }
}

std::shared_ptr<NWPeripheral> NWKestrelPenConnectionManager::peripheralWithUUIDString(const std::string& identifier) const {
    // A record without an identifier holds an empty optional, which equals no string, so it is
    // passed over.
    for (const auto& [key, record] : discoveredPeripherals_)
        if (record->UUIDString() == identifier) return record;
    return nullptr;
}

// --- the scan screen's tick ---

void NWKestrelPenConnectionManager::updateScanView() {
    // Returning here ends the tick for good, since the next one is scheduled only further down.
    if (preparedForDealloc_ || environment_.delegate.expired()) return;
    // Silence brings no radio callback, so ageing has to be polled. A pen last heard at 0 s still
    // counts as advertising at a 4 s tick, but not at a 5 s one, the limit being 4.5 s.
    queue_->async([weak = weak_from_this()] {
        if (const auto self = weak.lock())
            for (const auto& [key, record] : self->discoveredPeripherals_)
                self->updateAdvertisingAndLocatableStatesForPeripheral(record);
    });
    environment_.mainQueue->after(kScanViewTick, [weak = weak_from_this()] {
        if (const auto self = weak.lock()) self->updateScanView();
    });
}

// --- tear-down ---

void NWKestrelPenConnectionManager::prepareForDealloc() {
    classifier_->silence();
    // Must not be called from the engine queue, which would then wait for itself. Waiting also
    // makes it sound to capture locals by reference.
    queue_->sync([&] {
        preparedForDealloc_ = true;
        for (const auto& [parent, record] : activePeripherals_) {
            setIdleState(true, record, true);  // the link goes in the same turn
            if (const auto radio = record->parentPeripheral()) manager_->cancelPeripheralConnection(radio);
            delayedCalls_->cancelAll(record.get());
        }
    });
    // The recognizers stay attached to their views and merely lose their way back to the engine.
    for (const auto& recognizer : gestureRecognizers_) {
        if (const auto kestrel = std::dynamic_pointer_cast<NWKestrelRecognizer>(recognizer)) {
            kestrel->setConnectionManager({});
            kestrel->setDelegate({});
        }
    }
}

// --- registered views ---

void NWKestrelPenConnectionManager::registerView(const std::shared_ptr<pf::View>& view) {
    // Registering a view twice gives it two recognizers; deregisterView removes both.
    auto recognizer = std::make_shared<NWKestrelRecognizer>();
    recognizer->setConnectionManager(weak_from_this());
    recognizer->setDelegate(weak_from_this());
    gestureRecognizers_.push_back(recognizer);
    view->addGestureRecognizer(recognizer);
}

void NWKestrelPenConnectionManager::deregisterView(const std::shared_ptr<pf::View>& view) {
    const auto carried = view->gestureRecognizers();
    // Only recognizers found both here and on the view are removed, so the view's own stay. The
    // search uses a copy of the view's list, which removal does not disturb.
    std::erase_if(gestureRecognizers_, [&](const auto& recognizer) {
        if (std::find(carried.begin(), carried.end(), recognizer) == carried.end()) return false;
        view->removeGestureRecognizer(recognizer);
        return true;
    });
}

// --- the new-pen prompt ---

void NWKestrelPenConnectionManager::promptToConnectPeripheral(const std::shared_ptr<NWPeripheral>& peripheral) {
    const auto identifier = peripheral->UUIDString();
    if (!identifier) return;  // nothing to connect later
    // Counted per prompt: two prompts for one pen make two entries, and each dismissal takes one
    // away.
    promptsUp_.insert(*identifier);
    // Read here on the engine queue, so the main queue never touches the record.
    const auto name = peripheral->productName();
    environment_.mainQueue->async([weak = weak_from_this(), identifier = *identifier, name] {
        const auto self = weak.lock();
        if (!self) return;
        auto alert = std::make_shared<pf::AlertView>(kPromptTitle, promptMessageFor(name), self, "No",
                                                     std::vector<std::string>{"OK"});
        // Stored before it is shown, because a dismissal is matched against this list.
        self->prompts_.emplace_back(alert, identifier);
        alert->show();
    });
}

std::vector<std::shared_ptr<pf::AlertView>> NWKestrelPenConnectionManager::connectionPrompts() const {
    std::vector<std::shared_ptr<pf::AlertView>> out;
    for (const auto& entry : prompts_) out.push_back(entry.first);
    return out;
}

void NWKestrelPenConnectionManager::alertViewDidDismissWithButtonIndex(pf::AlertView& alert, int buttonIndex) {
    const auto found = std::find_if(prompts_.begin(), prompts_.end(),
                                    [&](const auto& entry) { return entry.first.get() == &alert; });
    if (found == prompts_.end()) return;
    // Copied first, as erasing the entry invalidates the iterator.
    const std::string identifier = found->second;
    prompts_.erase(found);
    queue_->async([weak = weak_from_this(), identifier, accepted = buttonIndex == kPromptOK] {
        const auto self = weak.lock();
        if (!self) return;
        // Erases by iterator; erasing by value would drop the entries of every prompt still up for
        // the same pen. It comes before the answer is checked, so "No" releases the pen's entry
        // too.
        if (const auto up = self->promptsUp_.find(identifier); up != self->promptsUp_.end()) self->promptsUp_.erase(up);
        if (!accepted) return;
        const auto record = self->peripheralWithUUIDString(identifier);
        if (!record) return;  // forgotten while the prompt was up
        record->setAutoconnectEnabled(true);
        self->connectNWPeripheral(record);
    });
}

} // namespace kestrel
