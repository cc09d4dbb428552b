#pragma once
// What the Client tells its owner (the hub screen) about the connection. Every call is
// optional; the defaults do nothing. Calls come on the main thread, each status call only
// when the value changed.

namespace trevlin {

class ClientDelegate {
public:
    virtual ~ClientDelegate() = default;

    // 0 none, 1 connected, 2 connecting, 3 reconnecting.
    virtual void connectionDidUpdateStatus(int /*status*/) {}
    // 0 idle, 1 searching, 2 resolving.
    virtual void bonjourDidUpdateStatus(int /*status*/) {}
    // The list of found servers changed and the browser expects no more for now.
    virtual void bonjourDidUpdateServices() {}
    // The Bluetooth LE subscriber, or the computer name it reported, changed.
    virtual void bluetoothUpdatedSubscribers() {}
};

} // namespace trevlin
