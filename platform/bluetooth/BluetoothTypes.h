#pragma once
// Values of the Bluetooth LE layer (see Bluetooth.h): attribute UUIDs, manager states,
// characteristic properties and permissions, attribute-protocol results, and the GATT
// database a peripheral publishes. Services and characteristics are shared objects: the
// publisher builds them, the radio keeps them while published. Plain values otherwise.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/values/Data.h"
#include "platform/values/Error.h"

namespace pf {

// An attribute UUID in its text form: "2A19" (16-bit) or the 8-4-4-4-12 form, compared
// without regard to case.
class BluetoothUuid final {
public:
    BluetoothUuid() = default;
    explicit BluetoothUuid(std::string_view text);
    const std::string& string() const { return text_; }
    bool operator==(const BluetoothUuid&) const = default;
    bool operator<(const BluetoothUuid& other) const { return text_ < other.text_; }

private:
    std::string text_;  // upper case
};

// The numbers are the platform's own (a pen SDK reports them as integers).
enum class ManagerState { Unknown = 0, Resetting = 1, Unsupported = 2, Unauthorized = 3, PoweredOff = 4, PoweredOn = 5 };
const char* managerStateName(ManagerState state);

namespace CharacteristicProperty {
constexpr std::uint32_t Read = 0x02;
constexpr std::uint32_t WriteWithoutResponse = 0x04;
constexpr std::uint32_t Write = 0x08;
constexpr std::uint32_t Notify = 0x10;
constexpr std::uint32_t Indicate = 0x20;
}  // namespace CharacteristicProperty

namespace AttributePermission {
constexpr std::uint32_t Readable = 0x01;
constexpr std::uint32_t Writeable = 0x02;
constexpr std::uint32_t ReadEncryptionRequired = 0x04;
constexpr std::uint32_t WriteEncryptionRequired = 0x08;
}  // namespace AttributePermission

// Attribute-protocol results, numbered as the platform numbers them.
enum class AttError : std::uint8_t {
    Success = 0x00,
    InvalidHandle = 0x01,
    ReadNotPermitted = 0x02,
    WriteNotPermitted = 0x03,
    InsufficientAuthentication = 0x05,
    RequestNotSupported = 0x06,
    InvalidOffset = 0x07,
    AttributeNotFound = 0x0A,
    UnlikelyError = 0x0E,
    InsufficientEncryption = 0x0F,
};

// Errors reported to delegates. Attribute results use kAttErrorDomain with the AttError
// number; radio-level failures use kBluetoothErrorDomain with the codes below.
constexpr const char* kAttErrorDomain = "CBATTErrorDomain";
constexpr const char* kBluetoothErrorDomain = "CBErrorDomain";
namespace BluetoothErrorCode {
constexpr std::int64_t NotConnected = 4;
constexpr std::int64_t ConnectionTimeout = 6;
constexpr std::int64_t PeripheralDisconnected = 7;
constexpr std::int64_t ConnectionFailed = 10;
}  // namespace BluetoothErrorCode
Error attError(AttError result);
Error bluetoothError(std::int64_t code, const std::string& description);

struct GattDescriptor final {
    BluetoothUuid uuid;
    Data value;
};

class GattService;

// A characteristic of a published service (peripheral side) or of a discovered one
// (central side). `value` is a fixed value served by the radio itself; empty means the
// owner answers reads (peripheral side), or the last value read or notified (central side).
class GattCharacteristic final {
public:
    GattCharacteristic(BluetoothUuid uuid, std::uint32_t properties, std::optional<Data> value,
                       std::uint32_t permissions)
        : uuid_(std::move(uuid)), properties_(properties), permissions_(permissions), value_(std::move(value)) {}

    const BluetoothUuid& uuid() const { return uuid_; }
    std::uint32_t properties() const { return properties_; }
    std::uint32_t permissions() const { return permissions_; }
    const std::optional<Data>& value() const { return value_; }
    void setValue(std::optional<Data> value) { value_ = std::move(value); }
    bool isNotifying() const { return notifying_; }
    void setNotifying(bool on) { notifying_ = on; }
    const std::vector<GattDescriptor>& descriptors() const { return descriptors_; }
    void setDescriptors(std::vector<GattDescriptor> descriptors) { descriptors_ = std::move(descriptors); }
    std::shared_ptr<GattService> service() const { return service_.lock(); }
    void setService(const std::shared_ptr<GattService>& service) { service_ = service; }

private:
    BluetoothUuid uuid_;
    std::uint32_t properties_;
    std::uint32_t permissions_;
    std::optional<Data> value_;
    bool notifying_ = false;
    std::vector<GattDescriptor> descriptors_;
    std::weak_ptr<GattService> service_;
};

class GattService final : public std::enable_shared_from_this<GattService> {
public:
    GattService(BluetoothUuid uuid, bool primary) : uuid_(std::move(uuid)), primary_(primary) {}
    const BluetoothUuid& uuid() const { return uuid_; }
    bool isPrimary() const { return primary_; }
    // The attribute handle that tells apart services of one UUID on one peripheral; 0 until
    // the radio gives one (when published, or as discovered).
    std::uint32_t handle() const { return handle_; }
    void setHandle(std::uint32_t handle) { handle_ = handle; }
    const std::vector<std::shared_ptr<GattCharacteristic>>& characteristics() const { return characteristics_; }
    // Also makes this service each characteristic's owner.
    void setCharacteristics(std::vector<std::shared_ptr<GattCharacteristic>> characteristics);
    std::shared_ptr<GattCharacteristic> characteristic(const BluetoothUuid& uuid) const;

private:
    BluetoothUuid uuid_;
    bool primary_;
    std::uint32_t handle_ = 0;
    std::vector<std::shared_ptr<GattCharacteristic>> characteristics_;
};

// What a peripheral advertises; what a central hears of it.
struct AdvertisementData final {
    std::string localName;
    std::vector<BluetoothUuid> serviceUuids;
    Data manufacturerData;
};

} // namespace pf
