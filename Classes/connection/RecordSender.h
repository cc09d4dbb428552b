#pragma once
// The link that carries the protocol handler's outbound records: the app's Client takes
// this role, tests put a recorder in its place. A record is the text of its fields joined
// by 0x1E, without the end byte 0x04, which the link adds for its own framing.
//
// The handler holds its sender weakly and calls it on the main thread only. Neither call
// reports a result: a record that cannot go out is the link's to log or drop.

#include <string>

namespace trevlin {

class RecordSender {
public:
    virtual ~RecordSender() = default;

    // Ordinary records: the link that keeps order and delivery (USB, Bluetooth LE when
    // primary, else TCP).
    virtual void sendData(const std::string& record) = 0;
    // Pointer, click, scroll, zoom and pen records, sent on every touch: the fastest link
    // (USB, Bluetooth LE, UDP when active), else the ordinary one.
    virtual void sendRealtimeData(const std::string& record) = 0;
};

} // namespace trevlin
