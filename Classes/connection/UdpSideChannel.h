#pragma once
// The Client's UDP side channel for realtime records: one datagram socket aimed at the
// server's port + 1, one receive always waiting, and the mark that the server answered there
// (only then do realtime records take this path). Each record goes in one datagram, without
// 0x04. The socket is made through a factory so that a test can hold it.
//
// Ownership: made by create() and held by the Client through shared_ptr. It owns its socket
// (replaced by open(), closed by close() and on destruction); the socket's delegate holds this
// channel weakly. Threads: main thread only; the socket reports on the main run loop.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Classes/connection/LoopUdpSocket.h"
#include "platform/net/SocketAddress.h"

namespace trevlin {

class UdpSideChannel final : public std::enable_shared_from_this<UdpSideChannel> {
    struct Key {};

public:
    using SocketFactory = std::function<std::shared_ptr<LoopUdpSocket>(LoopUdpSocket::DelegatePtr delegate)>;

    // An empty factory takes LoopUdpSocket::initWithDelegate (both families).
    static std::shared_ptr<UdpSideChannel> create(SocketFactory makeSocket);
    UdpSideChannel(Key, SocketFactory makeSocket);
    ~UdpSideChannel();
    UdpSideChannel(const UdpSideChannel&) = delete;
    UdpSideChannel& operator=(const UdpSideChannel&) = delete;

    // A new socket for the server at `server` (its TCP address): datagrams go to its port + 1
    // and only datagrams from there count as answers. Starts receiving; sends nothing. A
    // server on port 65535 has no port + 1: no socket then, and false.
    bool open(const pf::SocketAddress& server);
    void close();
    bool isOpen() const { return socket_ != nullptr; }

    // One record in one datagram. False when there is no socket or the socket refused the
    // datagram at once; a datagram it took may still fail later (logged only).
    bool send(const std::string& record);

    // The server answered on this channel since the mark was last cleared.
    bool isActive() const { return active_; }
    void clearActive() { active_ = false; }

private:
    class Forwarder;
    void datagramArrived(LoopUdpSocket& socket, const std::string& host, std::uint16_t port);

    const SocketFactory makeSocket_;
    std::shared_ptr<LoopUdpSocket> socket_;
    std::optional<pf::SocketAddress> destination_;
    bool active_ = false;
};

} // namespace trevlin
