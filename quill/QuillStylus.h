#pragma once
// One pen: the delegate of one peripheral. It discovers the pen's services, subscribes to its
// input, parses input on a queue of its own and reports to its link (QuillStylusDelegate),
// reads firmware, hardware and calibration once, samples the battery, and runs every
// characteristic and storage request through its operation queue, one at a time. LED,
// transceiver and storage access go through strategies chosen from what the pen offers.
//
// Peripheral callbacks arrive on the link's queue (`btQueue`); nothing here waits on it:
// steps that depend on an answer are chained through completions. Pens are identified by
// their peripheral's identifier; the advertised name is for display.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/bluetooth/CentralManager.h"
#include "platform/dispatch/DispatchItem.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/Timer.h"
#include "quill/AccelerometerFilter.h"
#include "quill/QuillBatteryMeter.h"
#include "quill/QuillOperationQueue.h"
#include "quill/QuillPacketRing.h"
#include "quill/QuillSensorDataParser.h"
#include "quill/QuillStylusCharacteristicReaderWriter.h"
#include "quill/QuillStylusDelegate.h"
#include "quill/QuillStylusLEDStrategy.h"
#include "quill/QuillStylusModel.h"
#include "quill/QuillStylusMotionDelegate.h"
#include "quill/QuillStylusStorageStrategy.h"
#include "quill/QuillStylusTransceiverAdjustmentStrategy.h"

