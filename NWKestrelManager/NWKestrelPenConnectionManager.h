#pragma once
// The pen engine's central side: it follows the radio's state, scans for pens, connects the
// ones it is asked to, discovers and subscribes to their services, creates a pen per pen
// service, and decodes every characteristic update into pen state and delegate messages.
// Tip states go to the touch classification, which it owns.
//
// Threads: every radio callback, every record and every pen change runs on the engine queue
// "com.nordwelldesign.kestrelmanager"; delegate messages leave through the fan-out. The pen
// list is also read from the main thread (touch classification) and is locked. Bridge
// messages arrive on the main queue; only the bridge peripheral's place in the peripheral
// lists is taken on the engine queue.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "NWKestrelManager/NWKestrelDebugDelegate.h"
#include "NWKestrelManager/NWKestrelMulticastDelegate.h"
#include "NWKestrelManager/NWKestrelNetServer.h"
#include "NWKestrelManager/NWKestrelNetServerDelegate.h"
#include "NWKestrelManager/NWKestrelTouchClassifier.h"
#include "NWKestrelManager/NWPeripheral.h"
#include "NWKestrelManager/NWPeripheralDelayedCalls.h"
#include "platform/bluetooth/Bluetooth.h"
#include "platform/dispatch/DarwinNotificationCenter.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/View.h"

