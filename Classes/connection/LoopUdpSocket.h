#pragma once
// A datagram socket driven by a run loop: the owner queues sends and receives, each with a
// time-out and a tag, and learns how they ended through delegate calls on that loop. It
// wraps one IPv4 and one IPv6 UDP socket (either may be absent or closed again by a bind,
// connect or multicast join) and picks between them per datagram.
//
// Ownership: always held by std::shared_ptr (made by the init... factories). The socket owns
// its queues, timers, descriptors and fd sources, and holds its delegate strongly; close()
// lets go of the delegate (after handing it the close report), so an owner that is also the
// delegate breaks the cycle by closing. A pending delayed call of the socket holds it until
// the call has run; destruction closes without a close report.
//
// Threads: every call belongs to the thread of the socket's run loop (the loop current at
// creation), and every callback runs there. No operation starts inside the call that queued
// it: each begins on a later pass of the loop, except that an idle socket (nothing queued or
// current, called on its loop's thread) sends a datagram at once; its report still comes on
// a later pass.
//
// Errors: refused sends answer false and refused receives are ignored, without callbacks.
// Failures the system reports come as Error::posix(errno); time-outs and misuse of bind or
// connect as errors of kLoopUdpSocketErrorDomain (codes below); failed look-ups in
// "kCFStreamErrorDomainNetDB" with Linux EAI_* codes. Binding or connecting a closed socket,
// binding twice or after connecting, and connecting twice throw pf::Exception named
// kLoopUdpSocketException.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "Classes/connection/LoopReceivePacket.h"
#include "Classes/connection/LoopSendPacket.h"
#include "Classes/connection/LoopUdpSocketDelegate.h"
#include "platform/values/Data.h"
#include "platform/values/Error.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/net/SocketAddress.h"
#include "platform/net/SocketFd.h"
#include "platform/dispatch/Timer.h"

namespace trevlin {

inline constexpr const char* kLoopUdpSocketException = "LoopUdpSocketException";
inline constexpr const char* kLoopUdpSocketErrorDomain = "LoopUdpSocketErrorDomain";

enum LoopUdpSocketError : std::int64_t {
    LoopUdpSocketCFSocketError = -1,
    LoopUdpSocketBadParameter = 1,
    LoopUdpSocketIPv4Unavailable = 2,
    LoopUdpSocketIPv6Unavailable = 3,
    LoopUdpSocketSendTimeoutError = 4,
    LoopUdpSocketReceiveTimeoutError = 5,
};

class LoopUdpSocket final : public std::enable_shared_from_this<LoopUdpSocket> {
    struct Key {};

public:
    using DelegatePtr = std::shared_ptr<LoopUdpSocketDelegate>;
    static constexpr std::uint32_t kDefaultMaxReceiveBufferSize = 9216;

    // Both families unless told otherwise; a family whose socket cannot be made is absent.
    static std::shared_ptr<LoopUdpSocket> init();
    static std::shared_ptr<LoopUdpSocket> initWithDelegate(DelegatePtr delegate);
    static std::shared_ptr<LoopUdpSocket> initWithDelegate(DelegatePtr delegate, std::int32_t userData);
    static std::shared_ptr<LoopUdpSocket> initWithDelegate(DelegatePtr delegate, std::int32_t userData,
                                                           bool enableIPv4, bool enableIPv6);
    static std::shared_ptr<LoopUdpSocket> initIPv4();
    static std::shared_ptr<LoopUdpSocket> initIPv6();

    LoopUdpSocket(Key, DelegatePtr delegate, std::int32_t userData);
    ~LoopUdpSocket();
    LoopUdpSocket(const LoopUdpSocket&) = delete;
    LoopUdpSocket& operator=(const LoopUdpSocket&) = delete;

