#pragma once
// The USB channel as the Client uses it: the app listens on loopback for the desktop server
// that the USB multiplexer connects through the cable, and exchanges command records with it
// in text frames. The Client creates one object (through a factory it is given), becomes its
// delegate and owns it. Calls and callbacks belong to the main thread.

#include <memory>
#include <string>

#include "platform/values/Data.h"

namespace trevlin {

class USBConnectivityDelegate {
public:
    virtual ~USBConnectivityDelegate() = default;

    // A server connection was accepted (or already existed when the channel was started).
    virtual void USBDidAcceptConnection() {}
    // The server accepted the login over USB ("CONNECTED" "YES").
    virtual void USBDidConnect() {}
    // The record bytes of one text frame (with its 0x04), to be read like TCP bytes.
    virtual void USBDidReceiveData(const pf::Data& /*bytes*/) {}
    // Any frame arrived from the server (pings too): the link is alive.
    virtual void USBDidReceiveFrame() {}
    // The accepted connection ended.
    virtual void USBDidEndConnection() {}
};

class USBConnectivity {
public:
    virtual ~USBConnectivity() = default;

    virtual void setDelegate(std::weak_ptr<USBConnectivityDelegate> delegate) = 0;
    // Listens for the server, or reports USBDidAcceptConnection at once when it is there.
    virtual void startUSBConnectivity() = 0;
    // Sends "DISCONNECT" and closes the channel shortly after; both flags clear at once.
    virtual void stopUSBConnectivity() = 0;
    // One record (without 0x04) in a text frame; nothing without a channel.
    virtual void sendUSBMessage(const std::string& record) = 0;
    // The server confirmed the login over USB.
    virtual bool isConnected() const = 0;
    // A server connection is accepted and has not ended.
    virtual bool hasConnection() const = 0;
};

} // namespace trevlin
