#pragma once
// The central role: scan for advertising peripherals, connect them, and use their GATT
// services (discovery, reads, writes, notifications, signal strength). Made by a Bluetooth
// stack (Bluetooth.h). Delegate calls run on the executor given at creation; calls on the
// manager and its peripherals belong to that executor's thread. Delegates are not owned.
// A Peripheral object stays valid for the manager's life; the same identifier gives the same
// object while anyone holds it or it is linked (one nobody holds may be forgotten).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/bluetooth/BluetoothTypes.h"

namespace pf {

class Peripheral;
class CentralManager;

enum class PeripheralState { Disconnected = 0, Connecting = 1, Connected = 2, Disconnecting = 3 };
enum class WriteType { WithResponse = 0, WithoutResponse = 1 };

class PeripheralDelegate {
public:
    virtual ~PeripheralDelegate() = default;
    virtual void peripheralDidDiscoverServices(Peripheral&, const std::optional<Error>&) {}
    virtual void peripheralDidDiscoverCharacteristics(Peripheral&, const std::shared_ptr<GattService>&,
                                                      const std::optional<Error>&) {}
    virtual void peripheralDidDiscoverDescriptors(Peripheral&, const std::shared_ptr<GattCharacteristic>&,
                                                  const std::optional<Error>&) {}
    // A read answered or a notification arrived: the new value is the characteristic's value().
    virtual void peripheralDidUpdateValue(Peripheral&, const std::shared_ptr<GattCharacteristic>&,
                                          const std::optional<Error>&) {}
    virtual void peripheralDidUpdateDescriptorValue(Peripheral&, const std::shared_ptr<GattCharacteristic>&,
                                                    const GattDescriptor&, const std::optional<Error>&) {}
    // A write with response was answered, or any write was refused by the peripheral's radio.
    virtual void peripheralDidWriteValue(Peripheral&, const std::shared_ptr<GattCharacteristic>&,
                                         const std::optional<Error>&) {}
    virtual void peripheralDidUpdateNotificationState(Peripheral&, const std::shared_ptr<GattCharacteristic>&,
                                                      const std::optional<Error>&) {}
    virtual void peripheralDidReadRSSI(Peripheral&, int /*rssi*/, const std::optional<Error>&) {}
    virtual void peripheralDidUpdateName(Peripheral&) {}
};

class Peripheral {
public:
    virtual ~Peripheral() = default;

    virtual std::string identifier() const = 0;
    // The advertised local name (or the name it gave on connecting, or a new name it sent
    // while connected); empty until one was heard.
    virtual std::string name() const = 0;
    virtual PeripheralState state() const = 0;
    // The strength of the last sighting or RSSI reading, in dBm.
    virtual int rssi() const = 0;
    virtual void setDelegate(std::weak_ptr<PeripheralDelegate> delegate) = 0;

    // `filter` empty: all. Results in services() / characteristics() / descriptors().
    virtual void discoverServices(const std::vector<BluetoothUuid>& filter = {}) = 0;
    virtual void discoverCharacteristics(const std::vector<BluetoothUuid>& filter,
                                         const std::shared_ptr<GattService>& service) = 0;
    virtual void discoverDescriptors(const std::shared_ptr<GattCharacteristic>& characteristic) = 0;
    virtual std::vector<std::shared_ptr<GattService>> services() const = 0;

    virtual void readValue(const std::shared_ptr<GattCharacteristic>& characteristic) = 0;
    virtual void readDescriptor(const std::shared_ptr<GattCharacteristic>& characteristic,
                                const BluetoothUuid& descriptor) = 0;
    // Writes made in one pass of the executor travel as one batch.
    virtual void writeValue(const Data& value, const std::shared_ptr<GattCharacteristic>& characteristic,
                            WriteType type) = 0;
    virtual std::size_t maximumWriteValueLength(WriteType type) const = 0;
    virtual void setNotifyValue(bool enabled, const std::shared_ptr<GattCharacteristic>& characteristic) = 0;
    virtual void readRSSI() = 0;
};

class CentralManagerDelegate {
public:
    virtual ~CentralManagerDelegate() = default;
    virtual void centralManagerDidUpdateState(CentralManager& manager) = 0;
    virtual void centralManagerDidDiscoverPeripheral(CentralManager&, const std::shared_ptr<Peripheral>&,
                                                     const AdvertisementData&, int /*rssi*/) {}
    virtual void centralManagerDidConnectPeripheral(CentralManager&, const std::shared_ptr<Peripheral>&) {}
    virtual void centralManagerDidFailToConnectPeripheral(CentralManager&, const std::shared_ptr<Peripheral>&,
                                                          const std::optional<Error>&) {}
    virtual void centralManagerDidDisconnectPeripheral(CentralManager&, const std::shared_ptr<Peripheral>&,
                                                       const std::optional<Error>&) {}
};

struct CentralManagerOptions final {
    // Ask the user to turn the radio on when it is off (the simulated radio only logs it).
    bool showPowerAlert = false;
};

struct ConnectOptions final {
    // Have the system tell the user when the peripheral disconnects while the app is in the
    // background (the simulated radio keeps it, logs it and sends it with the request).
    bool notifyOnDisconnection = false;
};

struct ScanOptions final {
    // Report every advertisement, not only the first of each peripheral per scan.
    bool allowDuplicates = false;
};

class CentralManager {
public:
    virtual ~CentralManager() = default;

    virtual ManagerState state() const = 0;
    // `services` empty: every advertising peripheral; else those advertising one of them.
    virtual void scanForPeripherals(const std::vector<BluetoothUuid>& services, ScanOptions options = {}) = 0;
    virtual void stopScan() = 0;
    virtual bool isScanning() const = 0;
    // Stays pending until the peripheral accepts (it must be advertising); a link lost for
    // longer than the device's supervision time-out ends with the connection time-out error.
    virtual void connect(const std::shared_ptr<Peripheral>& peripheral, ConnectOptions options = {}) = 0;
    virtual void cancelPeripheralConnection(const std::shared_ptr<Peripheral>& peripheral) = 0;
    // Peripherals by identifier (known or not: the identifier is the peripheral's address),
    // named as the device last heard them, also in an earlier run.
    virtual std::vector<std::shared_ptr<Peripheral>> retrievePeripherals(const std::vector<std::string>& identifiers) = 0;
    // Peripherals any central of this device is connected to that advertised or offer one of
    // `services`; connect() one that another central holds to use it here.
    virtual std::vector<std::shared_ptr<Peripheral>> retrieveConnectedPeripherals(
        const std::vector<BluetoothUuid>& services) = 0;
};

} // namespace pf
