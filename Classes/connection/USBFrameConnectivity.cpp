/*
 * Turns records into length-prefixed text frames on the USB connection and hands arriving ones to
 * the delegate. peerChannel_ first holds the listening channel, then the accepted connection takes
 * its place, so callbacks are checked against the current channel. Records and pongs ask roomFor
 * before they are sent and noteFrameSent after, which together tally what the socket has yet to
 * take. Incoming text passes through receiveTextFrame, then preProcessData, which also sets the
 * login flag.
 */
#include "Classes/connection/USBFrameConnectivity.h"

#include <unistd.h>

#include <algorithm>
#include <string_view>

#include "Classes/connection/Utils.h"
#include "Classes/connection/codec/RecordFormat.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/net/TcpPeerOwner.h"
#include "platform/values/Log.h"

namespace trevlin {

namespace {

using pf::LogLevel;

constexpr std::size_t kLengthPrefix = 4;
constexpr std::string_view kAdvertise = "ADVERTISE";
constexpr std::string_view kConnected = "CONNECTED";
constexpr std::string_view kYes = "YES";
constexpr const char* kDisconnect = "DISCONNECT";

// The casts come before the shifts because a byte would otherwise widen to a signed int, which
// 0x80 << 24 does not fit. The caller must have four bytes; 00 00 01 02 gives 258.
std::uint32_t bigEndian32(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
           static_cast<std::uint32_t>(bytes[2]) << 8 | static_cast<std::uint32_t>(bytes[3]);
}

} // namespace

std::shared_ptr<USBFrameConnectivity> USBFrameConnectivity::create(std::uint16_t port, PeerCheck acceptPeer,
                                                                   std::size_t maxPending) {
    return std::make_shared<USBFrameConnectivity>(Key{}, port, std::move(acceptPeer), maxPending);
}

USBFrameConnectivity::USBFrameConnectivity(Key, std::uint16_t port, PeerCheck acceptPeer, std::size_t maxPending)
    : port_(port), acceptPeer_(acceptPeer ? std::move(acceptPeer) : PeerCheck(&USBFrameConnectivity::peerIsSameUser)),
      maxPending_(maxPending) {}

USBFrameConnectivity::~USBFrameConnectivity() {
    if (peerChannel_) {
        peerChannel_->setDelegate({});
        peerChannel_->close();
    }
}

bool USBFrameConnectivity::peerIsSameUser(int fd) {
    const auto uid = pf::tcpPeerUid(fd);
    if (!uid) {
        pf::logf(LogLevel::Warning, "USB: the peer's user is unknown");
        return false;
    }
    if (*uid != ::geteuid()) {
        pf::logf(LogLevel::Warning, "USB: refused a connection from user %u", static_cast<unsigned>(*uid));
        return false;
    }
    return true;
}

std::uint16_t USBFrameConnectivity::listeningPort() const {
    return peerChannel_ && peerChannel_->isListening() ? peerChannel_->listeningPort() : 0;
}

void USBFrameConnectivity::startUSBConnectivity() {
    if (peerChannel_ && peerChannel_->isConnected()) {
        hasConnection_ = true;
        if (auto delegate = delegate_.lock()) delegate->USBDidAcceptConnection();
        return;
    }
    if (peerChannel_ && peerChannel_->isListening()) return;
    auto channel = LKChannel::channelWithDelegate(weak_from_this());
    // The callback captures the local channel by reference, so it must run before listenOnPort
    // returns. peerChannel_ is set only on success, so after an error a later start can try again.
    channel->listenOnPort(port_, kLoopbackAddress, [&](const std::optional<pf::Error>& error) {
        if (error) {
            pf::logf(LogLevel::Warning, "USB: cannot listen on port %u: %s", port_,
                     error->localizedDescription().c_str());
            isConnected_ = false;
            return;
        }
        pf::logf(LogLevel::Info, "USB: listening on port %u", channel->listeningPort());
        peerChannel_ = channel;
    });
}

void USBFrameConnectivity::stopUSBConnectivity() {
    hasConnection_ = false;
    isConnected_ = false;
    // Sent while peerChannel_ is still set, since sendUSBMessage does nothing once it has been
    // moved away.
    sendUSBMessage(Utils::getCommandString({kDisconnect}));
    // The channel of this stop, and no later one, is closed; a restart begins afresh.
    auto channel = std::move(peerChannel_);
    if (!channel) return;
    if (channel->isConnected()) stoppedChannel_ = channel;
    if (!channel->isConnected()) {
        channel->close();
        return;
    }
    pf::DispatchQueue::main()->after(kStopCloseDelay, [channel] { channel->close(); });
}

void USBFrameConnectivity::sendUSBMessage(const std::string& record) {
    if (!peerChannel_) return;
    // A server that ended its side is still being sent what waited for it: that output is no
    // stall, and a record more would not be taken.
    if (!peerChannel_->isConnected()) {
        pf::logf(LogLevel::Warning, "Failed to send message: the USB channel is not connected");
        return;
    }
    // The length counts the record and its closing 0x04 but not the prefix. The record "AB" gives
    // length 3 and the payload 00 00 00 03 41 42 04, seven bytes behind the frame header.
    const std::size_t length = record.size() + 1;
    pf::Data payload;
    payload.reserve(kLengthPrefix + length);
    for (int shift = 24; shift >= 0; shift -= 8) payload.push_back(static_cast<std::uint8_t>(length >> shift));
    payload.insert(payload.end(), record.begin(), record.end());
    payload.push_back(static_cast<std::uint8_t>(RecordFormat::kRecordEnd));
    const std::size_t frameSize = LKProtocol::kHeaderSize + payload.size();
    if (!roomFor(frameSize)) return;
    if (auto error = peerChannel_->sendFrame(kTextFrame, 0, payload)) {
        pf::logf(LogLevel::Warning, "Failed to send message: %s", error->localizedDescription().c_str());
        return;
    }
    noteFrameSent(frameSize);
}

// With nothing behind the front frame, a new one is let through whatever its size, so a long file
// does not bar the record after it. With maxPending at 100 and 70 bytes behind, a frame of 30
// passes and one of 31 closes the link.
bool USBFrameConnectivity::roomFor(std::size_t frameSize) {
    const std::size_t behind = bytesBehindFrontFrame();
    if (behind == 0 || behind + frameSize <= maxPending_) return true;
    pf::logf(LogLevel::Warning, "USB: the server stopped reading with %zu bytes waiting; ending its link",
             peerChannel_->pendingOutput());
    // Its end reaches the Client as the cable's; the frame is not begun.
    peerChannel_->close();
    return false;
}

// Works out from the channel's pending byte count which frames the socket has wholly taken, and
// drops those from the queue. With frames of 100, 50 and 30 and 70 bytes pending, 180 - 70 = 110
// are taken: the 100 is popped, 10 bytes of the 50 are gone, and the result is 80 - 50 = 30.
std::size_t USBFrameConnectivity::bytesBehindFrontFrame() {
    // The tally belongs to one channel and starts over when peerChannel_ changes; framesChannel_
    // is compared but not dereferenced.
    if (framesChannel_ != peerChannel_.get()) {
        unsentFrames_.clear();
        unsentFrameBytes_ = 0;
        framesChannel_ = peerChannel_.get();
    }
    const std::size_t pending = peerChannel_ ? peerChannel_->pendingOutput() : 0;
    // The pending count can exceed the tally, as when a frame was just sent but not yet noted; the
    // min keeps the unsigned subtraction from wrapping.
    std::size_t taken = unsentFrameBytes_ - std::min(pending, unsentFrameBytes_);
    while (!unsentFrames_.empty() && unsentFrames_.front() <= taken) {
        taken -= unsentFrames_.front();
        unsentFrameBytes_ -= unsentFrames_.front();
        unsentFrames_.pop_front();
    }
    return unsentFrames_.size() < 2 ? 0 : unsentFrameBytes_ - unsentFrames_.front();
}

// To be called right after a successful send. Nothing pending means the socket took everything, so
// the tally is emptied instead of growing.
void USBFrameConnectivity::noteFrameSent(std::size_t size) {
    bytesBehindFrontFrame();  // the same channel's
    if (peerChannel_->pendingOutput() == 0) {
        unsentFrames_.clear();
        unsentFrameBytes_ = 0;
        return;
    }
    unsentFrames_.push_back(size);
    unsentFrameBytes_ += size;
}

// For a login answer this updates isConnected_ and tells the delegate before the record itself is
// passed on. "ADVERTISE" stops here, "CONNECTED" goes on whatever its answer, and other records go
// on only after login.
bool USBFrameConnectivity::preProcessData(std::span<const std::uint8_t> bytes) {
    if (bytes.size() >= kExaminedLimit) return isConnected_;
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!text.empty() && text.back() == RecordFormat::kRecordEnd) text.remove_suffix(1);
    const auto firstEnd = text.find(RecordFormat::kFieldSeparator);
    const std::string_view field0 = text.substr(0, firstEnd);
    if (field0 == kAdvertise) {
        // Without a second separator find gives npos, and the count is still far longer than the
        // text, so substr takes the rest.
        const std::string name = firstEnd == std::string_view::npos
                                     ? std::string()
                                     : std::string(text.substr(firstEnd + 1, text.find(RecordFormat::kFieldSeparator, firstEnd + 1) - firstEnd - 1));
        pf::logf(LogLevel::Info, "Advertise USB: %s", name.c_str());
        return false;
    }
    if (field0 == kConnected) {
        pf::logf(LogLevel::Info, "Connected USB");
        std::string_view field1;
        if (firstEnd != std::string_view::npos) {
            const auto rest = text.substr(firstEnd + 1);
            field1 = rest.substr(0, rest.find(RecordFormat::kFieldSeparator));
        }
        if (field1 == kYes) {
            isConnected_ = true;
            if (auto delegate = delegate_.lock()) delegate->USBDidConnect();
        } else {
            isConnected_ = false;
        }
        return true;
    }
    return isConnected_;
}

