#pragma once
// The kit's record of one Bluetooth LE pen peripheral: what the pen reported about itself
// (names, versions, identifiers, battery), the engine's flags and timestamps, the per-device
// configuration chosen for it, and the per-pen settings that survive restarts (the
// known-peripheral record in the standard settings store). It is also the pen's endpoint for
// the command channel, the settings operations and the application-data store.
//
// Threads: the record lives on the engine's serial queue (the queue its radio peripheral's
// central manager calls back on). Every call, timer and reply handler runs there, so its
// queues need no lock; completions of data operations are handed to the completion executor
// (the main queue unless the environment says otherwise). The engine owns the record;
// `parentPeripheral` is not owned.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "NWKestrelManager/NWPenConfiguration.h"
#include "NWKestrelManager/NWRPCChannel.h"
#include "platform/bluetooth/CentralManager.h"
#include "platform/dispatch/Executor.h"
#include "platform/storage/UserDefaults.h"
#include "platform/values/Error.h"
#include "platform/values/Value.h"

namespace kestrel {

class NWKestrelPen;

inline constexpr const char* kNWKestrelErrorDomain = "com.nordwelldesign.nwkestrelmanager";

// Application-data store failures (kNWKestrelErrorDomain).
namespace NWDataErrorCode {
constexpr std::int64_t ConfigurationUndecodable = 0;
constexpr std::int64_t NoRecord = 1;
constexpr std::int64_t DataTooLong = 2;
constexpr std::int64_t IndexFull = 3;
constexpr std::int64_t NotConnected = 4;
constexpr std::int64_t FirmwareTooOld = 5;
constexpr std::int64_t PlatformTooOld = 7;
constexpr std::int64_t TimedOut = 8;
constexpr std::int64_t InvalidIndex = 9;
constexpr std::int64_t ChecksumMismatch = 10;
}  // namespace NWDataErrorCode

// One entry of the pen's application-data index.
struct NWIndexEntry {
    std::uint8_t nvid = 0;
    std::uint16_t size = 0;
};
// key (5 bytes) -> entry, in the pen's order.
using NWIndexDictionary = std::vector<std::pair<pf::Data, NWIndexEntry>>;

// What the screens show of a record: copied on the engine queue, read on the main thread.
struct NWPeripheralSnapshot {
    std::string productName;
    std::string batteryPercent;
    std::string modelNumber;
    std::string hardwareVersion;
    std::string firmwareVersion;
    bool connected = false;  // the radio's link
    bool discoveryComplete = false;
    bool advertising = false;
    bool beingConnected = false;
    bool bridged = false;
    bool locatable = false;
    bool autoconnectEnabled = false;
    bool locatorBeaconEnabled = false;
    int rssi = 0;  // the radio's last reading
};

class NWPeripheral final : public std::enable_shared_from_this<NWPeripheral> {
    struct Key {};

public:
    struct Environment {
        std::shared_ptr<pf::DispatchQueue> engineQueue;  // required
        pf::Executor completionExecutor;                 // default: the main queue
        std::string deviceModel;                         // default: the device's "machine"
        bool sixOrLater = true;                          // the platform generation's table
        pf::TimeInterval replyTimeout = 2.0;             // per command with a reply
        pf::TimeInterval dataOperationTimeout = 10.0;    // per data-store read or write
    };

    using DataReadCompletion = std::function<void(std::optional<pf::Data>, std::optional<pf::Error>)>;
    using DataWriteCompletion = std::function<void(std::optional<pf::Error>)>;
    using DataOperationBlock = std::function<void()>;
    using RPCCompletion = NWRPCChannel::ReplyHandler;

