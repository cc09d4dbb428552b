/*
 * Plays the central role for one member of the air: it scans, connects and turns incoming frames
 * into delegate calls. After start() has enrolled it and joined the air on the executor, handle()
 * receives each frame, applies hub state frames through setState(), and passes the rest to
 * heard(), connected(), outOfRange(), lost() or the peripheral concerned. The peripheral objects,
 * the scan and the running supervision rounds are kept without a lock, so calls from outside have
 * to come on the same executor. State is brought up to date before the delegate is told, because
 * the delegate may call straight back in.
 */
#include "platform/bluetooth/AirCentralManager.h"

#include <algorithm>

#include "platform/bluetooth/AirGatt.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/values/Log.h"
#include "platform/values/Uuid.h"

namespace pf {

namespace k = air::kind;

namespace {

// With nothing wanted the answer is false. A scan therefore tests for an empty filter separately
// and lets everything through, while retrieveConnectedPeripherals() with no services finds
// nothing.
bool offersAny(const std::vector<BluetoothUuid>& offered, const std::vector<BluetoothUuid>& wanted) {
    return std::any_of(wanted.begin(), wanted.end(), [&](const BluetoothUuid& u) {
        return std::find(offered.begin(), offered.end(), u) != offered.end();
    });
}

}  // namespace

std::shared_ptr<AirCentralManager> AirCentralManager::create(std::shared_ptr<AirBluetooth> device,
                                                             std::weak_ptr<CentralManagerDelegate> delegate,
                                                             Executor executor, CentralManagerOptions options) {
    auto manager =
        std::make_shared<AirCentralManager>(Key{}, std::move(device), std::move(delegate), std::move(executor), options);
    // Enrolling and joining need shared_from_this(), which works only once a shared_ptr owns the
    // object, so they cannot move into the constructor.
    manager->start();
    return manager;
}

AirCentralManager::AirCentralManager(Key, std::shared_ptr<AirBluetooth> device,
                                     std::weak_ptr<CentralManagerDelegate> delegate, Executor executor,
                                     CentralManagerOptions options)
    : device_(std::move(device)), delegate_(std::move(delegate)), executor_(std::move(executor)), options_(options),
      address_(Uuid::create().string()) {}

AirCentralManager::~AirCentralManager() {
    // Entries that were not connected are included too; forgetting a pair that is not in the
    // device's table does nothing.
    for (const auto& [id, p] : peripherals_) device_->forgetConnection(address_, id);
    if (air_) air_->close();
}

void AirCentralManager::start() {
    device_->enroll(shared_from_this(), executor_);
    executor_([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->join();
    });
}

void AirCentralManager::join() {
    air_ = air::AirConnection::openFor(weak_from_this(), &AirCentralManager::handle, &AirCentralManager::left,
                                       device_->airPath(), address_, executor_);
    // The reported state combines what the hub said about this member's authorisation with the
    // device's own state; without a connection to the air it is Unsupported.
    setState(air_ ? air::effectiveState(unauthorizedByAir_, device_->managerState()) : ManagerState::Unsupported);
}

void AirCentralManager::left() {
    // Dropped before the state changes, so setState() does not try to send Disconnect frames over
    // a link that has ended. With air_ null, radioStateChanged() is ignored too, and power changes
    // on the device leave the manager Unsupported.
    air_.reset();
    setState(ManagerState::Unsupported);
}

template <typename Fn>
void AirCentralManager::tell(Fn fn) {
    if (auto delegate = delegate_.lock()) fn(*delegate);
}

void AirCentralManager::setState(ManagerState state) {
    // Repeated states end here, so setting the power on twice reaches the delegate once.
    if (state == state_) return;
    state_ = state;
    if (state != ManagerState::PoweredOn) {
        if (state == ManagerState::PoweredOff && options_.showPowerAlert) {
            pf::logf(LogLevel::Info, "Bluetooth is off: the user would be asked to turn it on");
        }
        // The platform reports no disconnections here: the state says it all.
        scanning_ = false;
        // Timers already running are not cancelled; they find no entry for their round and do
        // nothing.
        outOfRange_.clear();
        for (const auto& [id, p] : peripherals_) {
            if (p->state() != PeripheralState::Disconnected) {
                // Goes to air_ directly because state_ has already changed, and this class's
                // send() refuses anything unless it is PoweredOn.
                if (air_) air_->send(k::Disconnect, id, {});
                p->setState(PeripheralState::Disconnected);
                device_->forgetConnection(address_, id);
            }
        }
    }
    tell([this](CentralManagerDelegate& d) { d.centralManagerDidUpdateState(*this); });
}

void AirCentralManager::radioStateChanged(ManagerState state) {
    if (air_) setState(air::effectiveState(unauthorizedByAir_, state));
}

bool AirCentralManager::send(const std::string& kind, const std::string& to, const air::Items& payload) {
    return state_ == ManagerState::PoweredOn && air_ && air_->send(kind, to, payload);
}

// True means only that the request was sent; false means that the user declined or that it could
// not be sent.
bool AirCentralManager::pair(const std::string& peripheral) {
    if (!device_->isPairingAccepted()) {
        pf::logf(LogLevel::Info, "Pairing with %s declined", peripheral.c_str());
        return false;
    }
    // Frames of one member reach the hub in order: the retry that follows is judged paired.
    return send(k::Pair, "", {address_, peripheral});
}

void AirCentralManager::peripheralChanged(const AirPeripheral& peripheral) {
    if (peripheral.state() == PeripheralState::Connected) {
        // Only a connected peripheral is noted, so connected() has to set the state before calling
        // this. The name is remembered in any state.
        device_->noteConnection(address_, peripheral.identifier(), peripheral.knownServiceUuids());
    }
    device_->peripheralNames().remember(peripheral.identifier(), peripheral.name());
}

void AirCentralManager::scanForPeripherals(const std::vector<BluetoothUuid>& services, ScanOptions options) {
    if (state_ != ManagerState::PoweredOn) {
        pf::logf(LogLevel::Warning, "Cannot scan: the radio is %s", managerStateName(state_));
        return;
    }
    // Each call starts a new scan: the filter and options are replaced, and peripherals already
    // seen are reported again. Losing PoweredOn ends the scan, and regaining it does not resume
    // it, so the caller has to scan again.
    scanning_ = true;
    scanFilter_ = services;
    scanOptions_ = options;
    sightedThisScan_.clear();
    send(k::Scan, "*", {});
}

// Gives one object per identifier for as long as it is kept, creating it if needed. The limit is
// soft: when no entry can be forgotten, the map grows past it. Each key of peripherals_ stands
// once in byAge_, and forgetIdlePeripherals() relies on that when it uses its lookup unchecked.
std::shared_ptr<AirPeripheral> AirCentralManager::peripheral(const std::string& identifier) {
    if (const auto it = peripherals_.find(identifier); it != peripherals_.end()) return it->second;
    if (peripherals_.size() >= kMaxIdlePeripherals) forgetIdlePeripherals();
    auto p = std::make_shared<AirPeripheral>(weak_from_this(), identifier);
    peripherals_.emplace(identifier, p);
    byAge_.push_back(identifier);
    return p;
}

void AirCentralManager::forgetIdlePeripherals() {
    // Goes from the oldest entry to the newest and stops as soon as there is room for one more, so
    // usually a single idle peripheral is dropped.
    for (auto id = byAge_.begin(); id != byAge_.end() && peripherals_.size() >= kMaxIdlePeripherals;) {
        const auto it = peripherals_.find(*id);
        // Only this map holds it: no caller can tell a new object from it.
        if (it->second.use_count() == 1 && it->second->state() == PeripheralState::Disconnected &&
            !outOfRange_.contains(*id)) {
            // A peripheral forgotten during a scan counts as unseen and is reported again at its
            // next advertisement. This comes before the byAge_ entry that id points to is erased.
            sightedThisScan_.erase(*id);
            peripherals_.erase(it);
            id = byAge_.erase(id);
        } else {
            ++id;
        }
    }
}

void AirCentralManager::connect(const std::shared_ptr<Peripheral>& peripheral, ConnectOptions options) {
    // Looked up by identifier, since the caller's object may not be the one this manager keeps for
    // it.
    auto p = this->peripheral(peripheral->identifier());
    if (p->state() == PeripheralState::Connected) return;
    // Kept on the peripheral because heard() sends the request again with these options at each
    // advertisement while the connection is pending. No time limit is set on that here.
    p->setConnectOptions(options);
    pf::logf(LogLevel::Debug, "Connecting %s (notify on disconnection: %s)", p->identifier().c_str(),
             options.notifyOnDisconnection ? "yes" : "no");
    if (!send(k::Connect, p->identifier(), {air::encodeConnectOptions(options)})) return;
    p->setState(PeripheralState::Connecting);
}

void AirCentralManager::cancelPeripheralConnection(const std::shared_ptr<Peripheral>& peripheral) {
    auto p = this->peripheral(peripheral->identifier());
    if (p->state() == PeripheralState::Disconnected) return;
    // Waiting writes have to go out ahead of the Disconnect frame, while the link still stands.
    p->flushWrites();
    send(k::Disconnect, p->identifier(), {});
    lost(p, std::nullopt);
}

// The earlier state and the error choose the call. Connected gives a disconnection, with or
// without an error; Connecting gives a disconnection when cancelled (no error) and a failure to
// connect when there is an error; Disconnected tells the delegate nothing.
void AirCentralManager::lost(const std::shared_ptr<AirPeripheral>& p, std::optional<Error> error) {
    const bool wasConnected = p->state() == PeripheralState::Connected;
    const bool wasConnecting = p->state() == PeripheralState::Connecting;
    p->setState(PeripheralState::Disconnected);
    outOfRange_.erase(p->identifier());
    device_->forgetConnection(address_, p->identifier());
    if (wasConnected || (wasConnecting && !error)) {
        tell([&](CentralManagerDelegate& d) { d.centralManagerDidDisconnectPeripheral(*this, p, error); });
    } else if (wasConnecting) {
        tell([&](CentralManagerDelegate& d) { d.centralManagerDidFailToConnectPeripheral(*this, p, error); });
    }
}

std::vector<std::shared_ptr<Peripheral>> AirCentralManager::retrievePeripherals(
    const std::vector<std::string>& identifiers) {
    std::vector<std::shared_ptr<Peripheral>> found;
    for (const auto& id : identifiers) {
        const auto uuid = Uuid::parse(id);
        if (!uuid) continue;
        // The parsed form is used as the key, so different spellings of one UUID lead to the same
        // object. An identifier not met before still gets an object, and malformed ones are
        // skipped.
        auto p = peripheral(uuid->string());
        if (p->name().empty()) p->setName(device_->peripheralNames().name(p->identifier()));
        found.push_back(p);
    }
    return found;
}

std::vector<std::shared_ptr<Peripheral>> AirCentralManager::retrieveConnectedPeripherals(
    const std::vector<BluetoothUuid>& services) {
    std::vector<std::shared_ptr<Peripheral>> found;
    // The table covers all centrals of the device, so a peripheral found here may still be
    // Disconnected for this manager and need its own connect().
    for (const auto& [id, offered] : device_->connectedPeripherals()) {
        if (!offersAny(offered, services)) continue;
        auto p = peripheral(id);
        if (p->name().empty()) p->setName(device_->peripheralNames().name(id));
        found.push_back(p);
    }
    return found;
}

void AirCentralManager::heard(const air::Frame& frame) {
    if (frame.payload.size() != 3) return;
    AdvertisementData ad{AirPeripheralNames::deviceName(frame.payload[0]), air::splitUuids(frame.payload[1]),
                         dataFromString(frame.payload[2])};
    // Names are learnt from every well-formed advertisement, even with no scan running.
    device_->peripheralNames().remember(frame.from, ad.localName);
    if (auto it = peripherals_.find(frame.from);
        it != peripherals_.end() && it->second->state() == PeripheralState::Connecting) {
        // A pending connection: the peripheral is connectable now.
        send(k::Connect, frame.from, {air::encodeConnectOptions(it->second->connectOptions())});
    }
    if (!scanning_) return;
    const bool wanted = scanFilter_.empty() || offersAny(ad.serviceUuids, scanFilter_);
    if (!wanted) return;
    // The insertion comes first so that the sighting is recorded even when duplicates are allowed.
    // It follows the filter, so a peripheral whose first advertisement did not match is still
    // reported once a later one does.
    if (!sightedThisScan_.insert(frame.from).second && !scanOptions_.allowDuplicates) return;
    auto p = peripheral(frame.from);
    p->setAdvertisedServices(ad.serviceUuids);
    p->sighted(ad.localName, frame.rssi);
    tell([&](CentralManagerDelegate& d) { d.centralManagerDidDiscoverPeripheral(*this, p, ad, frame.rssi); });
}

void AirCentralManager::connected(const std::shared_ptr<AirPeripheral>& p, const air::Frame& frame) {
    // Drops an answer that arrives after the connection was cancelled, and a second answer caused
    // by a repeated request.
    if (p->state() != PeripheralState::Connecting) return;
    p->setState(PeripheralState::Connected);
    if (!frame.payload.empty()) p->sighted(frame.payload[0], frame.rssi);
    peripheralChanged(*p);
    tell([&](CentralManagerDelegate& d) { d.centralManagerDidConnectPeripheral(*this, p); });
}

void AirCentralManager::outOfRange(const std::shared_ptr<AirPeripheral>& p) {
    if (p->state() != PeripheralState::Connected || outOfRange_.contains(p->identifier())) return;
    // The number tells absences apart. If a peripheral leaves (round 1), returns, and leaves again
    // (round 2), the first timer finds 2 in the map and does nothing, so the second absence gets
    // its full time-out.
    const std::uint64_t round = ++supervisionRound_;
    outOfRange_[p->identifier()] = round;
    DispatchQueue::getGlobalQueue()->after(
        device_->supervisionTimeout(), [weak = weak_from_this(), executor = executor_, id = p->identifier(), round] {
            // Held across the call: the executor may post to a loop that ends soon after
            // the manager.
            const auto alive = weak.lock();
            if (!alive) return;
            executor([weak, id, round] {
                if (auto self = weak.lock()) self->supervisionExpired(id, round);
            });
        });
}

void AirCentralManager::supervisionExpired(const std::string& identifier, std::uint64_t round) {
    const auto it = outOfRange_.find(identifier);
    if (it == outOfRange_.end() || it->second != round) return;
    outOfRange_.erase(it);
    lost(peripheral(identifier), bluetoothError(BluetoothErrorCode::ConnectionTimeout,
                                                "The connection has timed out unexpectedly."));
}

void AirCentralManager::handle(air::Frame frame) {
    // Handled ahead of the PoweredOn check, because such a frame can be what brings the manager
    // back to PoweredOn. One frame can give several states, applied in order.
    if (frame.kind == air::kind::State && frame.from.empty()) {
        for (const auto state : air::statesOnHubState(frame, unauthorizedByAir_, device_->managerState())) setState(state);
        return;
    }
    if (state_ != ManagerState::PoweredOn) return;
    // Advertisements are the only frames accepted from a peripheral that has no object yet; others
    // from unknown senders are dropped below.
    if (frame.kind == k::Advertise) return heard(frame);
    auto it = peripherals_.find(frame.from);
    if (it == peripherals_.end()) return;
    // This copy keeps the object alive, and its use count above one, while delegate calls may
    // change the map.
    auto p = it->second;
    if (frame.kind == k::Connected) {
        connected(p, frame);
    } else if (frame.kind == k::Disconnect || frame.kind == k::Gone) {
        if (p->state() == PeripheralState::Disconnected) return;
        lost(p, bluetoothError(BluetoothErrorCode::PeripheralDisconnected,
                               "The specified device has disconnected from us."));
    } else if (frame.kind == k::OutOfRange) {
        outOfRange(p);
    } else if (frame.kind == k::InRange) {
        // Removing the entry is what calls off the time-out; the delegate hears nothing of a short
        // absence.
        outOfRange_.erase(frame.from);
    } else if (p->state() == PeripheralState::Connected) {
        p->handle(frame);
    }
}

} // namespace pf