namespace quill {

inline constexpr const char* kQuillPenService = "dcd68980-aadc-11e1-a22a-0002a5d5c51b";
inline constexpr const char* kQuillStorageService = "dda2ee40-2fdc-11e3-8f93-742f68e3a942";
// Posted on the main queue (no sender) when a pen's battery status changes.
inline constexpr const char* kQuillStylusNotificationBatteryLevelNormal = "QuillStylusNotificationBatteryLevelNormal";
inline constexpr const char* kQuillStylusNotificationBatteryLevelLow = "QuillStylusNotificationBatteryLevelLow";
inline constexpr const char* kQuillStylusNotificationBatteryLevelCritical = "QuillStylusNotificationBatteryLevelCritical";

class QuillStylus final : public pf::PeripheralDelegate,
                          public QuillStylusLEDStrategyDelegate,
                          public std::enable_shared_from_this<QuillStylus> {
    struct Key {};

public:
    enum State : std::uint32_t { Idle = 0, Connecting = 1, Connected = 2, InUse = 4, Disconnecting = 5 };
    using Completion = std::function<void()>;

    // A pen of the model the peripheral's name gives; null for names that are no pen.
    static std::shared_ptr<QuillStylus> stylusForPeripheral(const std::shared_ptr<pf::Peripheral>& peripheral,
                                                           std::shared_ptr<pf::DispatchQueue> btQueue);
    QuillStylus(Key, std::shared_ptr<pf::Peripheral> peripheral, std::shared_ptr<pf::DispatchQueue> btQueue,
                QuillStylusModel model);
    ~QuillStylus() override;

    const std::string& identifier() const { return identifier_; }
    std::string getName() const { return name_; }
    const QuillStylusModel& modelInfo() const { return model_; }
    std::uint32_t model() const { return model_.model; }
    const std::shared_ptr<pf::Peripheral>& peripheral() const { return peripheral_; }
    bool isConnected() const;
    State state() const { return state_; }
    void setState(State state);
    bool shouldConnectOnDiscoveryCompletion() const { return shouldConnectOnDiscoveryCompletion_; }
    void setShouldConnectOnDiscoveryCompletion(bool on) { shouldConnectOnDiscoveryCompletion_ = on; }
    void setStylusDelegate(std::weak_ptr<QuillStylusDelegate> delegate);
    // A second receiver of the filtered acceleration; from any thread, effective shortly.
    void setMotionDelegate(std::weak_ptr<QuillStylusMotionDelegate> delegate);
    // Seconds each request waits for the pen; 0 means the 2 s default.
    void setOperationTimeout(double seconds);

    std::optional<std::string> firmwareVersion() const;
    std::optional<std::string> hardwareVersion() const;
    std::uint32_t batteryLevel() const { return batteryLevel_; }
    std::uint32_t batteryLevelStatus() const { return batteryLevelStatus_; }
    std::size_t shortPacketCount() const { return dataParser_.shortPacketCount(); }
    QuillSensorDataParser& dataParser() { return dataParser_; }
    bool hasPressureCalibrator() const { return dataParser_.pressureCalibrator() != nullptr; }

    // Link-facing steps.
    void connect();
    void discoverServices();
    // Restores the radio settings (chained), then asks the link to drop the connection.
    void disconnect();
    void prepareToDisconnect(Completion done);
    void clearCachedValues();
    // Readies the pen to leave, sends the power-off pair, and marks it idle.
    void turnOff();
    // The power-off pair; `done` once the second was answered or timed out.
    void sendPowerOffCommands(Completion done = nullptr);
    void calibrate();
    void inUse();
    void standBy();
    void trackBatteryLevel(bool on);
    // Device motion for the tip offset, while a pen with an accelerometer is in use.
    void trackMotion(bool on);
    void batteryLevelRead(std::uint32_t raw);

    // Strategies (never null once made; the LED strategy exists after discovery).
    std::shared_ptr<QuillStylusLEDStrategy> ledStrategy() const;
    std::shared_ptr<QuillStylusStorageStrategy> storageStrategy() const;
    std::shared_ptr<QuillStylusTransceiverAdjustmentStrategy> transceiverStrategy() const;
    const std::shared_ptr<QuillOperationQueue>& operationQueue() const { return operationQueue_; }

    // Transceiver settings of the models that have them. Without a transceiver the answer is
    // false and `block` is not called; the values are kept once the pen took them.
    using SuccessBlock = QuillStylusTransceiverAdjustmentStrategy::SuccessBlock;
    bool setReceiverGain(std::uint32_t gain, std::optional<pf::Error>* error, SuccessBlock block);
    bool setTransmitterPower(std::uint32_t power, std::optional<pf::Error>* error, SuccessBlock block);
    // Only the Script Finepoint has a second transmitter; the others answer success at once.
    bool setSecondTransmitterEnabled(bool enabled, std::optional<pf::Error>* error, SuccessBlock block);
    std::uint32_t receiverGain() const { return receiverGain_; }
    std::uint32_t transmitterPower() const { return transmitterPower_; }
    bool secondTransmitterEnabled() const { return secondTransmitterEnabled_; }

    // Black identity colour, then the storage reset; with a block both run asynchronously.
    // Either failing gives the reset-failed error.
    bool resetToFactoryDefaults(std::optional<pf::Error>* error, SuccessBlock block);

    // The LED and on-pen storage requests, passed to the strategies in the forms they take
    // (QuillStylusStorageStrategy.h), with the same signatures as QuillNullStylus's. Before
    // discovery there is no LED strategy: reads give nothing and writes false, unanswered.
    using OptionalError = std::optional<pf::Error>;
    using ColorBlock = QuillStylusLEDStrategy::ColorBlock;
    using StringBlock = QuillStylusStorageStrategy::StringBlock;
    using DataBlock = QuillStylusStorageStrategy::DataBlock;
    using URLEnumerationBlock = QuillStylusStorageStrategy::URLEnumerationBlock;
    std::optional<pf::Color> readCurrentLEDColor(OptionalError* error, ColorBlock block);
    // With the default transition time.
    bool writeCurrentLEDColor(const std::optional<pf::Color>& color, OptionalError* error,
                              QuillStylusLEDStrategy::SuccessBlock block);
    bool writeCurrentLEDColor(const std::optional<pf::Color>& color, double transitionTime, OptionalError* error,
                              SuccessBlock block);
    void readIdentityLEDColorWithCompletionBlock(ColorBlock block);
    std::optional<pf::Color> readIdentityLEDColor(OptionalError* error);
    bool writeIdentityLEDColor(const std::optional<pf::Color>& color, OptionalError* error, SuccessBlock block);
    void readFactoryCleanStateWithCompletionBlock(SuccessBlock block);
    bool isFactoryClean(OptionalError* error);
    std::optional<std::string> readFriendlyName(OptionalError* error, StringBlock block);
    bool writeFriendlyName(const std::string& name, OptionalError* error, SuccessBlock block);
    // The block form reads the current URL's slot afresh; the other may answer from the cache.
    std::optional<std::string> readCurrentURLString(OptionalError* error, StringBlock block);
    bool writeCurrentURLString(const std::string& url, OptionalError* error, SuccessBlock block);
    std::size_t urlStringsCount();
    std::optional<std::string> readURLStringAtIndex(std::size_t index, OptionalError* error, StringBlock block);
    void enumerateURLStringsWithBlock(const URLEnumerationBlock& block);
    std::optional<std::string> readOwnerLink(OptionalError* error, StringBlock block);
    bool writeOwnerLink(const std::string& link, OptionalError* error, SuccessBlock block);
    std::optional<pf::Data> readPreferenceData(OptionalError* error, DataBlock block);
    bool writePreferenceData(const pf::Data& data, OptionalError* error, SuccessBlock block);
    void displayLEDColor(const pf::Color& color, double seconds);
    void previewLEDColor(const pf::Color& color) { displayLEDColor(color, 2.0); }
    // Shows the pen's identity colour for 4 s, off the caller's thread.
    void displayIdentityColor();
    void writeMeasurementInterval(std::uint16_t word, QuillStylusCharacteristicReaderWriter::WriteBlock block);
    double defaultLEDColorTransitionTime() const { return defaultLEDColorTransitionTime_; }
    void setDefaultLEDColorTransitionTime(double seconds);

    void ledStrategyIndicatesThatStylusShouldBeMarkedAsDirty() override;

    // Peripheral callbacks (on btQueue).
    void peripheralDidDiscoverServices(pf::Peripheral&, const std::optional<pf::Error>&) override;
    void peripheralDidDiscoverCharacteristics(pf::Peripheral&, const std::shared_ptr<pf::GattService>&,
                                              const std::optional<pf::Error>&) override;
    void peripheralDidUpdateValue(pf::Peripheral&, const std::shared_ptr<pf::GattCharacteristic>&,
                                  const std::optional<pf::Error>&) override;
    void peripheralDidWriteValue(pf::Peripheral&, const std::shared_ptr<pf::GattCharacteristic>&,
                                 const std::optional<pf::Error>&) override;

private:
    class Radio;
    class Askers;

    std::shared_ptr<QuillStylusDelegate> delegate() const;
    // Answers the peripheral gives, for the pen object that asked; its delegate is only the newest.
    void takeValue(const std::shared_ptr<pf::GattCharacteristic>& characteristic, const std::optional<pf::Error>& error);
    void takeWrite(const std::shared_ptr<pf::GattCharacteristic>& characteristic, const std::optional<pf::Error>& error);
    void readAndCacheStaticStylusInformation(Completion done);
    // Told once per discovery: nothing else would end a connection that can never be used.
    void serviceDiscoveryFailed();
    // Reads a version text into `field`, then goes on with `next` while connected, else `done`.
    void readVersion(const std::shared_ptr<pf::GattCharacteristic>& characteristic, const char* description,
                     std::optional<std::string> QuillStylus::*field, Completion next, Completion done);
    // Stores `value` in `field` when the transceiver takes it, at once and again on completion.
    template <typename T, typename Call>
    bool setTransceiverValue(std::atomic<T>& field, T value, std::optional<pf::Error>* error, SuccessBlock block,
                             Call call);
    void finishReset(bool success, std::optional<pf::Error>* error, const SuccessBlock& block);
    void aggregateInputRead(const pf::Data& packet);
    void drainPackets();
    void parsePacket(const pf::Data& packet);
    void buttonNumberPressed(int button, bool pressed);
    void updateBatteryLight();
    void getBatteryLevel();
    void batteryTimerFired(pf::Timer& timer);

    const std::shared_ptr<pf::Peripheral> peripheral_;
    const std::shared_ptr<pf::DispatchQueue> btQueue_;
    const QuillStylusModel model_;
    const std::string identifier_;
    const std::string name_;
    // Shared by every pen object made for the peripheral.
    const std::shared_ptr<Askers> askers_;
    const std::shared_ptr<Radio> radio_;
    const std::shared_ptr<QuillOperationQueue> operationQueue_;
    const std::shared_ptr<pf::DispatchQueue> stylusQueue_;
    QuillStylusCharacteristicReaderWriter readerWriter_;
    QuillSensorDataParser dataParser_;

    std::atomic<State> state_{Idle};
    std::atomic<bool> shouldConnectOnDiscoveryCompletion_{false};
    std::atomic<std::uint32_t> batteryLevel_{0};
    std::atomic<std::uint32_t> batteryLevelStatus_{0};
    std::atomic<double> defaultLEDColorTransitionTime_{0};
    std::atomic<std::uint32_t> receiverGain_{1};
    std::atomic<std::uint32_t> transmitterPower_{0};
    std::atomic<bool> secondTransmitterEnabled_{false};

    mutable std::mutex mutex_;
    std::weak_ptr<QuillStylusDelegate> delegate_;
    std::shared_ptr<QuillStylusLEDStrategy> ledStrategy_;
    std::shared_ptr<QuillStylusStorageStrategy> storageStrategy_;
    std::shared_ptr<QuillStylusTransceiverAdjustmentStrategy> transceiverStrategy_;
    std::optional<std::string> firmwareVersion_;
    std::optional<std::string> hardwareVersion_;
    QuillBatteryMeter batteryMeter_;
    std::shared_ptr<pf::Timer> batteryTimer_;
    const std::unique_ptr<QuillPacketRing> packetRing_;
    // Wakes the parsing queue for the packets in the ring; made with the pen.
    std::shared_ptr<pf::DispatchItem> drainPacketsItem_;

    // Confined to btQueue.
    std::shared_ptr<pf::GattCharacteristic> measurementIntervalCharacteristic_;
    std::shared_ptr<pf::GattCharacteristic> aggregateInputCharacteristic_;
    std::shared_ptr<pf::GattCharacteristic> batteryLevelCharacteristic_;
    std::shared_ptr<pf::GattCharacteristic> calibrationCharacteristic_;
    std::shared_ptr<pf::GattCharacteristic> hardwareVersionCharacteristic_;
    std::shared_ptr<pf::GattCharacteristic> firmwareVersionCharacteristic_;
    std::shared_ptr<pf::GattCharacteristic> storageCommandCharacteristic_;
    std::shared_ptr<pf::GattCharacteristic> storageDataCharacteristic_;
    std::size_t serviceCharacteristicsDiscovered_ = 0;
    bool discoveryFailed_ = false;

    // Confined to stylusQueue.
    bool button1IsPushed_ = false;
    bool button2IsPushed_ = false;
    bool stylusOnScreen_ = false;
    std::weak_ptr<QuillStylusMotionDelegate> motionDelegate_;
    std::uint32_t numDataPoints_ = 0;
    pf::Data parsingPacket_;
    LowpassFilter filter_{100.0, 25.0};
};

}  // namespace quill
