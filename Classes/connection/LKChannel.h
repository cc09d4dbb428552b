#pragma once
// One frame channel: either a listening socket that accepts connections, or one connection
// that reads frames (LKFrameReader) and writes them (LKProtocol). Everything runs on the
// protocol's queue (the main queue for the app's channels), and the delegate is called
// there; every call must be made there too.
//
// Ownership: held by shared_ptr. The delegate is not owned. A connection accepted by a
// listening channel is handed to the delegate, which keeps it or lets it go (a connection
// nobody keeps is closed). A channel that ends (end of stream, error, close, cancel) stays
// alive until it has told its delegate, once, through ioFrameChannelDidEndWithError.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Classes/connection/DispatchStream.h"
#include "Classes/connection/LKAddress.h"
#include "Classes/connection/LKData.h"
#include "Classes/connection/LKFrameReader.h"
#include "Classes/connection/LKProtocol.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchSource.h"
#include "platform/net/SocketFd.h"
#include "platform/values/Error.h"

namespace trevlin {

class LKChannel;
class LKUSBHub;

class LKChannelDelegate {
public:
    virtual ~LKChannelDelegate() = default;

    // A frame the delegate accepted; `payload` is null for a frame without one.
    virtual void ioFrameChannelDidReceiveFrameOfTypeTagPayload(LKChannel& channel, std::uint32_t type,
                                                               std::uint32_t tag, const LKData* payload) = 0;
    // Refused frames have their payload skipped.
    virtual bool ioFrameChannelShouldAcceptFrameOfTypeTagPayloadSize(LKChannel& /*channel*/, std::uint32_t /*type*/,
                                                                     std::uint32_t /*tag*/,
                                                                     std::uint32_t /*payloadSize*/) {
        return true;
    }
    // The channel ended; `error` is set when it ended by an error.
    virtual void ioFrameChannelDidEndWithError(LKChannel& /*channel*/, const std::optional<pf::Error>& /*error*/) {}
    // A listening channel accepted `connection`; answering false (as a delegate that does not
    // take connections does) closes it before it reads anything.
    virtual bool ioFrameChannelDidAcceptConnectionFromAddress(LKChannel& /*channel*/,
                                                              const std::shared_ptr<LKChannel>& /*connection*/,
                                                              const LKAddress& /*address*/) {
        return false;
    }
};

class LKChannel final : public std::enable_shared_from_this<LKChannel>, private LKFrameReader::Sink {
    struct Key {};

public:
    enum class State : std::uint8_t { None = 0, Connecting = 1, Connected = 2, Listening = 3 };
    using Callback = std::function<void(const std::optional<pf::Error>& error)>;

    static constexpr int kListenBacklog = 512;
    // Output a peer leaves unread past this (four of the largest frames it may send) ends the
    // connection: a peer that asks and never reads would otherwise have every answer kept.
    static constexpr std::size_t kMaxPendingOutput = 4 * static_cast<std::size_t>(LKProtocol::kMaxPayloadSize);
    // Time a peer that ended its side has to take the output still waiting for it.
    static constexpr pf::TimeInterval kDrainLimit = 5.0;

    // A channel on the main queue's shared protocol.
    static std::shared_ptr<LKChannel> channelWithDelegate(std::weak_ptr<LKChannelDelegate> delegate);
    static std::shared_ptr<LKChannel> create(std::shared_ptr<LKProtocol> protocol,
                                             std::weak_ptr<LKChannelDelegate> delegate = {});
    LKChannel(Key, std::shared_ptr<LKProtocol> protocol, std::weak_ptr<LKChannelDelegate> delegate);
    ~LKChannel() override;
    LKChannel(const LKChannel&) = delete;
    LKChannel& operator=(const LKChannel&) = delete;