    static constexpr const char* kKnownPeripheralsKey = "NWKestrelManagerKnownPeripherals";
    // The pens remembered there. Any device in range can advertise under as many identifiers
    // as it likes, and the tablet connects each new one: past this, a new pen is not
    // remembered (it still connects), and the pens remembered keep their settings.
    static constexpr std::size_t kMaxKnownPeripherals = 256;
    static constexpr const char* kDeviceServiceUUIDString = "0000AC50-5FD4-11E1-9651-0002A5D5C51B";
    static constexpr const char* kPenServiceUUIDString = "0000AC70-5FD4-11E1-9651-0002A5D5C51B";
    static constexpr const char* kConfigurationAppIdentifier = "5KQ2M7RX3T.com.nordwelldesign.Kestrel-Connect";

    static std::shared_ptr<NWPeripheral> peripheralForPeripheral(const std::shared_ptr<pf::Peripheral>& peripheral,
                                                                 Environment environment);
    NWPeripheral(Key, std::weak_ptr<pf::Peripheral> parent, Environment environment);

    // --- identity and state ---
    // The queue the record lives on.
    const std::shared_ptr<pf::DispatchQueue>& queue() const { return environment_.engineQueue; }
    std::shared_ptr<pf::Peripheral> parentPeripheral() const { return parent_.lock(); }
    std::optional<std::string> UUIDString() const;
    bool isConnected() const;
    bool isRecognized() const;
    std::string productName() const;
    void setProductName(const std::optional<std::string>& name);
    bool autoconnectEnabled() const { return autoconnectEnabled_; }
    void setAutoconnectEnabled(bool enabled);
    bool locatorBeaconEnabled() const { return locatorBeaconEnabled_; }
    void setLocatorBeaconEnabled(bool enabled);
    bool discoveryComplete() const { return discoveryComplete_; }
    void setDiscoveryComplete(bool v) { discoveryComplete_ = v; }
    bool tipInterruptEnabled() const { return tipInterruptEnabled_; }

    // --- for the screens, from any thread ---
    // The record as of its last publishSnapshot(), which the engine calls before each
    // delegate message about the record and after the facade changes it.
    NWPeripheralSnapshot snapshot() const;
    void publishSnapshot();
    // A fresh signal reading from the radio, asked for on the engine queue; published when it comes.
    void requestRSSIReading();

    // --- the engine's flags, counters and times (uptime seconds) ---
    bool isBeingConnected() const { return isBeingConnected_; }
    void setIsBeingConnected(bool v) { isBeingConnected_ = v; }
    bool isAdvertising() const { return isAdvertising_; }
    void setIsAdvertising(bool v) { isAdvertising_ = v; }
    bool isLocatable() const { return isLocatable_; }
    void setIsLocatable(bool v) { isLocatable_ = v; }
    bool isShared() const { return isShared_; }
    void setIsShared(bool v) { isShared_ = v; }
    // The over-the-air image slot the pen runs (0 is A, 1 is B); 0xFFFF asks for the pen's answer.
    std::uint16_t firmwareImageVersion() const { return firmwareImageVersion_; }
    void setFirmwareImageVersion(std::uint16_t v) { firmwareImageVersion_ = v; }
    bool isBridged() const { return isBridged_; }
    void setIsBridged(bool v) { isBridged_ = v; }
    bool autoconnectTemporarilyDisabled() const { return autoconnectTemporarilyDisabled_; }
    void setAutoconnectTemporarilyDisabled(bool v) { autoconnectTemporarilyDisabled_ = v; }
    bool shouldPromptToConnect() const { return shouldPromptToConnect_; }
    void setShouldPromptToConnect(bool v) { shouldPromptToConnect_ = v; }
    std::uint32_t recentAdvertisingCount() const { return recentAdvertisingCount_; }
    void setRecentAdvertisingCount(std::uint32_t n) { recentAdvertisingCount_ = n; }
    double RSSI() const { return RSSI_; }
    void setRSSI(double rssi) { RSSI_ = rssi; }
    double firstDiscoveryTimestamp() const { return firstDiscoveryTimestamp_; }
    void setFirstDiscoveryTimestamp(double t) { firstDiscoveryTimestamp_ = t; }
    double lastDiscoveryTimestamp() const { return lastDiscoveryTimestamp_; }
    void setLastDiscoveryTimestamp(double t) { lastDiscoveryTimestamp_ = t; }
    double lastLocatorBeaconTimestamp() const { return lastLocatorBeaconTimestamp_; }
    void setLastLocatorBeaconTimestamp(double t) { lastLocatorBeaconTimestamp_ = t; }
    double connectionTimestamp() const { return connectionTimestamp_; }
    void setConnectionTimestamp(double t) { connectionTimestamp_ = t; }

