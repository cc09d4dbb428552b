#pragma once
// A bound UDP socket that hands every datagram to a handler on a run loop, with the sender's
// address. Also sends from its own port, so a peer's reply comes back to it.
//
// Owned by the caller through the shared_ptr; close() (or destruction) stops delivery at
// once. Calls belong to the loop's thread; the loop must outlive the receiver.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include "platform/values/Data.h"
#include "platform/values/Error.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/net/SocketAddress.h"
#include "platform/net/SocketFd.h"

namespace pf {

class UdpReceiver final {
    struct Key {};

public:
    using Handler = std::function<void(const Data& datagram, const SocketAddress& from)>;

    // Datagrams longer than this are cut to it.
    static constexpr std::size_t kMaxDatagramSize = 65535;

    // Binds `local` (port 0: one the system picks) with SO_REUSEADDR; null with *error set
    // when the socket cannot be made or bound.
    static std::shared_ptr<UdpReceiver> bind(const SocketAddress& local, RunLoop& loop, Handler handler,
                                             Error* error);

    UdpReceiver(Key, SocketFd fd, RunLoop& loop, Handler handler);
    ~UdpReceiver();
    UdpReceiver(const UdpReceiver&) = delete;
    UdpReceiver& operator=(const UdpReceiver&) = delete;

    // The bound address, with the port the system chose.
    std::optional<SocketAddress> localAddress() const;
    // Null once the kernel took the whole datagram.
    std::optional<Error> send(const Data& bytes, const SocketAddress& to) const;
    void close();
    int nativeSocket() const { return fd_.get(); }

private:
    void readable();

    SocketFd fd_;
    RunLoop& loop_;
    const Handler handler_;
    RunLoop::SourceId source_ = 0;
};

} // namespace pf