    // Listens on `address` (host order) and `port` (0: any free port, see listeningPort()).
    // Only in state None, else POSIX error EPERM; the callback runs before this returns.
    void listenOnPort(std::uint16_t port, std::uint32_t ipv4Address, const Callback& callback);
    // Blocking connect to `address`:`port`, then reading. Only in state None.
    void connectToPort(std::uint16_t port, std::uint32_t ipv4Address,
                       const std::function<void(const std::optional<pf::Error>&, const LKAddress&)>& callback);
    // Takes over a connected stream socket (as the multiplexer hands one over) and reads it,
    // starting with `received`, bytes already read from it.
    std::optional<pf::Error> adoptConnectedSocket(pf::SocketFd fd, std::span<const std::uint8_t> received = {});
    // Asks `hub` to connect to `port` of device `deviceID` and reads the connection; the
    // callback gets the outcome, before any frame the device sent with the hub's answer.
    // Only in state None. Closed before the hub answers, the
    // channel ends there and the callback gets POSIX error ECANCELED, even when a later
    // connect is then pending.
    void connectToPort(std::uint16_t port, const std::shared_ptr<LKUSBHub>& hub, std::int64_t deviceID,
                       const Callback& callback);

    // One frame; the callback (optional) runs later on the queue with the outcome of handing
    // the bytes to the socket. Not connecting or connected: POSIX error EPERM; more than
    // kMaxPendingOutput still unread by the peer: POSIX error ENOBUFS, and the channel closes.
    void sendFrameOfType(std::uint32_t type, std::uint32_t tag, std::span<const std::uint8_t> payload,
                         Callback callback = {});
    // The same, with the outcome returned at once.
    std::optional<pf::Error> sendFrame(std::uint32_t type, std::uint32_t tag, std::span<const std::uint8_t> payload);

    // Stops at once, dropping pending output, also output a cancel left going out.
    void close();
    // Ends after pending writes, or kDrainLimit seconds on with POSIX error ETIMEDOUT if the
    // peer has not taken them by then.
    void cancel();

    bool isConnected() const { return state_ == State::Connecting || state_ == State::Connected; }
    bool isListening() const { return state_ == State::Listening; }
    State state() const { return state_; }
    // The bound port of a listening channel; 0 otherwise.
    std::uint16_t listeningPort() const { return listeningPort_; }
    // Bytes given to sendFrame that the socket has not taken yet, also those a cancel lets out.
    std::size_t pendingOutput() const {
        if (stream_) return stream_->queuedBytes();
        return draining_ ? draining_->queuedBytes() : 0;
    }
    // The connection's descriptor (for peer checks); -1 without one.
    int fileDescriptor() const { return stream_ ? stream_->fileDescriptor() : -1; }

    const std::string& userInfo() const { return userInfo_; }
    void setUserInfo(std::string info) { userInfo_ = std::move(info); }
    std::weak_ptr<LKChannelDelegate> delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<LKChannelDelegate> delegate) { delegate_ = std::move(delegate); }
    const std::shared_ptr<LKProtocol>& protocol() const { return protocol_; }
    // "<LKChannel: %p (%@)%s%@>"
    std::string description() const;

private:
    bool shouldAcceptFrame(const LKFrameHeader& header) override;
    bool didReceiveFrame(const LKFrameHeader& header, const LKData* payload) override;

    std::optional<pf::Error> startReadingFromConnectedChannel(pf::SocketFd fd);
    bool isHubConnectPending(std::uint64_t attempt) const { return state_ == State::Connecting && hubConnects_ == attempt; }
    void bytesArrived(std::span<const std::uint8_t> bytes);
    void streamEnded(const std::optional<pf::Error>& error);
    void acceptIncomingConnections(unsigned long pending);
    bool acceptIncomingConnection();
    void reportEnd();

    const std::shared_ptr<LKProtocol> protocol_;
    std::weak_ptr<LKChannelDelegate> delegate_;
    State state_ = State::None;
    // Counts hub connects, so that an answer to one given up on finds a later one not its own.
    std::uint64_t hubConnects_ = 0;
    std::shared_ptr<DispatchStream> stream_;
    // The connection a cancel left sending its queued output; close() stops it.
    std::shared_ptr<DispatchStream> draining_;
    std::shared_ptr<pf::DispatchSource> listenSource_;
    std::uint16_t listeningPort_ = 0;
    LKFrameReader reader_;
    std::optional<pf::Error> endError_;
    std::string userInfo_;
};

} // namespace trevlin
