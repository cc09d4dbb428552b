#pragma once
// The peripheral role: publish services, advertise, serve the centrals that connect.
// Made by a Bluetooth stack (Bluetooth.h). Every delegate call runs on the executor given at
// creation; every call on the manager belongs to that executor's thread too. The delegate is
// not owned. The manager keeps published services until removed or the manager goes.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/bluetooth/BluetoothTypes.h"

namespace pf {

// A central as the peripheral side sees it.
struct BluetoothCentral final {
    std::string identifier;
    // The longest value one notification carries to this central.
    std::size_t maximumUpdateValueLength = 20;
    bool operator==(const BluetoothCentral& other) const { return identifier == other.identifier; }
};

// One read or write of a central; answered with PeripheralManager::respond (reads, and
// writes that want a response).
struct AttRequest final {
    BluetoothCentral central;
    std::shared_ptr<GattCharacteristic> characteristic;
    std::size_t offset = 0;
    Data value;  // written bytes; for a read, what respond() sends back
    std::uint64_t id = 0;
};

enum class ConnectionLatency { Low, Medium, High };

class PeripheralManager;

class PeripheralManagerDelegate {
public:
    virtual ~PeripheralManagerDelegate() = default;
    virtual void peripheralManagerDidUpdateState(PeripheralManager& manager) = 0;
    virtual void peripheralManagerDidAddService(PeripheralManager&, const std::shared_ptr<GattService>&,
                                                const std::optional<Error>&) {}
    virtual void peripheralManagerDidStartAdvertising(PeripheralManager&, const std::optional<Error>&) {}
    virtual void peripheralManagerDidSubscribe(PeripheralManager&, const BluetoothCentral&,
                                               const std::shared_ptr<GattCharacteristic>&) {}
    virtual void peripheralManagerDidUnsubscribe(PeripheralManager&, const BluetoothCentral&,
                                                 const std::shared_ptr<GattCharacteristic>&) {}
    // A connected central is gone (it disconnected, left or timed out), after the unsubscribes
    // its subscriptions end with; not told when the radio itself goes off.
    virtual void peripheralManagerDidDisconnect(PeripheralManager&, const BluetoothCentral&) {}
    // The transmit queue has room again after updateValue() refused a value.
    virtual void peripheralManagerIsReadyToUpdateSubscribers(PeripheralManager&) {}
    // The requests of one batch, in the order the central made them; none of them was answered.
    virtual void peripheralManagerDidReceiveWriteRequests(PeripheralManager&, const std::vector<AttRequest>&) {}
    virtual void peripheralManagerDidReceiveReadRequest(PeripheralManager&, const AttRequest&) {}
};

class PeripheralManager {
public:
    virtual ~PeripheralManager() = default;

    virtual ManagerState state() const = 0;
    virtual void addService(const std::shared_ptr<GattService>& service) = 0;
    virtual void removeService(const std::shared_ptr<GattService>& service) = 0;
    virtual void removeAllServices() = 0;
    virtual void startAdvertising(const AdvertisementData& advertisement) = 0;
    virtual void stopAdvertising() = 0;
    virtual bool isAdvertising() const = 0;
    // Queues `value` as a notification of `characteristic` to `centrals` (all subscribers
    // when empty), taking one place in the transmit queue per central (an empty queue takes
    // it whatever the count). False when there is no room: nothing was queued, and
    // peripheralManagerIsReadyToUpdateSubscribers follows once there is.
    virtual bool updateValue(const Data& value, const std::shared_ptr<GattCharacteristic>& characteristic,
                             const std::vector<BluetoothCentral>& centrals = {}) = 0;
    // Answers a read request (with request.value) or a write request that wants a response.
    // Answer a batch of writes once, through its first request.
    virtual void respond(const AttRequest& request, AttError result) = 0;
    virtual void setDesiredConnectionLatency(ConnectionLatency latency, const BluetoothCentral& central) = 0;
};

} // namespace pf
