/*
 * Keeps one remote device as the central sees it: its name, signal strength, discovered services
 * and open requests. Calls from the application become frames sent through the manager; frames
 * from the device arrive in handle, which matches answers to requests by id and tells the
 * delegate. The device's whole database is asked for once per link, and discovery then copies from
 * it what the application wants. Writes without response gather in batch_ until the turn ends or a
 * later request flushes them. Becoming Disconnected drops everything tied to the link.
 */
#include "platform/bluetooth/AirPeripheral.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <string>
#include <utility>

#include "platform/bluetooth/AirCentralManager.h"
#include "platform/bluetooth/AirGatt.h"
#include "platform/bluetooth/AirPeripheralNames.h"

namespace pf {

namespace k = air::kind;

namespace {

bool matches(const std::vector<BluetoothUuid>& filter, const BluetoothUuid& uuid) {
    return filter.empty() || std::find(filter.begin(), filter.end(), uuid) != filter.end();
}

// A result the peer garbled, or one past the protocol's byte, is a failure all the same.
AttError parseResult(const std::string& code) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(code.data(), code.data() + code.size(), value);
    // The whole text must be used up: "5" is error 5, while "5x", "" and "256" all become
    // UnlikelyError.
    if (ec != std::errc() || end != code.data() + code.size() || value > 0xFF) {
        return AttError::UnlikelyError;
    }
    return static_cast<AttError>(value);
}

std::optional<Error> resultError(AttError result) {
    if (result == AttError::Success) return std::nullopt;
    return attError(result);
}

}  // namespace

AirPeripheral::AirPeripheral(std::weak_ptr<AirCentralManager> manager, std::string identifier)
    : manager_(std::move(manager)), identifier_(std::move(identifier)) {}

template <typename Fn>
void AirPeripheral::tell(Fn fn) {
    if (auto delegate = delegate_.lock()) fn(*delegate);
}

bool AirPeripheral::send(const std::string& kind, const air::Items& payload) {
    auto manager = manager_.lock();
    return manager && state_ == PeripheralState::Connected && manager->send(kind, identifier_, payload);
}

// The id from the manager goes first in the payload and is also the key in open_, so that handle
// can pair the answer with its request. flushWrites calls back into this method, but only after
// emptying batch_, so the inner call finds nothing to flush.
std::string AirPeripheral::request(Open open, const std::string& kind, air::Items payload) {
    // Writes without response wait for the end of the turn; whatever was asked after them
    // goes after them.
    flushWrites();
    auto manager = manager_.lock();
    const std::string id = manager ? manager->nextRequestId() : "0";
    payload.insert(payload.begin(), id);
    open.kind = kind;
    open.payload = payload;
    open_[id] = std::move(open);
    asked_.push_back(id);
    // asked_ also holds ids already answered, for which the erase finds nothing. A request pushed
    // out while still open is forgotten, and a late answer to it is ignored.
    if (asked_.size() > kOpenRequestsKept) {
        open_.erase(asked_.front());
        asked_.pop_front();
    }
    send(kind, payload);
    return id;
}

// True means the request is out again under its old id and the caller must report nothing yet.
// Pairing comes first because the same frame would be refused again without it. The retried flag
// allows one such round, so a second refusal reaches the delegate; when the user declines to pair,
// the first one does.
bool AirPeripheral::retryAfterPairing(Open& request, const std::string& id, AttError result) {
    const bool asksForAuthentication =
        result == AttError::InsufficientEncryption || result == AttError::InsufficientAuthentication;
    if (!asksForAuthentication || request.retried) return false;
    auto manager = manager_.lock();
    if (!manager || !manager->pair(identifier_)) return false;
    request.retried = true;
    const auto payload = request.payload;
    const auto kind = request.kind;
    open_[id] = std::move(request);
    send(kind, payload);
    return true;
}

void AirPeripheral::renamed(const std::string& name) {
    sighted(name, rssi_);
    if (auto manager = manager_.lock()) manager->peripheralChanged(*this);
}

// flushScheduled_ is not reset here: a flush already queued still runs and clears the flag itself.
// Name, signal strength and advertised UUIDs outlive the link.
void AirPeripheral::setState(PeripheralState state) {
    state_ = state;
    if (state == PeripheralState::Disconnected) {
        // Requests die with the link; the next connection discovers afresh.
        open_.clear();
        asked_.clear();
        unansweredWrites_.clear();
        rssiAsked_.clear();
        batch_.clear();
        database_.reset();
        fetching_ = false;
        pendingServiceFilters_.clear();
        services_.clear();
    }
}

