#pragma once
// A TCP socket driven by a run loop: it connects to a host or address (or listens and
// accepts), then carries a queue of reads and a queue of writes, each with a time-out and a
// tag, and reports through its delegate on that loop. Bytes move through a pf::SocketStream
// pair; listening and connecting to a raw address use plain descriptors watched by the loop.
// TLS can start between queued reads and writes (startTLS), on OpenSSL through the streams.
//
// Ownership: always held by std::shared_ptr (made by the init... factories). The socket holds
// its delegate weakly; an accepted socket is owned by whoever keeps it from
// onSocketDidAcceptNewSocket. Destruction closes without any callback.
//
// Threads: every call belongs to the thread of the socket's run loop (the loop current at
// connect or accept, or the one the delegate names for an accepted socket), and every
// callback runs there. Queued work starts on a later pass of the loop, never inside the call
// that queued it.
//
// Errors: refused reads and writes vanish without a callback. Every error after a connect
// or accept has started closes the whole socket: onSocketWillDisconnectWithError, then
// onSocketDidDisconnect. Misuse (connecting without a delegate or while not disconnected)
// throws pf::Exception named kLoopSocketException.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "Classes/connection/socket/LoopReadPacket.h"
#include "Classes/connection/socket/LoopSocketDelegate.h"
#include "Classes/connection/socket/LoopWritePacket.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/Timer.h"
#include "platform/net/SocketAddress.h"
#include "platform/net/SocketFd.h"
#include "platform/net/SocketStream.h"
#include "platform/net/TlsSettings.h"
#include "platform/values/Data.h"
#include "platform/values/Error.h"

namespace trevlin {

inline constexpr const char* kLoopSocketException = "LoopSocketException";
inline constexpr const char* kLoopSocketErrorDomain = "LoopSocketErrorDomain";

enum LoopSocketError : std::int64_t {
    LoopSocketCFSocketError = -1,
    LoopSocketNoError = 0,
    LoopSocketCanceledError = 1,
    LoopSocketConnectTimeoutError = 2,
    LoopSocketReadMaxedOutError = 3,
    LoopSocketReadTimeoutError = 4,
    LoopSocketWriteTimeoutError = 5,
};

class LoopSocket final : public std::enable_shared_from_this<LoopSocket> {
    struct Key {};

public:
    using DelegatePtr = std::weak_ptr<LoopSocketDelegate>;

    static std::shared_ptr<LoopSocket> init();
    static std::shared_ptr<LoopSocket> initWithDelegate(DelegatePtr delegate, std::int32_t userData = 0);

    LoopSocket(Key, DelegatePtr delegate, std::int32_t userData);
    ~LoopSocket();
    LoopSocket(const LoopSocket&) = delete;
    LoopSocket& operator=(const LoopSocket&) = delete;

    std::shared_ptr<LoopSocketDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(DelegatePtr delegate) { delegate_ = std::move(delegate); }
    // No read or write queued or current.
    bool canSafelySetDelegate() const;
    std::int32_t userData() const { return userData_; }
    void setUserData(std::int32_t userData) { userData_ = userData; }

    // The connected (or listening) descriptor, IPv4 first: for socket options. -1: none.
    int getCFSocket() const;
    const std::shared_ptr<pf::SocketInputStream>& getCFReadStream() const { return readStream_; }
    const std::shared_ptr<pf::SocketOutputStream>& getCFWriteStream() const { return writeStream_; }

    // --- Connecting and listening ----------------------------------------------------------
    // `timeout` < 0: none. The host is looked up by the stream in the background.
    bool connectToHost(const std::string& host, std::uint16_t port, pf::Error* error = nullptr);
    bool connectToHost(const std::string& host, std::uint16_t port, pf::TimeInterval timeout,
                       pf::Error* error = nullptr);
    // `address` and `interface` in the data form of pf::SocketAddress (empty interface: none).
    bool connectToAddress(const pf::Data& address, pf::Error* error = nullptr);
    bool connectToAddress(const pf::Data& address, pf::TimeInterval timeout, pf::Error* error = nullptr);
    bool connectToAddress(const pf::Data& address, const pf::Data& interface, pf::TimeInterval timeout,
                          pf::Error* error = nullptr);
    // `interface` empty: every interface (IPv4 and IPv6); "localhost"/"loopback": 127.0.0.1
    // and ::1; anything else is looked up (blocking). Port 0: one port the system picks,
    // shared by both families.
    bool acceptOnPort(std::uint16_t port, pf::Error* error = nullptr);
    bool acceptOnInterface(const std::string& interface, std::uint16_t port, pf::Error* error = nullptr);

