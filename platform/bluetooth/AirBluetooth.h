#pragma once
// The simulated radio of one device: its managers join the shared air (tools/air) at a UNIX
// socket path, one air member per manager, whose address is the manager's identifier (a
// peripheral manager's address is the peripheral identifier centrals see). Without a path, or
// when nothing listens there, managers report "unsupported".
//
// Scripting for tests and tools: power (managers report the state; connections drop),
// the transmit queue of notifications (capacity, held), how often advertisements repeat, and
// through the hub: signal strength between two members, pairing, and removing a member.
// Thread-safe; the device is shared by its managers and outlives none of their callbacks.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/bluetooth/Bluetooth.h"
#include "platform/dispatch/Clock.h"

namespace pf {

class AirBluetooth final : public Bluetooth, public std::enable_shared_from_this<AirBluetooth> {
    struct Key {};

public:
    static constexpr const char* kAirEnvironmentVariable = "TREVLIN_AIR";
    static constexpr std::size_t kDefaultTransmitQueueCapacity = 16;
    static constexpr TimeInterval kDefaultAdvertisingInterval = 1.0;

    static std::shared_ptr<AirBluetooth> create(std::string airPath);
    AirBluetooth(Key, std::string airPath);

    std::shared_ptr<PeripheralManager> makePeripheralManager(std::weak_ptr<PeripheralManagerDelegate> delegate,
                                                             Executor executor) override;
    std::shared_ptr<CentralManager> makeCentralManager(std::weak_ptr<CentralManagerDelegate> delegate,
                                                       Executor executor, CentralManagerOptions options = {}) override;

    const std::string& airPath() const { return airPath_; }

    // Every manager reports powered on or off; turning off drops their connections.
    void setPowered(bool on);
    bool isPowered() const { return powered_.load(); }
    // Notifications a peripheral manager holds before updateValue() refuses more.
    void setTransmitQueueCapacity(std::size_t pieces) { capacity_.store(pieces); }
    std::size_t transmitQueueCapacity() const { return capacity_.load(); }
    // While held, queued notifications stay queued (the queue fills up); releasing sends them.
    void setTransmitQueueHeld(bool held);
    bool isTransmitQueueHeld() const { return held_.load(); }
    void setAdvertisingInterval(TimeInterval seconds) { advertisingInterval_.store(seconds); }
    TimeInterval advertisingInterval() const { return advertisingInterval_.load(); }

    // Hub commands; each holds for every frame sent after it returns. False when the air
    // cannot be reached.
    bool setSignalStrength(const std::string& a, const std::string& b, int rssi);
    bool setOutOfRange(const std::string& a, const std::string& b);
    bool setPaired(const std::string& a, const std::string& b, bool paired);
    bool removeFromAir(const std::string& address);

    // For the managers: told of power changes and queue releases on their own executors.
    class Member {
    public:
        virtual ~Member() = default;
        virtual void powerChanged() = 0;
        virtual void transmitQueueReleased() = 0;
    };
    void enroll(const std::shared_ptr<Member>& member, Executor executor);

private:
    template <typename Fn>
    void forEachMember(Fn fn);

    const std::string airPath_;
    std::atomic<bool> powered_{true};
    std::atomic<std::size_t> capacity_{kDefaultTransmitQueueCapacity};
    std::atomic<bool> held_{false};
    std::atomic<TimeInterval> advertisingInterval_{kDefaultAdvertisingInterval};
    std::mutex mutex_;
    std::vector<std::pair<std::weak_ptr<Member>, Executor>> members_;
};

} // namespace pf
