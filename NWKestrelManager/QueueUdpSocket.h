#pragma once
// QueueUdpSocket: an asynchronous UDP socket over at most one IPv4 and one IPv6 datagram
// socket. Datagrams go out through a send queue (one at a time, in call order, each with a
// tag and an optional time-out timed by pf::Clock) and come in continuously or one at a time,
// each with its sender's address.
//
// Threads: all state lives on one serial queue (the socket queue, labelled "QueueUdpSocket"
// unless the owner gives one). Public calls are thread-safe: queries and operations with a
// result wait for the socket queue, setters and sends are posted to it; from the socket queue
// itself (or a queue marked with markSocketQueueTargetQueue) they run inline. Reports reach
// the delegate on the delegate queue only; with no delegate queue nothing is reported.
//
// Ownership: held by shared_ptr; the delegate is weak, so an owner that is also the delegate
// makes no cycle. Dispatch sources and timers hold the socket weakly: dropping the last
// reference closes it.
//
// Datagram sockets have no end of file: an empty datagram is delivered like any other and
// never closes the socket. A send that would block waits for the socket's write readiness;
// a send refused for a passing reason (no route, no buffer space, a datagram too long, a
// firewall rule, a refusal the peer's host sent back to a connected socket) fails that packet
// only, and such a report met by a read is passed over.
//
// Addresses are socket address data (pf::SocketAddress::data(): 16 bytes IPv4, 28 IPv6).

#include <any>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <sys/types.h>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchSource.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/net/SocketAddress.h"
#include "platform/net/SocketQueue.h"
#include "platform/net/SocketStream.h"
#include "platform/values/Data.h"
#include "platform/values/Error.h"

namespace pf {
class Timer;
}

namespace kestrel {

class QueueUdpSocket;
using QueueUdpSocketRef = std::shared_ptr<QueueUdpSocket>;

// Optional messages, called on the delegate queue; defaults do nothing. `sock` is null when
// the socket was gone by the time the message ran.
class QueueUdpSocketDelegate {
public:
    virtual ~QueueUdpSocketDelegate() = default;
    virtual void udpSocketDidConnectToAddress(const QueueUdpSocketRef& /*sock*/, const pf::Data& /*address*/) {}
    virtual void udpSocketDidNotConnect(const QueueUdpSocketRef& /*sock*/, const pf::Error& /*error*/) {}
    virtual void udpSocketDidSendDataWithTag(const QueueUdpSocketRef& /*sock*/, long /*tag*/) {}
    virtual void udpSocketDidNotSendDataWithTagDueToError(const QueueUdpSocketRef& /*sock*/, long /*tag*/,
                                                          const pf::Error& /*error*/) {}
    // `context`: what the receive filter set, else empty.
    virtual void udpSocketDidReceiveDataFromAddressWithFilterContext(const QueueUdpSocketRef& /*sock*/,
                                                                     const pf::Data& /*data*/,
                                                                     const pf::Data& /*address*/,
                                                                     const std::any& /*context*/) {}
    // Only for a socket whose sockets had been made.
    virtual void udpSocketDidCloseWithError(const QueueUdpSocketRef& /*sock*/,
                                            const std::optional<pf::Error>& /*error*/) {}
};

struct QueueUdpSendPacket;
struct QueueUdpSpecialPacket;

class QueueUdpSocket final : public std::enable_shared_from_this<QueueUdpSocket> {
    struct Key {};

public:
    static constexpr const char* kErrorDomain = "QueueUdpSocketErrorDomain";
    enum ErrorCode : int { BadConfigError = 1, BadParamError, SendTimeoutError, ClosedError, OtherError };

    // Runs on the filter's queue. Receive: true delivers, and `context` travels with the datagram.
    using ReceiveFilter = std::function<bool(const pf::Data& data, const pf::Data& address, std::any& context)>;
    // Send: true sends; false drops the packet, reported as sent.
    using SendFilter = std::function<bool(const pf::Data& data, const pf::Data& address, long tag)>;
    // The one system call that sends (sendto, or send when `to` is null); errno set on -1.
    using SendCall = std::function<ssize_t(int fd, const pf::Data& bytes, const pf::SocketAddress* to)>;

    // `socketQueue` must be serial (a global queue throws pf::Exception).
    static QueueUdpSocketRef create(std::weak_ptr<QueueUdpSocketDelegate> delegate = {},
                                    std::shared_ptr<pf::DispatchQueue> delegateQueue = nullptr,
                                    std::shared_ptr<pf::DispatchQueue> socketQueue = nullptr);
    QueueUdpSocket(Key, std::weak_ptr<QueueUdpSocketDelegate> delegate,
                   std::shared_ptr<pf::DispatchQueue> delegateQueue, std::shared_ptr<pf::DispatchQueue> socketQueue);
    ~QueueUdpSocket();
    QueueUdpSocket(const QueueUdpSocket&) = delete;
    QueueUdpSocket& operator=(const QueueUdpSocket&) = delete;

