#pragma once
// The Client's Bluetooth LE link: the BluetoothConnectivity object (made through the factory
// the Client was given, on first use), and the questions the send paths ask of it. Whether
// the link is primary is the user's setting, which the Client keeps.
//
// Ownership: owned by the Client by value; it owns the BluetoothConnectivity object, whose
// delegate (the Client) it sets weakly. Threads: main thread only.

#include <functional>
#include <memory>
#include <string>

#include "Classes/connection/BluetoothConnectivity.h"

namespace trevlin {

class ClientBluetoothLink final {
public:
    using Factory = std::function<std::shared_ptr<BluetoothConnectivity>()>;

    explicit ClientBluetoothLink(Factory make) : make_(std::move(make)) {}

    // Makes the link the first time; false when there is none to make.
    bool ensure(const std::weak_ptr<BluetoothConnectivityDelegate>& delegate);
    BluetoothConnectivity* connectivity() const { return connectivity_.get(); }

    // A computer is subscribed: records can go this way.
    bool hasSubscriber() const { return connectivity_ && connectivity_->hasSubscriber(); }
    bool isConnectedAndPrimary() const { return connectivity_ && connectivity_->isConnectedAndPrimary(); }
    std::string serverName() const { return connectivity_ ? connectivity_->getServerName() : std::string(); }
    void send(const std::string& record) { connectivity_->sendMessage(record); }

private:
    const Factory make_;
    std::shared_ptr<BluetoothConnectivity> connectivity_;
};

} // namespace trevlin