    // --- Reading (refused reads are dropped silently) ----------------------------------------
    // Whatever is available (up to maxLength when > 0).
    void readDataWithTimeout(pf::TimeInterval timeout, std::int32_t tag);
    void readDataWithTimeout(pf::TimeInterval timeout, std::shared_ptr<pf::Data> buffer, std::uint32_t offset,
                             std::int32_t tag);
    void readDataWithTimeout(pf::TimeInterval timeout, std::shared_ptr<pf::Data> buffer, std::uint32_t offset,
                             std::uint32_t maxLength, std::int32_t tag);
    // Exactly `length` bytes.
    void readDataToLength(std::uint32_t length, pf::TimeInterval timeout, std::int32_t tag);
    void readDataToLength(std::uint32_t length, pf::TimeInterval timeout, std::shared_ptr<pf::Data> buffer,
                          std::uint32_t offset, std::int32_t tag);
    // Up to and including `term`; reaching maxLength (> 0) without it closes with error 3.
    void readDataToData(const pf::Data& term, pf::TimeInterval timeout, std::int32_t tag);
    void readDataToData(const pf::Data& term, pf::TimeInterval timeout, std::uint32_t maxLength, std::int32_t tag);
    void readDataToData(const pf::Data& term, pf::TimeInterval timeout, std::shared_ptr<pf::Data> buffer,
                        std::uint32_t offset, std::int32_t tag);
    void readDataToData(const pf::Data& term, pf::TimeInterval timeout, std::shared_ptr<pf::Data> buffer,
                        std::uint32_t offset, std::uint32_t maxLength, std::int32_t tag);

    // --- Writing and TLS ----------------------------------------------------------------------
    void writeData(pf::Data data, pf::TimeInterval timeout, std::int32_t tag);
    // TLS starts once every read and write queued before it is done.
    void startTLS(const pf::TlsSettings& settings = {});

    // --- Disconnecting ------------------------------------------------------------------------
    void disconnect();
    // Refuse new reads and writes; disconnect once the queued reads (writes, both) are done.
    void disconnectAfterReading();
    void disconnectAfterWriting();
    void disconnectAfterReadingAndWriting();
    // During onSocketWillDisconnectWithError after an error: the bytes read but not handed
    // over (a partly done read's first), with what the stream still held. Otherwise null.
    std::optional<pf::Data> unreadData();

    // --- State and addresses ------------------------------------------------------------------
    bool isDisconnected() const;
    bool isConnected() const;
    bool isIPv4() const;
    bool isIPv6() const;
    std::string connectedHost() const;
    std::uint16_t connectedPort() const;
    std::string localHost() const;
    std::uint16_t localPort() const;
    std::string connectedHost4() const;
    std::string connectedHost6() const;
    std::uint16_t connectedPort4() const;
    std::uint16_t connectedPort6() const;
    std::string localHost4() const;
    std::string localHost6() const;
    std::uint16_t localPort4() const;
    std::uint16_t localPort6() const;
    std::optional<pf::Data> connectedAddress() const;
    std::optional<pf::Data> localAddress() const;

    // Fraction done of the current read (write); NaN and zeros when there is none.
    float progressOfReadReturningTag(std::int32_t* tag, std::uint32_t* done, std::uint32_t* total) const;
    float progressOfWriteReturningTag(std::int32_t* tag, std::uint32_t* done, std::uint32_t* total) const;
    std::string description() const;

