#pragma once
// The simulated radio's central role (contract in CentralManager.h): one air member. A scan
// asks every advertiser in range to advertise at once, then hears their repeated
// advertisements; a pending connection is asked again whenever the peripheral advertises. A
// peripheral that leaves the air, or turns its radio off, is reported disconnected with an
// error; one out of range for longer than the device's supervision time-out, with the
// connection time-out error.
//
// Any device in range can advertise under as many identifiers as it likes: past
// kMaxIdlePeripherals, the oldest peripherals that are neither linked nor held outside the
// manager are forgotten (nobody can tell: the next sighting makes a new object).

#include <list>
#include <map>
#include <memory>
#include <set>

#include "platform/bluetooth/AirBluetooth.h"
#include "platform/bluetooth/AirConnection.h"
#include "platform/bluetooth/AirPeripheral.h"

namespace pf {

class AirCentralManager final : public CentralManager,
                                public AirBluetooth::Member,
                                public std::enable_shared_from_this<AirCentralManager> {
    struct Key {};

public:
    static constexpr std::size_t kMaxIdlePeripherals = 256;

    static std::shared_ptr<AirCentralManager> create(std::shared_ptr<AirBluetooth> device,
                                                     std::weak_ptr<CentralManagerDelegate> delegate, Executor executor,
                                                     CentralManagerOptions options);
    AirCentralManager(Key, std::shared_ptr<AirBluetooth> device, std::weak_ptr<CentralManagerDelegate> delegate,
                      Executor executor, CentralManagerOptions options);
    ~AirCentralManager() override;

    // This central's address on the air.
    const std::string& identifier() const { return address_; }

    ManagerState state() const override { return state_; }
    void scanForPeripherals(const std::vector<BluetoothUuid>& services, ScanOptions options = {}) override;
    void stopScan() override { scanning_ = false; }
    bool isScanning() const override { return scanning_; }
    void connect(const std::shared_ptr<Peripheral>& peripheral, ConnectOptions options = {}) override;
    void cancelPeripheralConnection(const std::shared_ptr<Peripheral>& peripheral) override;
    std::vector<std::shared_ptr<Peripheral>> retrievePeripherals(const std::vector<std::string>& identifiers) override;
    std::vector<std::shared_ptr<Peripheral>> retrieveConnectedPeripherals(
        const std::vector<BluetoothUuid>& services) override;

    void radioStateChanged(ManagerState state) override;
    void transmitQueueReleased() override {}

    // For peripherals.
    bool send(const std::string& kind, const std::string& to, const air::Items& payload);
    // Pairs this central with the peripheral at the hub before anything sent after; false
    // when the user declines or the air is gone.
    bool pair(const std::string& peripheral);
    // A connected peripheral's services or name became known.
    void peripheralChanged(const AirPeripheral& peripheral);
    std::string nextRequestId() { return std::to_string(nextId_++); }
    const Executor& executor() const { return executor_; }

private:
    void start();
    void join();
    void setState(ManagerState state);
    void handle(air::Frame frame);
    void left();
    std::shared_ptr<AirPeripheral> peripheral(const std::string& identifier);
    void forgetIdlePeripherals();
    void lost(const std::shared_ptr<AirPeripheral>& peripheral, std::optional<Error> error);
    void heard(const air::Frame& frame);
    void connected(const std::shared_ptr<AirPeripheral>& peripheral, const air::Frame& frame);
    void outOfRange(const std::shared_ptr<AirPeripheral>& peripheral);
    void supervisionExpired(const std::string& identifier, std::uint64_t round);
    template <typename Fn>
    void tell(Fn fn);

    const std::shared_ptr<AirBluetooth> device_;
    const std::weak_ptr<CentralManagerDelegate> delegate_;
    const Executor executor_;
    const CentralManagerOptions options_;
    const std::string address_;
    std::unique_ptr<air::AirConnection> air_;
    ManagerState state_ = ManagerState::Unknown;
    // Authorisation withdrawn through the hub, for this manager alone.
    bool unauthorizedByAir_ = false;
    bool scanning_ = false;
    ScanOptions scanOptions_;
    std::vector<BluetoothUuid> scanFilter_;
    std::set<std::string> sightedThisScan_;
    std::map<std::string, std::shared_ptr<AirPeripheral>> peripherals_;
    std::list<std::string> byAge_;  // the identifiers of peripherals_, the oldest first
    // Peripherals out of range, by the supervision round that times them out.
    std::map<std::string, std::uint64_t> outOfRange_;
    std::uint64_t supervisionRound_ = 0;
    std::uint64_t nextId_ = 1;
};

} // namespace pf