void AirPeripheral::sighted(const std::string& heard, int rssi) {
    rssi_ = rssi;
    const auto name = AirPeripheralNames::deviceName(heard);
    // A first name is no update, so the delegate hears only of a change from one name to another;
    // an empty name never replaces a known one.
    if (!name.empty() && name != name_) {
        const bool renamed = !name_.empty();
        name_ = name;
        if (renamed) tell([&](PeripheralDelegate& d) { d.peripheralDidUpdateName(*this); });
    }
}

std::vector<BluetoothUuid> AirPeripheral::knownServiceUuids() const {
    auto uuids = advertised_;
    for (const auto& s : services_) uuids.push_back(s->uuid());
    return uuids;
}

void AirPeripheral::discoverServices(const std::vector<BluetoothUuid>& filter) {
    // Each call leaves its filter here and is owed a report of its own, though a single Discover
    // frame serves all calls made before the database arrives.
    pendingServiceFilters_.push_back(filter);
    if (database_) {
        auto manager = manager_.lock();
        if (manager) {
            // Posted rather than called directly, as the answer is already at hand. One run
            // answers all pending filters; a later run with none left does nothing.
            manager->executor()([weak = weak_from_this()] {
                if (auto self = weak.lock()) self->reportServices();
            });
        }
        return;
    }
    if (!fetching_ && send(k::Discover, {})) fetching_ = true;
}

void AirPeripheral::reportServices() {
    if (!database_) return;
    // Taken out first: a delegate that calls discoverServices from its callback adds to the member
    // list, not to the one being walked.
    auto filters = std::move(pendingServiceFilters_);
    pendingServiceFilters_.clear();
    // The peer decides how many services there are: one look-up each.
    std::set<std::pair<std::string, std::uint32_t>> known;
    for (const auto& mine : services_) known.emplace(mine->uuid().string(), mine->handle());
    for (const auto& filter : filters) {
        for (const auto& s : *database_) {
            // The order of the two tests matters: emplace also marks the service as known, so it
            // must run only for one that passes the filter, or a later, wider filter would skip
            // it. Two services of one UUID with handles 1 and 5 count as different; one asked for
            // twice keeps its first object.
            if (!matches(filter, s->uuid()) || !known.emplace(s->uuid().string(), s->handle()).second) continue;
            services_.push_back(std::make_shared<GattService>(s->uuid(), s->isPrimary()));
            services_.back()->setHandle(s->handle());
        }
        if (auto manager = manager_.lock()) manager->peripheralChanged(*this);
        tell([&](PeripheralDelegate& d) { d.peripheralDidDiscoverServices(*this, std::nullopt); });
    }
}

// Finds the decoded database's entry for a service the application holds. After a reconnection
// there is none until the database is fetched again, so objects of an earlier link find nothing
// before that.
std::shared_ptr<GattService> AirPeripheral::databaseService(const GattService& service) const {
    if (!database_) return nullptr;
    for (const auto& s : *database_) {
        if (s->uuid() == service.uuid() && s->handle() == service.handle()) return s;
    }
    return nullptr;
}

void AirPeripheral::discoverCharacteristics(const std::vector<BluetoothUuid>& filter,
                                            const std::shared_ptr<GattService>& service) {
    auto manager = manager_.lock();
    if (!manager) return;
    // No frame is sent: the characteristics came with the database. Database and state are looked
    // at when the task runs, so a link lost in between gives an error instead of an answer.
    manager->executor()([weak = weak_from_this(), filter, service] {
        auto self = weak.lock();
        if (!self) return;
        const auto source = self->databaseService(*service);
        std::optional<Error> error;
        if (!source || self->state_ != PeripheralState::Connected) {
            error = bluetoothError(BluetoothErrorCode::NotConnected, "The device is not connected.");
        } else {
            // Characteristics found before stay the same objects and keep their value and
            // notifying state; only those not yet had are added.
            auto mine = service->characteristics();
            std::set<std::string> had;
            for (const auto& c : mine) had.insert(c->uuid().string());
            for (const auto& c : source->characteristics()) {
                if (!matches(filter, c->uuid()) || had.contains(c->uuid().string())) continue;
                mine.push_back(std::make_shared<GattCharacteristic>(c->uuid(), c->properties(), std::nullopt,
                                                                    c->permissions()));
            }
            service->setCharacteristics(std::move(mine));
        }
        self->tell([&](PeripheralDelegate& d) { d.peripheralDidDiscoverCharacteristics(*self, service, error); });
    });
}