    // ---- delegate and queue (setters post to the socket queue; synchronously* wait) ----
    std::shared_ptr<QueueUdpSocketDelegate> delegate() const;
    std::shared_ptr<pf::DispatchQueue> delegateQueue() const;
    void setDelegate(std::weak_ptr<QueueUdpSocketDelegate> delegate, bool synchronously = false);
    void setDelegateQueue(std::shared_ptr<pf::DispatchQueue> queue, bool synchronously = false);
    void setDelegate(std::weak_ptr<QueueUdpSocketDelegate> delegate, std::shared_ptr<pf::DispatchQueue> queue,
                     bool synchronously = false);
    void synchronouslySetDelegate(std::weak_ptr<QueueUdpSocketDelegate> delegate) { setDelegate(std::move(delegate), true); }
    void synchronouslySetDelegateQueue(std::shared_ptr<pf::DispatchQueue> queue) { setDelegateQueue(std::move(queue), true); }

    // ---- options (survive closing) ----
    bool isIPv4Enabled() const;
    bool isIPv6Enabled() const;
    void setIPv4Enabled(bool enabled);
    void setIPv6Enabled(bool enabled);
    bool isIPv4Preferred() const;
    bool isIPv6Preferred() const;
    bool isIPVersionNeutral() const;
    void setPreferIPv4();
    void setPreferIPv6();
    void setIPVersionNeutral();
    std::uint16_t maxReceiveIPv4BufferSize() const;
    void setMaxReceiveIPv4BufferSize(std::uint16_t size);
    std::uint32_t maxReceiveIPv6BufferSize() const;
    void setMaxReceiveIPv6BufferSize(std::uint32_t size);
    void setSendCall(SendCall call);
    // A slot for the owner; the socket keeps what it holds alive and never looks at it.
    std::shared_ptr<void> userData() const;
    void setUserData(std::shared_ptr<void> data);

    // ---- state ----
    bool isConnected() const;
    // True until the sockets are made (by a bind, connect, broadcast or the first send).
    bool isClosed() const;
    bool isIPv4() const;
    bool isIPv6() const;
    // The descriptors, -1 when absent; -1 too on the socket queue, as readStream() gives
    // nothing there. socketFD(): IPv4's, else IPv6's.
    int socketFD() const;
    int socket4FD() const;
    int socket6FD() const;

    // ---- addresses and binding ----
    bool bindToPort(std::uint16_t port, pf::Error* error = nullptr);
    // `interface`: "" (any), "localhost"/"loopback", an interface name ("lo") or a local address.
    bool bindToPort(std::uint16_t port, const std::string& interface, pf::Error* error = nullptr);
    bool bindToAddress(const pf::Data& address, pf::Error* error = nullptr);
    bool joinMulticastGroup(const std::string& group, const std::string& interface = "", pf::Error* error = nullptr);
    bool leaveMulticastGroup(const std::string& group, const std::string& interface = "", pf::Error* error = nullptr);
    // False with no error on a socket without IPv4 (IPv6 has no broadcast).
    bool enableBroadcast(bool flag, pf::Error* error = nullptr);

    pf::Data localAddress() const;  // the IPv4 end point when there is an IPv4 socket
    std::string localHost() const;
    std::uint16_t localPort() const;
    pf::Data localAddress_IPv4() const;
    std::string localHost_IPv4() const;
    std::uint16_t localPort_IPv4() const;
    pf::Data localAddress_IPv6() const;
    std::string localHost_IPv6() const;
    std::uint16_t localPort_IPv6() const;
    pf::Data connectedAddress() const;
    std::string connectedHost() const;
    std::uint16_t connectedPort() const;

    // ---- sending and connecting ----
    // Empty data is ignored. A negative time-out means none.
    void sendData(const pf::Data& data, double timeout, long tag);  // connected sockets
    void sendData(const pf::Data& data, long tag) { sendData(data, -1.0, tag); }
    void sendData(const pf::Data& data, const pf::Data& toAddress, double timeout, long tag);
    void sendData(const pf::Data& data, const std::string& toHost, std::uint16_t port, double timeout, long tag);
    // A null filter removes it; a filter without a queue throws pf::Exception.
    void setSendFilter(SendFilter filter, std::shared_ptr<pf::DispatchQueue> queue, bool isAsynchronous = true);
    // The outcome arrives as udpSocketDidConnectToAddress or udpSocketDidNotConnect.
    bool connectToHost(const std::string& host, std::uint16_t port, pf::Error* error = nullptr);
    bool connectToAddress(const pf::Data& address, pf::Error* error = nullptr);

