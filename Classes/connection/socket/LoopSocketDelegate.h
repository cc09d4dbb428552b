#pragma once
// What a LoopSocket tells its owner, always on the socket's run loop. Every method is
// optional: the defaults do nothing, accept the connection and never extend a time-out.
// `data` passed to a read callback is valid only during the call (a view of the read's buffer).

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/values/Error.h"

namespace pf {
class RunLoop;
}

namespace trevlin {

class LoopSocket;

class LoopSocketDelegate {
public:
    virtual ~LoopSocketDelegate() = default;

    // A listening socket accepted a connection; keep `newSocket`, nothing else holds it.
    virtual void onSocketDidAcceptNewSocket(LoopSocket& /*sock*/, const std::shared_ptr<LoopSocket>& /*newSocket*/) {}
    // The loop the new socket is to run on; null: the listener's.
    virtual pf::RunLoop* onSocketWantsRunLoopForNewSocket(LoopSocket& /*sock*/, LoopSocket& /*newSocket*/) {
        return nullptr;
    }
    // False cancels the connection (error 1).
    virtual bool onSocketWillConnect(LoopSocket& /*sock*/) { return true; }
    virtual void onSocketDidConnectToHostPort(LoopSocket& /*sock*/, const std::string& /*host*/, std::uint16_t /*port*/) {}

    virtual void onSocketDidReadDataWithTag(LoopSocket& /*sock*/, std::span<const std::uint8_t> /*data*/,
                                            std::int32_t /*tag*/) {}
    virtual void onSocketDidReadPartialDataOfLengthTag(LoopSocket& /*sock*/, std::uint32_t /*partialLength*/,
                                                       std::int32_t /*tag*/) {}
    // More than 0 extends the read by that many seconds; otherwise the socket closes (error 4).
    virtual double onSocketShouldTimeoutReadWithTagElapsedBytesDone(LoopSocket& /*sock*/, std::int32_t /*tag*/,
                                                                    double /*elapsed*/, std::uint32_t /*length*/) {
        return 0.0;
    }

    virtual void onSocketDidWriteDataWithTag(LoopSocket& /*sock*/, std::int32_t /*tag*/) {}
    virtual void onSocketDidWritePartialDataOfLengthTag(LoopSocket& /*sock*/, std::uint32_t /*partialLength*/,
                                                        std::int32_t /*tag*/) {}
    // More than 0 extends the write by that many seconds; otherwise the socket closes (error 5).
    virtual double onSocketShouldTimeoutWriteWithTagElapsedBytesDone(LoopSocket& /*sock*/, std::int32_t /*tag*/,
                                                                     double /*elapsed*/, std::uint32_t /*length*/) {
        return 0.0;
    }

    virtual void onSocketDidSecure(LoopSocket& /*sock*/) {}

    // Only when closing because of an error or the peer's close (then `error` is empty);
    // LoopSocket::unreadData() answers during this call.
    virtual void onSocketWillDisconnectWithError(LoopSocket& /*sock*/, const std::optional<pf::Error>& /*error*/) {}
    virtual void onSocketDidDisconnect(LoopSocket& /*sock*/) {}
};

} // namespace trevlin
