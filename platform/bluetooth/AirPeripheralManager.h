#pragma once
// The simulated radio's peripheral role (see PeripheralManager.h for the contract): one air
// member whose address is this peripheral's identifier. The radio itself checks each central
// request against the characteristic's permissions (reads, writes) or properties
// (subscriptions, and writes that wait for an answer), and refuses an unpaired central "insufficient encryption" where the
// permissions require encryption, before the delegate hears of it; fixed values are served
// without the delegate. It accepts connections only while advertising, tells connected
// centrals when the advertised name changes, and drops a central out of range for longer
// than the device's supervision time-out. Notifications wait in a bounded transmit queue
// that drains on a later pass of the executor.

#include <deque>
#include <map>
#include <memory>
#include <set>

#include "platform/bluetooth/AirBluetooth.h"
#include "platform/bluetooth/AirConnection.h"

namespace pf {

class AirPeripheralManager final : public PeripheralManager,
                                   public AirBluetooth::Member,
                                   public std::enable_shared_from_this<AirPeripheralManager> {
    struct Key {};

public:
    static std::shared_ptr<AirPeripheralManager> create(std::shared_ptr<AirBluetooth> device,
                                                        std::weak_ptr<PeripheralManagerDelegate> delegate,
                                                        Executor executor);
    AirPeripheralManager(Key, std::shared_ptr<AirBluetooth> device, std::weak_ptr<PeripheralManagerDelegate> delegate,
                         Executor executor);
    ~AirPeripheralManager() override;

    // This peripheral's address on the air.
    const std::string& identifier() const { return address_; }

    ManagerState state() const override { return state_; }
    void addService(const std::shared_ptr<GattService>& service) override;
    void removeService(const std::shared_ptr<GattService>& service) override;
    void removeAllServices() override;
    void startAdvertising(const AdvertisementData& advertisement) override;
    void stopAdvertising() override;
    bool isAdvertising() const override { return advertising_; }
    bool updateValue(const Data& value, const std::shared_ptr<GattCharacteristic>& characteristic,
                     const std::vector<BluetoothCentral>& centrals = {}) override;
    void respond(const AttRequest& request, AttError result) override;
    void setDesiredConnectionLatency(ConnectionLatency latency, const BluetoothCentral& central) override;

    void radioStateChanged(ManagerState state) override;
    void transmitQueueReleased() override;

private:
    struct CentralLink {
        std::set<std::shared_ptr<GattCharacteristic>> subscriptions;
        // The supervision round that drops this central while it is out of range; 0: in range.
        std::uint64_t outOfRangeRound = 0;
    };
    struct Pending {
        std::string to;
        air::Items payload;
    };

    void start();
    void join();
    void setState(ManagerState state);
    void handle(air::Frame frame);
    void left();
    void advertise(const std::string& to);
    void scheduleAdvertising();
    void dropCentral(const std::string& address);
    void outOfRange(const std::string& central);
    void supervisionExpired(const std::string& central, std::uint64_t round);
    std::shared_ptr<GattCharacteristic> find(const std::string& service, const std::string& characteristic) const;
    enum class Access { Read, Write, WriteWithResponse, Subscribe };
    AttError check(const air::Frame& frame, const std::shared_ptr<GattCharacteristic>& c, Access access) const;
    void onRead(const air::Frame& frame, bool descriptor);
    void onWrite(const air::Frame& frame);
    void onSubscribe(const air::Frame& frame);
    void scheduleDrain();
    void drain();
    template <typename Fn>
    void tell(Fn fn);

    const std::shared_ptr<AirBluetooth> device_;
    const std::weak_ptr<PeripheralManagerDelegate> delegate_;
    const Executor executor_;
    const std::string address_;
    std::unique_ptr<air::AirConnection> air_;
    ManagerState state_ = ManagerState::Unknown;
    // Authorisation withdrawn through the hub, for this manager alone.
    bool unauthorizedByAir_ = false;
    std::vector<std::shared_ptr<GattService>> services_;
    bool advertising_ = false;
    AdvertisementData advertisement_;
    std::uint64_t advertisingRound_ = 0;
    std::uint64_t supervisionRound_ = 0;
    std::uint32_t nextHandle_ = 1;
    std::map<std::string, CentralLink> centrals_;
    std::deque<Pending> queue_;
    bool drainScheduled_ = false;
    bool owesReady_ = false;
    std::uint64_t nextRequestId_ = 1;
    // Requests the delegate answers, by the id this manager gave them.
    struct OpenRequest {
        std::string central;
        std::string theirId;
        bool read = false;
    };
    std::map<std::uint64_t, OpenRequest> openRequests_;
};

} // namespace pf
