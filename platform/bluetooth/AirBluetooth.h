#pragma once
// The simulated radio of one device: its managers join the shared air (tools/air) at a UNIX
// socket path, one air member per manager, whose address is the manager's identifier (a
// peripheral manager's address is the peripheral identifier centrals see). Without a path, or
// when nothing listens there, managers report "unsupported".
//
// Scripting for tests and tools: power, authorisation and resets (managers report the
// state; connections drop), the transmit queue of notifications (capacity, held), how often
// advertisements repeat, the supervision time-out, whether the user accepts pairing, and
// through the hub: signal strength between two members, pairing, and removing a member.
// The device also keeps what its centrals share: the peripherals any of them is connected
// to, and the names heard from peripherals (in a file when given one).
// Thread-safe; the device is shared by its managers and outlives none of their callbacks.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/bluetooth/AirPeripheralNames.h"
#include "platform/bluetooth/Bluetooth.h"
#include "platform/dispatch/Clock.h"

namespace pf {

class AirBluetooth final : public Bluetooth, public std::enable_shared_from_this<AirBluetooth> {
    struct Key {};

public:
    static constexpr const char* kAirEnvironmentVariable = "TREVLIN_AIR";
    static constexpr std::size_t kDefaultTransmitQueueCapacity = 16;
    static constexpr TimeInterval kDefaultAdvertisingInterval = 1.0;
    static constexpr TimeInterval kDefaultSupervisionTimeout = 2.0;
    // Under the caches directory of the home: the shared device's peripheral names.
    static constexpr const char* kPeripheralNamesFile = "AirPeripheralNames.plist";

    // `peripheralNamesPath` empty: names are kept for this object's life only.
    static std::shared_ptr<AirBluetooth> create(std::string airPath, std::string peripheralNamesPath = {});
    AirBluetooth(Key, std::string airPath, std::string peripheralNamesPath);

    std::shared_ptr<PeripheralManager> makePeripheralManager(std::weak_ptr<PeripheralManagerDelegate> delegate,
                                                             Executor executor) override;
    std::shared_ptr<CentralManager> makeCentralManager(std::weak_ptr<CentralManagerDelegate> delegate,
                                                       Executor executor, CentralManagerOptions options = {}) override;

    const std::string& airPath() const { return airPath_; }

    // Every manager reports powered on or off; turning off drops their connections.
    void setPowered(bool on);
    bool isPowered() const { return powered_.load(); }
    // While not authorised every manager reports "unauthorized" and has no connections.
    void setAuthorized(bool authorized);
    // Every manager reports "resetting", loses its connections and scan, then reports its
    // state again.
    void reset();
    // What a manager of this device reports now.
    ManagerState managerState() const;
    // Notifications a peripheral manager holds before updateValue() refuses more.
    void setTransmitQueueCapacity(std::size_t pieces) { capacity_.store(pieces); }
    std::size_t transmitQueueCapacity() const { return capacity_.load(); }
    // While held, queued notifications stay queued (the queue fills up); releasing sends them.
    void setTransmitQueueHeld(bool held);
    bool isTransmitQueueHeld() const { return held_.load(); }
    void setAdvertisingInterval(TimeInterval seconds) { advertisingInterval_.store(seconds); }
    TimeInterval advertisingInterval() const { return advertisingInterval_.load(); }
    // How long a connected peer may stay out of range before the link is dropped (pf::Clock).
    void setSupervisionTimeout(TimeInterval seconds) { supervisionTimeout_.store(seconds); }
    TimeInterval supervisionTimeout() const { return supervisionTimeout_.load(); }
    // Whether the user accepts when a central's request needs pairing (default yes).
    void setPairingAccepted(bool accepted) { pairingAccepted_.store(accepted); }
    bool isPairingAccepted() const { return pairingAccepted_.load(); }

    // Hub commands; each holds for every frame sent after it returns. False when the air
    // cannot be reached.
    bool setSignalStrength(const std::string& a, const std::string& b, int rssi);
    bool setOutOfRange(const std::string& a, const std::string& b);
    bool setPaired(const std::string& a, const std::string& b, bool paired);
    bool removeFromAir(const std::string& address);
    // Through the hub, for one member of any device (another process's too): it reports
    // "resetting" and then its state again, or loses or regains authorisation.
    bool resetMember(const std::string& address);
    bool setMemberAuthorized(const std::string& address, bool authorized);

    // For the managers: told of state changes and queue releases on their own executors.
    class Member {
    public:
        virtual ~Member() = default;
        virtual void radioStateChanged(ManagerState state) = 0;
        virtual void transmitQueueReleased() = 0;
    };
    void enroll(const std::shared_ptr<Member>& member, Executor executor);

    // For the centrals: who is connected to what on this device, and the names heard.
    void noteConnection(const std::string& central, const std::string& peripheral,
                        std::vector<BluetoothUuid> services);
    void forgetConnection(const std::string& central, const std::string& peripheral);
    // Each peripheral connected to any central, with the services known of it.
    std::map<std::string, std::vector<BluetoothUuid>> connectedPeripherals() const;
    AirPeripheralNames& peripheralNames() { return names_; }

private:
    template <typename Fn>
    void forEachMember(Fn fn);

    void announceState();

    const std::string airPath_;
    std::atomic<bool> powered_{true};
    std::atomic<bool> authorized_{true};
    std::atomic<TimeInterval> supervisionTimeout_{kDefaultSupervisionTimeout};
    std::atomic<bool> pairingAccepted_{true};
    AirPeripheralNames names_;
    std::atomic<std::size_t> capacity_{kDefaultTransmitQueueCapacity};
    std::atomic<bool> held_{false};
    std::atomic<TimeInterval> advertisingInterval_{kDefaultAdvertisingInterval};
    mutable std::mutex mutex_;
    std::vector<std::pair<std::weak_ptr<Member>, Executor>> members_;
    // (central, peripheral) -> the peripheral's known services.
    std::map<std::pair<std::string, std::string>, std::vector<BluetoothUuid>> connections_;
};

} // namespace pf