void AirPeripheral::discoverDescriptors(const std::shared_ptr<GattCharacteristic>& characteristic) {
    auto manager = manager_.lock();
    if (!manager) return;
    manager->executor()([weak = weak_from_this(), characteristic] {
        auto self = weak.lock();
        if (!self) return;
        const auto service = characteristic->service();
        const auto source = service ? self->databaseService(*service) : nullptr;
        const auto sourceCharacteristic = source ? source->characteristic(characteristic->uuid()) : nullptr;
        std::optional<Error> error;
        if (!sourceCharacteristic || self->state_ != PeripheralState::Connected) {
            error = bluetoothError(BluetoothErrorCode::NotConnected, "The device is not connected.");
        } else {
            std::vector<GattDescriptor> descriptors;
            // Only the UUIDs are passed on, though the database holds values too; readDescriptor
            // fills a value in.
            for (const auto& d : sourceCharacteristic->descriptors()) descriptors.push_back({d.uuid, {}});
            characteristic->setDescriptors(std::move(descriptors));
        }
        self->tell([&](PeripheralDelegate& d) { d.peripheralDidDiscoverDescriptors(*self, characteristic, error); });
    });
}

void AirPeripheral::readValue(const std::shared_ptr<GattCharacteristic>& c) {
    const auto service = c->service();
    if (!service || state_ != PeripheralState::Connected) return;
    request({Open::What::Read, {c}}, k::Read, {air::serviceItem(*service), c->uuid().string()});
}

void AirPeripheral::readDescriptor(const std::shared_ptr<GattCharacteristic>& c, const BluetoothUuid& descriptor) {
    const auto service = c->service();
    if (!service || state_ != PeripheralState::Connected) return;
    request({Open::What::ReadDescriptor, {c}, descriptor}, k::ReadDescriptor,
            {air::serviceItem(*service), c->uuid().string(), descriptor.string()});
}

// A write with response is a frame of its own, marked "0"; the others gather in batch_ and go out
// marked "1". flushScheduled_ lets the writes of one turn share a queued flush. Without a link
// nothing is sent and the delegate is not told.
void AirPeripheral::writeValue(const Data& value, const std::shared_ptr<GattCharacteristic>& c, WriteType type) {
    const auto service = c->service();
    if (!service || state_ != PeripheralState::Connected) return;
    if (type == WriteType::WithResponse) {
        request({Open::What::Write, {c}}, k::Write,
                {"0", air::serviceItem(*service), c->uuid().string(), stringFromData(value)});
        return;
    }
    batch_.emplace_back(c, value);
    if (flushScheduled_) return;
    auto manager = manager_.lock();
    if (!manager) return;
    flushScheduled_ = true;
    manager->executor()([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->flushWrites();
    });
}

void AirPeripheral::flushWrites() {
    flushScheduled_ = false;
    if (batch_.empty()) return;
    auto batch = std::move(batch_);
    batch_.clear();
    Open open{Open::What::Write, {}};
    // Two writes make the id, "1", then service, characteristic and value twice over; request puts
    // the id in front.
    air::Items payload{"1"};
    for (const auto& [c, value] : batch) {
        const auto service = c->service();
        if (!service) continue;
        open.characteristics.push_back(c);
        payload.push_back(air::serviceItem(*service));
        payload.push_back(c->uuid().string());
        payload.push_back(stringFromData(value));
    }
    unansweredWrites_.push_back(request(std::move(open), k::Write, std::move(payload)));
    // An accepted batch gets no answer: its entry would stay until the link ends.
    if (unansweredWrites_.size() > kUnansweredWritesKept) {
        open_.erase(unansweredWrites_.front());
        unansweredWrites_.pop_front();
    }
}

// 23 less the 3 bytes of ATT opcode and handle leaves 20; 512 bytes is the longest value an
// attribute can hold.
std::size_t AirPeripheral::maximumWriteValueLength(WriteType type) const {
    // An ATT MTU of 23 for writes without response; a long write for the others.
    return type == WriteType::WithoutResponse ? 20 : 512;
}

// The characteristic's notifying state does not change here but in handle, once the device
// accepts; the request keeps the wanted state until then.
void AirPeripheral::setNotifyValue(bool enabled, const std::shared_ptr<GattCharacteristic>& c) {
    const auto service = c->service();
    if (!service || state_ != PeripheralState::Connected) return;
    request({Open::What::Subscribe, {c}, {}, enabled}, k::Subscribe,
            {air::serviceItem(*service), c->uuid().string(), enabled ? "1" : "0"});
}

void AirPeripheral::readRSSI() {
    if (state_ != PeripheralState::Connected) return;
    // Keeps the order of asking, as request does; this question bypasses request and is tracked in
    // rssiAsked_ instead of open_.
    flushWrites();
    auto manager = manager_.lock();
    if (!manager) return;
    const std::string id = manager->nextRequestId();
    if (!send(k::Rssi, {id})) return;
    rssiAsked_.push_back(id);
    if (rssiAsked_.size() > kRssiReadsKept) rssiAsked_.pop_front();
}

