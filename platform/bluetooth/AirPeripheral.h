#pragma once
// A peripheral as a central of the simulated radio sees it (contract in CentralManager.h).
// Made and owned by its AirCentralManager, which sends its requests over the air and hands
// it the answers. Executor thread only.

#include <deque>
#include <map>
#include <memory>
#include <set>

#include "platform/bluetooth/AirFrame.h"
#include "platform/bluetooth/CentralManager.h"

namespace pf {

class AirCentralManager;

class AirPeripheral final : public Peripheral, public std::enable_shared_from_this<AirPeripheral> {
public:
    AirPeripheral(std::weak_ptr<AirCentralManager> manager, std::string identifier);

    std::string identifier() const override { return identifier_; }
    std::string name() const override { return name_; }
    PeripheralState state() const override { return state_; }
    int rssi() const override { return rssi_; }
    void setDelegate(std::weak_ptr<PeripheralDelegate> delegate) override { delegate_ = std::move(delegate); }

    void discoverServices(const std::vector<BluetoothUuid>& filter) override;
    void discoverCharacteristics(const std::vector<BluetoothUuid>& filter,
                                 const std::shared_ptr<GattService>& service) override;
    void discoverDescriptors(const std::shared_ptr<GattCharacteristic>& characteristic) override;
    std::vector<std::shared_ptr<GattService>> services() const override { return services_; }

    void readValue(const std::shared_ptr<GattCharacteristic>& characteristic) override;
    void readDescriptor(const std::shared_ptr<GattCharacteristic>& characteristic,
                        const BluetoothUuid& descriptor) override;
    void writeValue(const Data& value, const std::shared_ptr<GattCharacteristic>& characteristic,
                    WriteType type) override;
    std::size_t maximumWriteValueLength(WriteType type) const override;
    void setNotifyValue(bool enabled, const std::shared_ptr<GattCharacteristic>& characteristic) override;
    void readRSSI() override;

    // For the manager.
    void setState(PeripheralState state);
    // A sighting: the advertised name and its strength.
    void sighted(const std::string& name, int rssi);
    // A name known before any sighting (remembered by the device).
    void setName(std::string name) { name_ = std::move(name); }
    const ConnectOptions& connectOptions() const { return connectOptions_; }
    void setConnectOptions(ConnectOptions options) { connectOptions_ = options; }
    void handle(const air::Frame& frame);
    // Every service this peripheral advertised or offered.
    std::vector<BluetoothUuid> knownServiceUuids() const;
    void setAdvertisedServices(std::vector<BluetoothUuid> uuids) { advertised_ = std::move(uuids); }
    // Sends the writes without response that wait for the end of the turn (before the link goes).
    void flushWrites();
    // Batches of writes without response held for an answer: the peripheral answers one only
    // to refuse it, within a round trip, so only the newest are kept.
    static constexpr std::size_t kUnansweredWritesKept = 64;
    // Any other request a peer leaves unanswered would be held until the link ends; a peer
    // answers them one at a time, so only the newest are kept, and a caller's own time-out
    // ends what it asked.
    static constexpr std::size_t kOpenRequestsKept = 256;
    // Requests sent and not yet answered or forgotten.
    std::size_t openRequestCount() const { return open_.size(); }

private:
    struct Open {
        enum class What { Read, ReadDescriptor, Write, Subscribe };
        Open() = default;
        Open(What what, std::vector<std::shared_ptr<GattCharacteristic>> characteristics,
             BluetoothUuid descriptor = {}, bool enable = false)
            : what(what), characteristics(std::move(characteristics)), descriptor(std::move(descriptor)), enable(enable) {}

        What what = What::Read;
        std::vector<std::shared_ptr<GattCharacteristic>> characteristics;
        BluetoothUuid descriptor;
        bool enable = false;
        // The request as sent (its id first), for the one retry after pairing.
        std::string kind;
        air::Items payload;
        bool retried = false;
    };

    bool send(const std::string& kind, const air::Items& payload);
    // Records the request under a new id and sends `payload` after that id; the id.
    std::string request(Open open, const std::string& kind, air::Items payload);
    // Pairs and sends the request again when its answer asks for authentication.
    bool retryAfterPairing(Open& request, const std::string& id, AttError result);
    void renamed(const std::string& name);
    void reportServices();
    std::shared_ptr<GattService> databaseService(const GattService& service) const;
    std::shared_ptr<GattCharacteristic> visible(const std::string& service, const std::string& characteristic) const;
    template <typename Fn>
    void tell(Fn fn);

    const std::weak_ptr<AirCentralManager> manager_;
    const std::string identifier_;
    std::weak_ptr<PeripheralDelegate> delegate_;
    std::string name_;
    PeripheralState state_ = PeripheralState::Disconnected;
    ConnectOptions connectOptions_;
    int rssi_ = 0;
    std::vector<BluetoothUuid> advertised_;
    // The peripheral's whole database once fetched, and the part discovered so far.
    std::optional<std::vector<std::shared_ptr<GattService>>> database_;
    bool fetching_ = false;
    std::vector<std::vector<BluetoothUuid>> pendingServiceFilters_;
    std::vector<std::shared_ptr<GattService>> services_;
    std::map<std::string, Open> open_;
    // Ids of every request sent, newest last, as many as are kept (some answered already).
    std::deque<std::string> asked_;
    // Ids of the batches of writes without response in open_, oldest first (some may be
    // answered already).
    std::deque<std::string> unansweredWrites_;
    // Ids of the signal-strength reads not answered yet, oldest first; a peer answers within
    // a round trip, so only the newest are kept.
    static constexpr std::size_t kRssiReadsKept = 64;
    std::deque<std::string> rssiAsked_;
    // Writes without response of this pass, sent together as one batch.
    std::vector<std::pair<std::shared_ptr<GattCharacteristic>, Data>> batch_;
    bool flushScheduled_ = false;
};

} // namespace pf
