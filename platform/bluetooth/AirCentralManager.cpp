#include "platform/bluetooth/AirCentralManager.h"

#include <algorithm>

#include "platform/bluetooth/AirGatt.h"
#include "platform/values/Log.h"
#include "platform/values/Uuid.h"

namespace pf {

namespace k = air::kind;

std::shared_ptr<AirCentralManager> AirCentralManager::create(std::shared_ptr<AirBluetooth> device,
                                                             std::weak_ptr<CentralManagerDelegate> delegate,
                                                             Executor executor, CentralManagerOptions options) {
    auto manager =
        std::make_shared<AirCentralManager>(Key{}, std::move(device), std::move(delegate), std::move(executor), options);
    manager->start();
    return manager;
}

AirCentralManager::AirCentralManager(Key, std::shared_ptr<AirBluetooth> device,
                                     std::weak_ptr<CentralManagerDelegate> delegate, Executor executor,
                                     CentralManagerOptions options)
    : device_(std::move(device)), delegate_(std::move(delegate)), executor_(std::move(executor)), options_(options),
      address_(Uuid::create().string()) {}

AirCentralManager::~AirCentralManager() {
    if (air_) air_->close();
}

void AirCentralManager::start() {
    device_->enroll(shared_from_this(), executor_);
    executor_([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->join();
    });
}

void AirCentralManager::join() {
    air_ = air::AirConnection::openFor(weak_from_this(), &AirCentralManager::handle, &AirCentralManager::left, device_->airPath(), address_,
                                       executor_);
    if (!air_) {
        setState(ManagerState::Unsupported);
        return;
    }
    setState(device_->isPowered() ? ManagerState::PoweredOn : ManagerState::PoweredOff);
}

void AirCentralManager::left() {
    air_.reset();
    setState(ManagerState::Unsupported);
}

template <typename Fn>
void AirCentralManager::tell(Fn fn) {
    if (auto delegate = delegate_.lock()) fn(*delegate);
}

void AirCentralManager::setState(ManagerState state) {
    if (state == state_) return;
    state_ = state;
    if (state != ManagerState::PoweredOn) {
        if (state == ManagerState::PoweredOff && options_.showPowerAlert) {
            pf::logf(LogLevel::Info, "Bluetooth is off: the user would be asked to turn it on");
        }
        scanning_ = false;
        for (const auto& [id, p] : peripherals_) {
            if (p->state() != PeripheralState::Disconnected) {
                if (air_) air_->send(k::Disconnect, id, {});
                p->setState(PeripheralState::Disconnected);
            }
        }
    }
    tell([this](CentralManagerDelegate& d) { d.centralManagerDidUpdateState(*this); });
}

void AirCentralManager::powerChanged() {
    if (!air_) return;
    setState(device_->isPowered() ? ManagerState::PoweredOn : ManagerState::PoweredOff);
}

bool AirCentralManager::send(const std::string& kind, const std::string& to, const air::Items& payload) {
    return state_ == ManagerState::PoweredOn && air_ && air_->send(kind, to, payload);
}

void AirCentralManager::scanForPeripherals(const std::vector<BluetoothUuid>& services, ScanOptions options) {
    if (state_ != ManagerState::PoweredOn) {
        pf::logf(LogLevel::Warning, "Cannot scan: the radio is %s", managerStateName(state_));
        return;
    }
    scanning_ = true;
    scanFilter_ = services;
    scanOptions_ = options;
    sightedThisScan_.clear();
    send(k::Scan, "*", {});
}

std::shared_ptr<AirPeripheral> AirCentralManager::peripheral(const std::string& identifier) {
    auto& p = peripherals_[identifier];
    if (!p) p = std::make_shared<AirPeripheral>(weak_from_this(), identifier);
    return p;
}

void AirCentralManager::connect(const std::shared_ptr<Peripheral>& peripheral) {
    auto p = this->peripheral(peripheral->identifier());
    if (p->state() == PeripheralState::Connected || !send(k::Connect, p->identifier(), {})) return;
    p->setState(PeripheralState::Connecting);
}

void AirCentralManager::cancelPeripheralConnection(const std::shared_ptr<Peripheral>& peripheral) {
    auto p = this->peripheral(peripheral->identifier());
    if (p->state() == PeripheralState::Disconnected) return;
    send(k::Disconnect, p->identifier(), {});
    lost(p, std::nullopt);
}

void AirCentralManager::lost(const std::shared_ptr<AirPeripheral>& p, std::optional<Error> error) {
    const bool wasConnected = p->state() == PeripheralState::Connected;
    const bool wasConnecting = p->state() == PeripheralState::Connecting;
    p->setState(PeripheralState::Disconnected);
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
        if (Uuid::parse(id)) found.push_back(peripheral(Uuid::parse(id)->string()));
    }
    return found;
}

std::vector<std::shared_ptr<Peripheral>> AirCentralManager::retrieveConnectedPeripherals(
    const std::vector<BluetoothUuid>& services) {
    std::vector<std::shared_ptr<Peripheral>> found;
    for (const auto& [id, p] : peripherals_) {
        if (p->state() != PeripheralState::Connected) continue;
        const auto offered = p->knownServiceUuids();
        const bool offers = std::any_of(services.begin(), services.end(), [&](const BluetoothUuid& u) {
            return std::find(offered.begin(), offered.end(), u) != offered.end();
        });
        if (offers) found.push_back(p);
    }
    return found;
}

void AirCentralManager::handle(air::Frame frame) {
    if (state_ != ManagerState::PoweredOn) return;
    if (frame.kind == k::Advertise) {
        if (!scanning_ || frame.payload.size() != 3) return;
        AdvertisementData ad{frame.payload[0], air::splitUuids(frame.payload[1]), dataFromString(frame.payload[2])};
        const bool wanted = scanFilter_.empty() || std::any_of(scanFilter_.begin(), scanFilter_.end(), [&](const auto& u) {
                                return std::find(ad.serviceUuids.begin(), ad.serviceUuids.end(), u) !=
                                       ad.serviceUuids.end();
                            });
        if (!wanted) return;
        if (!sightedThisScan_.insert(frame.from).second && !scanOptions_.allowDuplicates) return;
        auto p = peripheral(frame.from);
        p->setAdvertisedServices(ad.serviceUuids);
        p->sighted(ad.localName, frame.rssi);
        tell([&](CentralManagerDelegate& d) { d.centralManagerDidDiscoverPeripheral(*this, p, ad, frame.rssi); });
        return;
    }
    auto it = peripherals_.find(frame.from);
    if (it == peripherals_.end()) return;
    auto p = it->second;
    if (frame.kind == k::Connected) {
        if (p->state() != PeripheralState::Connecting) return;
        p->setState(PeripheralState::Connected);
        tell([&](CentralManagerDelegate& d) { d.centralManagerDidConnectPeripheral(*this, p); });
    } else if (frame.kind == k::Disconnect || frame.kind == k::Gone) {
        if (p->state() == PeripheralState::Disconnected) return;
        lost(p, bluetoothError(BluetoothErrorCode::PeripheralDisconnected,
                               "The specified device has disconnected from us."));
    } else if (p->state() == PeripheralState::Connected) {
        p->handle(frame);
    }
}

} // namespace pf