// Searches services_, not the database, so what the application has not discovered stays unseen.
// The first service that matches decides, even if it lacks the characteristic.
std::shared_ptr<GattCharacteristic> AirPeripheral::visible(const std::string& service,
                                                           const std::string& characteristic) const {
    const auto ref = air::parseServiceItem(service);
    for (const auto& s : services_) {
        if (ref.matches(*s)) return s->characteristic(BluetoothUuid(characteristic));
    }
    return nullptr;
}

void AirPeripheral::handle(const air::Frame& frame) {
    const auto& p = frame.payload;
    if (frame.kind == k::Gatt) {
        database_ = air::decodeDatabase(p);
        fetching_ = false;
        reportServices();
        return;
    }
    if (frame.kind == k::Notify && p.size() == 3) {
        // A notification that arrives after notifying was turned off, or before it was accepted,
        // is dropped here.
        if (auto c = visible(p[0], p[1]); c && c->isNotifying()) {
            c->setValue(dataFromString(p[2]));
            tell([&](PeripheralDelegate& d) { d.peripheralDidUpdateValue(*this, c, std::nullopt); });
        }
        return;
    }
    if (frame.kind == k::Name && p.size() == 1) {
        renamed(p[0]);
        return;
    }
    if (frame.kind == k::RssiResponse) {
        // Only an answer to a question of this link counts.
        const auto asked = p.size() == 1 ? std::find(rssiAsked_.begin(), rssiAsked_.end(), p[0]) : rssiAsked_.end();
        if (asked == rssiAsked_.end()) return;
        rssiAsked_.erase(asked);
        rssi_ = frame.rssi;
        tell([&](PeripheralDelegate& d) { d.peripheralDidReadRSSI(*this, frame.rssi, std::nullopt); });
        return;
    }
    const bool answer =
        frame.kind == k::ReadResponse || frame.kind == k::WriteResponse || frame.kind == k::SubscribeResponse;
    if (!answer || p.size() < 2) return;
    auto it = open_.find(p[0]);
    if (it == open_.end()) return;
    // Taken out of open_ before the delegate is called, so a repeated answer finds nothing and a
    // callback can start new requests without disturbing this one.
    Open request = std::move(it->second);
    open_.erase(it);
    AttError result = parseResult(p[1]);
    // The id is spent either way: an answer of another kind, or a read's answer without its
    // value, ends the request as a failure rather than leave its caller waiting.
    const bool reading = request.what == Open::What::Read || request.what == Open::What::ReadDescriptor;
    const char* expected = reading                                ? k::ReadResponse
                           : request.what == Open::What::Write ? k::WriteResponse
                                                               : k::SubscribeResponse;
    if (frame.kind != expected) {
        result = AttError::UnlikelyError;
    } else if (reading && p.size() != 3 && result == AttError::Success) {
        result = AttError::UnlikelyError;
    }
    if (retryAfterPairing(request, p[0], result)) return;
    // From here on the request is finished. A read without an error has its value in p[2], because
    // a successful answer of any other length was turned into a failure above.
    const auto error = resultError(result);
    if (reading && !request.characteristics.empty()) {
        const auto& c = request.characteristics.front();
        if (request.what == Open::What::ReadDescriptor) {
            GattDescriptor read{request.descriptor, error ? Data{} : dataFromString(p[2])};
            auto descriptors = c->descriptors();
            for (auto& d : descriptors) {
                if (d.uuid == read.uuid) d.value = read.value;
            }
            c->setDescriptors(std::move(descriptors));
            tell([&](PeripheralDelegate& d) { d.peripheralDidUpdateDescriptorValue(*this, c, read, error); });
        } else {
            // A failed read leaves the earlier value in place.
            if (!error) c->setValue(dataFromString(p[2]));
            tell([&](PeripheralDelegate& d) { d.peripheralDidUpdateValue(*this, c, error); });
        }
    } else if (request.what == Open::What::Write) {
        // A refused batch is reported once for each write it held, so a characteristic written
        // twice is named twice.
        for (const auto& c : request.characteristics) {
            tell([&](PeripheralDelegate& d) { d.peripheralDidWriteValue(*this, c, error); });
        }
    } else if (request.what == Open::What::Subscribe && !request.characteristics.empty()) {
        const auto& c = request.characteristics.front();
        // On failure the characteristic keeps the notifying state it had.
        if (!error) c->setNotifying(request.enable);
        tell([&](PeripheralDelegate& d) { d.peripheralDidUpdateNotificationState(*this, c, error); });
    }
}

}  // namespace pf