    const std::string& modelNumber() const { return modelNumber_; }
    const std::string& manufacturerName() const { return manufacturerName_; }
    const std::string& systemIdentifier() const { return systemIdentifier_; }
    const std::optional<std::string>& uniqueIdentifier() const { return uniqueIdentifier_; }
    const std::string& firmwareVersion() const { return firmwareVersion_; }
    const std::string& hardwareVersion() const { return hardwareVersion_; }
    void setHardwareVersion(std::string v) { hardwareVersion_ = std::move(v); }
    // Also chooses the configuration and the device class, and gives every pen its
    // smoothing depth and pre-tip-down window from the general configuration.
    void setFirmwareVersion(std::string version);
    std::int32_t batteryLevel() const { return batteryLevel_; }
    std::int32_t lastBatteryLevel() const { return lastBatteryLevel_; }
    void setBatteryLevel(std::int32_t level);
    std::string batteryPercentString() const;
    // Asks the pen for its battery level (2A19 of 180F) when connected and discovered.
    void readBatteryVoltage();

    // The record's share of a characteristic update: device information strings, the system
    // ID, the locator beacon state, the battery level and command replies. False for
    // characteristics it does not keep (pen input belongs to the engine).
    bool updateWithValue(const pf::BluetoothUuid& characteristic, const pf::Data& value);

    // --- pens (one per pen service) ---
    void addPen(std::shared_ptr<NWKestrelPen> pen);
    const std::vector<std::shared_ptr<NWKestrelPen>>& pens() const { return penArray_; }
    void removeAllPens() { penArray_.clear(); }

    // --- versions ---
    bool versionIsGreaterThan(const std::string& version) const;
    bool versionIsGreaterThanOrEqualTo(const std::string& version) const;
    static bool versionStringIsGreaterThanVersionString(const std::string& a, const std::string& b);
    static bool versionStringIsGreaterThanOrEqualToVersionString(const std::string& a, const std::string& b);
    bool hardwareVersionIsGreaterThanOrEqualTo(const std::string& revision) const;
    static bool hardwareVersionStringIsGreaterThanOrEqualToHardwareVersionString(const std::string& a,
                                                                                const std::string& b);

    // --- configuration and tables ---
    const std::optional<NWPenConfiguration>& configuration() const { return configuration_; }
    const std::optional<std::string>& deviceTypeIdentifierString() const { return deviceTypeIdentifierString_; }
    static std::optional<NWPenConfiguration> configurationWithHardwareVersionString(const std::string& hardwareVersion);
    static std::optional<std::string> deviceTypeIdentifierStringForModel(const std::string& deviceModel);
    std::optional<NWTipConfiguration> tipConfiguration() const;
    std::optional<NWGeneralConfiguration> generalConfiguration() const;
    // The device class's profile less what equals the family's base.
    NWPenMeasurementProfile measurementProfile() const;
    NWPenMeasurementProfile measurementProfileAllowingDiff(bool diff) const;
    // A parameter the configuration app sets by name, with the command byte of the family's
    // base; nothing (and a log line) when the family has no such parameter.
    std::optional<NWPenMeasurementParameter> measurementParameterNamed(const std::string& name,
                                                                       std::uint8_t value) const;
    std::optional<NWConnectionParameterRows> connectionParameterConfiguration() const;