void USBFrameConnectivity::ioFrameChannelDidReceiveFrameOfTypeTagPayload(LKChannel& channel, std::uint32_t type,
                                                                         std::uint32_t tag, const LKData* payload) {
    if (&channel != peerChannel_.get()) return;
    // The delegate may let go of this object inside the callback; this reference keeps it alive
    // until the method returns.
    auto keep = shared_from_this();
    // Every frame, pings included, shows the link is alive.
    if (auto delegate = delegate_.lock()) delegate->USBDidReceiveFrame();
    if (type == kPingFrame) {
        // Pongs left unread are held as records are: a server may ping without end.
        if (!peerChannel_ || !roomFor(LKProtocol::kHeaderSize)) return;
        // The pong repeats the ping's tag. sendFrame returns an error or nothing, so the negation
        // means the frame was sent and has to be counted.
        if (!peerChannel_->sendFrame(kPongFrame, tag, {})) noteFrameSent(LKProtocol::kHeaderSize);
        return;
    }
    if (type == kTextFrame) receiveTextFrame(payload);
}

void USBFrameConnectivity::receiveTextFrame(const LKData* payload) {
    if (!payload || payload->length() < kLengthPrefix) {
        pf::logf(LogLevel::Warning, "USB: dropped a text frame without its length");
        return;
    }
    const std::uint64_t length = bigEndian32(payload->data());
    // The subtraction cannot wrap, as the payload is known to hold the prefix. A payload of 10
    // bytes may declare 6 at most; with a smaller length the bytes after it are ignored.
    if (length > payload->length() - kLengthPrefix) {
        pf::logf(LogLevel::Warning, "USB: dropped a text frame whose length %llu exceeds its %zu bytes",
                 static_cast<unsigned long long>(length), payload->length() - kLengthPrefix);
        return;
    }
    // Locked before the record is examined: with no delegate, a login answer does not change
    // isConnected_ either.
    const auto delegate = delegate_.lock();
    if (!delegate) return;
    const std::span<const std::uint8_t> record(payload->data() + kLengthPrefix, static_cast<std::size_t>(length));
    if (preProcessData(record)) delegate->USBDidReceiveData(pf::Data(record.begin(), record.end()));
}

