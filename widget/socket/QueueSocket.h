#pragma once
// QueueSocket: an asynchronous TCP socket (client or listening server, IPv4 and IPv6) with
// queued reads and writes, each with a tag and an optional time-out timed by pf::Clock.
//
// Threads: all state lives on one private serial queue (the socket queue, labelled
// "QueueSocket" unless the owner gives one). Public calls are thread-safe: queries wait for
// the socket queue, state changes are posted to it; from the socket queue itself (or a queue
// marked with markSocketQueueTargetQueue) they run inline. Results reach the delegate on the
// delegate queue only; with no delegate queue nothing is reported.
//
// Ownership: held by shared_ptr; the delegate is weak. Dispatch sources and timers hold the
// socket weakly, so dropping the last reference closes it (the disconnect call then carries a
// null socket). An accepted child belongs to whoever keeps it from socketDidAcceptNewSocket.
//
// TLS (startTLS) begins once every read and write queued before it is done, on one of two
// engines: by default the socket drives an OpenSSL engine over its own descriptor; with
// "QueueSocketUseCFStreamForTLS" the socket's stream pair encrypts, served by the process's
// stream thread (QueueSocketStreamThread). A client connection gets its stream pair at once,
// for the pair's error and end reports. Settings keys: QueueSocketTlsSettings.h.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/net/SocketQueue.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchSource.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/net/SocketAddress.h"
#include "platform/net/SocketStream.h"
#include "platform/net/TlsEngine.h"
#include "platform/values/Data.h"
#include "platform/values/Error.h"
#include "platform/values/Value.h"
#include "widget/socket/QueueSocketPreBuffer.h"

namespace trevlin {

class QueueSocket;
using QueueSocketRef = std::shared_ptr<QueueSocket>;

// Optional messages, called on the delegate queue; defaults do nothing.
class QueueSocketDelegate {
public:
    virtual ~QueueSocketDelegate() = default;
    // The socket queue for a child accepted from `address` (socket address data); null: its own.
    virtual std::shared_ptr<pf::DispatchQueue> newSocketQueueForConnection(const pf::Data& /*address*/,
                                                                           const QueueSocketRef& /*sock*/) {
        return nullptr;
    }
    virtual void socketDidAcceptNewSocket(const QueueSocketRef& /*sock*/, const QueueSocketRef& /*newSocket*/) {}
    virtual void socketDidConnectToHost(const QueueSocketRef& /*sock*/, const std::string& /*host*/,
                                        std::uint16_t /*port*/) {}
    virtual void socketDidReadData(const QueueSocketRef& /*sock*/, const pf::Data& /*data*/, long /*tag*/) {}
    virtual void socketDidReadPartialData(const QueueSocketRef& /*sock*/, std::size_t /*length*/, long /*tag*/) {}
    // Seconds to extend the read by; 0 or less ends it with the read time-out error.
    virtual double socketShouldTimeoutRead(const QueueSocketRef& /*sock*/, long /*tag*/, double /*elapsed*/,
                                           std::size_t /*bytesDone*/) {
        return 0;
    }
    virtual void socketDidWriteData(const QueueSocketRef& /*sock*/, long /*tag*/) {}
    virtual void socketDidWritePartialData(const QueueSocketRef& /*sock*/, std::size_t /*length*/, long /*tag*/) {}
    virtual double socketShouldTimeoutWrite(const QueueSocketRef& /*sock*/, long /*tag*/, double /*elapsed*/,
                                            std::size_t /*bytesDone*/) {
        return 0;
    }
    // End of file on a half-duplex socket that can still write.
    virtual void socketDidCloseReadStream(const QueueSocketRef& /*sock*/) {}
    virtual void socketDidSecure(const QueueSocketRef& /*sock*/) {}
    // Manual trust ("QueueSocketManuallyEvaluateTrust"): only a delegate whose evaluatesTrust()
    // answers true is asked; `completionHandler` takes the verdict once, on any thread.
    virtual bool evaluatesTrust() const { return false; }
    virtual void socketDidReceiveTrust(const QueueSocketRef& /*sock*/, const std::shared_ptr<pf::TlsPeerTrust>& /*trust*/,
                                       const std::function<void(bool)>& completionHandler) {
        completionHandler(false);
    }
    // `sock` is null when the socket closed because it was being destroyed.
    virtual void socketDidDisconnect(const QueueSocketRef& /*sock*/, const std::optional<pf::Error>& /*error*/) {}
};

class QueueSocket final : public std::enable_shared_from_this<QueueSocket> {
    struct Key {};

public:
    static constexpr const char* kErrorDomain = "QueueSocketErrorDomain";
    enum ErrorCode : int {
        BadConfig = 1, BadParam, ConnectTimeout, ReadTimeout, WriteTimeout, ReadMaxedOut, ClosedByPeer, Other
    };