namespace kestrel {

class NWKestrelPenConnectionManager final : public pf::CentralManagerDelegate,
                                            public pf::PeripheralDelegate,
                                            public NWTouchClassifierHost,
                                            public NWKestrelNetServerDelegate,
                                            public pf::AlertViewDelegate,
                                            public pf::GestureRecognizerDelegate,
                                            public std::enable_shared_from_this<NWKestrelPenConnectionManager> {
    struct Key {};

public:
    static constexpr const char* kQueueLabel = "com.nordwelldesign.kestrelmanager";
    static constexpr std::uint16_t kBuildNumber = 43;
    static constexpr int kLowBatteryLevel = 5;
    static constexpr int kPenType = 3;
    // Records of pens heard but not linked, being connected or let go by the user, kept at
    // most; past it the one heard first is forgotten (a device can advertise under endless
    // identifiers). Heard again, it is discovered anew.
    static constexpr std::size_t kMaxIdlePeripherals = 256;

    struct Environment {
        // The owner's fan-out, not kept alive here: once it is gone nothing is sent and the
        // scan tick stops.
        std::weak_ptr<NWKestrelMulticastDelegate> delegate;
        std::weak_ptr<NWKestrelManager> kestrelManager;
        std::shared_ptr<pf::Bluetooth> bluetooth;              // default: the device's radio
        std::shared_ptr<pf::DispatchQueue> mainQueue;          // default: the main queue
        std::string deviceModel;                               // default: the device's "machine"
        int systemMajorVersion = 8;
        bool allowScanning = true;  // at the start
        pf::TimeInterval replyTimeout = 2.0;            // per pen command with a reply
        pf::TimeInterval dataOperationTimeout = 10.0;   // per data-store read or write
        pf::NotificationCenter* notificationCenter = nullptr;      // default: the process's
        pf::DarwinNotificationCenter* darwinNotifications = nullptr;  // default: the shared one
    };

    static constexpr const char* kTipTypeChangeNotification = "com.nordwelldesign.Kestrel-Connect.tipTypeChange";
    static constexpr const char* kPenNameChangeNotification = "com.nordwelldesign.Kestrel-Connect.penNameChange";
    static constexpr double kInactivityWhileResigned = 345600;  // 4 days
    static constexpr double kScanViewTick = 1.0;

    static std::shared_ptr<NWKestrelPenConnectionManager> create(Environment environment);
    NWKestrelPenConnectionManager(Key, Environment environment);
    ~NWKestrelPenConnectionManager() override;

    const std::shared_ptr<pf::DispatchQueue>& queue() const { return queue_; }
    NWKestrelTouchClassifier& touchClassifier() { return *classifier_; }

    // --- engine queue ---
    // Scans for pens while scanning is allowed (it is from the start).
    void startScan();
    // Allows scanning and scans; stopScanning forbids it and stops the central's scan.
    void startScanning();
    void stopScanning();
    // Any thread: the central's last reported state (0 before the first report).
    int managerState() const { return managerState_; }
    void connectNWPeripheral(const std::shared_ptr<NWPeripheral>& peripheral);
    // Asks the pen to let go, then drops the link; a pen that connects by itself waits for the
    // application to become active again.
    void disconnectNWPeripheral(const std::shared_ptr<NWPeripheral>& peripheral);
    // Disconnects a connected pen, connects any other; nothing without a radio peripheral.
    void toggleConnectionforNWPeripheral(const std::shared_ptr<NWPeripheral>& peripheral);
    // Stores the name, reporting a peripheral update only when it differs.
    void setProductName(const std::string& name, const std::shared_ptr<NWPeripheral>& peripheral);
    // Every discovered pen takes its radio peripheral's name.
    void updateProductNames();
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
    void peripheralDidReadRSSI(pf::Peripheral&, int rssi, const std::optional<pf::Error>&) override;

    // --- for the touch classification ---
    std::vector<std::shared_ptr<NWKestrelPen>> activePens() const override;
    void setEnableAppGesturesForAllViews(bool enable) override;
    // Enables them when no pen's tip is down in a registered view.
    void checkAndEnableAppGesturesForAllViews() override;
    void sendTipUpMessageToPen(const std::shared_ptr<NWKestrelPen>& pen) override;

    // --- power states, connection parameters and configuration (engine queue) ---
    // Each "all peripherals" operation applies to the connected peripherals whose discovery is
    // complete; the single-peripheral ones pick the command or the characteristic writes by firmware.
    enum NWKestrelPowerState { NWKestrelPowerStateActive = 1, NWKestrelPowerStateInactive = 2,
                               NWKestrelPowerStateBackground = 3, NWKestrelPowerStateMinimum = 4 };
    NWConnectionParameters connectionParametersForPowerState(int powerState) const;
    void updateConnectionParametersForAllPeripheralsWithPowerState(int powerState);
    void updateConnectionParametersForPeripheral(const std::shared_ptr<NWPeripheral>& peripheral, int powerState);
    void updateToActiveConnectionParametersForPeripheral(const std::shared_ptr<NWPeripheral>& peripheral);
    void disconnectFromPeripheral(const std::shared_ptr<NWPeripheral>& peripheral, int option);
    void disconnectFromAllPeripheralsWithSilentAdvertise();
    void setIdleStateForAllPeripherals(bool idle);
    void setIdleState(bool idle, const std::shared_ptr<NWPeripheral>& peripheral, bool atOnce = false);
    void setInactivityDisconnectTimerForAllPeripherals(double seconds);
    void setInactivityDisconnectTimer(double seconds, const std::shared_ptr<NWPeripheral>& peripheral);
    void setSDKBuildNumberForAllPeripherals();
    void setSDKBuildNumberForPeripheral(const std::shared_ptr<NWPeripheral>& peripheral);
    void setNotificationStateForAllPeripherals(bool enable);
    void setNotificationsState(bool enable, const std::shared_ptr<NWPeripheral>& peripheral);
    void updateMeasurementProfileForPeripheral(const std::shared_ptr<NWPeripheral>& peripheral);
    void updateMeasurementProfile(const NWPenMeasurementProfile& profile, const std::shared_ptr<NWPeripheral>& peripheral);
    void sendBatchMeasurementProfile(const NWPenMeasurementProfile& profile, const std::shared_ptr<NWPeripheral>& peripheral);
    void readLocatorBeaconStateForPeripheral(const std::shared_ptr<NWPeripheral>& peripheral);
    void clearKestrelConectAppConfigurationForAllPeripherals();
    void readConfigurationDataOnAllPeripherals();
    void readConfigurationDataOnPeripheral(const std::shared_ptr<NWPeripheral>& peripheral);
    void takePeripheralOutOfIdleAndDeclareItConnected(const std::shared_ptr<NWPeripheral>& peripheral);
    void performVersionAdjustmentsForPeripheral(const std::shared_ptr<NWPeripheral>& peripheral);
    void initiatePairingForPeripheral(const std::shared_ptr<NWPeripheral>& peripheral);
    bool initiatePairing() const { return initiatePairing_; }
    void setInitiatePairing(bool v) { initiatePairing_ = v; }
    static pf::Data dataByTrimmingNullTerminator(pf::Data data);

    // --- pen commands (engine queue) ---
    // Colour components as the platform gives them: grey and alpha, or red, green, blue and alpha.
    void fadeToLEDColor(const std::vector<double>& color, const std::shared_ptr<NWKestrelPen>& pen, double fadeTime,
                        double duration);
    void setLEDColor(const std::vector<double>& color, const std::shared_ptr<NWKestrelPen>& pen, double duration);
    void indicatePeripheralIsReady(const std::shared_ptr<NWPeripheral>& peripheral);
    void didConnectPensForPeripheral(const std::shared_ptr<NWPeripheral>& peripheral);

    // --- the application's life cycle and the configuration app (main thread; the work runs
    // on the engine queue) ---
    void applicationWillResignActive(const pf::Notification&);
    void applicationEnteredBackground(const pf::Notification&);
    void applicationBecameActive(const pf::Notification&);
    void applicationWillTerminate(const pf::Notification&);
    void tipTypeDidChange(const pf::Notification&);
    void penNameDidChange(const pf::Notification&);
    bool isBackgroundRunningEnabled() const { return isBackgroundRunningEnabled_; }
    void setIsBackgroundRunningEnabled(bool v) { isBackgroundRunningEnabled_ = v; }

    // --- engine queue ---
    // Pens another central of this device holds are taken over, as shared pens.
    void retrieveConnectedPeripherals();
    void centralManagerDidRetrieveConnectedPeripherals(const std::vector<std::shared_ptr<pf::Peripheral>>& peripherals);
    std::shared_ptr<NWPeripheral> peripheralWithUUIDString(const std::string& identifier) const;

    // --- views whose touches are classified (main thread) ---
    void registerView(const std::shared_ptr<pf::View>& view);
    void deregisterView(const std::shared_ptr<pf::View>& view);
    // The classification never keeps the view's own recognizers from their gestures.
    bool gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(pf::GestureRecognizer&,
                                                                            pf::GestureRecognizer&) override {
        return true;
    }

    // --- the new-pen prompt (main queue) ---
    bool showConnectionPromptForNewPens() const { return showConnectionPromptForNewPens_; }
    void setShowConnectionPromptForNewPens(bool v) { showConnectionPromptForNewPens_ = v; }
    // Engine queue; the prompt is shown on the main queue.
    void promptToConnectPeripheral(const std::shared_ptr<NWPeripheral>& peripheral);
    std::vector<std::shared_ptr<pf::AlertView>> connectionPrompts() const;
    void alertViewDidDismissWithButtonIndex(pf::AlertView& alert, int buttonIndex) override;

    // --- tear-down (main thread) ---
    // Before the engine's owner lets it go: connected pens are told to idle and let go, their
    // delayed calls cancelled; the engine stops hearing the central, the scan tick stops, no
    // delegate hears anything more, and the registered views' recognizers are detached.
    // Waits for the engine queue.
    void prepareForDealloc();
    bool isPreparedForDealloc() const { return preparedForDealloc_; }

    // --- the pen bridge (main queue) ---
    void netServerDidReceiveMessage(const nwkestrelbridgeMessage& message) override;
    void netServerDidReceiveHeader(const nwkestrelbridgeHeader&) override {}
    std::shared_ptr<NWKestrelPen> bridgePen() const;
    // YES makes the bridge server (with the engine as its delegate) when there is none and
    // starts it; NO stops it.
    void enablePenInputOverNetwork(bool enable);
    const std::shared_ptr<NWKestrelNetServer>& netServer() const { return netServer_; }
    // The engine's device model ("iPad2,4") has Bluetooth LE.
    bool deviceSupportsBLE() const { return deviceSupportsBLE(deviceModel()); }
    static bool deviceSupportsBLE(const std::string& model);

private:
    using Pen = std::shared_ptr<NWKestrelPen>;
    using Peripheral = std::shared_ptr<NWPeripheral>;

    void observeNotifications();
    void updateScanView();
    void onEngine(void (NWKestrelPenConnectionManager::*work)());
    std::vector<Peripheral> readyPeripherals() const;
    void applyConfiguration(const pf::Dictionary& configuration, const Peripheral& peripheral);
    std::vector<Pen> pensOf(const Peripheral& peripheral) const;
    Peripheral registerPeripheral(const std::shared_ptr<pf::Peripheral>& peripheral);
    void forgetIdlePeripherals();
    void didFinishDiscoveryForPeripheral(const Peripheral& peripheral);
    void processPressure(float pressure, const Pen& pen);
    void processTipProximity(std::uint8_t value, const pf::GattService* service);
    void processTipLocation(std::uint8_t value, const pf::GattService* service);
    void processButtonState(std::uint8_t value, const pf::GattService* service);
    void processPenFrame(const pf::Data& value, const pf::GattService* service, const Peripheral& peripheral);
    void processRawPressure(std::uint32_t raw, float pressure, const pf::GattService* service,
                            const Peripheral& peripheral);
    std::shared_ptr<NWKestrelEvent> kestrelEventWithService(const pf::GattService* service, int type) const;
    static std::shared_ptr<NWKestrelEvent> kestrelEventWithPen(const Pen& pen, int type);
    void bridgeConnect();
    void bridgeDisconnect();
    void changeOnEngineQueue(const Peripheral& peripheral, std::function<void(NWPeripheral&)> change) const;
    void bridgeButton(const nwkestrelbridgeMessage& message, bool down);
    std::string deviceModel() const;

    void send(const std::function<void(NWKestrelDelegate&, const NWKestrelDelegate::Manager&)>& message) const;
    // The frequent messages, queued without allocating: post() fills in the manager,
    // postDebug() the engine.
    void post(NWKestrelMessage message) const;
    void postDebug(NWKestrelMessage message);
    void didUpdatePeripheral(const Peripheral& peripheral) const;
    void didChangeDebugString(const std::string& text) const;

    Environment environment_;
    std::shared_ptr<pf::DispatchQueue> queue_;
    std::shared_ptr<NWPeripheralDelayedCalls> delayedCalls_;  // cancelled per pen on its disconnection
    std::shared_ptr<pf::CentralManager> manager_;
    std::shared_ptr<NWKestrelTouchClassifier> classifier_;
    std::atomic<int> managerState_{0};
    bool managerDidFinishInit_ = false;
    bool lowBatteryReported_ = false;
    std::atomic<bool> allowScanning_;
    std::atomic<bool> autoconnectToAnyNWPeripheral_{false};
    std::atomic<bool> initiatePairing_{false};
    std::atomic<bool> isBackgroundRunningEnabled_{false};
    std::atomic<bool> showConnectionPromptForNewPens_{true};
    std::vector<pf::DarwinNotificationCenter::Token> darwinTokens_;
    std::vector<std::shared_ptr<pf::GestureRecognizer>> gestureRecognizers_;  // main thread
    // Main queue: each prompt shown and the identifier of its peripheral, which is looked up
    // again when the prompt goes: the record may be gone by then.
    std::vector<std::pair<std::shared_ptr<pf::AlertView>, std::string>> prompts_;
    // Engine queue: the identifiers of the pens whose prompt is up, kept until it goes: the
    // user's answer is for that pen.
    std::multiset<std::string> promptsUp_;
    std::mutex gesturesMutex_;  // a change of gesturesEnabled_ and its suggestion, as one
    std::atomic<bool> gesturesEnabled_{true};
    std::atomic<bool> preparedForDealloc_{false};  // the central's delegate and ours are gone
    std::vector<std::pair<std::shared_ptr<pf::Peripheral>, Peripheral>> discoveredPeripherals_;  // discovery order
    // The same records by their platform peripheral: every advertisement and every pen value
    // looks one up, and a neighbour advertising under ever new addresses must not make that
    // a walk of every peripheral seen.
    std::unordered_map<const pf::Peripheral*, Peripheral> discoveredByPeripheral_;
    std::vector<std::pair<const pf::Peripheral*, Peripheral>> activePeripherals_;
    mutable std::mutex pensMutex_;  // activePens_, read from the main thread too
    std::vector<std::pair<std::shared_ptr<pf::GattService>, Pen>> activePens_;
    Pen bridgePen_;                 // under pensMutex_; at most one, keyed by the engine
    Peripheral bridgePeripheral_;   // main queue; made by the first connect message
    std::shared_ptr<NWKestrelNetServer> netServer_;  // main queue
};

} // namespace kestrel
