/*
 * Plays the peripheral end of a simulated Bluetooth radio: it advertises, accepts centrals, serves
 * their requests and sends them value updates. Frames arrive in handle, which passes those that
 * fit the current power and connection state to a handler; that answers from stored data or asks
 * the delegate, whose answer returns through respond. Updates go through a bounded queue that
 * drain empties on the executor. PoweredOn implies an open air connection, and leaving that state
 * wipes links, services, queue and open requests. Timers hold weak pointers and a round number
 * that shows whether they are still wanted.
 */
#include "platform/bluetooth/AirPeripheralManager.h"

#include <algorithm>

#include "platform/bluetooth/AirGatt.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/values/Log.h"
#include "platform/values/Uuid.h"

namespace pf {

namespace k = air::kind;

// Construction takes two steps because start needs shared_from_this, which works only once a
// shared_ptr owns the object.
std::shared_ptr<AirPeripheralManager> AirPeripheralManager::create(std::shared_ptr<AirBluetooth> device,
                                                                   std::weak_ptr<PeripheralManagerDelegate> delegate,
                                                                   Executor executor) {
    auto manager = std::make_shared<AirPeripheralManager>(Key{}, std::move(device), std::move(delegate), std::move(executor));
    manager->start();
    return manager;
}

// The address is a fresh UUID for each manager, so a second manager on the same device is a
// different peer on the air.
AirPeripheralManager::AirPeripheralManager(Key, std::shared_ptr<AirBluetooth> device,
                                           std::weak_ptr<PeripheralManagerDelegate> delegate, Executor executor)
    : device_(std::move(device)), delegate_(std::move(delegate)), executor_(std::move(executor)),
      address_(Uuid::create().string()) {}

AirPeripheralManager::~AirPeripheralManager() {
    if (air_) air_->close();
}

void AirPeripheralManager::start() {
    device_->enroll(shared_from_this(), executor_);
    // The weak pointer lets a manager released before this runs go without ever joining.
    executor_([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->join();
    });
}

// Opens the connection and takes the first state from the device. Without a connection the state
// is Unsupported, which keeps the rest of the class from using a null air_.
void AirPeripheralManager::join() {
    air_ = air::AirConnection::openFor(weak_from_this(), &AirPeripheralManager::handle, &AirPeripheralManager::left,
                                       device_->airPath(), address_, executor_);
    setState(air_ ? air::effectiveState(unauthorizedByAir_, device_->managerState()) : ManagerState::Unsupported);
}

// Runs when the connection is lost. air_ and centrals_ go first so that setState finds nobody to
// send a Disconnect to; the owner hears of the lost links only through the state change.
void AirPeripheralManager::left() {
    air_.reset();
    centrals_.clear();
    advertising_ = false;
    setState(ManagerState::Unsupported);
}

// Calls the delegate at once, on the caller's stack, and does nothing if it is gone. The delegate
// may call straight back into the manager, so callers bring their own state up to date before they
// tell.
template <typename Fn>
void AirPeripheralManager::tell(Fn fn) {
    if (auto delegate = delegate_.lock()) fn(*delegate);
}

// Does nothing when the state is unchanged, so the delegate hears of each change once. On any
// state but PoweredOn the cleanup comes before the report, and a delegate that reacts to it sees
// an empty manager. No unsubscribe or disconnect is reported for the links dropped here.
void AirPeripheralManager::setState(ManagerState state) {
    if (state == state_) return;
    state_ = state;
    if (state != ManagerState::PoweredOn) {
        // The radio forgets its connections, services and advertising with the power.
        for (const auto& [address, link] : centrals_) {
            if (air_) air_->send(k::Disconnect, address);
        }
        centrals_.clear();
        services_.clear();
        advertising_ = false;
        queue_.clear();
        owesReady_ = false;
        openRequests_.clear();
    }
    tell([this](PeripheralManagerDelegate& d) { d.peripheralManagerDidUpdateState(*this); });
}

// Ignored until join has opened the connection, since join reads the device's state itself, and
// again after left.
void AirPeripheralManager::radioStateChanged(ManagerState state) {
    if (air_) setState(air::effectiveState(unauthorizedByAir_, state));
}

void AirPeripheralManager::addService(const std::shared_ptr<GattService>& service) {
    std::optional<Error> error;
    if (state_ != ManagerState::PoweredOn) {
        error = bluetoothError(BluetoothErrorCode::NotConnected, "The radio is not powered on.");
    } else {
        // Handles number the service, then each characteristic, as attribute tables do.
        service->setHandle(nextHandle_);
        // A service given handle 10 with three characteristics takes 10 to 13, and the next one
        // starts at 14. Handles of removed services are not handed out again.
        nextHandle_ += 1 + static_cast<std::uint32_t>(service->characteristics().size());
        services_.push_back(service);
    }
    executor_([weak = weak_from_this(), service, error] {
        if (auto self = weak.lock()) {
            self->tell([&](PeripheralManagerDelegate& d) { d.peripheralManagerDidAddService(*self, service, error); });
        }
    });
}

void AirPeripheralManager::removeService(const std::shared_ptr<GattService>& service) {
    // Compares pointers, so another service object with the same UUID stays.
    std::erase(services_, service);
}

void AirPeripheralManager::removeAllServices() { services_.clear(); }

void AirPeripheralManager::startAdvertising(const AdvertisementData& advertisement) {
    std::optional<Error> error;
    if (state_ != ManagerState::PoweredOn) {
        error = bluetoothError(BluetoothErrorCode::NotConnected, "The radio is not powered on.");
    } else {
        // Connected centrals are told of a changed name directly. The comparison has to come
        // before advertisement_ is overwritten.
        if (advertisement.localName != advertisement_.localName) {
            for (const auto& [central, link] : centrals_) air_->send(k::Name, central, {advertisement.localName});
        }
        advertisement_ = advertisement;
        advertising_ = true;
        // A new round retires the timer of an earlier start. If that start made the round 5 and
        // this one makes it 6, the timer carrying 5 finds a mismatch and ends, so two chains of
        // repeats never run side by side.
        ++advertisingRound_;
        advertise("*");
        scheduleAdvertising();
    }
    executor_([weak = weak_from_this(), error] {
        if (auto self = weak.lock()) {
            self->tell([&](PeripheralManagerDelegate& d) { d.peripheralManagerDidStartAdvertising(*self, error); });
        }
    });
}

// Links already made stay up; only new Connect frames go unheeded. The changed round ends the
// pending repeat.
void AirPeripheralManager::stopAdvertising() {
    advertising_ = false;
    ++advertisingRound_;
}

// Sends one advertisement, to "*" for the timed rounds or to a single central in reply to its
// scan.
void AirPeripheralManager::advertise(const std::string& to) {
    if (!air_ || !advertising_) return;
    air_->send(k::Advertise, to,
               {advertisement_.localName, air::joinUuids(advertisement_.serviceUuids),
                stringFromData(advertisement_.manufacturerData)});
}

void AirPeripheralManager::scheduleAdvertising() {
    // Repeats while this round of advertising lasts.
    DispatchQueue::getGlobalQueue()->after(
        device_->advertisingInterval(), [weak = weak_from_this(), executor = executor_, round = advertisingRound_] {
            // Held across the call: the executor may post to a loop that ends soon after
            // the manager.
            const auto alive = weak.lock();
            if (!alive) return;
            executor([weak, round] {
                auto self = weak.lock();
                // Checked here and not when the timer fires, because advertising may stop or
                // restart before the executor gets to this.
                if (!self || !self->advertising_ || self->advertisingRound_ != round) return;
                self->advertise("*");
                self->scheduleAdvertising();
            });
        });
}

// Looks only in the first service that matches the item, even if a later one would match too.
// check turns a null result into AttributeNotFound.
std::shared_ptr<GattCharacteristic> AirPeripheralManager::find(const std::string& service,
                                                               const std::string& characteristic) const {
    const auto ref = air::parseServiceItem(service);
    for (const auto& s : services_) {
        if (ref.matches(*s)) return s->characteristic(BluetoothUuid(characteristic));
    }
    return nullptr;
}

// Decides whether a request may go ahead. A write with response must pass both the Write property
// and the Writeable permission; one without response needs the permission alone. Encryption counts
// as present when the frame says the central is paired.
AttError AirPeripheralManager::check(const air::Frame& frame, const std::shared_ptr<GattCharacteristic>& c,
                                     Access access) const {
    namespace P = CharacteristicProperty;
    namespace A = AttributePermission;
    if (!c) return AttError::AttributeNotFound;
    // Reads and writes are held to the permissions, as the platform does; subscriptions to
    // the properties.
    switch (access) {
        case Access::Read:
            if (!(c->permissions() & A::Readable)) return AttError::ReadNotPermitted;
            if ((c->permissions() & A::ReadEncryptionRequired) && !frame.paired) return AttError::InsufficientEncryption;
            break;
        case Access::WriteWithResponse:
            // Only the owner answers such a write, and it answers none to a characteristic
            // that does not offer it: the central would wait for ever.
            if (!(c->properties() & P::Write)) return AttError::WriteNotPermitted;
            [[fallthrough]];
        case Access::Write:
            if (!(c->permissions() & A::Writeable)) return AttError::WriteNotPermitted;
            if ((c->permissions() & A::WriteEncryptionRequired) && !frame.paired) return AttError::InsufficientEncryption;
            break;
        case Access::Subscribe:
            if (!(c->properties() & (P::Notify | P::Indicate))) return AttError::RequestNotSupported;
            // Either encryption permission guards a subscription, so a characteristic that needs
            // encryption only for writing still refuses an unpaired subscriber.
            if ((c->permissions() & (A::ReadEncryptionRequired | A::WriteEncryptionRequired)) && !frame.paired) {
                return AttError::InsufficientEncryption;
            }
            break;
    }
    return AttError::Success;
}

void AirPeripheralManager::handle(air::Frame frame) {
    // State frames without a sender are taken before the power check below; behind it, a manager
    // that is off could never be switched on by one.
    if (frame.kind == air::kind::State && frame.from.empty()) {
        for (const auto state : air::statesOnHubState(frame, unauthorizedByAir_, device_->managerState())) setState(state);
        return;
    }
    if (state_ != ManagerState::PoweredOn) return;
    const auto& p = frame.payload;
    if (frame.kind == k::Scan) {
        advertise(frame.from);
    } else if (frame.kind == k::Connect) {
        if (!advertising_) return;  // not connectable: the central's request stays pending
        // A repeated Connect keeps the existing link with its subscriptions and is answered again.
        centrals_.try_emplace(frame.from);
        air_->send(k::Connected, frame.from, {advertisement_.localName});
    } else if (frame.kind == k::Disconnect || frame.kind == k::Gone) {
        dropCentral(frame.from);
    } else if (frame.kind == k::OutOfRange) {
        outOfRange(frame.from);
    } else if (frame.kind == k::InRange) {
        // Zero means in range, which makes the running supervision timer miss its round.
        if (auto it = centrals_.find(frame.from); it != centrals_.end()) it->second.outOfRangeRound = 0;
    } else if (!centrals_.contains(frame.from)) {
        return;  // not connected: the request never reached this peripheral
    } else if (frame.kind == k::Discover) {
        air_->send(k::Gatt, frame.from, air::encodeDatabase(services_));
    } else if (frame.kind == k::Read && p.size() == 3) {
        onRead(frame, false);
    } else if (frame.kind == k::ReadDescriptor && p.size() == 4) {
        onRead(frame, true);
    } else if (frame.kind == k::Write && p.size() >= 2) {
        onWrite(frame);
    } else if (frame.kind == k::Subscribe && p.size() == 4) {
        onSubscribe(frame);
    } else if (frame.kind == k::Rssi && p.size() == 1) {
        air_->send(k::RssiResponse, frame.from, {p[0]});
    }
}

// Ends a link and reports it: first an unsubscribe for each subscription, then the disconnect. The
// link is erased beforehand, so the delegate no longer finds it when called. The address is used
// after the erase and must not refer to the key inside centrals_.
void AirPeripheralManager::dropCentral(const std::string& address) {
    auto it = centrals_.find(address);
    if (it == centrals_.end()) return;
    const auto subscriptions = std::move(it->second.subscriptions);
    centrals_.erase(it);
    // An answer the owner gives later has no request to go to.
    std::erase_if(openRequests_, [&](const auto& open) { return open.second.central == address; });
    for (const auto& c : subscriptions) {
        tell([&](PeripheralManagerDelegate& d) { d.peripheralManagerDidUnsubscribe(*this, {address}, c); });
    }
    tell([&](PeripheralManagerDelegate& d) { d.peripheralManagerDidDisconnect(*this, {address}); });
}

// Starts the supervision time-out for a link. A further OutOfRange while one is running is ignored
// and does not extend it.
void AirPeripheralManager::outOfRange(const std::string& central) {
    auto it = centrals_.find(central);
    if (it == centrals_.end() || it->second.outOfRangeRound != 0) return;
    const std::uint64_t round = it->second.outOfRangeRound = ++supervisionRound_;
    DispatchQueue::getGlobalQueue()->after(
        device_->supervisionTimeout(), [weak = weak_from_this(), executor = executor_, central, round] {
            const auto alive = weak.lock();  // as for advertising, held across the call
            if (!alive) return;
            executor([weak, central, round] {
                if (auto self = weak.lock()) self->supervisionExpired(central, round);
            });
        });
}

// Drops the link only if it is still in the same absence. Gone at round 4, back, and gone again at
// round 5: the first timer brings 4, finds 5 and leaves the link to the second.
void AirPeripheralManager::supervisionExpired(const std::string& central, std::uint64_t round) {
    const auto it = centrals_.find(central);
    if (it != centrals_.end() && it->second.outOfRangeRound == round) dropCentral(central);
}

// The payload is the central's request id, the service and the characteristic, with the descriptor
// UUID fourth for a descriptor read. Descriptors are answered from their stored values; a
// characteristic without a stored value is passed to the delegate.
void AirPeripheralManager::onRead(const air::Frame& frame, bool descriptor) {
    const auto& p = frame.payload;
    const auto answer = [&](AttError result, const std::string& value) {
        air_->send(k::ReadResponse, frame.from, {p[0], std::to_string(static_cast<int>(result)), value});
    };
    const auto c = find(p[1], p[2]);
    if (descriptor) {
        if (!c) return answer(AttError::AttributeNotFound, "");
        for (const auto& d : c->descriptors()) {
            if (d.uuid == BluetoothUuid(p[3])) return answer(AttError::Success, stringFromData(d.value));
        }
        return answer(AttError::AttributeNotFound, "");
    }
    const AttError result = check(frame, c, Access::Read);
    if (result != AttError::Success) return answer(result, "");
    if (c->value()) return answer(AttError::Success, stringFromData(*c->value()));
    const std::uint64_t id = nextRequestId_++;
    // Recorded before the delegate is told, since it may call respond from inside the callback.
    // The key is this manager's own number; the central's id is kept for the answer.
    openRequests_[id] = {frame.from, p[0], true};
    AttRequest request{{frame.from}, c, 0, {}, id};
    tell([&](PeripheralManagerDelegate& d) { d.peripheralManagerDidReceiveReadRequest(*this, request); });
}

// The payload is the central's request id, "0" for a write with response, then triples of service,
// characteristic and value. All requests of the batch share one id, so a single respond answers
// them together.
void AirPeripheralManager::onWrite(const air::Frame& frame) {
    const auto& p = frame.payload;
    const bool withResponse = p[1] == "0";
    std::vector<AttRequest> batch;
    const std::uint64_t id = nextRequestId_++;
    // With 8 items the loop takes the triples at 2 and 5 and stops at 8. With 7 it takes only the
    // one at 2, as an incomplete triple at the end is skipped.
    for (std::size_t i = 2; i + 2 < p.size(); i += 3) {
        const auto c = find(p[i], p[i + 1]);
        const AttError result = check(frame, c, withResponse ? Access::WriteWithResponse : Access::Write);
        if (result != AttError::Success) {
            // One answer refuses the whole batch; the delegate hears none of it.
            air_->send(k::WriteResponse, frame.from, {p[0], std::to_string(static_cast<int>(result))});
            return;
        }
        batch.push_back(AttRequest{{frame.from}, c, 0, dataFromString(p[i + 2]), id});
    }
    if (batch.empty()) return;
    // A write without response leaves no entry, so a respond to it finds nothing and sends
    // nothing.
    if (withResponse) openRequests_[id] = {frame.from, p[0], false};
    tell([&](PeripheralManagerDelegate& d) { d.peripheralManagerDidReceiveWriteRequests(*this, batch); });
}

// The central gets its answer before the delegate hears of the subscription.
void AirPeripheralManager::onSubscribe(const air::Frame& frame) {
    const auto& p = frame.payload;
    const auto c = find(p[1], p[2]);
    const AttError result = check(frame, c, Access::Subscribe);
    air_->send(k::SubscribeResponse, frame.from, {p[0], std::to_string(static_cast<int>(result))});
    if (result != AttError::Success) return;
    auto& subscriptions = centrals_[frame.from].subscriptions;
    const bool on = p[3] == "1";
    // Asking for what already holds is answered with Success but not reported to the delegate
    // again.
    if (on == subscriptions.contains(c)) return;
    if (on) {
        subscriptions.insert(c);
        tell([&](PeripheralManagerDelegate& d) { d.peripheralManagerDidSubscribe(*this, {frame.from}, c); });
    } else {
        subscriptions.erase(c);
        tell([&](PeripheralManagerDelegate& d) { d.peripheralManagerDidUnsubscribe(*this, {frame.from}, c); });
    }
}

// Answers a request once. The entry is removed first, so a second respond, or one for a central
// that has left, does nothing. The entry, not the request, says where the answer goes and whether
// it carries a value.
void AirPeripheralManager::respond(const AttRequest& request, AttError result) {
    auto it = openRequests_.find(request.id);
    if (it == openRequests_.end()) return;
    const OpenRequest open = std::move(it->second);
    openRequests_.erase(it);
    if (!air_) return;
    const auto code = std::to_string(static_cast<int>(result));
    if (open.read) {
        air_->send(k::ReadResponse, open.central, {open.theirId, code, stringFromData(request.value)});
    } else {
        air_->send(k::WriteResponse, open.central, {open.theirId, code});
    }
}

// Only logged; the simulated link keeps its timing.
void AirPeripheralManager::setDesiredConnectionLatency(ConnectionLatency latency, const BluetoothCentral& central) {
    pf::logf(LogLevel::Debug, "Connection latency %d asked for central %s", static_cast<int>(latency),
             central.identifier.c_str());
}

// Queues a value for all subscribers, or for the connected centrals among those listed. False
// means nothing was queued and peripheralManagerIsReadyToUpdateSubscribers will follow once the
// queue has drained.
bool AirPeripheralManager::updateValue(const Data& value, const std::shared_ptr<GattCharacteristic>& characteristic,
                                       const std::vector<BluetoothCentral>& centrals) {
    const auto service = characteristic->service();
    std::vector<std::string> receivers;
    for (const auto& [address, link] : centrals_) {
        const bool chosen = centrals.empty() ? link.subscriptions.contains(characteristic)
                                             : std::find(centrals.begin(), centrals.end(), BluetoothCentral{address}) !=
                                                   centrals.end();
        if (chosen) receivers.push_back(address);
    }
    // The value takes one place per receiver. One for more centrals than the queue holds
    // still goes into an empty queue, or it would be refused for ever.
    if (queue_.size() >= device_->transmitQueueCapacity() ||
        (!queue_.empty() && queue_.size() + receivers.size() > device_->transmitQueueCapacity())) {
        // With a capacity of 10 and 8 places taken, two receivers fit but three are refused.
        // Twelve receivers go into an empty queue, and then everything is refused until it drains.
        owesReady_ = true;
        return false;
    }
    if (!service || !air_) return true;
    const air::Items payload{air::serviceItem(*service), characteristic->uuid().string(), stringFromData(value)};
    for (const auto& address : receivers) queue_.push_back({address, payload});
    scheduleDrain();
    return true;
}

// One pending drain serves any number of updates. While the device holds the queue none is
// scheduled; transmitQueueReleased makes up for it.
void AirPeripheralManager::scheduleDrain() {
    if (drainScheduled_ || device_->isTransmitQueueHeld()) return;
    drainScheduled_ = true;
    executor_([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->drain();
    });
}

void AirPeripheralManager::drain() {
    // Cleared before anything else so that a release after a hold, or an update made from the
    // ready callback, can schedule the next drain.
    drainScheduled_ = false;
    if (device_->isTransmitQueueHeld()) return;
    while (!queue_.empty()) {
        if (air_) air_->send(k::Notify, queue_.front().to, queue_.front().payload);
        queue_.pop_front();
    }
    if (owesReady_) {
        // Cleared before the call, because the delegate may fill the queue again in it and be owed
        // another notice.
        owesReady_ = false;
        tell([this](PeripheralManagerDelegate& d) { d.peripheralManagerIsReadyToUpdateSubscribers(*this); });
    }
}

// The device must have lifted its hold before this call, or scheduleDrain returns without doing
// anything.
void AirPeripheralManager::transmitQueueReleased() { scheduleDrain(); }

} // namespace pf
