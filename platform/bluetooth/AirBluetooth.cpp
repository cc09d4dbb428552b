#include "platform/bluetooth/AirBluetooth.h"

#include <cstdlib>

#include "platform/bluetooth/AirCentralManager.h"
#include "platform/bluetooth/AirConnection.h"
#include "platform/bluetooth/AirPeripheralManager.h"

namespace pf {

std::shared_ptr<Bluetooth> Bluetooth::shared() {
    static const std::shared_ptr<Bluetooth> radio = [] {
        const char* path = std::getenv(AirBluetooth::kAirEnvironmentVariable);
        return AirBluetooth::create(path ? path : "");
    }();
    return radio;
}

std::shared_ptr<AirBluetooth> AirBluetooth::create(std::string airPath) {
    return std::make_shared<AirBluetooth>(Key{}, std::move(airPath));
}

AirBluetooth::AirBluetooth(Key, std::string airPath) : airPath_(std::move(airPath)) {}

std::shared_ptr<PeripheralManager> AirBluetooth::makePeripheralManager(
    std::weak_ptr<PeripheralManagerDelegate> delegate, Executor executor) {
    return AirPeripheralManager::create(shared_from_this(), std::move(delegate), std::move(executor));
}

std::shared_ptr<CentralManager> AirBluetooth::makeCentralManager(std::weak_ptr<CentralManagerDelegate> delegate,
                                                                 Executor executor, CentralManagerOptions options) {
    return AirCentralManager::create(shared_from_this(), std::move(delegate), std::move(executor), options);
}

void AirBluetooth::enroll(const std::shared_ptr<Member>& member, Executor executor) {
    std::lock_guard lock(mutex_);
    std::erase_if(members_, [](const auto& m) { return m.first.expired(); });
    members_.emplace_back(member, std::move(executor));
}

template <typename Fn>
void AirBluetooth::forEachMember(Fn fn) {
    std::lock_guard lock(mutex_);
    for (const auto& entry : members_) {
        entry.second([weak = entry.first, fn] {
            if (auto member = weak.lock()) fn(*member);
        });
    }
}

void AirBluetooth::setPowered(bool on) {
    powered_.store(on);
    forEachMember([](Member& m) { m.powerChanged(); });
}

void AirBluetooth::setTransmitQueueHeld(bool held) {
    held_.store(held);
    if (!held) forEachMember([](Member& m) { m.transmitQueueReleased(); });
}

bool AirBluetooth::setSignalStrength(const std::string& a, const std::string& b, int rssi) {
    return air::AirConnection::command(airPath_, {"RANGE", a, b, std::to_string(rssi)});
}

bool AirBluetooth::setOutOfRange(const std::string& a, const std::string& b) {
    return air::AirConnection::command(airPath_, {"RANGE", a, b, "out"});
}

bool AirBluetooth::setPaired(const std::string& a, const std::string& b, bool paired) {
    return air::AirConnection::command(airPath_, {paired ? "PAIR" : "UNPAIR", a, b});
}

bool AirBluetooth::removeFromAir(const std::string& address) {
    return air::AirConnection::command(airPath_, {"KICK", address});
}

} // namespace pf
