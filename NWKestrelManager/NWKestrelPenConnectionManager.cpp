/*
 * Runs the Bluetooth side of the pen kit and, beside it, the network bridge. Radio callbacks keep
 * one NWPeripheral record per peripheral, discovery turns pen services into NWKestrelPen objects,
 * and incoming characteristic values are decoded into pen state and events. Results go to the
 * delegate through send, post and postDebug, which drop them once preparedForDealloc_ is set.
 * Peripheral records belong to the engine queue, while the pen list and the bridged pen are shared
 * with the main queue under pensMutex_. Bridge messages arrive on the main queue and join the same
 * pressure handling, so their record changes are passed to the engine queue.
 */
#include "NWKestrelManager/NWKestrelPenConnectionManager.h"

#include <algorithm>
#include <bit>
#include <cstdlib>

#include "NWKestrelManager/NWKestrelDebugDelegate.h"
#include "NWKestrelManager/NWKestrelEvent.h"
#include "platform/device/Device.h"
#include "platform/dispatch/Clock.h"
#include "platform/values/Log.h"

namespace kestrel {
namespace {

// Places four hex digits in the kit's 128-bit base UUID: kit("AC70") gives
// 0000AC70-5FD4-11E1-9651-0002A5D5C51B.
pf::BluetoothUuid kit(const char* digits) {
    return pf::BluetoothUuid(std::string("0000") + digits + "-5FD4-11E1-9651-0002A5D5C51B");
}

const pf::BluetoothUuid kDeviceService = kit("AC50");
const pf::BluetoothUuid kPenService = kit("AC70");
const pf::BluetoothUuid kDeviceInformation("180A");
const pf::BluetoothUuid kBatteryService("180F");
const pf::BluetoothUuid kFirmwareImageService("F000FFC0-0451-4000-B000-000000000000");
const pf::BluetoothUuid kFirmwareRevision("2A26");
const pf::BluetoothUuid kFirmwareImageNotify("F000FFC1-0451-4000-B000-000000000000");
const pf::BluetoothUuid kBatteryLevel("2A19");
// The characteristics the engine decodes.
const pf::BluetoothUuid kAC60 = kit("AC60");
const pf::BluetoothUuid kAC8C = kit("AC8C");
const pf::BluetoothUuid kAC5E = kit("AC5E");
const pf::BluetoothUuid kAC8B = kit("AC8B");
const pf::BluetoothUuid kAC61 = kit("AC61");
const pf::BluetoothUuid kAC7D = kit("AC7D");
const pf::BluetoothUuid kAC59 = kit("AC59");
const pf::BluetoothUuid kAC80 = kit("AC80");
const pf::BluetoothUuid kAC7E = kit("AC7E");

enum EventType { ButtonDown = 1, ButtonUp = 2, Pressure = 3, ProximityEnter = 8, ProximityExit = 9, TipLocation = 10 };
// The type byte that leads a frame on AC8C. processPenFrame switches on it, and a type outside 0
// to 4 is dropped there.
enum PenFrame : std::uint8_t { TipState = 0, RawPressure = 1, Proximity = 2, Location = 3, Buttons = 4 };
// A raw value of 512 becomes 0.5. The frame's value has 16 bits and can exceed 1024, so the
// quotient can exceed 1; the pen caps it when the pressure is read.
constexpr float kRawPressureScale = 1024.0f;
constexpr double kBatteryReadDelay = 5.0;
// Seconds after the last ordinary advertisement during which a pen still counts as advertising.
// The locator window does the same for beacons, but affects only the locatable state.
constexpr double kAdvertisingWindow = 4.5;
constexpr double kLocatorBeaconWindow = 20.0;
// Seconds after first discovery between which advertisements count towards the prompt. Both ends
// are excluded, so one at 0.3 s or at exactly 8.0 s is not counted.
constexpr double kCountingStart = 0.5, kCountingEnd = 8.0;
constexpr std::uint32_t kPromptAfterAdvertisements = 3;
constexpr const char* kBridgeProductName = "Kestrel Pen via bridge";

// A type/value frame: byte 0 the type; two or three bytes long, the rest a little-endian value.
std::pair<std::uint8_t, std::uint16_t> typeAndValue(const pf::Data& frame) {
    if (frame.empty()) return {0, 0};
    // A frame of one byte, or of more than three, keeps the value 0 while its type still counts.
    // In the three-byte case the shift binds tighter than the or: 01 00 02 gives type 1 and value
    // 0x0200, which is 512.
    std::uint16_t value = 0;
    if (frame.size() == 2) value = frame[1];
    if (frame.size() == 3) value = static_cast<std::uint16_t>(frame[1] | frame[2] << 8);
    return {frame[0], value};
}

std::uint8_t firstByte(const pf::Data& value) { return value.empty() ? 0 : value.front(); }

// As the platform prints bytes: "<01ff>".
std::string dataDescription(const pf::Data& value) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text = "<";
    for (const auto byte : value) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xF];
    }
    return text + ">";
}

// Extracts the value type V from a debug method's signature, so that debugValueMessage can convert
// the stored 32-bit value to what the method takes. The primary template has no definition, so a
// method of another shape fails to compile.
template <class>
struct DebugValue;
template <class V>
struct DebugValue<void (NWKestrelDebugDelegate::*)(const NWKestrelDebugDelegate::Engine&, V,
                                                   const std::shared_ptr<NWPeripheral>&)> {
    using type = V;
};

// A debug message of the (engine, value, peripheral) form for `Method`; the engine fills in
// itself. Only delegates that implement the debug interface hear it.
template <auto Method>
NWKestrelMessage debugValueMessage(std::uint32_t value, const std::shared_ptr<NWPeripheral>& peripheral) {
    NWKestrelMessage message;
    // Method is a template argument, so the lambda needs no capture; what varies from message to
    // message travels in the message's own fields.
    message.call = [](NWKestrelDelegate& delegate, const NWKestrelMessage& m) {
        if (auto* debug = dynamic_cast<NWKestrelDebugDelegate*>(&delegate))
            (debug->*Method)(m.engine, static_cast<typename DebugValue<decltype(Method)>::type>(m.value), m.peripheral);
    };
    message.value = value;
    message.peripheral = peripheral;
    return message;
}

}  // namespace

