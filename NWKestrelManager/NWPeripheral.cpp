/*
 * Keeps the state of one pen and carries bytes between it and the radio. Incoming characteristic
 * values enter through updateWithValue, which stores them in fields or hands command replies to
 * the channel; outgoing commands go from performRPCOperation through the channel to writeRPC and
 * setData. The radio is held weakly, so methods that need it lock it first and do nothing, or
 * return an empty result, once it is gone. Settings meant to survive a restart are written to the
 * known-peripheral dictionary and mirrored in fields. Other threads see the state through an
 * immutable snapshot, which changes only when publishSnapshot runs.
 */
#include "NWKestrelManager/NWPeripheral.h"

#include <algorithm>
#include <cstdio>

#include "platform/device/Device.h"
#include "platform/dispatch/Clock.h"
#include "platform/values/Crypto.h"
#include "platform/values/Log.h"
#include "platform/values/LogText.h"
#include "platform/values/Plist.h"
#include "platform/values/Text.h"

namespace kestrel {

namespace {

const pf::BluetoothUuid kBatteryService("180F");
const pf::BluetoothUuid kBatteryLevel("2A19");

// A C string in a fixed field: firmware pads it with more than one NUL.
std::string trimmedString(const pf::Data& value) {
    // Without a NUL the whole value is taken; bytes after the first NUL are dropped even if they
    // are not padding.
    return std::string(value.begin(), std::find(value.begin(), value.end(), std::uint8_t{0}));
}

} // namespace

std::shared_ptr<NWPeripheral> NWPeripheral::peripheralForPeripheral(const std::shared_ptr<pf::Peripheral>& peripheral,
                                                                     Environment environment) {
    // The channel is attached after construction because its callback needs a weak pointer, which
    // exists only once a shared_ptr owns the record. The record owns the channel, so a strong
    // capture would form a cycle and neither would be freed. A record constructed without this
    // factory has a null channel_, which performRPCOperation and updateWithValue dereference.
    auto record = std::make_shared<NWPeripheral>(Key{}, peripheral, std::move(environment));
    // The channel reaches the radio through the record; a timer may outlive the record.
    record->channel_ = std::make_shared<NWRPCChannel>(
        record->environment_.engineQueue,
        [weak = std::weak_ptr<NWPeripheral>(record)](const pf::Data& bytes, const std::string& service, bool command,
                                                     bool reliable) {
            if (const auto self = weak.lock()) self->writeRPC(bytes, service, command, reliable);
        },
        record->environment_.replyTimeout);
    return record;
}

void NWPeripheral::writeRPC(const pf::Data& bytes, const std::string& service, bool command, bool reliableWrite) {
    // The service picks the pair and the command flag picks within it: a command to the pen
    // service goes to AC8C, a non-command write to AC8B. AC8B and AC61 are also where
    // updateWithValue expects replies.
    const bool pen = pf::BluetoothUuid(service) == pf::BluetoothUuid(kPenServiceUUIDString);
    const char* characteristic = pen ? (command ? "0000AC8C-5FD4-11E1-9651-0002A5D5C51B"
                                                : "0000AC8B-5FD4-11E1-9651-0002A5D5C51B")
                                     : (command ? "0000AC60-5FD4-11E1-9651-0002A5D5C51B"
                                                : "0000AC61-5FD4-11E1-9651-0002A5D5C51B");
    setData(bytes, pf::BluetoothUuid(characteristic),
            pf::BluetoothUuid(pen ? kPenServiceUUIDString : kDeviceServiceUUIDString), reliableWrite);
}

NWPeripheral::NWPeripheral(Key, std::weak_ptr<pf::Peripheral> parent, Environment environment)
    : parent_(std::move(parent)), environment_(std::move(environment)) {
    if (!environment_.completionExecutor) environment_.completionExecutor = pf::executorFor(pf::DispatchQueue::main());
    if (environment_.deviceModel.empty()) environment_.deviceModel = pf::Device::current().machine();
    firstDiscoveryTimestamp_ = pf::Clock::uptime();
    // Loads the remembered settings straight into the fields rather than through the setters,
    // which would write them back to the store. With the radio already gone there is no identifier
    // to look up, and the defaults stay.
    if (UUIDString()) {
        const pf::Dictionary record = knownPeripheralRecord();
        const auto flag = [&](const char* key) {
            const auto found = record.find(key);
            return found != record.end() && found->second.boolValue();
        };
        autoconnectEnabled_ = flag("autoConnectable");
        locatorBeaconEnabled_ = flag("locatorBeacon");
        const auto name = record.find("productName");
        if (name != record.end() && name->second.asString()) productName_ = *name->second.asString();
    }
}

std::optional<std::string> NWPeripheral::UUIDString() const {
    const auto parent = parent_.lock();
    if (!parent) return std::nullopt;
    return parent->identifier();
}

NWPeripheralSnapshot NWPeripheral::snapshot() const {
    std::shared_ptr<const NWPeripheralSnapshot> shown;
    {
        // The lock covers only the pointer copy. The strings are copied afterwards from an object
        // that is never modified, so a slow reader does not hold up the engine's next publish.
        std::lock_guard lock(snapshotMutex_);
        shown = snapshot_;
    }
    // Before the first publish the caller gets default values: empty strings, false flags and rssi
    // 0.
    return shown ? *shown : NWPeripheralSnapshot{};
}

void NWPeripheral::publishSnapshot() {
    const auto parent = parent_.lock();
    // Built in full before the lock is taken, so readers see either the old state or the new one,
    // never a mixture. The rssi comes from the radio itself, not from RSSI_.
    auto fresh = std::make_shared<const NWPeripheralSnapshot>(NWPeripheralSnapshot{
        .productName = productName(),
        .batteryPercent = batteryPercentString(),
        .modelNumber = modelNumber_,
        .hardwareVersion = hardwareVersion_,
        .firmwareVersion = firmwareVersion_,
        .connected = isConnected(),
        .discoveryComplete = discoveryComplete_,
        .advertising = isAdvertising_,
        .beingConnected = isBeingConnected_,
        .bridged = isBridged_,
        .locatable = isLocatable_,
        .autoconnectEnabled = autoconnectEnabled_,
        .locatorBeaconEnabled = locatorBeaconEnabled_,
        .rssi = parent ? parent->rssi() : 0,
    });
    std::lock_guard lock(snapshotMutex_);
    snapshot_.swap(fresh);  // the old one is freed after the lock
}

void NWPeripheral::requestRSSIReading() {
    // Both the record and the link are checked when the block runs, not when it is queued, since
    // either may be gone by then. The weak capture keeps a queued request from extending the
    // record's life.
    environment_.engineQueue->async([weak = weak_from_this()] {
        const auto self = weak.lock();
        const auto parent = self ? self->parentPeripheral() : nullptr;
        if (parent && parent->state() == pf::PeripheralState::Connected) parent->readRSSI();
    });
}

bool NWPeripheral::isConnected() const {
    const auto parent = parent_.lock();
    return parent && parent->state() == pf::PeripheralState::Connected;
}

pf::Dictionary NWPeripheral::knownPeripheralRecord() const {
    const auto uuid = UUIDString();
    if (!uuid) return {};
    const auto known = pf::UserDefaults::standardUserDefaults().dictionaryForKey(kKnownPeripheralsKey);
    if (!known) return {};
    const auto entry = known->find(*uuid);
    // An entry that is not a dictionary counts as no record, so the caller falls back to its
    // defaults.
    if (entry == known->end() || !entry->second.asDictionary()) return {};
    return *entry->second.asDictionary();
}

bool NWPeripheral::isRecognized() const {
    const auto uuid = UUIDString();
    if (!uuid) return false;
    const auto known = pf::UserDefaults::standardUserDefaults().dictionaryForKey(kKnownPeripheralsKey);
    // The presence of the key is enough here, whatever its value; knownPeripheralRecord also wants
    // a dictionary.
    return known && known->count(*uuid) > 0;
}

// Stores one setting by reading the whole dictionary of known pens, changing this pen's entry and
// writing everything back. A failure is logged, not returned, so the calling setters update their
// fields either way and the setting then lasts only as long as the record.
void NWPeripheral::setPeripheralObject(const pf::Value& value, const std::string& key) {
    const auto uuid = UUIDString();
    if (!uuid) return;
    auto defaults = pf::UserDefaults::standardUserDefaults();
    pf::Dictionary known = defaults.dictionaryForKey(kKnownPeripheralsKey).value_or(pf::Dictionary{});
    pf::Dictionary entry;
    const auto found = known.find(*uuid);
    // An existing entry is edited, so its other keys survive. The limit applies only to
    // identifiers not yet present: with 256 remembered, a new pen is turned away while a known one
    // can still be changed. An entry of the wrong type is replaced by a fresh one.
    if (found != known.end() && found->second.asDictionary()) {
        entry = *found->second.asDictionary();
    } else if (found == known.end() && known.size() >= kMaxKnownPeripherals) {
        pf::logf(pf::LogLevel::Warning, "Not remembering peripheral %s: %zu peripherals are remembered already",
                 pf::printableForLog(*uuid).c_str(), known.size());
        return;
    } else {
        entry["UUIDString"] = *uuid;
    }
    // Nil removes the key but keeps the entry, so clearing a setting on a new pen still makes it
    // recognized.
    if (value.isNil()) {
        entry.erase(key);
    } else {
        entry[key] = value;
    }
    known[*uuid] = entry;
    // Runs on the engine queue, where a refused value would end the app.
    if (pf::Error error; !pf::Plist::isPropertyList(known, &error)) {
        pf::logf(pf::LogLevel::Warning, "Not keeping \"%s\" of peripheral %s: %s", key.c_str(), uuid->c_str(),
                 error.localizedDescription().c_str());
        return;
    }
    defaults.setObject(known, kKnownPeripheralsKey);
    defaults.synchronize();
}

void NWPeripheral::setAutoconnectEnabled(bool enabled) {
    setPeripheralObject(enabled, "autoConnectable");
    autoconnectEnabled_ = enabled;
}

void NWPeripheral::setLocatorBeaconEnabled(bool enabled) {
    setPeripheralObject(enabled, "locatorBeacon");
    locatorBeaconEnabled_ = enabled;
}

void NWPeripheral::setProductName(const std::optional<std::string>& name) {
    // The pen or its radio names itself; a name the settings file cannot hold is no name.
    const bool usable = name && name->find('\0') == std::string::npos && pf::isValidUtf8(*name);
    // An unusable name clears the stored one too, so productName() falls back to the radio's name
    // now and after a restart.
    setPeripheralObject(usable ? pf::Value(*name) : pf::Value(), "productName");
    productName_ = usable ? name : std::nullopt;
}

std::string NWPeripheral::productName() const {
    if (productName_) return *productName_;
    const auto parent = parent_.lock();
    return parent ? parent->name() : std::string();
}

void NWPeripheral::setBatteryLevel(std::int32_t level) {
    // The exchange returns the level being replaced: after 80 and then 75, the last level is 80.
    // After the first reading it is still -1, the mark for unknown.
    lastBatteryLevel_ = batteryLevel_.exchange(level);
}

std::string NWPeripheral::batteryPercentString() const {
    // Read once, so the sign test and the text use the same value even if the level changes in
    // between.
    const std::int32_t level = batteryLevel_;
    if (level < 0) return "-";
    return std::to_string(level) + "%";
}

void NWPeripheral::readBatteryVoltage() {
    // The services can be searched only after discovery. The answer does not come back here but
    // through updateWithValue as 2A19.
    if (!isConnected() || !discoveryComplete_) return;
    readValueFor(kBatteryService, kBatteryLevel);
}

// Returns true for a characteristic it recognizes even when the value is too short to use and the
// old state is kept.
bool NWPeripheral::updateWithValue(const pf::BluetoothUuid& characteristic, const pf::Data& value) {
    const std::string& uuid = characteristic.string();
    if (uuid == "2A24") {
        modelNumber_ = trimmedString(value);
    } else if (uuid == "2A29") {
        manufacturerName_ = trimmedString(value);
    } else if (uuid == "2A27") {
        hardwareVersion_ = trimmedString(value);
    } else if (uuid == "2A26") {
        // Goes through the setter because the configuration and device class are chosen along with
        // the version.
        setFirmwareVersion(trimmedString(value));
    } else if (uuid == "2A23") {
        if (value.size() >= 8) {
            // Eight pairs of hex digits and seven colons make 23 characters, and the closing NUL
            // fills the 24th.
            char text[24];
            std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x", value[0], value[1], value[2],
                          value[3], value[4], value[5], value[6], value[7]);
            systemIdentifier_ = text;
        }
        // The digest covers the raw bytes at whatever length they arrive, so it is set even when
        // the text form above is skipped.
        uniqueIdentifier_ = pf::hexDigest(pf::DigestAlgorithm::SHA1, value);
    } else if (uuid == "0000AC5D-5FD4-11E1-9651-0002A5D5C51B") {
        // This is the pen's own report, so only the field changes; the stored setting is left
        // alone.
        locatorBeaconEnabled_ = !value.empty() && value.front() != 0;
    } else if (uuid == "2A19") {
        if (!value.empty()) setBatteryLevel(value.front());
    } else if (uuid == "0000AC61-5FD4-11E1-9651-0002A5D5C51B" || uuid == "0000AC8B-5FD4-11E1-9651-0002A5D5C51B") {
        channel_->didReceiveReply(value);
    } else {
        return false;
    }
    return true;
}