    static QueueSocketRef create(std::weak_ptr<QueueSocketDelegate> delegate = {},
                                 std::shared_ptr<pf::DispatchQueue> delegateQueue = nullptr,
                                 std::shared_ptr<pf::DispatchQueue> socketQueue = nullptr);
    QueueSocket(Key, std::weak_ptr<QueueSocketDelegate> delegate, std::shared_ptr<pf::DispatchQueue> delegateQueue,
                std::shared_ptr<pf::DispatchQueue> socketQueue);
    ~QueueSocket();
    QueueSocket(const QueueSocket&) = delete;
    QueueSocket& operator=(const QueueSocket&) = delete;

    std::shared_ptr<QueueSocketDelegate> delegate() const;
    std::shared_ptr<pf::DispatchQueue> delegateQueue() const;
    void setDelegate(std::weak_ptr<QueueSocketDelegate> delegate);
    void setDelegateQueue(std::shared_ptr<pf::DispatchQueue> queue);
    void synchronouslySetDelegateQueue(std::shared_ptr<pf::DispatchQueue> queue);

    bool isIPv4Enabled() const;
    bool isIPv6Enabled() const;
    void setIPv4Enabled(bool enabled);
    void setIPv6Enabled(bool enabled);
    bool isIPv4PreferredOverIPv6() const;
    void setIPv4PreferredOverIPv6(bool preferred);
    // True (the default): an end of file closes the socket even when it could still write.
    bool autoDisconnectOnClosedReadStream() const;
    void setAutoDisconnectOnClosedReadStream(bool on);

    bool isDisconnected() const;
    bool isConnected() const;
    std::string connectedHost() const;
    std::uint16_t connectedPort() const;
    std::string localHost() const;
    std::uint16_t localPort() const;
    // Socket address data of the peer and of this end; empty when not connected.
    pf::Data connectedAddress() const;
    pf::Data localAddress() const;
    bool isIPv4() const;
    bool isIPv6() const;
    bool isSecure() const;

    // Work submitted from `queue` (which must target the socket queue) runs inline.
    void markSocketQueueTargetQueue(const std::shared_ptr<pf::DispatchQueue>& queue);
    void unmarkSocketQueueTargetQueue(const std::shared_ptr<pf::DispatchQueue>& queue);
    void performBlock(const std::function<void()>& block);

    // False with *error (when given) if the attempt could not start; later failures close the
    // socket. A negative time-out means none. `interface`: "", "lo", "eth0", a local numeric
    // address or "localhost"/"loopback", optionally ":port".
    bool connectToHost(const std::string& host, std::uint16_t port, double timeout = -1.0,
                       const std::string& interface = "", pf::Error* error = nullptr);
    bool connectToAddress(const pf::Data& address, double timeout = -1.0, const std::string& interface = "",
                          pf::Error* error = nullptr);
    bool acceptOnInterface(const std::string& interface, std::uint16_t port, pf::Error* error = nullptr);