std::shared_ptr<NWKestrelPenConnectionManager> NWKestrelPenConnectionManager::create(Environment environment) {
    auto engine = std::make_shared<NWKestrelPenConnectionManager>(Key{}, std::move(environment));
    // The classifier takes the engine as its host and the central manager takes it as its
    // delegate. Shared pointers to the engine cannot be had inside its constructor, so both are
    // attached here, once make_shared has returned.
    engine->classifier_ = NWKestrelTouchClassifier::create({.delegate = engine->environment_.delegate,
                                                            .kestrelManager = engine->environment_.kestrelManager,
                                                            .host = engine,
                                                            .mainQueue = engine->environment_.mainQueue,
                                                            .systemMajorVersion =
                                                                engine->environment_.systemMajorVersion});
    // Made on the engine's queue: its first state report may arrive there before create() returns.
    engine->queue_->sync([&] {
        engine->manager_ = engine->environment_.bluetooth->makeCentralManager(engine, pf::executorFor(engine->queue_));
    });
    engine->observeNotifications();
    engine->onEngine(&NWKestrelPenConnectionManager::retrieveConnectedPeripherals);
    // The tick holds the engine weakly, so a pending one does not keep it alive and does nothing
    // once the engine has gone.
    engine->environment_.mainQueue->after(kScanViewTick, [weak = engine->weak_from_this()] {
        if (const auto self = weak.lock()) self->updateScanView();
    });
    return engine;
}

NWKestrelPenConnectionManager::NWKestrelPenConnectionManager(Key, Environment environment)
    : environment_(std::move(environment)),
      queue_(pf::DispatchQueue::create(kQueueLabel)),
      delayedCalls_(NWPeripheralDelayedCalls::create(queue_)),
      allowScanning_(environment_.allowScanning) {
    // Unset services fall back to the process-wide ones, so a caller supplies only those it wants
    // to replace. create() uses the radio and the main queue straight afterwards and relies on
    // both being filled in here.
    if (!environment_.bluetooth) environment_.bluetooth = pf::Bluetooth::shared();
    if (!environment_.mainQueue) environment_.mainQueue = pf::DispatchQueue::main();
    if (!environment_.notificationCenter) environment_.notificationCenter = &pf::NotificationCenter::defaultCenter();
    if (!environment_.darwinNotifications) environment_.darwinNotifications = &pf::DarwinNotificationCenter::shared();
}

// --- messages ---

void NWKestrelPenConnectionManager::send(
    const std::function<void(NWKestrelDelegate&, const NWKestrelDelegate::Manager&)>& message) const {
    // The delegate is held weakly and locked for each message. The manager is locked now and
    // travels inside the closure, which keeps it alive until the closure is released. If the
    // manager has already gone, the delegate method receives null for it.
    const auto delegate = environment_.delegate.lock();
    if (preparedForDealloc_ || !delegate) return;
    delegate->forward(std::function<void(NWKestrelDelegate&)>(
        [manager = environment_.kestrelManager.lock(), message](NWKestrelDelegate& d) { message(d, manager); }));
}

// Takes a message record instead of a closure, which lets processPressure mark a message
// latestWins. The manager field is overwritten here, so callers leave it unset.
void NWKestrelPenConnectionManager::post(NWKestrelMessage message) const {
    const auto delegate = environment_.delegate.lock();
    if (preparedForDealloc_ || !delegate) return;
    message.manager = environment_.kestrelManager.lock();
    delegate->forward(message);
}

void NWKestrelPenConnectionManager::postDebug(NWKestrelMessage message) {
    const auto delegate = environment_.delegate.lock();
    if (preparedForDealloc_ || !delegate) return;
    message.engine = shared_from_this();
    delegate->forward(message);
}

void NWKestrelPenConnectionManager::didUpdatePeripheral(const Peripheral& peripheral) const {
    // The snapshot is published before the messages are queued, so a delegate that reads it on
    // hearing of the change finds the new state.
    peripheral->publishSnapshot();
    send([peripheral](NWKestrelDelegate& d, const auto& m) { d.kestrelManagerDidUpdatePeripheral(m, peripheral); });
    // The connected pens only: the record keeps those it had until its next connection.
    for (const auto& pen : pensOf(peripheral))
        send([pen](NWKestrelDelegate& d, const auto& m) { d.kestrelManagerDidUpdatePen(m, pen); });
}

void NWKestrelPenConnectionManager::didChangeDebugString(const std::string& text) const {
    send([text](NWKestrelDelegate& d, const auto& m) { d.kestrelManagerDidChangeDebugString(m, text); });
}

// --- lookups ---