    const DelegatePtr& delegate() const { return delegate_; }
    void setDelegate(DelegatePtr delegate) { delegate_ = std::move(delegate); }
    std::int32_t userData() const { return userData_; }
    void setUserData(std::int32_t userData) { userData_ = userData; }
    // Bytes read per datagram; a longer datagram is cut to this size.
    std::uint32_t maxReceiveBufferSize() const { return maxReceiveBufferSize_; }
    void setMaxReceiveBufferSize(std::uint32_t size) { maxReceiveBufferSize_ = size; }

    bool isConnected() const;
    bool isClosed() const;
    bool isIPv4() const { return socket4_.has_value(); }
    bool isIPv6() const { return socket6_.has_value(); }

    // Moves sources, timers and pending work to `loop`; from then on the socket belongs to
    // that loop's thread. Must be called on the current loop's thread (else throws
    // NSInternalInconsistencyException). Null: false.
    bool moveToRunLoop(pf::RunLoop* loop);

    // `address` empty: every interface; "localhost"/"loopback": the loopback addresses;
    // anything else is looked up (blocking). The family that did not resolve is closed.
    bool bindToPort(std::uint16_t port, pf::Error* error = nullptr);
    bool bindToAddress(const std::string& address, std::uint16_t port, pf::Error* error = nullptr);
    // Datagrams then go only to, and come only from, that peer; the other family is closed.
    bool connectToHost(const std::string& host, std::uint16_t port, pf::Error* error = nullptr);
    // `address` in the 16-byte (IPv4) or 28-byte (IPv6) data form of pf::SocketAddress.
    bool connectToAddress(const pf::Data& address, pf::Error* error = nullptr);
    // Needs a bound, unconnected socket; joins on the interface with `address` (empty: any)
    // and closes the other family.
    bool joinMulticastGroup(const std::string& group, pf::Error* error = nullptr);
    bool joinMulticastGroup(const std::string& group, const std::string& address, pf::Error* error = nullptr);
    // SO_BROADCAST on the IPv4 socket; true and nothing done without one.
    bool enableBroadcast(bool flag, pf::Error* error = nullptr);

    // Queue a datagram; true when queued. `timeout` < 0: no time-out. The first form needs a
    // connected socket, the others an unconnected one; empty data, a closing or closed socket
    // and a destination no open socket can reach are refused. `host` is looked up at once
    // (blocking unless numeric or "localhost"), IPv4 preferred.
    bool sendData(pf::Data data, pf::TimeInterval timeout, std::int32_t tag);
    bool sendData(pf::Data data, const std::string& host, std::uint16_t port, pf::TimeInterval timeout,
                  std::int32_t tag);
    bool sendData(pf::Data data, const pf::Data& address, pf::TimeInterval timeout, std::int32_t tag);
    bool sendData(pf::Data data, const pf::SocketAddress& address, pf::TimeInterval timeout, std::int32_t tag);

    // The address form without a data object: an idle socket sends `bytes` at once and only
    // a datagram that has to wait is copied.
    bool sendBytes(std::span<const std::uint8_t> bytes, const pf::SocketAddress& address, pf::TimeInterval timeout,
                   std::int32_t tag);

    // Queue one receive; ignored on a closing or closed socket.
    void receiveWithTimeout(pf::TimeInterval timeout, std::int32_t tag);

    // Ends everything at once without reporting the queued operations, then reports
    // onUdpSocketDidClose on a later pass. Nothing when already closed.
    void close();
    // Refuse new operations and close once the queued sends (receives, both) have ended.
    void closeAfterSending();
    void closeAfterReceiving();
    void closeAfterSendingAndReceiving();

    // Numeric host and port, remembered once bound (local) or connected (peer); otherwise
    // read from the IPv4 socket, or the IPv6 one without it. Empty / 0 when unknown.
    std::string localHost();
    std::uint16_t localPort();
    std::string connectedHost();
    std::uint16_t connectedPort();
    bool isConnectedToHost(const std::string& host, std::uint16_t port);
    // The MTU of the interface holding the socket's local address; 0 without a socket or when
    // the socket has no specific local address yet.
    std::uint32_t maximumTransmissionUnit();

private:
    enum class Family { V4, V6 };
    struct Endpoint {
        Family family;
        pf::SocketFd fd;
        pf::RunLoop::SourceId readSource = 0;
        pf::RunLoop::SourceId writeSource = 0;
    };