    static pf::Data CRLFData() { return {0x0D, 0x0A}; }
    static pf::Data CRData() { return {0x0D}; }
    static pf::Data LFData() { return {0x0A}; }
    static pf::Data ZeroData() { return {0x00}; }

private:
    using TlsPacket = std::shared_ptr<const LoopSpecialPacket>;
    using ReadItem = std::variant<LoopReadPacket, TlsPacket>;
    using WriteItem = std::variant<LoopWritePacket, TlsPacket>;
    enum class Family { V4, V6 };
    // A descriptor the socket watches itself: a listener, or a connect by address in progress.
    struct PlatformSocket {
        pf::SocketFd fd;
        pf::RunLoop::SourceId source = 0;
    };

    // Connecting (LoopSocket.cpp)
    void requireDelegate(const char* action) const;
    void emptyQueues();
    bool attachStreams(pf::Error* error);
    bool configureStreams(pf::Error* error);
    bool openStreams(pf::Error* error);
    void startConnectTimeout(pf::TimeInterval timeout);
    void doConnectTimeout(pf::Timer& timer);
    void doSocketConnected(Family family);
    void doAccept(Family family);
    void setUpAccepted();
    void doStreamOpen();
    void onReadStreamEvent(pf::StreamEvent event);
    void onWriteStreamEvent(pf::StreamEvent event);
    std::optional<pf::Error> streamError() const;
    // Both streams exist and have reported their opening: the queues may start.
    bool streamsOpen() const;
    void removePlatformSocket(std::optional<PlatformSocket>& socket);
    void closeWithError(std::optional<pf::Error> error);
    void close();
    void maybeScheduleDisconnect();
    void performSoon(const char* name, void (LoopSocket::*method)());
    std::shared_ptr<pf::Timer> startTimer(pf::TimeInterval timeout, void (LoopSocket::*method)(pf::Timer&));
    std::optional<pf::SocketAddress> address(std::optional<Family> family, bool peer) const;

    // Reading (LoopSocketReads.cpp)
    void queueRead(LoopReadPacket packet);
    void scheduleDequeueRead();
    void maybeDequeueRead();
    void doBytesAvailable();
    void completeCurrentRead();
    void endCurrentRead();
    void doReadTimeout(pf::Timer& timer);
    void recoverUnreadData();
    LoopReadPacket* currentReadPacket();
    const LoopReadPacket* currentReadPacket() const;

    // Writing and TLS (LoopSocketWrites.cpp)
    void scheduleDequeueWrite();
    void maybeDequeueWrite();
    void doSendBytes();
    void completeCurrentWrite();
    void endCurrentWrite();
    void doWriteTimeout(pf::Timer& timer);
    void maybeStartTLS();
    void onTLSHandshakeComplete();
    LoopWritePacket* currentWritePacket();
    const LoopWritePacket* currentWritePacket() const;

    // Descriptors owned by the streams (an accepted one by the socket until its streams are
    // made on its own thread); -1: none.
    int nativeSocket4_ = -1;
    int nativeSocket6_ = -1;
    std::optional<PlatformSocket> socket4_;
    std::optional<PlatformSocket> socket6_;
    std::shared_ptr<pf::SocketInputStream> readStream_;
    std::shared_ptr<pf::SocketOutputStream> writeStream_;
    pf::RunLoop* runLoop_ = nullptr;

    std::shared_ptr<pf::Timer> connectTimer_;
    std::deque<ReadItem> readQueue_;
    std::optional<ReadItem> currentRead_;
    std::uint64_t readSerial_ = 0;  // tells a read that is still current from a later one
    std::shared_ptr<pf::Timer> readTimer_;
    pf::Data partialReadBuffer_;
    std::deque<WriteItem> writeQueue_;
    std::optional<WriteItem> currentWrite_;
    std::uint64_t writeSerial_ = 0;
    std::shared_ptr<pf::Timer> writeTimer_;

    DelegatePtr delegate_;
    std::uint16_t flags_ = 0x0001;
    std::int32_t userData_;
};

} // namespace trevlin
