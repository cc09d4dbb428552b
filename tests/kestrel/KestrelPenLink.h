#pragma once
// The central side a test needs to reach a simulated Kestrel pen: on its own device of the
// test's air and on an engine queue of its own, it finds the pen, connects, discovers every
// service and characteristic, subscribes to the command replies and the battery, reads the
// device information, and hands every value to the pen's NWPeripheral record. Data-store
// completions arrive on the main queue. Calls on the record go through onEngine().

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "NWKestrelManager/NWPeripheral.h"
#include "platform/bluetooth/AirBluetooth.h"

namespace kestrel::test {

class KestrelPenLink final : public pf::CentralManagerDelegate,
                              public pf::PeripheralDelegate,
                              public std::enable_shared_from_this<KestrelPenLink> {
public:
    struct Options {
        std::string airPath;
        std::string penAddress;
        std::string deviceModel = "iPad4,1";
        pf::TimeInterval replyTimeout = 0.5;
        pf::TimeInterval dataOperationTimeout = 3.0;
    };
    static std::shared_ptr<KestrelPenLink> create(Options options);
    ~KestrelPenLink() override;

    // Connects and discovers; true once the record has the pen's firmware version and every
    // subscription is on.
    bool connect();
    bool disconnect();
    // Turns on notifications of a pen characteristic; its values are kept for lastValue().
    void subscribe(const std::string& characteristic);
    pf::Data lastValue(const std::string& characteristic);
    // Scans again, keeping the manufacturer data of the pen's latest advertisement.
    void watchAdvertisements();
    pf::Data advertisedManufacturerData();
    // Runs `work` on the engine queue with the record and waits for it.
    void onEngine(const std::function<void(NWPeripheral&)>& work);
    std::shared_ptr<NWPeripheral> peripheral() const { return record_; }
    pf::AirBluetooth& device() { return *device_; }

    void centralManagerDidUpdateState(pf::CentralManager&) override {}
    void centralManagerDidDiscoverPeripheral(pf::CentralManager&, const std::shared_ptr<pf::Peripheral>& p,
                                             const pf::AdvertisementData&, int) override;
    void centralManagerDidConnectPeripheral(pf::CentralManager&, const std::shared_ptr<pf::Peripheral>&) override;
    void centralManagerDidDisconnectPeripheral(pf::CentralManager&, const std::shared_ptr<pf::Peripheral>&,
                                               const std::optional<pf::Error>&) override;
    void peripheralDidDiscoverServices(pf::Peripheral&, const std::optional<pf::Error>&) override;
    void peripheralDidDiscoverCharacteristics(pf::Peripheral&, const std::shared_ptr<pf::GattService>&,
                                              const std::optional<pf::Error>&) override;
    void peripheralDidUpdateValue(pf::Peripheral&, const std::shared_ptr<pf::GattCharacteristic>&,
                                  const std::optional<pf::Error>&) override;
    void peripheralDidUpdateNotificationState(pf::Peripheral&, const std::shared_ptr<pf::GattCharacteristic>&,
                                              const std::optional<pf::Error>&) override;

private:
    bool engineState(const std::function<bool()>& test);

    Options options_;
    std::shared_ptr<pf::DispatchQueue> queue_;
    std::shared_ptr<pf::AirBluetooth> device_;
    std::shared_ptr<pf::CentralManager> central_;
    std::shared_ptr<pf::Peripheral> pen_;
    std::shared_ptr<NWPeripheral> record_;
    int servicesPending_ = 0;
    int subscriptions_ = 0;
    bool firmwareRead_ = false;
    bool disconnected_ = false;
    std::map<std::string, pf::Data> values_;
    pf::Data manufacturerData_;
};

} // namespace kestrel::test
