#pragma once
// What a LoopUdpSocket tells its owner, always on the socket's run loop. Every method is
// optional; the defaults do nothing, and a receive left unanswered counts as taken.

#include <cstdint>
#include <string>

#include "platform/values/Data.h"
#include "platform/values/Error.h"

namespace trevlin {

class LoopUdpSocket;

class LoopUdpSocketDelegate {
public:
    virtual ~LoopUdpSocketDelegate() = default;

    virtual void onUdpSocketDidSendDataWithTag(LoopUdpSocket& /*sock*/, std::int32_t /*tag*/) {}
    // False when onUdpSocketDidSendDataWithTag is left out: the socket then spares itself the
    // pass that would deliver it.
    virtual bool respondsToDidSendData() const { return true; }
    virtual void onUdpSocketDidNotSendDataWithTagDueToError(LoopUdpSocket& /*sock*/, std::int32_t /*tag*/,
                                                            const pf::Error& /*error*/) {}
    // True ends the receive; false drops this datagram and keeps the same receive (and its
    // time-out) waiting for the next one.
    virtual bool onUdpSocketDidReceiveDataWithTagFromHostPort(LoopUdpSocket& /*sock*/, const pf::Data& /*data*/,
                                                              std::int32_t /*tag*/, const std::string& /*host*/,
                                                              std::uint16_t /*port*/) {
        return true;
    }
    virtual void onUdpSocketDidNotReceiveDataWithTagDueToError(LoopUdpSocket& /*sock*/, std::int32_t /*tag*/,
                                                               const pf::Error& /*error*/) {}
    virtual void onUdpSocketDidClose(LoopUdpSocket& /*sock*/) {}
};

} // namespace trevlin
