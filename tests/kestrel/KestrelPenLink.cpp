/*
 * Takes a test from power-on to a fully discovered pen: connect() scans, connects and waits, while
 * the delegate callbacks carry the work from services to characteristics, reads and subscriptions,
 * and pass the values on to the record. The test's side and the callbacks share plain fields
 * without a lock, because both reach them on queue_. A first connect() has to come before the
 * calls that use the pen or its record, since the scan finds the one and the connect callback
 * makes the other.
 */
#include "tests/kestrel/KestrelPenLink.h"

#include "tests/support/RunUntil.h"

namespace kestrel::test {

namespace {

// connect() waits for a count of 3, one confirmation for each entry here, so the list and that
// count change together.
const char* const kSubscribed[] = {"0000AC61-5FD4-11E1-9651-0002A5D5C51B", "0000AC8B-5FD4-11E1-9651-0002A5D5C51B",
                                   "2A19"};

} // namespace

std::shared_ptr<KestrelPenLink> KestrelPenLink::create(Options options) {
    auto link = std::make_shared<KestrelPenLink>();
    // The argument is moved from here on; later lines read the options from the link.
    link->options_ = std::move(options);
    link->queue_ = pf::DispatchQueue::create("com.nordwelldesign.kestrelmanager");
    link->device_ = pf::AirBluetooth::create(link->options_.airPath);
    // The link is handed over as the delegate, which needs an owning shared_ptr to exist already;
    // a constructor could not do this.
    link->central_ = link->device_->makeCentralManager(link, pf::executorFor(link->queue_));
    return link;
}

KestrelPenLink::~KestrelPenLink() {
    // The record belongs to the engine queue: it goes there, after what the queue holds. The
    // last reference may also drop inside a callback on that queue.
    const auto release = [this] {
        record_.reset();
        pen_.reset();
    };
    if (queue_->isCurrent()) {
        release();
    } else {
        // Waits, because the lambda uses members that are gone once the destructor returns.
        queue_->sync(release);
    }
}

// Runs `test` on the engine queue at each poll, so a predicate may read the link's fields
// directly. Between polls the queue is free to run the callbacks that change them. Not for use on
// the engine queue itself, where the sync would wait for its own caller.
bool KestrelPenLink::engineState(const std::function<bool()>& test) {
    return pf::test::pumpUntil([&] {
        bool holds = false;
        queue_->sync([&] { holds = test(); });
        return holds;
    });
}

bool KestrelPenLink::connect() {
    if (!engineState([&] { return central_->state() == pf::ManagerState::PoweredOn; })) return false;
    queue_->sync([&] { central_->scanForPeripherals({pf::BluetoothUuid(NWPeripheral::kDeviceServiceUUIDString)}); });
    if (!engineState([&] { return pen_ != nullptr; })) return false;
    queue_->sync([&] {
        central_->stopScan();
        // Cleared before the request, or the next disconnect() would be satisfied by the previous
        // session's flag.
        disconnected_ = false;
        central_->connect(pen_);
    });
    // On a reconnect the firmware flag and the count keep their old values until the connect
    // callback clears them; the discovery flag, already false since the disconnect, stops the wait
    // from ending early. The record is tested last because it exists once a firmware value has
    // been read.
    return engineState([&] { return firmwareRead_ && subscriptions_ == 3 && record_->discoveryComplete(); });
}

bool KestrelPenLink::disconnect() {
    queue_->sync([&] { central_->cancelPeripheralConnection(pen_); });
    return engineState([&] { return disconnected_; });
}

void KestrelPenLink::onEngine(const std::function<void(NWPeripheral&)>& work) {
    queue_->sync([&] { work(*record_); });
}

// Looks in the pen service alone, and does nothing when the characteristic is not found. Call it
// after connect() has returned: every confirmation raises subscriptions_, and connect() waits for
// exactly 3.
void KestrelPenLink::subscribe(const std::string& characteristic) {
    queue_->sync([&] {
        if (auto c = record_->characteristicFor(pf::BluetoothUuid(NWPeripheral::kPenServiceUUIDString),
                                                pf::BluetoothUuid(characteristic))) {
            pen_->setNotifyValue(true, c);
        }
    });
}

pf::Data KestrelPenLink::lastValue(const std::string& characteristic) {
    pf::Data value;
    // Both this lookup and the store go through BluetoothUuid, so the keys agree. A characteristic
    // that has sent nothing yields empty data.
    queue_->sync([&] { value = values_[pf::BluetoothUuid(characteristic).string()]; });
    return value;
}

void KestrelPenLink::watchAdvertisements() {
    queue_->sync([&] {
        central_->scanForPeripherals({pf::BluetoothUuid(NWPeripheral::kDeviceServiceUUIDString)},
                                     pf::ScanOptions{.allowDuplicates = true});
    });
}

pf::Data KestrelPenLink::advertisedManufacturerData() {
    pf::Data data;
    queue_->sync([&] { data = manufacturerData_; });
    return data;
}

void KestrelPenLink::centralManagerDidDiscoverPeripheral(pf::CentralManager&, const std::shared_ptr<pf::Peripheral>& p,
                                                         const pf::AdvertisementData& advertisement, int) {
    if (p->identifier() != options_.penAddress) return;
    // The first object found is kept, so a reconnect uses the same peripheral, while the
    // manufacturer data follows each advertisement.
    if (!pen_) pen_ = p;
    manufacturerData_ = advertisement.manufacturerData;
}

void KestrelPenLink::centralManagerDidConnectPeripheral(pf::CentralManager&, const std::shared_ptr<pf::Peripheral>& p) {
    // The record is made once and outlives a disconnect; what belongs to a single connection is
    // reset below, before discovery starts.
    if (!record_) {
        NWPeripheral::Environment environment;
        environment.engineQueue = queue_;
        environment.deviceModel = options_.deviceModel;
        environment.replyTimeout = options_.replyTimeout;
        environment.dataOperationTimeout = options_.dataOperationTimeout;
        record_ = NWPeripheral::peripheralForPeripheral(p, environment);
    }
    record_->channel().reset();
    record_->resetDataOperationQueue();
    record_->resetTimeoutClock();
    servicesPending_ = 0;
    subscriptions_ = 0;
    firmwareRead_ = false;
    p->setDelegate(weak_from_this());
    p->discoverServices();
}

void KestrelPenLink::centralManagerDidDisconnectPeripheral(pf::CentralManager&, const std::shared_ptr<pf::Peripheral>&,
                                                           const std::optional<pf::Error>&) {
    record_->setDiscoveryComplete(false);
    record_->forceAnyPendingDataOperationTimeouts();
    disconnected_ = true;
}

void KestrelPenLink::peripheralDidDiscoverServices(pf::Peripheral& p, const std::optional<pf::Error>&) {
    for (const auto& service : p.services()) {
        // Each service counts as pending until its characteristics arrive. With three services the
        // count falls 2, 1, 0, and only the last answer goes on to the firmware read.
        ++servicesPending_;
        p.discoverCharacteristics({}, service);
    }
}

void KestrelPenLink::peripheralDidDiscoverCharacteristics(pf::Peripheral& p, const std::shared_ptr<pf::GattService>& s,
                                                          const std::optional<pf::Error>&) {
    for (const auto& c : s->characteristics()) {
        if (s->uuid() == pf::BluetoothUuid("180A") && c->uuid() != pf::BluetoothUuid("2A26")) p.readValue(c);
        for (const char* uuid : kSubscribed) {
            if (c->uuid() == pf::BluetoothUuid(uuid)) p.setNotifyValue(true, c);
        }
    }
    if (--servicesPending_ > 0) return;
    // The firmware revision last, once the hardware revision is in: it chooses the configuration.
    if (const auto firmware = record_->characteristicFor(pf::BluetoothUuid("180A"), pf::BluetoothUuid("2A26"))) {
        p.readValue(firmware);
    }
    // Set even if no firmware characteristic was found; connect() then still fails, as
    // firmwareRead_ stays false.
    record_->setDiscoveryComplete(true);
}

void KestrelPenLink::peripheralDidUpdateValue(pf::Peripheral&, const std::shared_ptr<pf::GattCharacteristic>& c,
                                              const std::optional<pf::Error>& error) {
    // A failed or empty update leaves the last good value in place.
    if (error || !c->value()) return;
    values_[c->uuid().string()] = *c->value();
    record_->updateWithValue(c->uuid(), *c->value());
    if (c->uuid() == pf::BluetoothUuid("2A26")) firmwareRead_ = true;
}

void KestrelPenLink::peripheralDidUpdateNotificationState(pf::Peripheral&, const std::shared_ptr<pf::GattCharacteristic>&,
                                                          const std::optional<pf::Error>& error) {
    // A refused subscription is not counted, so connect() runs out of time instead of reporting
    // success.
    if (!error) ++subscriptions_;
}

} // namespace kestrel::test
