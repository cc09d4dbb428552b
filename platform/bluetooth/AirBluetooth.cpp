/*
 * Holds the state that one device's managers share and carries changes of it to them. A change of
 * power or authorisation, or the release of the held queue, is stored first and then posted to
 * every living member through that member's own executor. One mutex guards the member list and the
 * connection table, while the flags are atomics read without it. Commands about links between
 * members go to the hub at airPath_ and change nothing here.
 */
#include "platform/bluetooth/AirBluetooth.h"

#include <cstdlib>

#include "platform/bluetooth/AirCentralManager.h"
#include "platform/bluetooth/AirConnection.h"
#include "platform/bluetooth/AirPeripheralManager.h"
#include "platform/storage/Directories.h"

namespace pf {

// The environment variable and the caches directory are read once, at the first call, so later
// changes do not reach the shared device. An unset variable gives null, which a std::string cannot
// be built from, hence the empty path.
std::shared_ptr<Bluetooth> Bluetooth::shared() {
    static const std::shared_ptr<Bluetooth> radio = [] {
        const char* path = std::getenv(AirBluetooth::kAirEnvironmentVariable);
        return AirBluetooth::create(path ? path : "",
                                    Directories::cachesDirectory() + "/" + AirBluetooth::kPeripheralNamesFile);
    }();
    return radio;
}

std::shared_ptr<AirBluetooth> AirBluetooth::create(std::string airPath, std::string peripheralNamesPath) {
    return std::make_shared<AirBluetooth>(Key{}, std::move(airPath), std::move(peripheralNamesPath));
}

AirBluetooth::AirBluetooth(Key, std::string airPath, std::string peripheralNamesPath)
    : airPath_(std::move(airPath)), names_(std::move(peripheralNamesPath)) {}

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
    // Managers do not sign off; the list holds them weakly and drops the expired ones here and at
    // each notice.
    std::erase_if(members_, [](const auto& m) { return m.first.expired(); });
    members_.emplace_back(member, std::move(executor));
}

template <typename Fn>
void AirBluetooth::forEachMember(Fn fn) {
    // Executors are called with mutex_ held, so they must queue the task and not run it in place:
    // a manager reacting to a state change calls forgetConnection(), which locks the same mutex.
    std::lock_guard lock(mutex_);
    // A manager gone may have taken its executor's loop with it.
    std::erase_if(members_, [](const auto& m) { return m.first.expired(); });
    for (const auto& entry : members_) {
        entry.second([weak = entry.first, fn] {
            if (auto member = weak.lock()) fn(*member);
        });
    }
}

ManagerState AirBluetooth::managerState() const {
    // Missing authorisation hides the power state: unauthorized while powered on still gives
    // Unauthorized.
    if (!authorized_.load()) return ManagerState::Unauthorized;
    return powered_.load() ? ManagerState::PoweredOn : ManagerState::PoweredOff;
}

void AirBluetooth::announceState() {
    forEachMember([state = managerState()](Member& m) { m.radioStateChanged(state); });
}

void AirBluetooth::setPowered(bool on) {
    powered_.store(on);
    announceState();
}

void AirBluetooth::setAuthorized(bool authorized) {
    authorized_.store(authorized);
    announceState();
}

void AirBluetooth::reset() {
    // Each member hears both states in order on its executor, whatever runs in between.
    forEachMember([](Member& m) { m.radioStateChanged(ManagerState::Resetting); });
    announceState();
}

void AirBluetooth::noteConnection(const std::string& central, const std::string& peripheral,
                                  std::vector<BluetoothUuid> services) {
    std::lock_guard lock(mutex_);
    // Replaces the list noted earlier for this pair, so a central can call again whenever it knows
    // more services.
    connections_[{central, peripheral}] = std::move(services);
}

void AirBluetooth::forgetConnection(const std::string& central, const std::string& peripheral) {
    std::lock_guard lock(mutex_);
    connections_.erase({central, peripheral});
}

std::map<std::string, std::vector<BluetoothUuid>> AirBluetooth::connectedPeripherals() const {
    std::lock_guard lock(mutex_);
    std::map<std::string, std::vector<BluetoothUuid>> out;
    for (const auto& [key, services] : connections_) {
        // Services are joined per peripheral and repeats stay: one central noting {A} and another
        // {A, B} for the same peripheral give A, A, B.
        auto& known = out[key.second];
        known.insert(known.end(), services.begin(), services.end());
    }
    return out;
}

void AirBluetooth::setTransmitQueueHeld(bool held) {
    // Stored before the notice, so that a member checking isTransmitQueueHeld() when told of the
    // release finds the new value.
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

bool AirBluetooth::resetMember(const std::string& address) {
    return air::AirConnection::command(airPath_, {"STATE", address, "resetting"});
}

bool AirBluetooth::setMemberAuthorized(const std::string& address, bool authorized) {
    return air::AirConnection::command(airPath_, {"STATE", address, authorized ? "authorized" : "unauthorized"});
}

bool AirBluetooth::removeFromAir(const std::string& address) {
    return air::AirConnection::command(airPath_, {"KICK", address});
}

} // namespace pf