    // --- command channel ---
    void performRPCOperation(const NWRPCOperation& operation, RPCCompletion completion = nullptr);
    // Writes bytes to a characteristic; empty data or a missing characteristic is skipped.
    void setData(const pf::Data& data, const pf::BluetoothUuid& characteristic, const pf::BluetoothUuid& service,
                 bool reliableWrite);
    // One byte to a named characteristic, with response only for firmware below "1.1.0".
    void setValueForCharacteristic(std::uint8_t value, const std::string& characteristic, const std::string& service);
    std::shared_ptr<pf::GattCharacteristic> characteristicFor(const pf::BluetoothUuid& service,
                                                              const pf::BluetoothUuid& characteristic) const;
    // Asks the pen for a characteristic's value; nothing when its radio is gone or lacks it.
    void readValueFor(const pf::BluetoothUuid& service, const pf::BluetoothUuid& characteristic);
    NWRPCChannel& channel() { return *channel_; }

    // --- settings ---
    // Colour components as the platform gives them: grey and alpha, or red, green, blue, alpha.
    void fadeToLEDColor(const std::vector<double>& color, double fadeTime, double duration);
    void setLEDColor(const std::vector<double>& color, double duration);
    void setDefaultLEDColor(const std::vector<double>& color);
    void setEnableLocatorBeacon(bool enable);
    // The beacon rate the pen reports; nullopt when it did not answer.
    void readLocatorBeaconStateWithHandler(std::function<void(std::optional<std::uint16_t>)> handler);
    void sendTipInterruptEnable(bool enable);
    void setTipInterruptEnabledIfNecessary(bool enable);
    void sendTipUpMessage();
    // `atOnce`: ahead of the requests waiting for a reply, when the link is dropped right after.
    void setIdleState(bool idle, bool atOnce = false);
    void disconnectWithOption(std::uint8_t option);
    void setInactivityDisconnect(double seconds);
    void setSDKBuildNumber(std::uint16_t buildNumber);
    void attemptLinkAuthentication();
    void stopRequiringLinkAuthentication();
    // Skipped, with a log line, without a configuration: four zeros would stall the link.
    void sendConnectionParametersForPowerState(int powerState);

    // --- application-data store ---
    void writeApplicationData(const std::optional<pf::Data>& data, const std::string& identifier,
                              DataWriteCompletion completion);
    void readApplicationDataForIdentifier(const std::string& identifier, DataReadCompletion completion);
    void readKestrelConnectAppConfigurationWithCompletionHandler(
        std::function<void(std::optional<pf::Dictionary>, std::optional<pf::Error>)> handler);
    void clearSavedKestrelConnectAppConfiguration() { kestrelConnectAppConfiguration_.reset(); }

    static pf::Data hashDataForIdentifier(const std::string& identifier);
    static NWIndexDictionary dictionaryWithIndexData(const pf::Data& data);
    static pf::Data dataWithIndexDictionary(const NWIndexDictionary& index);
    static NWIndexDictionary& scrubIndexDictionary(NWIndexDictionary& index);
    static bool indexDataRequiresRebuilding(const pf::Data& data);
    static std::uint8_t findNVIDWithIndexDictionary(const NWIndexDictionary& index, const pf::Data& key);

    void enqueueDataOperationBlock(DataOperationBlock block);
    void dequeueDataOperationBlockIfIdle();
    void resetDataOperationQueue() { dataOperationQueue_.clear(); }
    bool readOperationInProgress() const;
    bool writeOperationInProgress() const;
    void resetTimeoutClock() { timeoutArray_.clear(); }
    void forceAnyPendingDataOperationTimeouts();

private:
    // In a radio the caller holds for the whole question: another thread may let it go
    // between two looks at the weak reference.
    static std::shared_ptr<pf::GattCharacteristic> characteristicIn(const pf::Peripheral& parent,
                                                                    const pf::BluetoothUuid& service,
                                                                    const pf::BluetoothUuid& characteristic);
    // The command channel's writes: any service but the pen service uses the device pair.
    void writeRPC(const pf::Data& bytes, const std::string& service, bool command, bool reliableWrite);
    std::optional<pf::Error> checkForCommonDataOperationError() const;
    void setPeripheralObject(const pf::Value& value, const std::string& key);
    pf::Dictionary knownPeripheralRecord() const;
    void sendSetting(const char* name, std::uint32_t command, pf::Data data,
                     const char* service = kDeviceServiceUUIDString);