void USBFrameConnectivity::ioFrameChannelDidEndWithError(LKChannel& channel, const std::optional<pf::Error>& error) {
    // The connection a stop let go of was ended by the stop; a listening channel, or any
    // older one, ends nothing either.
    if (&channel == stoppedChannel_.lock().get()) {
        stoppedChannel_.reset();
        return;
    }
    if (&channel != peerChannel_.get() || channel.isListening()) return;
    if (error) {
        pf::logf(LogLevel::Warning, "%s ended with error: %s", channel.description().c_str(),
                 error->localizedDescription().c_str());
    } else {
        pf::logf(LogLevel::Info, "Disconnected from %s", channel.userInfo().c_str());
    }
    // The flags clear before the delegate is told, so what it asks from inside the callback is up
    // to date. The ended channel stays in peerChannel_ until a start replaces it.
    isConnected_ = false;
    hasConnection_ = false;
    if (auto delegate = delegate_.lock()) delegate->USBDidEndConnection();
}

bool USBFrameConnectivity::ioFrameChannelDidAcceptConnectionFromAddress(LKChannel& channel,
                                                                       const std::shared_ptr<LKChannel>& connection,
                                                                       const LKAddress& address) {
    if (&channel != peerChannel_.get()) return false;
    // Checked before anything changes, so a refused peer leaves the listener running for the next
    // one.
    if (!acceptPeer_(connection->fileDescriptor())) return false;
    auto keep = shared_from_this();
    channel.cancel();  // listening stops: one server at a time
    // This may drop the last owner of the listener, so channel is not to be used below.
    peerChannel_ = connection;
    peerChannel_->setUserInfo(address.description());
    hasConnection_ = true;
    if (auto delegate = delegate_.lock()) delegate->USBDidAcceptConnection();
    return true;
}

} // namespace trevlin