    // Reads; refused silently as listed in each. `maxLength` 0: no bound.
    void readData(double timeout, long tag, std::size_t maxLength = 0);
    void readDataToLength(std::size_t length, double timeout, long tag);  // length 0 refused
    // Empty terminator, or a bound below its length, refused.
    void readDataToData(const pf::Data& terminator, double timeout, long tag, std::size_t maxLength = 0);
    // The same into the caller's `buffer` from `offset` on (refused when offset > its size).
    // The buffer grows only as far as the read needs and is the socket's, on its queue, until
    // the read is reported; the reported data are its bytes from `offset`.
    void readData(double timeout, const std::shared_ptr<pf::Data>& buffer, std::size_t offset, long tag,
                  std::size_t maxLength = 0);
    void readDataToLength(std::size_t length, double timeout, const std::shared_ptr<pf::Data>& buffer,
                          std::size_t offset, long tag);
    void readDataToData(const pf::Data& terminator, double timeout, const std::shared_ptr<pf::Data>& buffer,
                        std::size_t offset, long tag, std::size_t maxLength = 0);
    void writeData(pf::Data data, double timeout, long tag);  // empty data refused

    struct Progress {
        long tag = 0;
        std::size_t bytesDone = 0;
        std::size_t total = 0;
        double fraction = 0;  // NaN when nothing is current
    };
    Progress progressOfRead() const;
    Progress progressOfWrite() const;

    // Queues TLS after the reads and writes queued so far; at most once per connection.
    void startTLS(pf::Dictionary settings = {});

    // Only on the socket queue (inside performBlock); elsewhere null. Created on demand.
    std::shared_ptr<pf::SocketInputStream> readStream();
    std::shared_ptr<pf::SocketOutputStream> writeStream();

    void disconnect();
    void disconnectAfterReading();
    void disconnectAfterWriting();
    void disconnectAfterReadingAndWriting();

    static const pf::Data& CRLFData();
    static const pf::Data& CRData();
    static const pf::Data& LFData();
    static const pf::Data& ZeroData();

    // Socket address data helpers (16 bytes IPv4, 28 bytes IPv6; see pf::SocketAddress).
    static bool isIPv4Address(const pf::Data& address);
    static bool isIPv6Address(const pf::Data& address);
    // False for data too short for its family or of another family.
    static bool getHost(std::string& host, std::uint16_t& port, int& family, const pf::Data& address);
    static std::string hostFromAddress(const pf::Data& address);    // empty on failure
    static std::uint16_t portFromAddress(const pf::Data& address);  // 0 on failure
    // Every IPv4 and IPv6 address of `host` in the resolver's order ("localhost"/"loopback":
    // 127.0.0.1 then ::1); empty with *error (resolver's domain) when none.
    static std::vector<pf::Data> lookupHost(const std::string& host, std::uint16_t port, pf::Error* error = nullptr);
    // Addresses of an interface description ("", "localhost", "lo", a local numeric address,
    // each optionally followed by ":port", used when `port` is 0 and it lies in 1..65535).
    // Each empty when not found.
    static void getInterfaceAddress(pf::Data& address4, pf::Data& address6, const std::string& description,
                                    std::uint16_t port);

private:
    struct ReadPacket;
    struct WritePacket;

    bool onSocketQueue() const;
    void runSync(const std::function<void()>& block) const;
    void runAsync(std::function<void()> block);
    // Posts `call(delegate, socket)` to the delegate queue; the socket is null while destroyed.
    template <typename F> void notify(F call) {
        auto delegate = delegate_.lock();
        if (!delegateQueue_ || !delegate) return;
        delegateQueue_->async([delegate, self = weak_from_this().lock(), call] { call(*delegate, self); });
    }

    bool preConnectChecks(const std::string& interface, pf::Error& error);
    void lookupDone(int index, const std::vector<pf::SocketAddress>& addresses, const std::optional<pf::Error>& error);
    bool connectWithAddresses(std::optional<pf::SocketAddress> address4, std::optional<pf::SocketAddress> address6,
                              pf::Error& error);
    void startConnectTimeout(double timeout);
    void endConnectTimeout();
    void endConnectTimeoutAndClose();
    void didConnect(int index);
    void setupReadAndWriteSources();
    int listen(const pf::SocketAddress& address, pf::Error& error);
    void addAcceptSource(int fd, bool ipv4);
    bool doAccept(int listenFd, bool ipv4);
    void adoptAccepted(int fd, bool ipv4);
    int connectedFd() const { return socket4FD_ >= 0 ? socket4FD_ : socket6FD_; }