    void openSocket(Family family);
    std::optional<Endpoint>& endpoint(Family family) { return family == Family::V4 ? socket4_ : socket6_; }
    void arm(Family family);
    void disarm(Endpoint& endpoint);
    void closeSocket(Family family);
    void onReadable(Family family);
    void onWritable(Family family);
    bool readyFor(const Endpoint& endpoint, short events) const;
    void requireOpen() const;

    bool connectTo(Family family, const pf::SocketAddress& address, pf::Error* error);
    bool mayQueueSendTo(std::size_t size, const pf::SocketAddress& address) const;
    bool enqueueSend(LoopSendPacket packet);
    void queueSend(LoopSendPacket packet);
    bool idleForSend() const;
    bool sentAtOnce(const LoopSendPacket& packet, std::span<const std::uint8_t> bytes);
    void postSendReport(std::optional<pf::Error> failure);
    void reportSentAtOnce();
    int transmit(Family family, const LoopSendPacket& packet, std::span<const std::uint8_t> bytes);
    void scheduleDequeueSendIfNeeded();
    std::shared_ptr<pf::Timer> startTimer(pf::TimeInterval timeout, void (LoopUdpSocket::*method)(pf::Timer&));

    void scheduleDequeueSend();
    void maybeDequeueSend();
    Family socketFor(const LoopSendPacket& packet) const;
    void doSend(Family family);
    void completeCurrentSend();
    void failCurrentSend(const pf::Error& error);
    void endCurrentSend();
    void doSendTimeout(pf::Timer& timer);

    void scheduleDequeueReceive();
    void maybeDequeueReceive();
    void doReceive(Family family);
    bool maybeCompleteCurrentReceive();
    void failCurrentReceive(const pf::Error& error);
    void endCurrentReceive();
    void doReceiveTimeout(pf::Timer& timer);

    void maybeScheduleClose();
    bool sendsPending() const { return !sendQueue_.empty() || currentSend_.has_value(); }
    bool receivesPending() const { return !receiveQueue_.empty() || currentReceive_.has_value(); }
    void closeWithoutReport();
    void emptyQueues();
    void performSoon(const char* name, void (LoopUdpSocket::*method)());
    // The second half of moveToRunLoop, on the new loop's thread.
    void resumeOnLoop(std::optional<pf::TimeInterval> sendLeft, std::optional<pf::TimeInterval> receiveLeft,
                      bool armed4, bool armed6);

    // The local or peer address of the IPv4 socket (the IPv6 one without it), remembered
    // once the socket is bound (local) or connected (peer).
    std::optional<pf::SocketAddress> addressOf(bool peer);
    std::optional<pf::SocketAddress> cachedOrRead(bool peer);

    std::optional<Endpoint> socket4_;
    std::optional<Endpoint> socket6_;
    pf::RunLoop* runLoop_;

    std::deque<LoopSendPacket> sendQueue_;
    std::optional<LoopSendPacket> currentSend_;
    std::shared_ptr<pf::Timer> sendTimer_;
    // The current send already went out inside the queuing call; its report is on its way.
    bool sendReportPending_ = false;
    std::optional<pf::Error> sentAtOnceFailure_;
    std::deque<LoopReceivePacket> receiveQueue_;
    std::optional<LoopReceivePacket> currentReceive_;
    std::shared_ptr<pf::Timer> receiveTimer_;

    DelegatePtr delegate_;
    std::uint16_t flags_ = 0;
    std::int32_t userData_;
    std::optional<pf::SocketAddress> cachedLocal_;
    std::optional<pf::SocketAddress> cachedConnected_;
    std::uint32_t maxReceiveBufferSize_ = kDefaultMaxReceiveBufferSize;
};

} // namespace trevlin
