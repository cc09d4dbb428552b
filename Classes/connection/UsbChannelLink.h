#pragma once
// The Client's USB channel: the USBConnectivity object (made through the factory the Client
// was given, on first use), and the questions the send paths ask of it.
//
// Ownership: owned by the Client by value; it owns the USBConnectivity object, whose
// delegate (the Client) it sets weakly. Threads: main thread only.

#include <functional>
#include <memory>
#include <string>

#include "Classes/connection/USBConnectivity.h"

namespace trevlin {

class UsbChannelLink final {
public:
    using Factory = std::function<std::shared_ptr<USBConnectivity>()>;

    explicit UsbChannelLink(Factory make) : make_(std::move(make)) {}

    // Makes the channel the first time; false when there is none to make.
    bool ensure(const std::weak_ptr<USBConnectivityDelegate>& delegate);
    const std::shared_ptr<USBConnectivity>& connectivity() const { return connectivity_; }

    // The server confirmed the login over USB: every record goes this way.
    bool isLoggedIn() const { return connectivity_ && connectivity_->isConnected(); }
    // A server connection is accepted (logged in or not).
    bool hasConnection() const { return connectivity_ && connectivity_->hasConnection(); }
    void send(const std::string& record) { connectivity_->sendUSBMessage(record); }

private:
    const Factory make_;
    std::shared_ptr<USBConnectivity> connectivity_;
};

} // namespace trevlin
