#pragma once
// The Bluetooth LE link to the computer as the Client uses it: the phone publishes a service,
// the computer subscribes, and records travel both ways. The link is either a side path for
// realtime records or, when primary, the path for all of them. The Client creates one object
// (through a factory it is given) on first use, becomes its delegate and owns it. Calls and
// callbacks belong to the main thread.

#include <memory>
#include <string>

namespace trevlin {

class BluetoothConnectivityDelegate {
public:
    virtual ~BluetoothConnectivityDelegate() = default;

    virtual void bluetoothConnectivityUpdatedState(bool /*connected*/) {}
    // Publishing or advertising failed.
    virtual void bluetoothFailedToConnect() {}
    // Bluetooth is off or missing.
    virtual void bluetoothUnavailable() {}
    // The subscriber, or the computer name it reported, changed.
    virtual void bluetoothUpdatedSubscribers() {}
    // One record's text (without 0x04) written by the computer.
    virtual void bluetoothGotMessage(const std::string& /*record*/) {}
};

class BluetoothConnectivity {
public:
    virtual ~BluetoothConnectivity() = default;

    virtual void setDelegate(std::weak_ptr<BluetoothConnectivityDelegate> delegate) = 0;
    virtual void startBluetooth() = 0;
    virtual void stopBluetooth() = 0;
    // Queues one record (without 0x04) for the subscriber.
    virtual void sendMessage(const std::string& record) = 0;
    // Stores the flag and tells the computer ("BT1" "PRIMARY" or "SECONDARY").
    virtual void setPrimaryConnection(bool primary) = 0;
    virtual void setConnected(bool connected) = 0;

    virtual bool isConnected() const = 0;
    virtual bool isConnectedAndPrimary() const = 0;
    virtual bool hasSubscriber() const = 0;
    // The computer name the subscriber reported; empty when none.
    virtual std::string getServerName() const = 0;
};

} // namespace trevlin
