#pragma once
// A central for tests and benchmarks: on a device of its own on the test's air, it finds a
// service with one notify and one write characteristic, connects, pairs (unless told not to),
// subscribes and writes pieces, and gathers the notified bytes. Main run loop; waits are
// bounded and return false when time runs out.

#include <memory>
#include <string>
#include <vector>

#include "platform/bluetooth/AirBluetooth.h"
#include "platform/bluetooth/AirCentralManager.h"

namespace pf::test {

class RadioCentral final : public pf::CentralManagerDelegate,
                            public pf::PeripheralDelegate,
                            public std::enable_shared_from_this<RadioCentral> {
public:
    struct Layout {
        std::string service;
        std::string notify;
        std::string write;
    };
    static std::shared_ptr<RadioCentral> create(const std::string& airPath, Layout layout);

    // Scans for the service, connects, pairs (when `paired`; else it declines pairing
    // throughout) and discovers it; again after disconnect().
    bool connect(bool paired = true);
    // Ends the connection, as a computer going away does.
    void disconnect();
    // Turns notifications of the notify characteristic on or off; false when refused or not answered.
    bool subscribe(bool on = true);
    // Writes the pieces without response in one pass of the loop: the peripheral gets one batch.
    void write(const std::vector<std::string>& pieces);
    // Reads the notify characteristic and waits for the answer's error code (0: none).
    std::optional<std::int64_t> readNotifyCharacteristic();
    // Waits until the notified bytes hold `count` records (each ended by 0x04).
    bool waitForRecords(std::size_t count);
    std::vector<std::string> records() const;

    pf::AirBluetooth& device() { return *device_; }
    std::string notified;                 // every notified byte, in order
    std::vector<std::size_t> pieceSizes;  // the size of each notification
    std::vector<std::string> writeErrors; // "UUID!code" for each refused write
    std::optional<std::int64_t> subscribeError;

    void centralManagerDidUpdateState(pf::CentralManager&) override {}
    void centralManagerDidDiscoverPeripheral(pf::CentralManager&, const std::shared_ptr<pf::Peripheral>& p,
                                             const pf::AdvertisementData&, int) override;
    void peripheralDidDiscoverServices(pf::Peripheral&, const std::optional<pf::Error>&) override { ++discovered_; }
    void peripheralDidDiscoverCharacteristics(pf::Peripheral&, const std::shared_ptr<pf::GattService>&,
                                              const std::optional<pf::Error>&) override {
        ++discovered_;
    }
    void peripheralDidUpdateValue(pf::Peripheral&, const std::shared_ptr<pf::GattCharacteristic>& c,
                                  const std::optional<pf::Error>& e) override;
    void peripheralDidWriteValue(pf::Peripheral&, const std::shared_ptr<pf::GattCharacteristic>& c,
                                 const std::optional<pf::Error>& e) override;
    void peripheralDidUpdateNotificationState(pf::Peripheral&, const std::shared_ptr<pf::GattCharacteristic>&,
                                              const std::optional<pf::Error>& e) override;

private:
    std::shared_ptr<pf::GattCharacteristic> characteristic(const std::string& uuid) const;

    Layout layout_;
    std::shared_ptr<pf::AirBluetooth> device_;
    std::shared_ptr<pf::CentralManager> central_;
    std::shared_ptr<pf::Peripheral> phone_;
    int discovered_ = 0;
    int notifyStates_ = 0;
    bool reading_ = false;
    std::optional<std::int64_t> readError_;
};

} // namespace pf::test
