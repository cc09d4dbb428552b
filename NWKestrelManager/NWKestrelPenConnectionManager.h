#pragma once
// The pen engine's central side: it follows the radio's state, scans for pens, connects the
// ones it is asked to, discovers and subscribes to their services, creates a pen per pen
// service, and decodes every characteristic update into pen state and delegate messages.
// Tip states go to the touch classification, which it owns.
//
// Threads: every radio callback, every record and every pen change runs on the engine queue
// "com.nordwelldesign.kestrelmanager"; delegate messages leave through the fan-out. The pen
// list is also read from the main thread (touch classification) and is locked.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "NWKestrelManager/NWKestrelDebugDelegate.h"
#include "NWKestrelManager/NWKestrelMulticastDelegate.h"
#include "NWKestrelManager/NWKestrelTouchClassifier.h"
#include "NWKestrelManager/NWPeripheral.h"
#include "platform/bluetooth/Bluetooth.h"

namespace kestrel {

class NWKestrelPenConnectionManager final : public pf::CentralManagerDelegate,
                                            public pf::PeripheralDelegate,
                                            public NWTouchClassifierHost,
                                            public std::enable_shared_from_this<NWKestrelPenConnectionManager> {
    struct Key {};

public:
    static constexpr const char* kQueueLabel = "com.nordwelldesign.kestrelmanager";
    static constexpr std::uint16_t kBuildNumber = 43;
    static constexpr int kLowBatteryLevel = 5;
    static constexpr int kPenType = 3;

    struct Environment {
        std::shared_ptr<NWKestrelMulticastDelegate> delegate;  // required
        std::weak_ptr<NWKestrelManager> kestrelManager;
        std::shared_ptr<pf::Bluetooth> bluetooth;              // default: the device's radio
        std::shared_ptr<pf::DispatchQueue> mainQueue;          // default: the main queue
        std::string deviceModel;                               // default: the device's "machine"
        int systemMajorVersion = 8;
        bool allowScanning = true;
    };

    static std::shared_ptr<NWKestrelPenConnectionManager> create(Environment environment);
    NWKestrelPenConnectionManager(Key, Environment environment);

    const std::shared_ptr<pf::DispatchQueue>& queue() const { return queue_; }
    NWKestrelTouchClassifier& touchClassifier() { return *classifier_; }

    // --- engine queue ---
    void startScan();
    void connectNWPeripheral(const std::shared_ptr<NWPeripheral>& peripheral);
    // Advertising: heard within 4.5 s; locatable: advertising, a locator beacon within 20 s,
    // or else connected. A change is reported as a peripheral update.
    void updateAdvertisingAndLocatableStatesForPeripheral(const std::shared_ptr<NWPeripheral>& peripheral);
    bool shouldConnectToDiscoveredPeripheral(const NWPeripheral& peripheral) const;
    bool autoconnectToAnyNWPeripheral() const { return autoconnectToAnyNWPeripheral_; }
    void setAutoconnectToAnyNWPeripheral(bool v) { autoconnectToAnyNWPeripheral_ = v; }
    std::shared_ptr<NWPeripheral> NWPeripheralForCBPeripheral(const pf::Peripheral& peripheral) const;
    std::vector<std::shared_ptr<NWPeripheral>> discoveredPeripherals() const;
    std::shared_ptr<NWKestrelPen> kestrelPenForService(const pf::GattService* service) const;
    // One characteristic's new value, decoded by the dispatch table.
    void didUpdateValueForCharacteristic(const pf::BluetoothUuid& characteristic, const pf::Data& value,
                                         const std::shared_ptr<pf::GattService>& service,
                                         const std::shared_ptr<NWPeripheral>& peripheral);

    // --- radio callbacks ---
    void centralManagerDidUpdateState(pf::CentralManager& manager) override;
    void centralManagerDidDiscoverPeripheral(pf::CentralManager&, const std::shared_ptr<pf::Peripheral>& peripheral,
                                             const pf::AdvertisementData&, int rssi) override;
    void centralManagerDidConnectPeripheral(pf::CentralManager&, const std::shared_ptr<pf::Peripheral>&) override;
    void centralManagerDidFailToConnectPeripheral(pf::CentralManager&, const std::shared_ptr<pf::Peripheral>&,
                                                  const std::optional<pf::Error>&) override;
    void centralManagerDidDisconnectPeripheral(pf::CentralManager&, const std::shared_ptr<pf::Peripheral>&,
                                               const std::optional<pf::Error>&) override;
    void peripheralDidDiscoverServices(pf::Peripheral&, const std::optional<pf::Error>&) override;
    void peripheralDidDiscoverCharacteristics(pf::Peripheral&, const std::shared_ptr<pf::GattService>&,
                                              const std::optional<pf::Error>&) override;
    void peripheralDidUpdateValue(pf::Peripheral&, const std::shared_ptr<pf::GattCharacteristic>&,
                                  const std::optional<pf::Error>&) override;
    void peripheralDidWriteValue(pf::Peripheral&, const std::shared_ptr<pf::GattCharacteristic>&,
                                 const std::optional<pf::Error>&) override;
    void peripheralDidUpdateName(pf::Peripheral&) override;

    // --- for the touch classification ---
    std::vector<std::shared_ptr<NWKestrelPen>> activePens() const override;
    void setEnableAppGesturesForAllViews(bool enable) override;
    // Enables them when no pen's tip is down in a registered view.
    void checkAndEnableAppGesturesForAllViews() override;
    void sendTipUpMessageToPen(const std::shared_ptr<NWKestrelPen>& pen) override;

private:
    using Pen = std::shared_ptr<NWKestrelPen>;
    using Peripheral = std::shared_ptr<NWPeripheral>;

    Peripheral registerPeripheral(const std::shared_ptr<pf::Peripheral>& peripheral);
    void didFinishDiscoveryForPeripheral(const Peripheral& peripheral);
    void processPressure(float pressure, const pf::GattService* service);
    void processTipProximity(std::uint8_t value, const pf::GattService* service);
    void processTipLocation(std::uint8_t value, const pf::GattService* service);
    void processButtonState(std::uint8_t value, const pf::GattService* service);
    void processPenFrame(const pf::Data& value, const pf::GattService* service, const Peripheral& peripheral);
    void processRawPressure(std::uint32_t raw, float pressure, const pf::GattService* service,
                            const Peripheral& peripheral);
    std::shared_ptr<NWKestrelEvent> kestrelEventWithService(const pf::GattService* service, int type) const;

    void send(const std::function<void(NWKestrelDelegate&, const NWKestrelDelegate::Manager&)>& message) const;
    void sendDebug(const std::function<void(NWKestrelDebugDelegate&, const NWKestrelDebugDelegate::Engine&)>&
                       message);
    void didUpdatePeripheral(const Peripheral& peripheral) const;
    void didChangeDebugString(const std::string& text) const;

    Environment environment_;
    std::shared_ptr<pf::DispatchQueue> queue_;
    std::shared_ptr<pf::CentralManager> manager_;
    std::shared_ptr<NWKestrelTouchClassifier> classifier_;
    int managerState_ = 0;
    bool managerDidFinishInit_ = false;
    bool lowBatteryReported_ = false;
    bool autoconnectToAnyNWPeripheral_ = false;
    std::atomic<bool> gesturesEnabled_{true};
    std::vector<std::pair<std::shared_ptr<pf::Peripheral>, Peripheral>> discoveredPeripherals_;  // discovery order
    std::vector<std::pair<const pf::Peripheral*, Peripheral>> activePeripherals_;
    mutable std::mutex pensMutex_;  // activePens_, read from the main thread too
    std::vector<std::pair<std::shared_ptr<pf::GattService>, Pen>> activePens_;
};

} // namespace kestrel