    // One step of a data operation, run with the pen's reply while the operation is pending;
    // a missing reply finishes it with the time-out error.
    using DataStep = std::function<void(NWPeripheral&, const pf::Data&)>;
    NWRPCChannel::ReplyHandler dataStep(const std::string& operation, DataStep next);
    // `next` runs with `data` once the pen's checksum of the slot matches it.
    void verifiedStep(const pf::Data& data, std::uint8_t nvid, const std::string& operation, DataStep next);
    void finishDataOperation(const std::string& operation, std::optional<pf::Data> data,
                             std::optional<pf::Error> error);
    // nullopt: the pen did not answer.
    void verifyData(const pf::Data& data, std::uint8_t nvid, std::function<void(std::optional<bool>)> completion);
    void writeApplicationDataWithNVID(std::optional<pf::Data> data, const pf::Data& key, std::uint8_t nvid,
                                      NWIndexDictionary index, const std::string& operation);
    void readApplicationDataWithNVID(std::uint8_t nvid, std::uint16_t size, const std::string& operation);
    void didWriteApplicationData(const std::string& operation, std::optional<pf::Error> error);
    void didReadApplicationData(std::optional<pf::Data> data, const std::string& operation,
                                std::optional<pf::Error> error);
    bool isPending(const std::string& operation) const;
    void startTimeoutClock(const std::string& name, pf::TimeInterval timeout, std::function<void()> handler);
    void startDataOperationClock(const std::string& name, pf::TimeInterval timeout);
    void stopTimeoutClock(const std::string& name);

    std::weak_ptr<pf::Peripheral> parent_;
    Environment environment_;
    std::shared_ptr<NWRPCChannel> channel_;

    bool autoconnectEnabled_ = false;
    bool locatorBeaconEnabled_ = false;
    std::optional<std::string> productName_;
    bool discoveryComplete_ = false;
    bool tipInterruptEnabled_ = true;
    double firstDiscoveryTimestamp_ = 0;
    bool isBeingConnected_ = false;
    bool isAdvertising_ = false;
    bool isLocatable_ = false;
    bool isShared_ = false;
    bool isBridged_ = false;
    std::uint16_t firmwareImageVersion_ = 0;
    bool autoconnectTemporarilyDisabled_ = false;
    bool shouldPromptToConnect_ = true;
    std::uint32_t recentAdvertisingCount_ = 0;
    double RSSI_ = 0;
    // Swapped under a lock, not through std::atomic<std::shared_ptr>: GCC 12's load() drops its
    // lock bit with a relaxed store, so nothing orders a reader's copy before the next swap.
    mutable std::mutex snapshotMutex_;
    std::shared_ptr<const NWPeripheralSnapshot> snapshot_;  // under snapshotMutex_
    double lastDiscoveryTimestamp_ = 0;
    double lastLocatorBeaconTimestamp_ = 0;
    double connectionTimestamp_ = 0;
    std::string modelNumber_ = "-";
    std::string manufacturerName_ = "-";
    std::string systemIdentifier_ = "-";
    std::optional<std::string> uniqueIdentifier_;
    std::string firmwareVersion_ = "0.0.0";
    std::string hardwareVersion_ = "0.0.0";
    // Set on the engine queue, read by the host on the main thread.
    std::atomic<std::int32_t> batteryLevel_{-1};
    std::atomic<std::int32_t> lastBatteryLevel_{-1};

    std::vector<std::shared_ptr<NWKestrelPen>> penArray_;
    std::optional<NWPenConfiguration> configuration_;
    std::optional<std::string> deviceTypeIdentifierString_;
    std::optional<pf::Dictionary> kestrelConnectAppConfiguration_;

    DataReadCompletion dataReadOperationBlock_;
    DataWriteCompletion dataWriteOperationBlock_;
    std::deque<DataOperationBlock> dataOperationQueue_;
    std::vector<std::string> timeoutArray_;
};

} // namespace kestrel