std::shared_ptr<NWPeripheral> NWKestrelPenConnectionManager::NWPeripheralForCBPeripheral(
    const pf::Peripheral& peripheral) const {
    // The map is keyed by raw address. The address stays valid because discoveredPeripherals_
    // holds a shared pointer to the same peripheral, so the two containers have to gain and lose
    // radio entries together.
    const auto it = discoveredByPeripheral_.find(&peripheral);
    return it == discoveredByPeripheral_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<NWPeripheral>> NWKestrelPenConnectionManager::discoveredPeripherals() const {
    std::vector<Peripheral> out;
    for (const auto& entry : discoveredPeripherals_) out.push_back(entry.second);
    return out;
}

std::shared_ptr<NWKestrelPen> NWKestrelPenConnectionManager::kestrelPenForService(const pf::GattService* service) const {
    // pensMutex_ guards activePens_ and bridgePen_, which the engine queue and the main queue both
    // touch. The bridged pen is kept outside activePens_, so this lookup does not return it, and
    // callers must be ready for null.
    std::lock_guard lock(pensMutex_);
    for (const auto& [key, pen] : activePens_)
        if (key.get() == service) return pen;
    return nullptr;
}

std::vector<std::shared_ptr<NWKestrelPen>> NWKestrelPenConnectionManager::activePens() const {
    std::lock_guard lock(pensMutex_);
    // A copy is returned so that callers can walk the pens and call out without holding the lock.
    // The bridged pen, if there is one, comes last.
    std::vector<Pen> out;
    for (const auto& entry : activePens_) out.push_back(entry.second);
    if (bridgePen_) out.push_back(bridgePen_);
    return out;
}

std::shared_ptr<NWKestrelPen> NWKestrelPenConnectionManager::bridgePen() const {
    std::lock_guard lock(pensMutex_);
    return bridgePen_;
}

// The timestamp is uptime, the clock the pen's own timestamps use. A null pen is accepted: bridged
// buttons name none, and a service may have no pen in the list.
std::shared_ptr<NWKestrelEvent> NWKestrelPenConnectionManager::kestrelEventWithPen(const Pen& pen, int type) {
    auto event = NWKestrelEvent::create();
    event->setType(type);
    event->setTimestamp(pf::Clock::uptime());
    event->setPen(pen);
    return event;
}

std::shared_ptr<NWKestrelEvent> NWKestrelPenConnectionManager::kestrelEventWithService(const pf::GattService* service,
                                                                                     int type) const {
    return kestrelEventWithPen(kestrelPenForService(service), type);
}

// --- scanning and connection ---

void NWKestrelPenConnectionManager::startScan() {
    // Every advertisement: they feed the advertising state.
    if (allowScanning_) manager_->scanForPeripherals({kDeviceService}, {.allowDuplicates = true});
}

void NWKestrelPenConnectionManager::startScanning() {
    // The permission is stored before the scan is requested, because startScan does nothing
    // without it. It also outlives this call: centralManagerDidUpdateState runs startScan again
    // when the radio comes on.
    allowScanning_ = true;
    startScan();
}

void NWKestrelPenConnectionManager::stopScanning() {
    allowScanning_ = false;
    manager_->stopScan();
}

void NWKestrelPenConnectionManager::connectNWPeripheral(const std::shared_ptr<NWPeripheral>& peripheral) {
    // The radio does not connect a linked pen again, so nothing would end the mark: the pen
    // would show as connecting, and never be connected by itself, once its link went.
    if (!peripheral->isConnected()) peripheral->setIsBeingConnected(true);
    peripheral->setShouldPromptToConnect(false);
    if (const auto parent = peripheral->parentPeripheral()) manager_->connect(parent);
    // An explicit connection also lifts the block that disconnectNWPeripheral put on automatic
    // connection.
    peripheral->setAutoconnectTemporarilyDisabled(false);
    didUpdatePeripheral(peripheral);
}

void NWKestrelPenConnectionManager::disconnectNWPeripheral(const std::shared_ptr<NWPeripheral>& peripheral) {
    disconnectFromPeripheral(peripheral, 0);
    if (const auto parent = peripheral->parentPeripheral()) manager_->cancelPeripheralConnection(parent);
    // Without this block the next advertisement of a pen with autoconnect on would pass
    // shouldConnectToDiscoveredPeripheral and link it again. The autoconnect setting itself is
    // left alone; connectNWPeripheral lifts the block.
    if (peripheral->autoconnectEnabled()) peripheral->setAutoconnectTemporarilyDisabled(true);
    peripheral->setIsBeingConnected(false);
}

void NWKestrelPenConnectionManager::toggleConnectionforNWPeripheral(const std::shared_ptr<NWPeripheral>& peripheral) {
    if (!peripheral->parentPeripheral()) return;
    if (peripheral->isConnected()) {
        disconnectNWPeripheral(peripheral);
    } else {
        connectNWPeripheral(peripheral);
    }
}

void NWKestrelPenConnectionManager::setProductName(const std::string& name,
                                                   const std::shared_ptr<NWPeripheral>& peripheral) {
    // An unchanged name returns early, so repeated calls from updateProductNames do not send the
    // delegate updates without news.
    if (peripheral->productName() == name) return;
    peripheral->setProductName(name);
    didUpdatePeripheral(peripheral);
}

void NWKestrelPenConnectionManager::updateProductNames() {
    // The bridge's record has no radio peripheral and keeps its own name.
    for (const auto& [parent, record] : discoveredPeripherals_)
        if (parent) setProductName(parent->name(), record);
}

void NWKestrelPenConnectionManager::updateAdvertisingAndLocatableStatesForPeripheral(
    const std::shared_ptr<NWPeripheral>& peripheral) {
    // Example: a last advertisement 6 s ago and a last beacon 10 s ago give not advertising, since
    // 6 is not below 4.5, but locatable, since 10 is below 20. A connected pen is locatable
    // without either. Nothing is sent unless one of the two states flips, so this can be called
    // for each advertisement.
    const double now = pf::Clock::uptime();
    const bool advertising = now - peripheral->lastDiscoveryTimestamp() < kAdvertisingWindow;
    const bool locatable = advertising || now - peripheral->lastLocatorBeaconTimestamp() < kLocatorBeaconWindow
                               ? true
                               : peripheral->isConnected();
    bool changed = false;
    if (advertising != peripheral->isAdvertising()) {
        peripheral->setIsAdvertising(advertising);
        changed = true;
    }
    if (locatable != peripheral->isLocatable()) {
        peripheral->setIsLocatable(locatable);
        changed = true;
    }
    if (changed) didUpdatePeripheral(peripheral);
}

bool NWKestrelPenConnectionManager::shouldConnectToDiscoveredPeripheral(const NWPeripheral& peripheral) const {
    // autoconnectToAnyNWPeripheral_ overrides the pen's own setting and the temporary block, but
    // not the conditions below: a pen that is linked, being connected or no longer advertising is
    // left alone. The being-connected mark stops a second request while duplicate advertisements
    // keep arriving.
    const bool wanted = autoconnectToAnyNWPeripheral_ ||
                        (peripheral.autoconnectEnabled() && !peripheral.autoconnectTemporarilyDisabled());
    return wanted && !peripheral.isBeingConnected() && !peripheral.isConnected() && peripheral.isAdvertising();
}

NWKestrelPenConnectionManager::Peripheral NWKestrelPenConnectionManager::registerPeripheral(
    const std::shared_ptr<pf::Peripheral>& peripheral) {
    if (auto known = NWPeripheralForCBPeripheral(*peripheral)) return known;
    // Room is made only for a peripheral that is not known yet. The list can still grow past
    // kMaxIdlePeripherals, because forgetIdlePeripherals skips records that are in use.
    if (discoveredPeripherals_.size() >= kMaxIdlePeripherals) forgetIdlePeripherals();
    NWPeripheral::Environment environment;
    environment.engineQueue = queue_;
    environment.deviceModel = environment_.deviceModel;
    environment.sixOrLater = environment_.systemMajorVersion >= 6;
    environment.replyTimeout = environment_.replyTimeout;
    environment.dataOperationTimeout = environment_.dataOperationTimeout;
    auto record = NWPeripheral::peripheralForPeripheral(peripheral, environment);
    discoveredPeripherals_.emplace_back(peripheral, record);
    discoveredByPeripheral_.emplace(peripheral.get(), record);
    record->publishSnapshot();
    send([record](NWKestrelDelegate& d, const auto& m) { d.kestrelManagerDidDiscoverPeripheral(m, record); });
    return record;
}

// Works from the front, so the records known longest go first, and stops as soon as the count is
// below kMaxIdlePeripherals. If no record is idle, nothing is removed.
void NWKestrelPenConnectionManager::forgetIdlePeripherals() {
    for (auto it = discoveredPeripherals_.begin();
         it != discoveredPeripherals_.end() && discoveredPeripherals_.size() >= kMaxIdlePeripherals;) {
        const auto& radio = it->first;
        const auto& record = it->second;
        // The bridge's record has no radio peripheral; a pen the user let go stays so that it
        // is not connected again by itself, and one offered in a prompt for the answer.
        const bool linked = std::any_of(activePeripherals_.begin(), activePeripherals_.end(),
                                        [&](const auto& entry) { return entry.second == record; });
        if (!radio || linked || record->isBeingConnected() || record->isConnected() ||
            record->autoconnectTemporarilyDisabled() || promptsUp_.contains(radio->identifier())) {
            ++it;
            continue;
        }
        // radio and record are references into the entry, so they are used before the erase that
        // destroys it. Delayed calls are filed under the record's address; left behind, they could
        // be mixed up with a later record at the same address.
        delayedCalls_->cancelAll(record.get());
        discoveredByPeripheral_.erase(radio.get());
        it = discoveredPeripherals_.erase(it);
    }
}

void NWKestrelPenConnectionManager::centralManagerDidUpdateState(pf::CentralManager& manager) {
    if (preparedForDealloc_) return;
    managerDidFinishInit_ = true;
    managerState_ = static_cast<int>(manager.state());
    // PoweredOn is the one state in which links can exist. The other states, including
    // transitional ones, take the second branch and end the links and pending connections.
    if (manager.state() == pf::ManagerState::PoweredOn) {
        // A connection asked for while the radio was not on went nowhere: none is pending.
        for (const auto& [radio, record] : discoveredPeripherals_) {
            if (!radio || !record->isBeingConnected()) continue;
            record->setIsBeingConnected(false);
            record->publishSnapshot();
        }
        startScan();
    } else {
        // The radio drops every link without reporting each one: the pens go as on any
        // disconnection, and a pending connection as a failed one, or they would never be
        // connected again once the radio is back.
        for (const auto& discovered : discoveredPeripherals_) {
            const auto& radio = discovered.first;
            if (!radio) continue;  // the bridge's pen is not the radio's
            const bool linked = std::any_of(activePeripherals_.begin(), activePeripherals_.end(),
                                            [&](const auto& entry) { return entry.first == radio.get(); });
            if (linked) centralManagerDidDisconnectPeripheral(manager, radio, std::nullopt);
            else if (discovered.second->isBeingConnected())
                centralManagerDidFailToConnectPeripheral(manager, radio, std::nullopt);
        }
    }
    // The state is copied into the closure now, so the delegate hears the state of this report
    // even if another one arrives before delivery.
    send([state = managerState_.load()](NWKestrelDelegate& d, const auto& m) { d.kestrelManagerDidUpdateBluetoothState(m, state); });
}

void NWKestrelPenConnectionManager::centralManagerDidDiscoverPeripheral(
    pf::CentralManager&, const std::shared_ptr<pf::Peripheral>& peripheral, const pf::AdvertisementData& advertisement,
    int rssi) {
    if (preparedForDealloc_) return;
    const double now = pf::Clock::uptime();
    const auto record = registerPeripheral(peripheral);
    record->setIsShared(false);
    const auto& maker = advertisement.manufacturerData;
    // Byte 3 of the manufacturer data marks a beacon when it is not 0; shorter data counts as no
    // beacon. Only the value 1 renews the locator time, and a beacon does not renew the discovery
    // time, so a beaconing pen can be locatable without counting as advertising.
    const std::uint8_t beaconByte = maker.size() >= 4 ? maker[3] : 0;
    const bool beacon = beaconByte != 0;
    // Must come before the state update further down, which marks the pen as advertising. A pen
    // that had fallen silent starts a new discovery here, with its count back at 0.
    if (!record->isAdvertising() && !beacon) {
        didChangeDebugString("Discovered a pen");
        record->setFirstDiscoveryTimestamp(now);
        record->setRecentAdvertisingCount(0);
    }
    const double sinceFirst = now - record->firstDiscoveryTimestamp();
    // With advertisements at 0, 0.4, 1, 2 and 3 s, the first two fall outside the window and the
    // one at 3 s brings the count to 3, enough for the prompt. A pen that is seen only briefly
    // does not get that far.
    if (sinceFirst > kCountingStart && sinceFirst < kCountingEnd && !beacon)
        record->setRecentAdvertisingCount(record->recentAdvertisingCount() + 1);
    record->setRSSI(rssi);
    if (!beacon) record->setLastDiscoveryTimestamp(now);
    if (beaconByte == 1) record->setLastLocatorBeaconTimestamp(now);
    updateAdvertisingAndLocatableStatesForPeripheral(record);

    // Automatic connection is considered first, so a pen that connects by itself is not offered to
    // the user as well.
    if (shouldConnectToDiscoveredPeripheral(*record)) {
        connectNWPeripheral(record);
        didChangeDebugString("Connecting to a pen");
    } else if (record->shouldPromptToConnect() && record->recentAdvertisingCount() >= kPromptAfterAdvertisements) {
        // Cleared before anything is shown or sent, so the advertisements that keep arriving do
        // not raise the same prompt again.
        record->setShouldPromptToConnect(false);
        // This pen only carries the record to the delegate. It has no service and joins neither
        // activePens_ nor the record; the working pen is made in peripheralDidDiscoverServices.
        auto pen = NWKestrelPen::kestrelPenForService(nullptr);
        pen->setPeripheral(record);
        if (showConnectionPromptForNewPens_) promptToConnectPeripheral(record);
        send([pen, name = record->productName()](NWKestrelDelegate& d, const auto& m) {
            d.kestrelManagerDidDiscoverNewPenWithName(m, pen, name);
        });
    }
}

void NWKestrelPenConnectionManager::centralManagerDidFailToConnectPeripheral(
    pf::CentralManager&, const std::shared_ptr<pf::Peripheral>& peripheral, const std::optional<pf::Error>&) {
    if (preparedForDealloc_) return;
    if (const auto record = NWPeripheralForCBPeripheral(*peripheral)) {
        record->setIsBeingConnected(false);
        record->publishSnapshot();  // the lists draw what is published
    }
}

void NWKestrelPenConnectionManager::centralManagerDidConnectPeripheral(
    pf::CentralManager&, const std::shared_ptr<pf::Peripheral>& peripheral) {
    if (preparedForDealloc_) return;
    const auto record = registerPeripheral(peripheral);
    record->setIsBeingConnected(false);
    if (!record->isRecognized()) record->setAutoconnectEnabled(true);
    const double now = pf::Clock::uptime();
    record->setLastDiscoveryTimestamp(now);
    record->setConnectionTimestamp(now);
    // An earlier entry is removed first, so a connection reported twice still leaves one entry for
    // the peripheral.
    std::erase_if(activePeripherals_, [&](const auto& entry) { return entry.first == peripheral.get(); });
    activePeripherals_.emplace_back(peripheral.get(), record);
    // What an earlier link left behind goes before discovery starts: pens are added again as their
    // services are found, and the channel, the data operations and the timeout clock start over.
    // The delegate is set before discoverServices because the results come back through it.
    record->removeAllPens();
    record->channel().reset();
    record->resetDataOperationQueue();
    record->resetTimeoutClock();
    didUpdatePeripheral(record);
    peripheral->setDelegate(weak_from_this());
    peripheral->discoverServices({pf::BluetoothUuid("1800"), pf::BluetoothUuid("1801"), kDeviceInformation,
                                  kDeviceService, kPenService, kBatteryService, kFirmwareImageService});
}

void NWKestrelPenConnectionManager::centralManagerDidDisconnectPeripheral(
    pf::CentralManager&, const std::shared_ptr<pf::Peripheral>& peripheral, const std::optional<pf::Error>&) {
    if (preparedForDealloc_) return;
    // The pens are taken out of the list under the lock and handled after it, so the classifier
    // and the delegate are not called with pensMutex_ held. By then a lookup by service no longer
    // finds them.
    std::vector<Pen> gone;
    {
        std::lock_guard lock(pensMutex_);
        std::erase_if(activePens_, [&](const auto& entry) {
            const auto owner = entry.second->peripheral();
            if (!owner || owner->parentPeripheral() != peripheral) return false;
            gone.push_back(entry.second);
            return true;
        });
    }
    for (const auto& pen : gone) {
        classifier_->forgetPen(pen);
        if (const auto owner = pen->peripheral()) didUpdatePeripheral(owner);
        send([pen](NWKestrelDelegate& d, const auto& m) { d.kestrelManagerDidDisconnectPen(m, pen); });
    }
    if (const auto record = NWPeripheralForCBPeripheral(*peripheral)) {
        // This also drops the battery read scheduled during discovery, which would otherwise run
        // for a pen that is no longer linked.
        delayedCalls_->cancelAll(record.get());
        record->setDiscoveryComplete(false);
        // Requests still waiting for the pen fail now: a reconnection would start the channel
        // afresh and drop them unanswered.
        record->channel().linkLost();
        record->forceAnyPendingDataOperationTimeouts();
        didUpdatePeripheral(record);
    }
    std::erase_if(activePeripherals_, [&](const auto& entry) { return entry.first == peripheral.get(); });
    didChangeDebugString("Disconnected a pen");
}

// --- discovery ---

void NWKestrelPenConnectionManager::peripheralDidDiscoverServices(pf::Peripheral& peripheral,
                                                                  const std::optional<pf::Error>& error) {
    if (error) {
        pf::logf(pf::LogLevel::Error, "error discovering services: %s", error->localizedDescription().c_str());
        return;
    }
    const auto record = NWPeripheralForCBPeripheral(peripheral);
    for (const auto& service : peripheral.services()) {
        const auto& uuid = service->uuid();
        if (uuid == kDeviceService) {
            std::vector<pf::BluetoothUuid> wanted;
            for (const char* digits : {"AC54", "AC53", "AC52", "AC51", "AC56", "AC55", "AC57", "AC5A", "AC5B", "AC59",
                                       "AC5C", "AC5D", "AC5E", "AC58", "AC60", "AC61"})
                wanted.push_back(kit(digits));
            peripheral.discoverCharacteristics(wanted, service);
        } else if (uuid == kPenService) {
            peripheral.discoverCharacteristics({}, service);
            // A pen needs a record as its owner, so none is made without one.
            if (!record) continue;
            const auto pen = NWKestrelPen::kestrelPenForService(service);
            pen->setPeripheral(record);
            record->addPen(pen);
            pen->setType(kPenType);
            {
                // The pen is in the list before any message about it is queued, so a delegate that
                // asks for the active pens finds it. The inner block releases the lock before
                // those messages go out.
                std::lock_guard lock(pensMutex_);
                activePens_.emplace_back(service, pen);
            }
            didUpdatePeripheral(record);
            send([pen](NWKestrelDelegate& d, const auto& m) { d.kestrelManagerWillConnectPen(m, pen); });
        } else if (uuid == pf::BluetoothUuid("1800") || uuid == kDeviceInformation || uuid == kBatteryService ||
                   uuid == kFirmwareImageService) {
            peripheral.discoverCharacteristics({}, service);
        }
    }
}

void NWKestrelPenConnectionManager::peripheralDidDiscoverCharacteristics(pf::Peripheral& peripheral,
                                                                         const std::shared_ptr<pf::GattService>& service,
                                                                         const std::optional<pf::Error>& error) {
    // Unlike a failed service discovery, an error here does not end the method: characteristics
    // that were found are still set up.
    if (error) pf::logf(pf::LogLevel::Error, "error discovering characteristics: %s", error->localizedDescription().c_str());
    static const std::vector<pf::BluetoothUuid> notifying = {kit("AC8B"), kit("AC61"), kit("AC7D"),
                                                             kit("AC7E"), kit("AC8C"), kit("AC60"),
                                                             kit("AC59"), kit("AC80"), kBatteryLevel};
    const auto record = NWPeripheralForCBPeripheral(peripheral);
    for (const auto& characteristic : service->characteristics()) {
        const auto& uuid = characteristic->uuid();
        // The firmware revision is left out because didFinishDiscoveryForPeripheral requests it
        // through the record.
        if (service->uuid() == kDeviceInformation && uuid != kFirmwareRevision) peripheral.readValue(characteristic);
        if (std::find(notifying.begin(), notifying.end(), uuid) != notifying.end())
            peripheral.setNotifyValue(true, characteristic);
        if (uuid == kBatteryLevel && record) {
            // Finding the battery level characteristic doubles as the sign that discovery is done.
            // The first battery read waits 5 seconds and is filed under the record, so a
            // disconnection in the meantime cancels it; the weak pointer covers a record that has
            // been dropped.
            delayedCalls_->schedule(record.get(), kBatteryReadDelay, [weak = std::weak_ptr(record)] {
                if (const auto r = weak.lock()) r->readBatteryVoltage();
            });
            didFinishDiscoveryForPeripheral(record);
        }
    }
}

void NWKestrelPenConnectionManager::didFinishDiscoveryForPeripheral(const Peripheral& peripheral) {
    if (peripheral->isShared()) {
        // Another central set it up for its own use.
        setNotificationsState(true, peripheral);
        updateConnectionParametersForPeripheral(peripheral, NWKestrelPowerStateActive);
        setInactivityDisconnectTimer(0, peripheral);
    }
    peripheral->setSDKBuildNumber(kBuildNumber);
    // The reply arrives in didUpdateValueForCharacteristic, where it starts the adjustments that
    // depend on the firmware version.
    peripheral->readValueFor(kDeviceInformation, kFirmwareRevision);
    peripheral->setDiscoveryComplete(true);
    didChangeDebugString("Pen is ready");
}

void NWKestrelPenConnectionManager::peripheralDidWriteValue(pf::Peripheral&,
                                                            const std::shared_ptr<pf::GattCharacteristic>& characteristic,
                                                            const std::optional<pf::Error>& error) {
    if (error)
        pf::logf(pf::LogLevel::Error, "There was an error writing characteristic: %s\nerror: %s", characteristic->uuid().string().c_str(),
                error->localizedDescription().c_str());
}

void NWKestrelPenConnectionManager::peripheralDidReadRSSI(pf::Peripheral& peripheral, int,
                                                          const std::optional<pf::Error>& error) {
    // A successful reading only refreshes the snapshot. The delegate gets no message, so whoever
    // shows the signal strength has to read it from there.
    if (const auto record = NWPeripheralForCBPeripheral(peripheral); record && !error) record->publishSnapshot();
}

void NWKestrelPenConnectionManager::peripheralDidUpdateName(pf::Peripheral& peripheral) {
    if (const auto record = NWPeripheralForCBPeripheral(peripheral)) setProductName(peripheral.name(), record);
}

// --- values ---

void NWKestrelPenConnectionManager::peripheralDidUpdateValue(
    pf::Peripheral& peripheral, const std::shared_ptr<pf::GattCharacteristic>& characteristic,
    const std::optional<pf::Error>& error) {
    if (error) {
        pf::logf(pf::LogLevel::Error, "error reading characteristic: %s in didUpdateValue: %s ", characteristic->uuid().string().c_str(),
                error->localizedDescription().c_str());
        return;
    }
    const auto record = NWPeripheralForCBPeripheral(peripheral);
    // An update without a value, or for a peripheral that has no record, is ignored, so the
    // decoder below can rely on both.
    if (!record || !characteristic->value()) return;
    didUpdateValueForCharacteristic(characteristic->uuid(), *characteristic->value(), characteristic->service(),
                                    record);
}

void NWKestrelPenConnectionManager::didUpdateValueForCharacteristic(const pf::BluetoothUuid& uuid,
                                                                    const pf::Data& value,
                                                                    const std::shared_ptr<pf::GattService>& service,
                                                                    const Peripheral& peripheral) {
    const pf::GattService* owner = service.get();
    const std::uint8_t first = firstByte(value);
    if (uuid == kFirmwareImageNotify) {
        pf::logf(pf::LogLevel::Info, "NWPPCM Found kNWPeripheralOADImageNotify value: %s", dataDescription(value).c_str());
        // 0xFFFF stands for a version not known yet, so once a version has been stored, later
        // notifications leave it alone. The low byte comes first: 01 00 gives 1, image B. A
        // missing byte counts as 0.
        if (peripheral->firmwareImageVersion() == 0xFFFF) {
            const std::uint16_t low = value.size() > 0 ? value[0] : 0, high = value.size() > 1 ? value[1] : 0;
            peripheral->setFirmwareImageVersion(static_cast<std::uint16_t>(low | high << 8));
            pf::logf(pf::LogLevel::Info, "NWPPCM Pen is running version %d. (0 is A, 1 is B)",
                     peripheral->firmwareImageVersion());
        }
    } else if (uuid == kAC60) {
        // Types 0 and 1 are the ones handled on this characteristic, and only the low byte of the
        // value is passed on.
        const auto [type, v] = typeAndValue(value);
        const auto low = static_cast<std::uint8_t>(v);
        if (type == 1)
            postDebug(debugValueMessage<&NWKestrelDebugDelegate::kestrelConnectionManagerDidUpdateRSSIForPeripheral>(
                low, peripheral));
        else if (type == 0)
            postDebug(
                debugValueMessage<&NWKestrelDebugDelegate::kestrelConnectionManagerDidUpdateDebugValueForPeripheral>(
                    low, peripheral));
    } else if (uuid == kAC8C) {
        processPenFrame(value, owner, peripheral);
    } else if (uuid == kAC5E) {
        postDebug(debugValueMessage<&NWKestrelDebugDelegate::kestrelConnectionManagerDidUpdateRSSIForPeripheral>(
            first, peripheral));
    } else if (uuid == kAC8B || uuid == kAC61) {
        // The record receives the complete RPC data; the debug delegate is told just the first
        // byte, after the record has had its turn.
        peripheral->updateWithValue(uuid, value);
        if (uuid == kAC8B)
            postDebug(debugValueMessage<&NWKestrelDebugDelegate::kestrelConnectionManagerDidReceivePenRPCDataForPeripheral>(
                first, peripheral));
        else
            postDebug(
                debugValueMessage<&NWKestrelDebugDelegate::kestrelConnectionManagerDidReceiveDeviceRPCDataForPeripheral>(
                    first, peripheral));
    } else if (uuid == kAC7D) {
        processButtonState(first, owner);
    } else if (uuid == kAC59) {
        postDebug(debugValueMessage<&NWKestrelDebugDelegate::kestrelConnectionManagerDidUpdateDebugValueForPeripheral>(
            first, peripheral));
    } else if (uuid == kBatteryLevel) {
        // The record takes the new level before the comparison below, so the low-battery check
        // works on this reading and not on the previous one.
        peripheral->updateWithValue(uuid, value);
        didUpdatePeripheral(peripheral);
        if (peripheral->batteryLevel() <= kLowBatteryLevel && !lowBatteryReported_) {
            // Once a process: the host shows it as a one-time warning.
            lowBatteryReported_ = true;
            for (const auto& pen : peripheral->pens())
                send([pen](NWKestrelDelegate& d, const auto& m) { d.kestrelManagerDidDetectLowBatteryForPen(m, pen); });
        }
    } else if (uuid == kAC80) {
        // This characteristic carries a single byte with 255 as full scale, unlike the 1024 of a
        // pen frame: 51 becomes 0.2. The undivided byte goes along for the debug delegate.
        processRawPressure(first, static_cast<float>(first / 255.0), owner, peripheral);
    } else if (uuid == kAC7E) {
        classifier_->processTipState(first, kestrelPenForService(owner));
    } else if (peripheral->updateWithValue(uuid, value)) {
        // Device information, the system identifier and the locator beacon: the record's own.
        didUpdatePeripheral(peripheral);
        // Runs after updateWithValue has accepted the revision, since the adjustments depend on
        // the version the record reports.
        if (uuid == kFirmwareRevision) performVersionAdjustmentsForPeripheral(peripheral);
    }
}

void NWKestrelPenConnectionManager::processPenFrame(const pf::Data& value, const pf::GattService* service,
                                                    const Peripheral& peripheral) {
    const auto [type, v] = typeAndValue(value);
    const auto low = static_cast<std::uint8_t>(v);
    // Only RawPressure uses the whole 16-bit value; the other types use its low byte. Tip,
    // pressure and button frames end in the same handlers as the separate characteristics AC7E,
    // AC80 and AC7D, so a change to a handler affects both ways of reporting.
    switch (type) {
    case TipState: classifier_->processTipState(low, kestrelPenForService(service)); break;
    case RawPressure: processRawPressure(v, static_cast<float>(v) / kRawPressureScale, service, peripheral); break;
    case Proximity: processTipProximity(low, service); break;
    case Location: processTipLocation(low, service); break;
    case Buttons: processButtonState(low, service); break;
    default: break;
    }
}

// The raw reading goes to the debug delegate once, as the pen sent it.
void NWKestrelPenConnectionManager::processRawPressure(std::uint32_t raw, float pressure,
                                                       const pf::GattService* service, const Peripheral& peripheral) {
    auto rawMessage =
        debugValueMessage<&NWKestrelDebugDelegate::kestrelConnectionManagerDidUpdateRawPressureValueForPeripheral>(
            raw, peripheral);
    rawMessage.latestWins = true;
    postDebug(std::move(rawMessage));
    processPressure(pressure, kestrelPenForService(service));
}

void NWKestrelPenConnectionManager::processPressure(float pressure, const Pen& pen) {
    auto event = kestrelEventWithPen(pen, Pressure);
    // Readings come as fast as the pen sends them: a delegate that has not taken the last yet
    // gets only the newest.
    const auto reading = [&](NWKestrelMessage message) {
        message.latestWins = true;
        post(std::move(message));
    };
    if (pen) {
        // The order matters: the event takes back what the pen made of the reading, smoothed,
        // shaped and capped, and the diameter that follows from it. While the tip is up the pen
        // ignores the reading, so the event repeats the pressure it already had.
        pen->setLastPressure(pressure);
        event->setPressure(pen->lastPressure());
        event->setDiameter(pen->lastDiameter());
        // Sent in addition to the ordinary message and ahead of it, with the same event, when the
        // tip is down in a registered view and has not moved for more than 20 ms.
        if (pen->tipIsStationary() && pen->tipIsDownInRegisteredView())
            reading(penEventMessage<&NWKestrelDelegate::kestrelManagerDidChangePressureWithoutMovingForPen>(event, pen));
    }
    reading(penEventMessage<&NWKestrelDelegate::kestrelManagerDidChangePressureForPen>(event, pen));
}

void NWKestrelPenConnectionManager::processTipProximity(std::uint8_t value, const pf::GattService* service) {
    const auto pen = kestrelPenForService(service);
    if (pen) pen->setTipIsInProximity(value != 0);
    // The event and its message go out even if the service has no pen; both then carry null.
    auto event = kestrelEventWithService(service, value ? ProximityEnter : ProximityExit);
    if (value) post(penEventMessage<&NWKestrelDelegate::kestrelManagerDidDetectProximityEnterForPen>(event, pen));
    else post(penEventMessage<&NWKestrelDelegate::kestrelManagerDidDetectProximityExitForPen>(event, pen));
}

void NWKestrelPenConnectionManager::processTipLocation(std::uint8_t value, const pf::GattService* service) {
    const auto pen = kestrelPenForService(service);
    if (!pen) return;
    // The location is stored even while the tip is up, but it is reported only while the tip is
    // down.
    pen->setTipLocation(value);
    if (!pen->tipIsDown()) return;
    auto event = kestrelEventWithService(service, TipLocation);
    NWKestrelMessage message;
    message.call = [](NWKestrelDelegate& delegate, const NWKestrelMessage& m) {
        if (auto* debug = dynamic_cast<NWKestrelDebugDelegate*>(&delegate))
            debug->kestrelConnectionManagerDidDetectTipLocationChangeForPen(m.engine, m.event, m.pen);
    };
    message.event = event;
    message.pen = pen;
    postDebug(std::move(message));
}

// Every bit of the byte is a button; each pen keeps its own last byte.
void NWKestrelPenConnectionManager::processButtonState(std::uint8_t value, const pf::GattService* service) {
    const auto pen = kestrelPenForService(service);
    const std::uint8_t last = pen ? pen->lastButtonBitfield() : 0;
    // GCC 12 at -O2 and above compiled a comparison of the two bits as "was the bit set" and
    // lost every press; the changed bits are taken from one mask instead.
    const unsigned changed = static_cast<unsigned>(last ^ value);
    // Example: a last byte of 00000001 and a new one of 00000011 differ in bit 1 alone, so one
    // button-down for button 1 is sent and the held button 0 is not reported again. Several
    // changes in one byte are sent in order from the lowest bit.
    for (int bit = 0; bit < 8; ++bit) {
        if (!(changed >> bit & 1u)) continue;
        const bool is = value >> bit & 1;
        auto event = kestrelEventWithService(service, is ? ButtonDown : ButtonUp);
        event->setButton(bit);
        if (is) post(penEventMessage<&NWKestrelDelegate::kestrelManagerDidDetectButtonDownForPen>(event, pen));
        else post(penEventMessage<&NWKestrelDelegate::kestrelManagerDidDetectButtonUpForPen>(event, pen));
    }
    if (pen) pen->setLastButtonBitfield(value);
}

// --- the pen bridge ---

void NWKestrelPenConnectionManager::netServerDidReceiveMessage(const nwkestrelbridgeMessage& message) {
    switch (message.type) {
    case NWKestrelNetServerDelegate::TipDown: classifier_->processBridgeTipState(1, bridgePen()); break;
    case NWKestrelNetServerDelegate::TipUp: classifier_->processBridgeTipState(0, bridgePen()); break;
    case NWKestrelNetServerDelegate::ButtonDown: bridgeButton(message, true); break;
    case NWKestrelNetServerDelegate::ButtonUp: bridgeButton(message, false); break;
    case NWKestrelNetServerDelegate::Pressure: {
        std::uint32_t bits = 0;
        // data[3] is the most significant byte, so the loop runs downwards: 00 00 00 3F becomes
        // 0x3F000000, which is the float 0.5. bit_cast keeps the bit pattern, where a numeric cast
        // would convert the integer's value.
        for (int i = 3; i >= 0; --i) bits = bits << 8 | message.data[static_cast<std::size_t>(i)];
        // Unlike a button message, a reading is dropped when no bridged pen is connected.
        if (const auto pen = bridgePen()) processPressure(std::bit_cast<float>(bits), pen);
        break;
    }
    case NWKestrelNetServerDelegate::Connect: bridgeConnect(); break;
    case NWKestrelNetServerDelegate::Disconnect: bridgeDisconnect(); break;
    default: break;
    }
}

// The relay's buttons are not the pen's bit field: each message names one, and no pen.
void NWKestrelPenConnectionManager::bridgeButton(const nwkestrelbridgeMessage& message, bool down) {
    auto event = kestrelEventWithPen(nullptr, down ? ButtonDown : ButtonUp);
    // The byte is read as signed, so FF names button -1.
    event->setButton(static_cast<std::int8_t>(message.data[0]));
    if (down) post(penEventMessage<&NWKestrelDelegate::kestrelManagerDidDetectButtonDownForPen>(event, nullptr));
    else post(penEventMessage<&NWKestrelDelegate::kestrelManagerDidDetectButtonUpForPen>(event, nullptr));
}

// The bridge path runs on the main queue, but its peripheral record is the engine queue's like
// any other (the scan tick and the power states read it there): every change of the record
// goes there, in the order of the messages.
void NWKestrelPenConnectionManager::bridgeConnect() {
    // The record is made on the first connection and reused afterwards, so the bridge remains one
    // peripheral however often the relay reconnects. Its fields can be set directly here because
    // it has not been handed to the engine queue or the delegate yet.
    if (!bridgePeripheral_) {
        NWPeripheral::Environment environment;
        environment.engineQueue = queue_;
        environment.deviceModel = environment_.deviceModel;
        environment.sixOrLater = environment_.systemMajorVersion >= 6;
        bridgePeripheral_ = NWPeripheral::peripheralForPeripheral(nullptr, environment);
        bridgePeripheral_->setIsBridged(true);
        bridgePeripheral_->setProductName(std::string(kBridgeProductName));
        bridgePeripheral_->publishSnapshot();
        // Both lists belong to the engine queue, so the record joins them there. The null radio
        // pointer marks the bridge's entry, and code that walks discoveredPeripherals_ has to test
        // for it before using the radio peripheral.
        queue_->async([weak = weak_from_this(), record = bridgePeripheral_] {
            const auto self = weak.lock();
            if (!self) return;
            self->discoveredPeripherals_.emplace_back(nullptr, record);
            self->activePeripherals_.emplace_back(nullptr, record);
        });
        send([record = bridgePeripheral_](NWKestrelDelegate& d, const auto& m) {
            d.kestrelManagerDidDiscoverPeripheral(m, record);
        });
    }
    changeOnEngineQueue(bridgePeripheral_, [](NWPeripheral& record) { record.setDiscoveryComplete(true); });
    // Each connection gets a new pen, so the pressure average, tip state and button state of an
    // earlier one do not carry over.
    auto pen = NWKestrelPen::kestrelPenForService(nullptr);
    pen->setPeripheral(bridgePeripheral_);
    bridgeDisconnect();
    changeOnEngineQueue(bridgePeripheral_, [pen](NWPeripheral& record) {
        record.removeAllPens();
        record.addPen(pen);
    });
    pen->setType(kPenType);
    {
        std::lock_guard lock(pensMutex_);
        bridgePen_ = pen;
    }
    // The bridge has no service discovery to wait for, so both stages of the connection are
    // reported from one queued closure, which also fixes their order.
    send([pen](NWKestrelDelegate& d, const auto& m) {
        d.kestrelManagerWillConnectPen(m, pen);
        d.kestrelManagerDidConnectPen(m, pen);
    });
}

void NWKestrelPenConnectionManager::bridgeDisconnect() {
    Pen pen;
    {
        std::lock_guard lock(pensMutex_);
        // The pen is taken out in one step under the lock, so a second disconnection, whether from
        // the relay or from stopping the server, finds none and returns without a message. The
        // rest runs on the local pointer after the lock is released.
        pen = std::exchange(bridgePen_, nullptr);
    }
    if (!pen) return;
    if (const auto peripheral = pen->peripheral())
        changeOnEngineQueue(peripheral, [](NWPeripheral& record) { record.setDiscoveryComplete(false); });
    classifier_->forgetPen(pen);
    send([pen](NWKestrelDelegate& d, const auto& m) { d.kestrelManagerDidDisconnectPen(m, pen); });
}

void NWKestrelPenConnectionManager::changeOnEngineQueue(const Peripheral& peripheral,
                                                        std::function<void(NWPeripheral&)> change) const {
    // The closure shares ownership of the record, so it still exists when the change runs.
    // Publishing the snapshot right after the change lets other threads see the result without
    // reading the record itself.
    queue_->async([peripheral, change = std::move(change)] {
        change(*peripheral);
        peripheral->publishSnapshot();
    });
}

// --- gestures and the pen's tip-up hint ---

void NWKestrelPenConnectionManager::setEnableAppGesturesForAllViews(bool enable) {
    classifier_->cancelGestureEnableCheck();
    // The suggestion holds the kit's manager and its fan-out; with no delegate to queue it for,
    // it lets them go before the lock does. Were it their last holder (the host dropped them
    // meanwhile), their destructors would run under the lock: held here, they go after it.
    const auto manager = environment_.kestrelManager.lock();
    const auto fanOut = environment_.delegate.lock();
    // Main and the engine queue both come here: the host must hear the changes in the order the
    // state took them, or a suggestion it missed suppresses every later one.
    std::lock_guard lock(gesturesMutex_);
    // exchange returns the previous state, so a request for the state already held sends nothing.
    if (gesturesEnabled_.exchange(enable) == enable) return;
    send([enable](NWKestrelDelegate& d, const auto& m) {
        if (enable) d.kestrelManagerDidSuggestEnablingGesturesForRegisteredViews(m);
        else d.kestrelManagerDidSuggestDisablingGesturesForRegisteredViews(m);
    });
}

void NWKestrelPenConnectionManager::checkAndEnableAppGesturesForAllViews() {
    const auto pens = activePens();
    // With no pens at all none_of is true, so gestures are enabled then too. A single pen that is
    // down in a registered view leaves them as they are.
    if (std::none_of(pens.begin(), pens.end(), [](const auto& pen) { return pen->tipIsDownInRegisteredView(); }))
        setEnableAppGesturesForAllViews(true);
}

// Older firmware takes the hint as a write of its own characteristic; a bridged pen gets it
// from its relay.
void NWKestrelPenConnectionManager::sendTipUpMessageToPen(const std::shared_ptr<NWKestrelPen>& pen) {
    const auto bridged = pen ? pen->peripheral() : nullptr;
    if (bridged && bridged->isBridged()) {
        // The bridged case ends here even if the server is not running, since such a pen has no
        // radio peripheral to write to.
        if (netServer_ && netServer_->isRunning()) netServer_->sendTipUp();
        return;
    }
    // The version check and the write use the record, so they run on the engine queue. The
    // peripheral is looked up again there because the pen refers to it weakly and it may have gone
    // since the call.
    queue_->async([pen] {
        const auto peripheral = pen->peripheral();
        if (!peripheral || peripheral->isBridged()) return;
        if (peripheral->versionIsGreaterThanOrEqualTo("1.2.0")) peripheral->sendTipUpMessage();
        else
            peripheral->setValueForCharacteristic(1, "0000AC8A-5FD4-11E1-9651-0002A5D5C51B",
                                                  NWPeripheral::kPenServiceUUIDString);
    });
}

void NWKestrelPenConnectionManager::enablePenInputOverNetwork(bool enable) {
    if (enable) {
        // The server is handed a weak pointer to the engine. It is kept after a stop, so enabling
        // the input again restarts the same server.
        if (!netServer_) netServer_ = NWKestrelNetServer::create(weak_from_this());
        netServer_->startServer();
    } else if (netServer_) {
        netServer_->stopServer();
        // With the socket gone no relay can end its pen any more.
        bridgeDisconnect();
    }
}

std::string NWKestrelPenConnectionManager::deviceModel() const {
    // A model given in the environment takes precedence over the one the device reports.
    return environment_.deviceModel.empty() ? pf::Device::current().machine() : environment_.deviceModel;
}

bool NWKestrelPenConnectionManager::deviceSupportsBLE(const std::string& model) {
    // The family is compared as a whole, so iPhone10,1 is not taken for iPhone1. Within iPad2 the
    // number after the comma decides: iPad2,5 gives true, iPad2,4 gives false, and so does a bare
    // iPad2. Names not listed here, including an empty one, count as supported.
    const auto comma = model.find(',');
    const std::string family = model.substr(0, comma);
    if (family == "iPhone1" || family == "iPhone2" || family == "iPhone3" || family == "iPad1") return false;
    if (family == "iPad2") return comma != std::string::npos && std::atoi(model.c_str() + comma + 1) > 4;
    return true;
}

} // namespace kestrel