std::shared_ptr<pf::GattCharacteristic> NWPeripheral::characteristicIn(const pf::Peripheral& parent,
                                                                       const pf::BluetoothUuid& service,
                                                                       const pf::BluetoothUuid& characteristic) {
    for (const auto& s : parent.services()) {
        if (s->uuid() != service) continue;
        // A peripheral may carry several services with the same UUID, so the search goes on when a
        // matching service lacks the characteristic. The first hit wins.
        if (auto c = s->characteristic(characteristic)) return c;
    }
    return nullptr;
}

std::shared_ptr<pf::GattCharacteristic> NWPeripheral::characteristicFor(const pf::BluetoothUuid& service,
                                                                        const pf::BluetoothUuid& characteristic) const {
    const auto parent = parent_.lock();
    return parent ? characteristicIn(*parent, service, characteristic) : nullptr;
}

void NWPeripheral::readValueFor(const pf::BluetoothUuid& service, const pf::BluetoothUuid& characteristic) {
    const auto parent = parent_.lock();
    if (!parent) return;
    if (const auto c = characteristicIn(*parent, service, characteristic)) parent->readValue(c);
}

void NWPeripheral::setData(const pf::Data& data, const pf::BluetoothUuid& characteristic,
                           const pf::BluetoothUuid& service, bool reliableWrite) {
    // Each skipped case returns silently, so a caller cannot tell from here whether anything was
    // written.
    if (data.empty()) return;
    const auto parent = parent_.lock();
    if (!parent) return;
    if (const auto c = characteristicIn(*parent, service, characteristic)) {
        parent->writeValue(data, c, reliableWrite ? pf::WriteType::WithResponse : pf::WriteType::WithoutResponse);
    }
}

void NWPeripheral::setValueForCharacteristic(std::uint8_t value, const std::string& characteristic,
                                             const std::string& service) {
    // The negation gives firmware below 1.1.0 an acknowledged write: 1.0.9 gets a response, while
    // 1.1.0 itself does not.
    setData({value}, pf::BluetoothUuid(characteristic), pf::BluetoothUuid(service), !versionIsGreaterThanOrEqualTo("1.1.0"));
}

void NWPeripheral::performRPCOperation(const NWRPCOperation& operation, RPCCompletion completion) {
    channel_->perform(operation, std::move(completion));
}

} // namespace kestrel
