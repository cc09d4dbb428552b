/*
 * Finds pens by radio, tries them one at a time and keeps the chosen one as the main pen. A scan
 * report feeds a signal tracker; a pen strong enough enters stylusDictionary_ and perhaps
 * queuedDevices_, from which one candidate moves to connectingStylus_. A held press, or for a
 * retrieved pen the end of its service discovery, leads to startUsingStylus, which ends the scan.
 * This state belongs to btQueue_: public calls and pen messages hop there, and the private helpers
 * expect to be on it already. Delegates are called on the main queue.
 */
#include "quill/QuillBT4Connection.h"

#include <algorithm>

#include "platform/device/Device.h"
#include "platform/dispatch/Executor.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/storage/UserDefaults.h"
#include "platform/values/Text.h"
#include "quill/QuillModel.h"
#include "quill/QuillMotionManager.h"
#include "quill/QuillPersistentStore.h"
#include "quill/QuillWebBasedConfiguration.h"

namespace quill {
namespace {

const pf::BluetoothUuid kPenService(kQuillPenService);
// Readings above this are discarded before they reach a tracker, whose average they would lift:
// 126 still counts, 127 does not.
constexpr int kHighestReading = 126;
constexpr std::size_t kObservations = 10;

// In the facade's store, where its forgetting removes it again.
void rememberIdentifier(pf::UserDefaults defaults, const std::string* identifier) {
    // An advertiser picks its identifier freely; one the settings file cannot hold would
    // throw here and end the app, so it is not remembered.
    if (identifier && identifier->find('\0') == std::string::npos && pf::isValidUtf8(*identifier)) {
        defaults.setObject(pf::Value(*identifier), QuillBT4Connection::kLastKnownIdentifierKey);
    } else {
        // An identifier that cannot be stored also clears the old one, so the next retrieval does
        // not go for the pen used before.
        defaults.removeObjectForKey(QuillBT4Connection::kLastKnownIdentifierKey);
    }
    defaults.synchronize();
}

}  // namespace

std::shared_ptr<QuillBT4Connection> QuillBT4Connection::create(std::shared_ptr<pf::Bluetooth> bluetooth,
                                                               std::shared_ptr<QuillPersistentStore> store) {
    // The shared store is a singleton that this pointer must not delete, hence the deleter that
    // does nothing.
    if (!store) store = std::shared_ptr<QuillPersistentStore>(&QuillPersistentStore::sharedInstance(), [](QuillPersistentStore*) {});
    auto link = std::make_shared<QuillBT4Connection>(Key{}, std::move(bluetooth), std::move(store));
    // Made at once on the caller's thread: the radio's state is known by the first request,
    // and the manager's set-up never runs on a pool thread of the link's queue.
    link->initializeBluetooth();
    return link;
}

QuillBT4Connection::QuillBT4Connection(Key, std::shared_ptr<pf::Bluetooth> bluetooth,
                                       std::shared_ptr<QuillPersistentStore> store)
    : bluetooth_(std::move(bluetooth)), store_(std::move(store)), btQueue_(pf::DispatchQueue::create("net.pellmark.bluetoothscanqueue")) {}

QuillBT4Connection::~QuillBT4Connection() {
    // The timers are scheduled on the main run loop, not owned by this object alone, so they are
    // stopped explicitly.
    if (discoveryTimer_) discoveryTimer_->invalidate();
    if (pressAndHoldTimer_) pressAndHoldTimer_->invalidate();
}

void QuillBT4Connection::setConnectionDelegate(std::weak_ptr<QuillStylusConnectionDelegate> delegate) {
    // Messages already handed to the main queue keep the delegate they captured; the new one gets
    // those sent after this block has run.
    btQueue_->sync([&] { connectionDelegate_ = std::move(delegate); });
}

void QuillBT4Connection::setStateDelegate(std::weak_ptr<QuillStylusStateDelegate> delegate) {
    btQueue_->sync([&] { stateDelegate_ = std::move(delegate); });
}

void QuillBT4Connection::setOperationTimeout(double seconds) {
    // A pen takes this value when it is first made in stylusWithPeripheral; pens already known
    // keep the one they got.
    btQueue_->sync([&] { operationTimeout_ = seconds; });
}

std::shared_ptr<QuillStylus> QuillBT4Connection::mainStylus() const {
    std::shared_ptr<QuillStylus> main;
    // The copy keeps the pen alive for the caller, but the pen may stop being the main one as soon
    // as the queue moves on.
    btQueue_->sync([&] { main = mainStylus_; });
    return main;
}

std::shared_ptr<QuillStylus> QuillBT4Connection::connectingStylus() const {
    std::shared_ptr<QuillStylus> connecting;
    btQueue_->sync([&] { connecting = connectingStylus_; });
    return connecting;
}

std::size_t QuillBT4Connection::numberOfKnownStyluses() const {
    std::size_t count = 0;
    btQueue_->sync([&] { count = stylusDictionary_.size(); });
    return count;
}

bool QuillBT4Connection::isCurrentlyScanning() const {
    bool scanning = false;
    // Stays false while a requested scan still waits for the radio; that request is held in
    // shouldStartScanning_.
    btQueue_->sync([&] { scanning = currentlyScanning_; });
    return scanning;
}

void QuillBT4Connection::toConnectionDelegate(std::function<void(QuillStylusConnectionDelegate&)> call) {
    // Reads connectionDelegate_, so call it on btQueue_. The delegate is locked only when the call
    // runs, so one destroyed in between is skipped. Messages sent one after the other reach the
    // main queue in that order.
    pf::DispatchQueue::main()->async([delegate = connectionDelegate_, call = std::move(call)] {
        if (const auto d = delegate.lock()) call(*d);
    });
}

void QuillBT4Connection::toStateDelegate(QuillStylus& stylus, std::function<void(QuillStylusStateDelegate&)> call) {
    // Pens may report from outside btQueue_, so whether this one is the main pen is decided after
    // the hop. Reports of other pens end here. Only the identifier is carried over, not the pen.
    btQueue_->async([weak = weak_from_this(), identifier = stylus.identifier(), call = std::move(call)] {
        const auto self = weak.lock();
        if (!self || !self->mainStylus_ || self->mainStylus_->identifier() != identifier) return;
        pf::DispatchQueue::main()->async([delegate = self->stateDelegate_, call] {
            if (const auto d = delegate.lock()) call(*d);
        });
    });
}

std::shared_ptr<pf::Timer> QuillBT4Connection::timerOnMainLoop(double seconds, std::function<void(QuillBT4Connection&)> fire) {
    // The timer fires on the main loop and its work then hops to btQueue_. Invalidating it there
    // can come too late, with the work already queued. Each `fire` function must therefore check
    // that its timer field is still set before it acts.
    return pf::Timer::scheduled(seconds, false, [weak = weak_from_this(), fire](pf::Timer&) {
        const auto self = weak.lock();
        if (!self) return;
        self->btQueue_->async([weak, fire] {
            if (const auto alive = weak.lock()) fire(*alive);
        });
    }, {}, pf::RunLoop::main());
}

void QuillBT4Connection::postTracking(const char* name, const std::string& penName) const {
    // Observers know the SDK by its facade, the link's owner: the whole object, not its delegate part.
    const auto owner = connectionDelegate_.lock();
    // dynamic_cast to const void* gives the address of the complete object, which can differ from
    // that of its delegate base. With no owner left the sender is null.
    pf::NotificationCenter::defaultCenter().postOnMainQueue(
        {name, dynamic_cast<const void*>(owner.get()), pf::Value(pf::Dictionary{{"name", pf::Value(penName)}})});
}

void QuillBT4Connection::clearTimers() {
    if (discoveryTimer_) discoveryTimer_->invalidate();
    if (pressAndHoldTimer_) pressAndHoldTimer_->invalidate();
    discoveryTimer_.reset();
    pressAndHoldTimer_.reset();
}

// --- public operations ---

void QuillBT4Connection::initializeBluetooth() {
    // Runs here with the queue held, so the manager's first report waits for the assignment.
    btQueue_->sync([this] {
        if (!bt4Manager_) {
            bt4Manager_ = bluetooth_->makeCentralManager(weak_from_this(), pf::executorFor(btQueue_), {.showPowerAlert = true});
        }
    });
}

void QuillBT4Connection::retrieveLastKnownQuillStylus() {
    btQueue_->async([weak = weak_from_this()] {
        const auto self = weak.lock();
        if (!self) return;
        // Without a powered radio nothing is asked; centralManagerDidUpdateState calls this again
        // at power-on.
        if (self->bt4Manager_->state() != pf::ManagerState::PoweredOn) return;
        // With a remembered identifier only that pen is asked for, otherwise those already
        // connected to the system with the pen service. Just the first one found is taken, and
        // none while there is a main pen.
        const auto remembered = self->store_->userDefaults().stringForKey(kLastKnownIdentifierKey);
        const auto peripherals = remembered ? self->bt4Manager_->retrievePeripherals({*remembered})
                                            : self->bt4Manager_->retrieveConnectedPeripherals({kPenService});
        if (!self->mainStylus_ && !peripherals.empty()) self->connectToPeripheral(peripherals.front());
    });
}

void QuillBT4Connection::connectToPeripheral(const std::shared_ptr<pf::Peripheral>& peripheral) {
    if (peripheral->name().empty()) return;
    // False keeps the pen out of queuedDevices_: it needs no scan, no held press and no discovery
    // timer. The flag set below is what lets quillStylusServiceDiscoveryComplete take it into use
    // instead.
    const auto stylus = stylusWithPeripheral(peripheral, false);
    if (!stylus) return;
    stylus->setStylusDelegate(weak_from_this());
    stylus->setShouldConnectOnDiscoveryCompletion(true);
    bt4Manager_->connect(peripheral);
}

void QuillBT4Connection::startScanningAndImmediatelyConnect(bool immediately) {
    btQueue_->async([weak = weak_from_this(), immediately] {
        const auto self = weak.lock();
        if (!self) return;
        // Stored even when a scan already runs. It then counts for pens that become strong enough
        // from now on; those already known are not queued by it.
        self->immediatelyConnectOnDiscovery_ = immediately;
        if (self->currentlyScanning_) return;
        if (self->bt4Manager_->state() == pf::ManagerState::PoweredOn) {
            self->currentlyScanning_ = true;
            // Duplicates are needed because a tracker averages several readings of the same pen; a
            // single report per pen would not feed it.
            self->bt4Manager_->scanForPeripherals({kPenService}, {.allowDuplicates = true});
        } else {
            // Remembered for every state but PoweredOn and picked up when the radio comes on.
            // Observers are told only if it is switched off.
            self->shouldStartScanning_ = true;
            if (self->bt4Manager_->state() == pf::ManagerState::PoweredOff) {
                pf::NotificationCenter::defaultCenter().postOnMainQueue({kStartScanButBluetoothOffNotification, self.get(), {}});
            }
        }
    });
}

void QuillBT4Connection::stopScanning() {
    btQueue_->async([weak = weak_from_this()] {
        if (const auto self = weak.lock()) self->stopScanningNow();
    });
}

void QuillBT4Connection::stopScanningNow() {
    // A scan still waiting for the radio is stopped as well: it would start once the radio is back.
    shouldStartScanning_ = false;
    if (!currentlyScanning_) return;
    // Cleared before the candidate is cancelled below, so that nothing on the way can set up
    // another candidate.
    currentlyScanning_ = false;
    if (bt4Manager_->state() == pf::ManagerState::PoweredOn) bt4Manager_->stopScan();
    // The exchange empties the field and keeps the pen alive through the call. False: no next
    // candidate is wanted.
    if (auto connecting = std::exchange(connectingStylus_, nullptr)) cancelStylusConnection(connecting, false);
    clearTimers();
    discoveredDevices_.clear();
    queuedDevices_.clear();
    // The main pen stays known: its disconnection must still be recognised. A remembered pen
    // still to connect goes with its connection, which would otherwise end connected but unused.
    std::vector<std::shared_ptr<QuillStylus>> pending;
    std::erase_if(stylusDictionary_, [&](const auto& entry) {
        if (entry.second == mainStylus_) return false;
        if (entry.second->shouldConnectOnDiscoveryCompletion()) pending.push_back(entry.second);
        return true;
    });
    // Only once dropped: the platform may report the cancellation at once.
    for (const auto& stylus : pending) bt4Manager_->cancelPeripheralConnection(stylus->peripheral());
    // Sent only if a scan was really running, but also when the scan ends because a pen was taken:
    // startUsingStylus comes through here before it reports the pen as connected.
    toConnectionDelegate([](QuillStylusConnectionDelegate& d) { d.quillStylusDiscoveryCancelled(); });
}

void QuillBT4Connection::reset() {
    btQueue_->async([weak = weak_from_this()] {
        const auto self = weak.lock();
        if (!self) return;
        // Runs while the main pen is still set, as the clean-up keeps only that pen in
        // stylusDictionary_.
        self->stopScanningNow();
        const auto main = self->mainStylus_;
        if (main) main->disconnect();
        self->setMainStylus(nullptr);
        self->store_->setPreferredStylusName(std::nullopt);
        // No longer main, its disconnection will not be reported: report the loss here, or
        // the facade would show a pen connected that is gone.
        if (main) {
            self->toConnectionDelegate([main](QuillStylusConnectionDelegate& d) { d.quillStylusDisconnected(main); });
        }
    });
}

void QuillBT4Connection::forgetAndTurnOffStylus(const std::shared_ptr<QuillStylus>& stylus) {
    btQueue_->async([weak = weak_from_this(), stylus] {
        const auto self = weak.lock();
        if (!self) return;
        rememberIdentifier(self->store_->userDefaults(), nullptr);
        // Cleared first: a pen whose services are still being read would otherwise be taken into
        // use again when the reading ends.
        stylus->setShouldConnectOnDiscoveryCompletion(false);
        self->setMainStylus(nullptr);
        stylus->turnOff();
    });
}

void QuillBT4Connection::determineIfAnyStylusesAreConnected(std::function<void(bool)> block) {
    btQueue_->async([weak = weak_from_this(), block = std::move(block)] {
        // If the link is gone before the queue gets here, the block is not called at all; callers
        // must not wait for it without an end.
        const auto self = weak.lock();
        if (!self) return;
        const bool connected = std::any_of(self->stylusDictionary_.begin(), self->stylusDictionary_.end(),
                                           [](const auto& entry) { return entry.second->isConnected(); });
        pf::DispatchQueue::main()->async([block, connected] { block(connected); });
    });
}

void QuillBT4Connection::numberOfKnownStyluses(std::function<void(std::size_t)> block) {
    btQueue_->async([weak = weak_from_this(), block = std::move(block)] {
        const auto self = weak.lock();
        if (!self) return;
        pf::DispatchQueue::main()->async([block, count = self->stylusDictionary_.size()] { block(count); });
    });
}

void QuillBT4Connection::disconnectStylus(const std::shared_ptr<QuillStylus>& stylus) {
    btQueue_->async([stylus] {
        // Without this a service discovery that ends before the disconnection would still make the
        // pen the main one.
        stylus->setShouldConnectOnDiscoveryCompletion(false);
        stylus->disconnect();
    });
}

void QuillBT4Connection::disconnectAndForgetStylus(const std::shared_ptr<QuillStylus>& stylus) {
    // Forgotten on the caller's thread, before the disconnection is even queued, so a retrieval
    // that follows the disconnection finds no identifier to bring the pen back with.
    rememberIdentifier(store_->userDefaults(), nullptr);
    disconnectStylus(stylus);
}

// --- discovery ---

std::shared_ptr<QuillStylus> QuillBT4Connection::knownStylus(const std::string& identifier) const {
    const auto it = stylusDictionary_.find(identifier);
    return it == stylusDictionary_.end() ? nullptr : it->second;
}

void QuillBT4Connection::centralManagerDidDiscoverPeripheral(pf::CentralManager&, const std::shared_ptr<pf::Peripheral>& peripheral,
                                                             const pf::AdvertisementData&, int rssi) {
    // A report the radio queued before the scan ended: the user no longer looks for pens.
    if (!currentlyScanning_ || rssi > kHighestReading) return;
    auto it = discoveredDevices_.find(peripheral->identifier());
    if (it == discoveredDevices_.end()) {
        makeRoomForPeripheral();
        // The minimum is chosen once, from the name at the first report, and stays with the
        // tracker. The rising number beside it records the order of first hearing, which
        // makeRoomForPeripheral uses.
        const int minimum = minimumSignalStrengthForModel(quillModelValue(peripheral->name()));
        it = discoveredDevices_
                 .emplace(peripheral->identifier(), Heard{QuillSignalStrengthTracker(minimum, kObservations), ++peripheralsHeard_})
                 .first;
    }
    it->second.tracker.addSignalStrengthObservation(rssi);
    if (it->second.tracker.isAverageSignalStrengthStrongEnoughToConnect()) {
        // Reached again for each further strong report; a pen already known is then just returned,
        // so it is announced and queued once.
        stylusWithPeripheral(peripheral, immediatelyConnectOnDiscovery_);
    }
}

void QuillBT4Connection::makeRoomForPeripheral() {
    // Bounds discoveredDevices_ while many devices advertise. The one first heard longest ago
    // goes, however recently it was heard again: of 3, 7 and 9, with 3 engaged, 7 is removed.
    while (discoveredDevices_.size() >= kMaxTrackedPeripherals) {
        // A pen asked to connect, or in use, stays: its connection must still be seen to its end.
        const auto engaged = [this](const std::string& identifier) {
            if ((connectingStylus_ && connectingStylus_->identifier() == identifier) ||
                (mainStylus_ && mainStylus_->identifier() == identifier)) {
                return true;
            }
            const auto stylus = knownStylus(identifier);
            return stylus && (stylus->state() != QuillStylus::Idle || stylus->shouldConnectOnDiscoveryCompletion());
        };
        auto oldest = discoveredDevices_.end();
        for (auto it = discoveredDevices_.begin(); it != discoveredDevices_.end(); ++it) {
            if ((oldest == discoveredDevices_.end() || it->second.since < oldest->second.since) && !engaged(it->first)) {
                oldest = it;
            }
        }
        // If all are engaged nothing is removed, and the newcomer takes the map past the limit.
        if (oldest == discoveredDevices_.end()) return;
        if (const auto stylus = knownStylus(oldest->first)) {
            // The pen leaves the queue and the dictionary too. Left in the dictionary, it would
            // count as known when heard again and never be queued.
            std::erase(queuedDevices_, stylus);
            stylusDictionary_.erase(oldest->first);
        }
        discoveredDevices_.erase(oldest);
    }
}

std::shared_ptr<QuillStylus> QuillBT4Connection::stylusWithPeripheral(const std::shared_ptr<pf::Peripheral>& peripheral,
                                                                      bool attemptToConnect) {
    // attemptToConnect counts only at the first meeting. That is why a candidate that failed must
    // be erased from stylusDictionary_ before a scan can offer it again.
    if (auto known = knownStylus(peripheral->identifier())) return known;
    auto stylus = QuillStylus::stylusForPeripheral(peripheral, btQueue_);
    // No pen could be made for this peripheral; callers that go on to use the result must check
    // for null.
    if (!stylus) return nullptr;
    stylus->setOperationTimeout(operationTimeout_);
    stylusDictionary_[stylus->identifier()] = stylus;
    toConnectionDelegate([stylus](QuillStylusConnectionDelegate& d) { d.quillStylusDiscovered(stylus); });
    if (attemptToConnect) queueConnectionToDiscoveredStylus(stylus);
    return stylus;
}

void QuillBT4Connection::queueConnectionToDiscoveredStylus(const std::shared_ptr<QuillStylus>& stylus) {
    queuedDevices_.push_back(stylus);
    // With a candidate already under way the pen just waits; each path that gives a candidate up
    // during a scan calls setupNextDeviceConnection.
    if (currentlyScanning_ && !connectingStylus_) setupNextDeviceConnection();
}

void QuillBT4Connection::setupNextDeviceConnection() {
    if (!currentlyScanning_ || queuedDevices_.empty() || connectingStylus_) return;
    // Sorted at each pick, by the readings the peripherals show now. The strongest comes first, so
    // -50 goes before -70, and equal ones keep their order of arrival.
    std::stable_sort(queuedDevices_.begin(), queuedDevices_.end(),
                     [](const auto& a, const auto& b) { return a->peripheral()->rssi() > b->peripheral()->rssi(); });
    const auto next = queuedDevices_.front();
    queuedDevices_.erase(queuedDevices_.begin());
    setupConnectionToDiscoveredStylus(next);
}

void QuillBT4Connection::setupConnectionToDiscoveredStylus(const std::shared_ptr<QuillStylus>& stylus) {
    connectingStylus_ = stylus;
    stylus->setStylusDelegate(weak_from_this());
    stylus->connect();
    toConnectionDelegate([stylus](QuillStylusConnectionDelegate& d) { d.quillStylusPairing(stylus); });
    if (discoveryTimer_) discoveryTimer_->invalidate();
    // Limits how long a candidate may hold up the others: its first pressure report stops this
    // timer, otherwise discoveryTimeout moves on to the next pen.
    discoveryTimer_ = timerOnMainLoop(kDiscoveryTimeout, [identifier = stylus->identifier()](QuillBT4Connection& self) {
        self.discoveryTimeout(identifier);
    });
}

void QuillBT4Connection::discoveryTimeout(const std::string& identifier) {
    // The timer may have fired just before it was stopped or the candidate changed. A missing
    // timer or another identifier means this timeout is out of date.
    if (!discoveryTimer_ || !connectingStylus_ || connectingStylus_->identifier() != identifier) return;
    discoveryTimer_.reset();
    cancelStylusConnection(connectingStylus_, true);
}

void QuillBT4Connection::cancelStylusConnection(const std::shared_ptr<QuillStylus>& stylus, bool connectToNext) {
    stylus->disconnect();
    // Both entries go, so the pen can be heard, averaged and queued afresh. Once it is unknown,
    // its later disconnection is not reported to the delegate.
    if (stylusDictionary_.erase(stylus->identifier()) > 0) discoveredDevices_.erase(stylus->identifier());
    // discoveryTimeout passes connectingStylus_ itself by reference, so `stylus` may be empty from
    // here on and must not be used below.
    connectingStylus_.reset();
    if (discoveryTimer_) discoveryTimer_->invalidate();
    discoveryTimer_.reset();
    if (connectToNext) setupNextDeviceConnection();
}

void QuillBT4Connection::centralManagerDidConnectPeripheral(pf::CentralManager&, const std::shared_ptr<pf::Peripheral>& peripheral) {
    const auto stylus = knownStylus(peripheral->identifier());
    if (!stylus || stylus->state() == QuillStylus::Connected) return;
    // Set before the discovery starts: the handlers for its end and its failure ignore a pen that
    // is not Connected.
    stylus->setState(QuillStylus::Connected);
    stylus->setStylusDelegate(weak_from_this());
    stylus->discoverServices();
}

void QuillBT4Connection::centralManagerDidFailToConnectPeripheral(pf::CentralManager&, const std::shared_ptr<pf::Peripheral>& peripheral,
                                                                  const std::optional<pf::Error>&) {
    // Forgotten as a timed-out candidate is: a pen still known is never queued again by a scan.
    if (const auto failed = knownStylus(peripheral->identifier()); failed && failed != mainStylus_) {
        failed->setState(QuillStylus::Idle);
        stylusDictionary_.erase(failed->identifier());
        discoveredDevices_.erase(failed->identifier());
    }
    // Only the failure of the current candidate frees the place for the next one; the failure of a
    // retrieved pen leaves a running attempt alone.
    if (!connectingStylus_ || connectingStylus_->identifier() != peripheral->identifier()) return;
    connectingStylus_.reset();
    if (discoveryTimer_) discoveryTimer_->invalidate();
    discoveryTimer_.reset();
    setupNextDeviceConnection();
}

void QuillBT4Connection::centralManagerDidDisconnectPeripheral(pf::CentralManager&, const std::shared_ptr<pf::Peripheral>& peripheral,
                                                               const std::optional<pf::Error>&) {
    if (const auto stylus = knownStylus(peripheral->identifier())) stylusDisconnected(stylus);
}

void QuillBT4Connection::stylusDisconnected(const std::shared_ptr<QuillStylus>& stylus) {
    // `stylus` must be the caller's own copy: the dictionary entry, connectingStylus_ and
    // mainStylus_ are all let go below while it is still needed.
    stylus->setState(QuillStylus::Idle);
    stylusDictionary_.erase(stylus->identifier());
    if (connectingStylus_ == stylus) {
        // A running hold timer means the press was in progress when the pen went, so the hold is
        // reported as failed before the timer is cleared.
        if (pressAndHoldTimer_) postTracking(kTrackingPressureFailedNotification, stylus->getName());
        // The candidate is gone: try the next one rather than wait on it for good.
        clearTimers();
        connectingStylus_.reset();
        setupNextDeviceConnection();
    }
    // Told for each pen still known, main or not; quillStylusDisconnected follows only for the
    // main pen.
    toConnectionDelegate([stylus](QuillStylusConnectionDelegate& d) { d.quillStylusWillDisconnect(stylus); });
    if (mainStylus_ == stylus) {
        setMainStylus(nullptr);
        toConnectionDelegate([stylus](QuillStylusConnectionDelegate& d) { d.quillStylusDisconnected(stylus); });
    }
}

// The platform reports no disconnections when the radio goes: its peripherals are simply no
// longer valid. Each pen is let go as if it had disconnected, so the app hears of the main
// pen's loss and the remembered pen is retrieved again at power-on.
void QuillBT4Connection::radioLost() {
    // A running scan becomes a waiting one, so it starts again at power-on without a new request
    // from the app.
    if (currentlyScanning_) {
        currentlyScanning_ = false;
        shouldStartScanning_ = true;
    }
    // Emptied before the pens are let go; together with the cleared scan flag this keeps
    // stylusDisconnected from setting up another candidate on a lost radio.
    queuedDevices_.clear();
    // A copy, because stylusDisconnected erases from the dictionary while this loop runs.
    std::vector<std::shared_ptr<QuillStylus>> pens;
    for (const auto& [identifier, stylus] : stylusDictionary_) pens.push_back(stylus);
    for (const auto& stylus : pens) stylusDisconnected(stylus);
    setMainStylus(nullptr);
    clearTimers();
    discoveredDevices_.clear();
    connectingStylus_.reset();
}

void QuillBT4Connection::centralManagerDidUpdateState(pf::CentralManager& manager) {
    switch (manager.state()) {
        case pf::ManagerState::Resetting:
            // Before they are let go: being let go ends the goodbyes they would otherwise
            // wait on against the radio's next connection.
            for (const auto& [identifier, stylus] : stylusDictionary_) stylus->disconnect();
            radioLost();
            break;
        case pf::ManagerState::PoweredOff:
            if (shouldStartScanning_ || currentlyScanning_) {
                pf::NotificationCenter::defaultCenter().postOnMainQueue({kStartScanButBluetoothOffNotification, this, {}});
            }
            radioLost();
            break;
        case pf::ManagerState::Unauthorized:
            radioLost();
            break;
        case pf::ManagerState::Unsupported:
            toConnectionDelegate([](QuillStylusConnectionDelegate& d) { d.quillStylusUnsupported(); });
            break;
        case pf::ManagerState::PoweredOn:
            // Both calls only queue their work on btQueue_, so the retrieval runs before the scan
            // starts. If the radio has gone again by then, the scan request sets
            // shouldStartScanning_ anew.
            retrieveLastKnownQuillStylus();
            if (shouldStartScanning_) {
                shouldStartScanning_ = false;
                startScanningAndImmediatelyConnect(immediatelyConnectOnDiscovery_);
            }
            break;
        default:
            break;
    }
}

// --- the pens' messages ---

void QuillBT4Connection::setMainStylus(std::shared_ptr<QuillStylus> stylus) {
    // The address mirrors mainStylus_ for the accelerometer path, so the main pen must be changed
    // only through here. It is stored first, so that it no longer names the old pen when the
    // assignment below lets that pen go.
    mainStylusAddress_.store(stylus.get(), std::memory_order_release);
    mainStylus_ = std::move(stylus);
}

bool QuillBT4Connection::isMain(const QuillStylus& stylus) const {
    return mainStylus_ && mainStylus_->identifier() == stylus.identifier();
}

void QuillBT4Connection::quillStylusPressed(QuillStylus& s) { toStateDelegate(s, [](auto& d) { d.quillStylusPressed(); }); }
void QuillBT4Connection::quillStylusReleased(QuillStylus& s) { toStateDelegate(s, [](auto& d) { d.quillStylusReleased(); }); }
void QuillBT4Connection::quillStylusButton1Pressed(QuillStylus& s) {
    toStateDelegate(s, [](auto& d) { d.quillStylusButton1Pressed(); });
}
void QuillBT4Connection::quillStylusButton1Released(QuillStylus& s) {
    toStateDelegate(s, [](auto& d) { d.quillStylusButton1Released(); });
}
void QuillBT4Connection::quillStylusButton2Pressed(QuillStylus& s) {
    toStateDelegate(s, [](auto& d) { d.quillStylusButton2Pressed(); });
}
void QuillBT4Connection::quillStylusButton2Released(QuillStylus& s) {
    toStateDelegate(s, [](auto& d) { d.quillStylusButton2Released(); });
}

void QuillBT4Connection::quillStylusAccelerometerUpdate(QuillStylus& s, float x, float y, float z) {
    // Every packet of a pen with an accelerometer comes here: the main pen is told by its
    // address, without a trip through btQueue.
    if (&s == mainStylusAddress_.load(std::memory_order_acquire)) {
        QuillMotionManager::sharedInstance().quillStylusAccelerometerUpdate(x, y, z);
    }
}

void QuillBT4Connection::quillStylusBatteryLevelUpdate(QuillStylus& s, std::uint32_t percentage) {
    // shared_from_this keeps the pen alive over both hops, as the delegate is handed the pen
    // itself along with the level.
    btQueue_->async([weak = weak_from_this(), stylus = s.shared_from_this(), percentage] {
        const auto self = weak.lock();
        if (!self || !self->isMain(*stylus)) return;
        pf::DispatchQueue::main()->async([delegate = self->stateDelegate_, stylus, percentage] {
            if (const auto d = delegate.lock()) d->quillStylusBatteryLevelUpdate(stylus, percentage);
        });
    });
}

void QuillBT4Connection::quillStylusPressureUpdate(QuillStylus& s, std::uint32_t pressure) {
    btQueue_->async([weak = weak_from_this(), stylus = s.shared_from_this(), pressure] {
        const auto self = weak.lock();
        if (!self) return;
        // Pressure has two uses. From the main pen it goes to the state delegate, scan or not.
        // From another pen it counts only during a scan, where the candidate is chosen by a held
        // press; with no scan it is dropped.
        if (!self->currentlyScanning_ || self->isMain(*stylus)) {
            if (self->isMain(*stylus)) {
                pf::DispatchQueue::main()->async([delegate = self->stateDelegate_, pressure] {
                    if (const auto d = delegate.lock()) d->quillStylusPressureUpdate(pressure);
                });
            }
            return;
        }
        if (!stylus->hasPressureCalibrator() || stylus->state() != QuillStylus::Connected || self->connectingStylus_ != stylus) return;
        // The first pressure report shows that the candidate is responding, so the discovery
        // timeout no longer applies; from here the press decides.
        if (self->discoveryTimer_) {
            self->discoveryTimer_->invalidate();
            self->discoveryTimer_.reset();
        }
        // Above kPressAndHoldPressure the hold timer starts once, and further reports do not
        // restart it. A value from 1 up to the threshold changes nothing, so a hold survives a
        // lighter touch. Only 0 ends it.
        if (pressure > kPressAndHoldPressure) {
            if (!self->pressAndHoldTimer_ && stylus->isConnected()) {
                self->pressAndHoldTimer_ = self->timerOnMainLoop(kPressAndHoldTime, [identifier = stylus->identifier()](QuillBT4Connection& link) {
                    link.pressAndHoldSuccessful(identifier);
                });
                self->postTracking(kTrackingPressureNotification, stylus->getName());
            }
        } else if (pressure == 0) {
            if (self->pressAndHoldTimer_) {
                self->postTracking(kTrackingPressureFailedNotification, stylus->getName());
                self->pressAndHoldTimer_->invalidate();
                self->pressAndHoldTimer_.reset();
            }
            // Lifting gives the candidate up even if no hold had begun, for example when its first
            // report is already 0, and the next queued pen gets its turn.
            self->cancelStylusConnection(stylus, true);
        }
    });
}

void QuillBT4Connection::pressAndHoldSuccessful(const std::string& identifier) {
    // A release handled after the timer fired but before this ran has already cleared the field;
    // the hold then no longer counts.
    if (!pressAndHoldTimer_) return;
    pressAndHoldTimer_.reset();
    if (const auto stylus = knownStylus(identifier)) {
        startUsingStylus(stylus);
        postTracking(kTrackingPressureSuccessfulNotification, stylus->getName());
    }
}

void QuillBT4Connection::quillStylusServiceDiscoveryComplete(QuillStylus& s) {
    btQueue_->async([weak = weak_from_this(), stylus = s.shared_from_this()] {
        const auto self = weak.lock();
        // Pens found by a scan normally stop here, as the flag is set only in connectToPeripheral;
        // they become the main pen through the held press.
        if (!self || !stylus->shouldConnectOnDiscoveryCompletion()) return;
        // A pen that dropped during its reads also ends them: it is no longer ours to use.
        if (stylus->state() != QuillStylus::Connected || self->knownStylus(stylus->identifier()) != stylus) return;
        self->startUsingStylus(stylus);
    });
}

// Its connection is let go: a pen held connected is not advertising, so neither a scan nor the
// next retrieval could take it up again. Its disconnection is reported as any other.
void QuillBT4Connection::quillStylusServiceDiscoveryFailed(QuillStylus& s) {
    btQueue_->async([weak = weak_from_this(), stylus = s.shared_from_this()] {
        const auto self = weak.lock();
        if (!self || stylus->state() != QuillStylus::Connected || self->knownStylus(stylus->identifier()) != stylus) return;
        stylus->disconnect();
        // The disconnection applies to any pen, but only the candidate holds up others. Its place
        // is freed now, without waiting for the disconnection, while the pen stays in
        // stylusDictionary_ until that is reported.
        if (self->connectingStylus_ != stylus) return;
        self->connectingStylus_.reset();
        if (self->discoveryTimer_) self->discoveryTimer_->invalidate();
        self->discoveryTimer_.reset();
        self->setupNextDeviceConnection();
    });
}

void QuillBT4Connection::quillStylusWishesToConnectPeripheral(QuillStylus& s) {
    btQueue_->async([weak = weak_from_this(), peripheral = s.peripheral()] {
        if (const auto self = weak.lock()) self->bt4Manager_->connect(peripheral);
    });
}

void QuillBT4Connection::quillStylusWishesToDisconnectPeripheral(QuillStylus& s) {
    btQueue_->async([weak = weak_from_this(), stylus = s.shared_from_this()] {
        const auto self = weak.lock();
        if (!self) return;
        // A pen dropped earlier finishes its goodbye late: the peripheral may be a newer pen's by now.
        const auto known = self->knownStylus(stylus->identifier());
        if (known && known != stylus) return;
        self->bt4Manager_->cancelPeripheralConnection(stylus->peripheral());
    });
}

void QuillBT4Connection::startUsingStylus(const std::shared_ptr<QuillStylus>& stylus) {
    // Another pen taken while a candidate waits for its press: the candidate must still leave.
    if (auto candidate = std::exchange(connectingStylus_, nullptr); candidate && candidate != stylus) {
        cancelStylusConnection(candidate, false);
    }
    const auto old = mainStylus_;
    if (old) {
        old->trackBatteryLevel(false);
        old->clearCachedValues();
        old->trackMotion(false);
    }
    // Must come before stopScanningNow, which drops from stylusDictionary_ every pen but the main
    // one.
    setMainStylus(stylus);
    stylus->trackBatteryLevel(true);
    stylus->clearCachedValues();
    stylus->trackMotion(true);
    stylus->setState(QuillStylus::InUse);
    // Skipped if the same pen is taken again, which only has its tracking restarted. The old pen
    // is no longer main, so its disconnection does not reach the delegate as
    // quillStylusDisconnected.
    if (old && old != stylus) {
        old->setShouldConnectOnDiscoveryCompletion(false);
        old->disconnect();
    }
    // A running scan reports its end here, so the delegate hears quillStylusDiscoveryCancelled
    // before quillStylusConnected below.
    stopScanningNow();
    // From now on retrieveLastKnownQuillStylus asks for this pen, for example after the radio was
    // off.
    rememberIdentifier(store_->userDefaults(), &stylus->identifier());
    applyPlatformSpecificTransceiverSettingsOnStylus(stylus);
    stylus->displayLEDColor({0, 1, 0, 1}, 2.0);
    toConnectionDelegate([stylus](QuillStylusConnectionDelegate& d) { d.quillStylusConnected(stylus); });
}

// Each setting goes out once the one before it was answered, whatever the answer.
void QuillBT4Connection::applyPlatformSpecificTransceiverSettingsOnStylus(const std::shared_ptr<QuillStylus>& stylus) {
    auto& configuration = *QuillWebBasedConfiguration::shared();
    const std::string& platform = pf::Device::current().machine();
    // All three values are read before the first is sent, so the later steps do not look at the
    // configuration again.
    const std::uint32_t power = configuration.transmitterPowerForQuillModel(stylus->model(), platform);
    const std::uint32_t gain = configuration.receiverGainForQuillModel(stylus->model(), platform);
    const std::uint32_t second = configuration.secondTransmitterEnabledForQuillModel(stylus->model(), platform);
    // The answers hold the pen weakly: waiting for one does not keep the pen alive, and if it is
    // gone the remaining settings are not sent.
    const std::weak_ptr<QuillStylus> weak = stylus;
    stylus->setTransmitterPower(power == 1 ? 0 : 1, nullptr, [weak, gain, second](bool, const auto&) {
        const auto pen = weak.lock();
        if (!pen) return;
        // Only a configured 1 switches the gain on: 1 sends 1, while 0 or 2 sends 0. The second
        // transmitter likewise is enabled by 1 alone.
        pen->setReceiverGain(gain == 1 ? 1 : 0, nullptr, [weak, second](bool, const auto&) {
            if (const auto pen = weak.lock()) pen->setSecondTransmitterEnabled(second == 1, nullptr, [](bool, const auto&) {});
        });
    });
}

}  // namespace quill