    // ---- receiving ----
    bool receiveOnce(pf::Error* error = nullptr);
    bool beginReceiving(pf::Error* error = nullptr);
    void pauseReceiving();
    void setReceiveFilter(ReceiveFilter filter, std::shared_ptr<pf::DispatchQueue> queue, bool isAsynchronous = true);

    // ---- closing ----
    // Synchronous: the descriptors are closed when it returns (unless called on the socket queue).
    void close();
    void closeAfterSending();

    // ---- stream pairs ----
    // A read and write stream pair per descriptor, made on the first call, for the platform's
    // error and end reports; they never close the descriptors and are closed with the socket.
    // Off the socket queue: IPv4's stream, else IPv6's; null on the socket queue or without a
    // descriptor. Nothing opens or schedules them here.
    std::shared_ptr<pf::SocketInputStream> readStream();
    std::shared_ptr<pf::SocketOutputStream> writeStream();

    // The stream pairs as the platform's watchers of a socket's errors and end: scheduled on
    // one listener thread per process ("QueueUdpSocket-CFStream"); an error, or an end (with
    // the closed error), closes the socket when the stream is still one of its own. Nothing
    // switches this on: enableBackgroundingOnSockets answers false and does nothing.
    // The operations run on the socket queue only (elsewhere they throw pf::Exception, as do
    // all but createReadAndWriteStreams and closeReadAndWriteStreams without a stream).
    bool enableBackgroundingOnSockets();
    bool createReadAndWriteStreams(pf::Error& error);
    // Error-occurred and end-encountered, on every stream made.
    bool registerForStreamCallbacks(pf::Error& error);
    // Waits until the listener thread has scheduled them.
    bool addStreamsToRunLoop(pf::Error& error);
    // Schedules them first when they are not yet on the listener's run loop.
    bool openStreams(pf::Error& error);
    void removeStreamsFromRunLoop();
    void closeReadAndWriteStreams();
    static void startListenerThreadIfNeeded();
    // On the listener thread only (elsewhere they throw pf::Exception).
    static void addStreamListener(QueueUdpSocket& socket);
    static void removeStreamListener(QueueUdpSocket& socket);

    // ---- queue tools ----
    void markSocketQueueTargetQueue(const std::shared_ptr<pf::DispatchQueue>& queue);
    void unmarkSocketQueueTargetQueue(const std::shared_ptr<pf::DispatchQueue>& queue);
    void performBlock(const std::function<void()>& block);

    // ---- address data ----
    static std::string hostFromSockaddr4(const sockaddr_in& address);
    static std::string hostFromSockaddr6(const sockaddr_in6& address);
    static std::uint16_t portFromSockaddr4(const sockaddr_in& address);
    static std::uint16_t portFromSockaddr6(const sockaddr_in6& address);
    // False (and empty, 0, 0) for data too short for its family or of another family.
    static bool getHost(std::string& host, std::uint16_t& port, int& family, const pf::Data& address);
    static std::string hostFromAddress(const pf::Data& address);
    static std::uint16_t portFromAddress(const pf::Data& address);
    static int familyFromAddress(const pf::Data& address);  // AF_INET, AF_INET6 or 0
    static bool isIPv4Address(const pf::Data& address);
    static bool isIPv6Address(const pf::Data& address);

private:
    using Packet = std::variant<std::shared_ptr<QueueUdpSendPacket>, std::shared_ptr<QueueUdpSpecialPacket>>;
    enum class EndPointKind { Local, IPv4, IPv6, Connected };
    struct EndPoint {
        pf::Data address;
        std::string host;
        std::uint16_t port = 0;
    };
    EndPoint endPoint(EndPointKind kind) const;
    struct ResolveResult {
        std::vector<pf::Data> addresses;
        std::optional<pf::Error> error;
    };

    bool onSocketQueue() const;
    void runSync(const std::function<void()>& block) const;
    void runAsync(std::function<void()> block);
    template <typename F> void notify(F call) {
        if (!delegateQueue_ || delegate_.expired()) return;
        // A report on its way keeps neither the socket nor its delegate alive.
        delegateQueue_->async([delegate = delegate_, weak = weak_from_this(), call = std::move(call)] {
            if (auto d = delegate.lock()) call(*d, weak.lock());
        });
    }
    void applicationWillEnterForeground(const pf::Notification& notification);

