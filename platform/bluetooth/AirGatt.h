#pragma once
// Frame kinds and GATT-database lines the simulated radio's managers exchange over the air
// (AIR.md lists them with their items). Shared by both roles; pure functions.

#include <memory>
#include <string>
#include <vector>

#include "platform/bluetooth/AirFrame.h"
#include "platform/bluetooth/BluetoothTypes.h"
#include "platform/bluetooth/CentralManager.h"

namespace pf::air {

namespace kind {
constexpr const char* Advertise = "ADV";
constexpr const char* Scan = "SCAN";
constexpr const char* Connect = "CONNECT";
constexpr const char* Connected = "CONNECTED";
constexpr const char* Disconnect = "DISCONNECT";
constexpr const char* Discover = "DISCOVER";
constexpr const char* Gatt = "GATT";
constexpr const char* Read = "READ";
constexpr const char* ReadDescriptor = "READ_DESC";
constexpr const char* ReadResponse = "READ_RSP";
constexpr const char* Write = "WRITE";
constexpr const char* WriteResponse = "WRITE_RSP";
constexpr const char* Subscribe = "SUBSCRIBE";
constexpr const char* SubscribeResponse = "SUBSCRIBE_RSP";
constexpr const char* Notify = "NOTIFY";
constexpr const char* Rssi = "RSSI";
constexpr const char* RssiResponse = "RSSI_RSP";
constexpr const char* Gone = "GONE";
constexpr const char* Name = "NAME";
constexpr const char* OutOfRange = "OUT_OF_RANGE";
constexpr const char* InRange = "IN_RANGE";
constexpr const char* Pair = "PAIR";
constexpr const char* State = "STATE";
}  // namespace kind

// One item per attribute, services first then their characteristics and descriptors.
Items encodeDatabase(const std::vector<std::shared_ptr<GattService>>& services);
// The services the items describe (descriptors with their values); what cannot be read is skipped.
std::vector<std::shared_ptr<GattService>> decodeDatabase(const Items& items);

// How frames name a service: "UUID#HANDLE", or "UUID" for the first service of that UUID.
std::string serviceItem(const GattService& service);
struct ServiceRef final {
    BluetoothUuid uuid;
    std::uint32_t handle = 0;  // 0: any
    bool matches(const GattService& service) const {
        return service.uuid() == uuid && (handle == 0 || handle == service.handle());
    }
};
ServiceRef parseServiceItem(const std::string& item);

// The words of a CONNECT frame's options item, comma-separated.
std::string encodeConnectOptions(const ConnectOptions& options);

// The states a manager reports, in order, on the hub's STATE frame ("resetting",
// "unauthorized", "authorized"); `unauthorized` is the manager's own flag, updated here.
std::vector<ManagerState> statesOnHubState(const Frame& frame, bool& unauthorized, ManagerState deviceState);
// What a manager reports of its device's state while the hub may have withdrawn authorisation.
ManagerState effectiveState(bool unauthorized, ManagerState deviceState);

std::string joinUuids(const std::vector<BluetoothUuid>& uuids);
std::vector<BluetoothUuid> splitUuids(const std::string& text);

}  // namespace pf::air