    void maybeDequeueRead();
    void doReadData();
    void doReadEOF();
    void completeCurrentRead();
    void endCurrentRead();
    void doReadTimeout();
    void doReadTimeoutWithExtension(double extension);
    void suspendReadSource();
    void resumeReadSource();

    void maybeDequeueWrite();
    void doWriteData();
    void endCurrentWrite();
    void doWriteTimeout();
    void doWriteTimeoutWithExtension(double extension);
    void suspendWriteSource();
    void resumeWriteSource();

    void queueRead(std::shared_ptr<ReadPacket> packet);

    void maybeStartTLS();
    void ssl_startTLS();
    void ssl_continueSSLHandshake();
    void ssl_shouldTrustPeer(bool trusted, int index);
    int sslReadWithBuffer(std::uint8_t* buffer, std::size_t& length);
    int sslWriteWithBuffer(const std::uint8_t* bytes, std::size_t& length);
    void flushSSLBuffers();
    void finishHandshake();
    bool byStreams() const;

    bool createReadAndWriteStream();
    bool registerForStreamCallbacks(bool includingReadWrite);
    bool addStreamsToRunLoop();
    void removeStreamsFromRunLoop();
    bool openStreams();
    void streamEvent(const std::shared_ptr<pf::SocketStream>& stream, pf::StreamEvent event);
    void cf_startTLS();
    void cf_finishSSLHandshake();
    void cf_abortSSLHandshake(const pf::Error& error);
    void onStreamThread(const std::function<void()>& work);

    void maybeClose();
    void closeWithError(std::optional<pf::Error> error);
    std::shared_ptr<pf::DispatchSource> makeTimer(double timeout, void (QueueSocket::*fire)());

    std::uint32_t flags_ = 0;
    std::uint16_t config_ = 0;
    std::weak_ptr<QueueSocketDelegate> delegate_;
    std::shared_ptr<pf::DispatchQueue> delegateQueue_;
    int socket4FD_ = -1;
    int socket6FD_ = -1;
    int stateIndex_ = 0;
    std::optional<pf::SocketAddress> connectInterface4_;
    std::optional<pf::SocketAddress> connectInterface6_;
    const pf::SocketQueue socketQueue_;
    std::shared_ptr<pf::DispatchSource> accept4Source_, accept6Source_;
    std::shared_ptr<pf::DispatchSource> connectTimer_;
    std::shared_ptr<pf::DispatchSource> readSource_, writeSource_;
    std::shared_ptr<pf::DispatchSource> readTimer_, writeTimer_;
    std::deque<std::shared_ptr<ReadPacket>> readQueue_;
    std::deque<std::shared_ptr<WritePacket>> writeQueue_;
    std::shared_ptr<ReadPacket> currentRead_;
    std::shared_ptr<WritePacket> currentWrite_;
    std::size_t socketFDBytesAvailable_ = 0;
    QueueSocketPreBuffer preBuffer_{4096};
    std::string connectHost_;  // the host given to connect: the default TLS peer name
    std::shared_ptr<pf::SocketInputStream> readStream_;
    std::shared_ptr<pf::SocketOutputStream> writeStream_;
    std::shared_ptr<pf::RunLoop> streamLoop_;  // the stream thread's, while scheduled
    std::unique_ptr<pf::TlsEngine> sslContext_;
    QueueSocketPreBuffer sslPreBuffer_{4096};
    std::size_t sslWriteCachedLength_ = 0;
    int sslErrCode_ = 0;
    bool trustPending_ = false;  // the delegate is judging the server: the handshake waits
};

} // namespace trevlin
