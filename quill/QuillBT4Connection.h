#pragma once
// The pen SDK's Bluetooth LE central: scans for pens, keeps a signal record per peripheral,
// turns strong enough peripherals into pens of their model, connects candidates one at a
// time, lets the user choose one by pressing its tip (press and hold), makes it the main pen,
// remembers it across launches, and reports upwards on the main queue.
//
// All state is confined to `btQueue` ("net.pellmark.bluetoothscanqueue"), the central
// manager's delegate queue; public calls hand their work to it, and timers (on the main run
// loop) hand theirs back to it. Pens are keyed by peripheral identifier: two pens of one
// model stay apart, and a device advertising the main pen's name is another pen. The radio
// comes through a seam (pf::Bluetooth, by default the shared one).

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/bluetooth/Bluetooth.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/Timer.h"
#include "quill/QuillBT4ConnectionDelegates.h"
#include "quill/QuillPersistentStore.h"
#include "quill/QuillSignalStrengthTracker.h"
#include "quill/QuillStylus.h"

namespace quill {

class QuillBT4Connection final : public pf::CentralManagerDelegate,
                                 public QuillStylusDelegate,
                                 public std::enable_shared_from_this<QuillBT4Connection> {
    struct Key {};

public:
    static constexpr const char* kLastKnownIdentifierKey = "net.pellmark.QuillStylusLastKnownIdentifierKey";
    // Posted on the main queue with {"name": the pen's name}; the sender is the connection
    // delegate (the facade).
    static constexpr const char* kTrackingPressureNotification = "QuillStylusTrackingPressureForConnectionNotification";
    static constexpr const char* kTrackingPressureFailedNotification =
        "QuillStylusTrackingPressureForConnectionFailedNotification";
    static constexpr const char* kTrackingPressureSuccessfulNotification =
        "QuillStylusTrackingPressureForConnectionSuccessfulNotification";
    // Posted when a scan is asked for, or wanted, while the radio is off.
    static constexpr const char* kStartScanButBluetoothOffNotification =
        "net.pellmark.QuillBT4Connection.startScanButBluetoothOff";
    static constexpr double kDiscoveryTimeout = 6.0;
    static constexpr double kPressAndHoldTime = 0.25;
    static constexpr std::uint32_t kPressAndHoldPressure = 100;
    // Peripherals a scan keeps track of at once; past it the one heard first that is not being
    // connected is forgotten (with its pen), so a crowd of advertisers cannot fill the memory.
    static constexpr std::size_t kMaxTrackedPeripherals = 64;

    // `store` keeps the preferred pen's name and the remembered pen: the facade's own; none,
    // the shared store.
    static std::shared_ptr<QuillBT4Connection> create(std::shared_ptr<pf::Bluetooth> bluetooth = pf::Bluetooth::shared(),
                                                      std::shared_ptr<QuillPersistentStore> store = nullptr);
    QuillBT4Connection(Key, std::shared_ptr<pf::Bluetooth> bluetooth, std::shared_ptr<QuillPersistentStore> store);
    ~QuillBT4Connection() override;

    void setConnectionDelegate(std::weak_ptr<QuillStylusConnectionDelegate> delegate);
    void setStateDelegate(std::weak_ptr<QuillStylusStateDelegate> delegate);
    // Seconds each pen request waits for its pen; 0 means the 2 s default (for new pens).
    void setOperationTimeout(double seconds);

    void retrieveLastKnownQuillStylus();
    void startScanningAndImmediatelyConnect(bool immediately);
    void stopScanning();
    // Stops scanning and drops the main pen (reported as disconnected) and the preferred name.
    void reset();
    void disconnectStylus(const std::shared_ptr<QuillStylus>& stylus);
    void disconnectAndForgetStylus(const std::shared_ptr<QuillStylus>& stylus);
    // Forgets the remembered pen, drops it as the main pen and sends it the power-off pair.
    void forgetAndTurnOffStylus(const std::shared_ptr<QuillStylus>& stylus);
    // The answers come on the main queue.
    void determineIfAnyStylusesAreConnected(std::function<void(bool)> block);
    void numberOfKnownStyluses(std::function<void(std::size_t)> block);

    // Snapshots, taken on btQueue; not from btQueue itself.
    std::shared_ptr<QuillStylus> mainStylus() const;
    std::shared_ptr<QuillStylus> connectingStylus() const;
    std::size_t numberOfKnownStyluses() const;
    bool isCurrentlyScanning() const;
    const std::shared_ptr<pf::DispatchQueue>& btQueue() const { return btQueue_; }

    // Central manager callbacks (on btQueue).
    void centralManagerDidUpdateState(pf::CentralManager& manager) override;
    void centralManagerDidDiscoverPeripheral(pf::CentralManager&, const std::shared_ptr<pf::Peripheral>&,
                                             const pf::AdvertisementData&, int rssi) override;
    void centralManagerDidConnectPeripheral(pf::CentralManager&, const std::shared_ptr<pf::Peripheral>&) override;
    void centralManagerDidFailToConnectPeripheral(pf::CentralManager&, const std::shared_ptr<pf::Peripheral>&,
                                                  const std::optional<pf::Error>&) override;
    void centralManagerDidDisconnectPeripheral(pf::CentralManager&, const std::shared_ptr<pf::Peripheral>&,
                                               const std::optional<pf::Error>&) override;

    // Pen messages.
    void quillStylusPressed(QuillStylus&) override;
    void quillStylusReleased(QuillStylus&) override;
    void quillStylusButton1Pressed(QuillStylus&) override;
    void quillStylusButton1Released(QuillStylus&) override;
    void quillStylusButton2Pressed(QuillStylus&) override;
    void quillStylusButton2Released(QuillStylus&) override;
    void quillStylusPressureUpdate(QuillStylus&, std::uint32_t pressure) override;
    void quillStylusAccelerometerUpdate(QuillStylus&, float x, float y, float z) override;
    void quillStylusBatteryLevelUpdate(QuillStylus&, std::uint32_t percentage) override;
    void quillStylusServiceDiscoveryComplete(QuillStylus&) override;
    void quillStylusServiceDiscoveryFailed(QuillStylus&) override;
    void quillStylusWishesToConnectPeripheral(QuillStylus&) override;
    void quillStylusWishesToDisconnectPeripheral(QuillStylus&) override;

private:
    void initializeBluetooth();
    void makeRoomForPeripheral();
    std::shared_ptr<QuillStylus> stylusWithPeripheral(const std::shared_ptr<pf::Peripheral>& peripheral, bool attemptToConnect);
    std::shared_ptr<QuillStylus> knownStylus(const std::string& identifier) const;
    void connectToPeripheral(const std::shared_ptr<pf::Peripheral>& peripheral);
    void queueConnectionToDiscoveredStylus(const std::shared_ptr<QuillStylus>& stylus);
    void setupNextDeviceConnection();
    void setupConnectionToDiscoveredStylus(const std::shared_ptr<QuillStylus>& stylus);
    void cancelStylusConnection(const std::shared_ptr<QuillStylus>& stylus, bool connectToNext);
    void discoveryTimeout(const std::string& identifier);
    void pressAndHoldSuccessful(const std::string& identifier);
    void startUsingStylus(const std::shared_ptr<QuillStylus>& stylus);
    void applyPlatformSpecificTransceiverSettingsOnStylus(const std::shared_ptr<QuillStylus>& stylus);
    void stopScanningNow();
    void stylusDisconnected(const std::shared_ptr<QuillStylus>& stylus);
    void radioLost();
    void clearTimers();
    void postTracking(const char* name, const std::string& penName) const;
    void setMainStylus(std::shared_ptr<QuillStylus> stylus);
    bool isMain(const QuillStylus& stylus) const;
    // Runs `call` with the state delegate on the main queue when `stylus` is the main pen.
    void toStateDelegate(QuillStylus& stylus, std::function<void(QuillStylusStateDelegate&)> call);
    void toConnectionDelegate(std::function<void(QuillStylusConnectionDelegate&)> call);
    std::shared_ptr<pf::Timer> timerOnMainLoop(double seconds, std::function<void(QuillBT4Connection&)> fire);

    const std::shared_ptr<pf::Bluetooth> bluetooth_;
    const std::shared_ptr<QuillPersistentStore> store_;
    const std::shared_ptr<pf::DispatchQueue> btQueue_;
    std::shared_ptr<pf::CentralManager> bt4Manager_;
    double operationTimeout_ = 0;

    // Confined to btQueue.
    std::weak_ptr<QuillStylusConnectionDelegate> connectionDelegate_;
    std::weak_ptr<QuillStylusStateDelegate> stateDelegate_;
    bool currentlyScanning_ = false;
    bool shouldStartScanning_ = false;
    bool immediatelyConnectOnDiscovery_ = true;
    std::shared_ptr<QuillStylus> mainStylus_;
    // The main pen's address for the parsing queues, compared but never followed.
    std::atomic<const QuillStylus*> mainStylusAddress_{nullptr};
    std::map<std::string, std::shared_ptr<QuillStylus>> stylusDictionary_;
    struct Heard {
        QuillSignalStrengthTracker tracker;
        std::uint64_t since;  // when first heard, in order of hearing
    };
    std::map<std::string, Heard> discoveredDevices_;
    std::uint64_t peripheralsHeard_ = 0;
    std::vector<std::shared_ptr<QuillStylus>> queuedDevices_;
    std::shared_ptr<QuillStylus> connectingStylus_;
    std::shared_ptr<pf::Timer> discoveryTimer_;
    std::shared_ptr<pf::Timer> pressAndHoldTimer_;
};

}  // namespace quill