    // core
    bool preOp(pf::Error& error) const;
    bool createSockets(bool want4, bool want6, pf::Error& error);
    bool createSockets(pf::Error& error);  // for the enabled families
    void setupSources(int fd, bool ipv4);
    void suspendSource(const std::shared_ptr<pf::DispatchSource>& source, std::uint32_t bit);
    void resumeSource(const std::shared_ptr<pf::DispatchSource>& source, std::uint32_t bit);
    void closeSocket(bool ipv4);
    void closeWithError(std::optional<pf::Error> error);
    void requireStreams() const;
    // Inline, or on the listener thread once the streams are scheduled there.
    void withStreamThread(const std::function<void()>& block);
    pf::SocketStream::EventHandler streamEventHandler(std::weak_ptr<pf::SocketStream> stream, bool input);
    static void listenerThread(std::promise<pf::RunLoop*> started);
    static void scheduleStreams(QueueUdpSocket& socket, bool add);
    static void ignore(pf::Timer& timer);

    // addresses
    bool preBind(pf::Error& error) const;
    bool preJoin(pf::Error& error) const;
    bool doBind(std::optional<pf::SocketAddress> address4, std::optional<pf::SocketAddress> address6, pf::Error& error);
    bool performMulticastRequest(bool join, const std::string& group, const std::string& interface, pf::Error& error);
    void asyncResolveHost(const std::string& host, std::uint16_t port, std::function<void(ResolveResult)> completion);
    int getAddress(pf::Data& address, pf::Error& error, const std::vector<pf::Data>& addresses) const;
    void maybeUpdateCachedLocalAddressInfo(bool ipv4) const;
    void maybeUpdateCachedConnectedAddressInfo() const;
    bool isConnectedToAddress(const pf::SocketAddress& address) const;

    // sending
    void enqueue(Packet packet);
    void maybeDequeueSend();
    void doPreSend();
    void doSend();
    void failCurrentSend(const pf::Error& error);
    void finishCurrentSend();
    void endCurrentSend();
    void setupSendTimerWithTimeout(double timeout);
    void maybeConnect();
    bool preConnect(pf::Error& error) const;
    bool startConnect(std::shared_ptr<QueueUdpSpecialPacket> request, pf::Error& error);

    // receiving
    bool startReceiving(std::uint32_t mode, pf::Error* error);
    void doReceive();
    // Takes the datagram over: nothing is copied on its way to the delegate.
    void deliver(pf::Data data, pf::Data address, std::any context);
    // Datagrams read and not yet delivered (in an asynchronous receive filter or on the
    // delegate queue). At the limit the socket stops reading, so that a stalled delegate queue
    // leaves the excess to the kernel's buffer, which drops it, instead of to memory. 256 of
    // the largest datagram (9216 bytes) hold at most 2.3 MB, and no healthy delegate queue falls
    // that far behind. Reading goes on once the delegate has taken half.
    static constexpr std::size_t kMaxReceivesInFlight = 256;
    static constexpr std::size_t kResumeReceivesAt = kMaxReceivesInFlight / 2;
    bool receivesBacklogged();  // on the socket queue
    void receiveTaken();        // on any queue

    std::weak_ptr<QueueUdpSocketDelegate> delegate_;
    std::shared_ptr<pf::DispatchQueue> delegateQueue_;
    ReceiveFilter receiveFilterBlock_;
    std::shared_ptr<pf::DispatchQueue> receiveFilterQueue_;
    bool receiveFilterAsync_ = false;
    SendFilter sendFilterBlock_;
    std::shared_ptr<pf::DispatchQueue> sendFilterQueue_;
    bool sendFilterAsync_ = false;
    SendCall sendCall_;
    std::uint32_t flags_ = 0;
    std::uint16_t config_ = 0;
    std::shared_ptr<void> userData_;
    std::uint16_t max4ReceiveSize_ = 9216;
    std::uint32_t max6ReceiveSize_ = 9216;
    int socket4FD_ = -1;
    int socket6FD_ = -1;
    const pf::SocketQueue socketQueue_;
    std::shared_ptr<pf::DispatchSource> send4Source_, send6Source_, receive4Source_, receive6Source_;
    std::shared_ptr<pf::DispatchSource> sendTimer_;
    std::optional<Packet> currentSend_;
    std::deque<Packet> sendQueue_;
    unsigned long socket4FDBytesAvailable_ = 0;
    unsigned long socket6FDBytesAvailable_ = 0;
    std::uint32_t pendingFilterOperations_ = 0;
    std::atomic<std::size_t> receivesInFlight_{0};
    std::atomic<bool> receivesStopped_{false};  // reading waits for receiveTaken
    mutable std::optional<pf::SocketAddress> cachedLocal4_, cachedLocal6_, cachedConnected_;
    pf::NotificationCenter::ObserverToken foregroundObserver_;
    pf::SocketStreamPair streams4_, streams6_;
};

} // namespace kestrel
