/*
 * Drives a channel from State::None into listening or into a connection made directly, through a
 * hub or by accepting, and back to None at its end. Bytes from the stream pass through reader_,
 * which asks shouldAcceptFrame() and delivers to didReceiveFrame(). An end goes through close(),
 * which drops output, or cancel(), which lets it drain, and reportEnd() then passes endError_ to
 * the delegate. Handlers of a running channel hold it weakly, while those of an ending one hold it
 * strongly so that the report still arrives.
 */
#include "Classes/connection/LKChannel.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Classes/connection/LKUSBHub.h"
#include "platform/net/SocketSupport.h"
#include "platform/values/Log.h"

namespace trevlin {

namespace {

using pf::LogLevel;

// Takes both values in host order and stores them in network order; 0x7F000001 is 127.0.0.1.
sockaddr_in ipv4(std::uint16_t port, std::uint32_t address) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    in.sin_addr.s_addr = htonl(address);
    return in;
}

} // namespace

std::shared_ptr<LKChannel> LKChannel::channelWithDelegate(std::weak_ptr<LKChannelDelegate> delegate) {
    return create(LKProtocol::sharedProtocolForQueue(pf::DispatchQueue::main()), std::move(delegate));
}

std::shared_ptr<LKChannel> LKChannel::create(std::shared_ptr<LKProtocol> protocol,
                                             std::weak_ptr<LKChannelDelegate> delegate) {
    // The private Key leaves this as the way to make a channel, so a shared_ptr always owns it, as
    // weak_from_this() and shared_from_this() require.
    return std::make_shared<LKChannel>(Key{}, std::move(protocol), std::move(delegate));
}

LKChannel::LKChannel(Key, std::shared_ptr<LKProtocol> protocol, std::weak_ptr<LKChannelDelegate> delegate)
    : protocol_(std::move(protocol)), delegate_(std::move(delegate)) {}

LKChannel::~LKChannel() {
    // Cancelling a source stops its watching at once; the descriptor can close now.
    if (listenSource_) {
        // close() moves listenSource_ out before cancelling, so the descriptor is closed either
        // here or in that cancel handler, not twice.
        const int fd = static_cast<int>(listenSource_->handle());
        listenSource_->cancel();
        listenSource_.reset();
        ::close(fd);
    }
}

void LKChannel::listenOnPort(std::uint16_t port, std::uint32_t ipv4Address, const Callback& callback) {
    if (state_ != State::None) {
        callback(pf::Error::posix(EPERM));
        return;
    }
    // Each failure below returns with state_ still None, so the caller may try again.
    pf::Error error;
    pf::SocketFd fd = pf::openSocket(AF_INET, SOCK_STREAM, &error);
    if (!fd.valid()) {
        callback(error);
        return;
    }
    const sockaddr_in address = ipv4(port, ipv4Address);
    // Has to be set before bind(): it lets a restarted listener take a port that still has old
    // connections in TIME_WAIT.
    if (!pf::setSocketOption(fd.get(), SOL_SOCKET, SO_REUSEADDR, 1, &error)) {
        callback(error);
        return;
    }
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd.get(), kListenBacklog) != 0) {
        callback(pf::Error::posix(errno));
        return;
    }
    // For port 0 the system picks the port, so the real one is read back; if that fails, the
    // requested number stands.
    const auto bound = pf::localAddress(fd.get());
    listeningPort_ = bound ? bound->port() : port;
    listenSource_ = pf::DispatchSource::makeReadSource(fd.release(), protocol_->queue());
    std::weak_ptr<LKChannel> weak = weak_from_this();
    // The source is held weakly as well, since a handler owning its own source would keep both
    // alive. Its data() serves as the number of connections waiting.
    listenSource_->setEventHandler([weak, source = std::weak_ptr<pf::DispatchSource>(listenSource_)] {
        auto self = weak.lock();
        auto live = source.lock();
        if (self && live) self->acceptIncomingConnections(live->data());
    });
    listenSource_->resume();
    // Set after resume() without harm: the handler runs on the queue this call is made on, so it
    // cannot run before this returns.
    state_ = State::Listening;
    callback(std::nullopt);
}

void LKChannel::acceptIncomingConnections(unsigned long pending) {
    // The delegate may close this channel or drop its last reference while taking a connection.
    // `keep` holds the object, and the state test in the loop stops before the next accept would
    // use a listenSource_ that is gone.
    auto keep = shared_from_this();
    for (unsigned long i = 0; i < pending && state_ == State::Listening; ++i) {
        if (!acceptIncomingConnection()) break;
    }
}

bool LKChannel::acceptIncomingConnection() {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    const int accepted = ::accept4(static_cast<int>(listenSource_->handle()), reinterpret_cast<sockaddr*>(&peer),
                                   &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (accepted < 0) {
        // EAGAIN just means that nobody is waiting any more, so it ends the batch without a
        // warning.
        if (errno != EAGAIN && errno != EWOULDBLOCK) pf::logf(LogLevel::Warning, "accept(): %s", std::strerror(errno));
        return false;
    }
    pf::SocketFd fd(accepted);
    auto connection = create(protocol_, delegate_);
    connection->stream_ = DispatchStream::create(std::move(fd), protocol_->queue());
    // Marked connected with its stream in place before the delegate is asked, so the delegate can
    // already send on it. Reading starts after it agrees.
    connection->state_ = State::Connected;
    const auto delegate = delegate_.lock();
    const LKAddress address = LKAddress::fromSockaddr(reinterpret_cast<const sockaddr*>(&peer), length);
    if (!delegate || !delegate->ioFrameChannelDidAcceptConnectionFromAddress(*this, connection, address)) {
        // Nobody takes it: it goes without a word.
        connection->stream_.reset();
        connection->state_ = State::None;
        // A refusal still counts as an accept, so the loop goes on to the next waiting connection.
        return true;
    }
    // The empty descriptor means the stream set above is used. If the delegate closed the
    // connection while accepting it, there is no stream left and this returns an error, which is
    // logged.
    if (auto error = connection->startReadingFromConnectedChannel({})) {
        pf::logf(LogLevel::Warning, "startReadingFromConnectedChannel failed in accept: %s",
                 error->localizedDescription().c_str());
    }
    return true;
}

void LKChannel::connectToPort(std::uint16_t port, std::uint32_t ipv4Address,
                              const std::function<void(const std::optional<pf::Error>&, const LKAddress&)>& callback) {
    if (state_ != State::None) {
        callback(pf::Error::posix(EPERM), {});
        return;
    }
    state_ = State::Connecting;
    const sockaddr_in address = ipv4(port, ipv4Address);
    const int raw = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (raw < 0) {
        state_ = State::None;
        callback(pf::Error::posix(errno), {});
        return;
    }
    pf::SocketFd fd(raw);
    // The socket is still blocking here, so the queue waits until the connect succeeds or fails;
    // adoptConnectedSocket() makes it non-blocking afterwards.
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int err = errno;
        state_ = State::None;
        callback(pf::Error::posix(err), {});
        return;
    }
    if (auto error = adoptConnectedSocket(std::move(fd))) {
        state_ = State::None;
        callback(error, {});
        return;
    }
    callback(std::nullopt, LKAddress::fromSockaddr(reinterpret_cast<const sockaddr*>(&address), sizeof address));
}

std::optional<pf::Error> LKChannel::adoptConnectedSocket(pf::SocketFd fd, std::span<const std::uint8_t> received) {
    // Connecting is let through because connectToPort() arrives here in that state.
    if (state_ == State::Listening || state_ == State::Connected) return pf::Error::posix(EPERM);
    pf::Error error;
    if (!pf::setNonBlocking(fd.get(), &error)) return error;
    if (auto failure = startReadingFromConnectedChannel(std::move(fd))) return failure;
    // Delivers frames before this returns, so a caller that must act first leaves `received` empty
    // and passes the bytes on later, as the hub connect does.
    if (!received.empty()) bytesArrived(received);
    return std::nullopt;
}

void LKChannel::connectToPort(std::uint16_t port, const std::shared_ptr<LKUSBHub>& hub, std::int64_t deviceID,
                              const Callback& callback) {
    if (state_ != State::None) {
        callback(pf::Error::posix(EPERM));
        return;
    }
    state_ = State::Connecting;
    // Tells this connect from a later one. If connect 1 is closed and connect 2 started, the
    // answer to 1 finds the state Connecting again but the count at 2, and is turned away.
    const std::uint64_t attempt = ++hubConnects_;
    std::weak_ptr<LKChannel> weak = weak_from_this();
    hub->connectToDevice(
        deviceID, port,
        [weak, callback, attempt](const std::optional<pf::Error>& error, pf::SocketFd fd, const pf::Data& received) {
            auto self = weak.lock();
            if (!self) return;
            // Closed while the hub was connecting: it stays closed, or connecting anew, and the
            // socket goes with fd.
            if (!self->isHubConnectPending(attempt)) {
                callback(pf::Error::posix(ECANCELED));
                return;
            }
            std::optional<pf::Error> failure = error;
            if (!failure) {
                self->state_ = State::None;
                failure = self->adoptConnectedSocket(std::move(fd));
            }
            if (failure) self->state_ = State::None;
            // Kept for comparison alone: the callback may close the channel or connect it anew,
            // and the bytes belong to this stream.
            const DispatchStream* stream = self->stream_.get();
            callback(failure);
            // Bytes that came with the answer follow the callback, as any later read does, and
            // only to the connection the callback left in place.
            if (!failure && !received.empty() && self->state_ == State::Connected && self->stream_.get() == stream) {
                self->bytesArrived(received);
            }
        },
        [weak, attempt](const std::optional<pf::Error>& error) {
            auto self = weak.lock();
            // Ignores an end once the connect has been answered, or after close(), which queues a
            // report of its own.
            if (!self || !self->isHubConnectPending(attempt)) return;
            self->state_ = State::None;
            if (auto delegate = self->delegate_.lock()) delegate->ioFrameChannelDidEndWithError(*self, error);
        });
}

std::optional<pf::Error> LKChannel::startReadingFromConnectedChannel(pf::SocketFd fd) {
    if (state_ == State::Listening) return pf::Error::posix(EPERM);
    if (fd.valid()) {
        // The replaced stream closes with an empty handler, so the delegate hears no end for it.
        if (stream_) stream_->close({});
        stream_ = DispatchStream::create(std::move(fd), protocol_->queue());
    }
    if (!stream_) return pf::Error(LKProtocol::kErrorDomain, 0);
    state_ = State::Connected;
    // A fresh reader, so that half a frame from an earlier connection cannot run into the first
    // one of this.
    reader_ = LKFrameReader();
    std::weak_ptr<LKChannel> weak = weak_from_this();
    // The handlers capture the bare pointer as an identity; a shared_ptr would make the stream own
    // itself through them.
    const DispatchStream* stream = stream_.get();
    // A stream that is no longer the current one has nothing more to say.
    stream_->startReading(
        [weak, stream](std::span<const std::uint8_t> bytes) {
            auto self = weak.lock();
            if (self && self->stream_.get() == stream) self->bytesArrived(bytes);
        },
        [weak, stream](const std::optional<pf::Error>& error) {
            auto self = weak.lock();
            if (self && self->stream_.get() == stream) self->streamEnded(error);
        });
    return std::nullopt;
}

void LKChannel::bytesArrived(std::span<const std::uint8_t> bytes) {
    // A delegate called from consume() may let go of the last reference to this channel.
    auto keep = shared_from_this();
    // A failure keeps the reader's error for reportEnd() and drops pending output, while an
    // orderly end of stream lets queued answers go out first.
    switch (reader_.consume(bytes, *this)) {
        case LKFrameReader::Outcome::Failed:
            endError_ = reader_.error();
            close();
            break;
        case LKFrameReader::Outcome::EndOfStream:
            cancel();
            break;
        case LKFrameReader::Outcome::More:
        case LKFrameReader::Outcome::Stopped:
            break;
    }
}

void LKChannel::streamEnded(const std::optional<pf::Error>& error) {
    auto keep = shared_from_this();
    // An end without an error from the stream is still put to the reader, and an error from
    // finish() turns it into a failure.
    const auto failure = error ? error : reader_.finish();
    if (failure) {
        endError_ = failure;
        close();
    } else {
        cancel();
    }
}

bool LKChannel::shouldAcceptFrame(const LKFrameHeader& header) {
    const auto delegate = delegate_.lock();
    // Without a live delegate the frame is accepted.
    return !delegate ||
           delegate->ioFrameChannelShouldAcceptFrameOfTypeTagPayloadSize(*this, header.type, header.tag,
                                                                         header.payloadSize);
}

bool LKChannel::didReceiveFrame(const LKFrameHeader& header, const LKData* payload) {
    const DispatchStream* stream = stream_.get();
    if (auto delegate = delegate_.lock()) {
        delegate->ioFrameChannelDidReceiveFrameOfTypeTagPayload(*this, header.type, header.tag, payload);
    }
    // False tells the reader that the connection it was reading is gone. The state alone would not
    // do, as the delegate may have closed the channel and connected it again within the call.
    return state_ == State::Connected && stream_.get() == stream;
}

std::optional<pf::Error> LKChannel::sendFrame(std::uint32_t type, std::uint32_t tag,
                                              std::span<const std::uint8_t> payload) {
    // A channel still connecting counts as connected here but has no stream, so it is refused too.
    if (!isConnected() || !stream_) return pf::Error::posix(EPERM);
    // Tests what is already queued, not the new frame, so the queue can pass the limit by one
    // frame before the next send closes the channel.
    if (stream_->queuedBytes() > kMaxPendingOutput) {
        pf::logf(LogLevel::Warning, "%s: the peer left %zu bytes unread; closing", description().c_str(),
                 stream_->queuedBytes());
        // The error reaches both sides: the sender as the result, the delegate through
        // reportEnd().
        endError_ = pf::Error::posix(ENOBUFS);
        close();
        return pf::Error::posix(ENOBUFS);
    }
    return stream_->write(LKProtocol::createDispatchDataWithFrame(type, tag, payload));
}

void LKChannel::sendFrameOfType(std::uint32_t type, std::uint32_t tag, std::span<const std::uint8_t> payload,
                                Callback callback) {
    auto result = sendFrame(type, tag, payload);
    if (callback) {
        // Queued even when sending failed at once, so the callback never runs inside the caller's
        // own call.
        protocol_->queue()->async([callback = std::move(callback), result] { callback(result); });
    }
}

void LKChannel::close() {
    auto keep = shared_from_this();
    // Goes on after this block, because a channel may have connected or listened again while an
    // earlier connection was draining; both are stopped.
    if (draining_) {
        // A peer that ended its side may never read again: what waits for it goes now.
        auto stream = std::move(draining_);
        stream->close([self = keep] { self->reportEnd(); });
    }
    if (listenSource_) {
        auto source = std::move(listenSource_);
        const int fd = static_cast<int>(source->handle());
        // The descriptor closes once the source has let go of it, not before, or its number could
        // be reused while still watched.
        source->setCancelHandler([self = keep, fd] {
            ::close(fd);
            self->reportEnd();
        });
        source->cancel();
        state_ = State::None;
        listeningPort_ = 0;
        return;
    }
    if (!stream_) {
        // A hub connect still pending: its answer finds the channel closed.
        if (state_ == State::Connecting) {
            state_ = State::None;
            // Queued so that the delegate is not called from within close().
            protocol_->queue()->async([self = keep] { self->reportEnd(); });
        }
        // An already closed channel reports nothing more.
        return;
    }
    // Moved out first, so a close() made from within finds no stream and does not report twice.
    auto stream = std::move(stream_);
    state_ = State::None;
    stream->close([self = keep] { self->reportEnd(); });
}

void LKChannel::cancel() {
    if (!stream_) {
        // Also taken by a second cancel() during a drain, which then drops the remaining output.
        close();
        return;
    }
    auto keep = shared_from_this();
    draining_ = std::move(stream_);
    // The channel is free to connect again at once, while the old stream empties in draining_.
    state_ = State::None;
    draining_->closeAfterWrites([self = keep, stream = draining_.get()] {
        // A later cancel() may have put another stream here, which must stay.
        if (self->draining_.get() == stream) self->draining_.reset();
        self->reportEnd();
    });
    // The handler may already have run and cleared draining_, hence the null test; with nothing
    // queued no time limit is needed.
    if (!draining_ || draining_->queuedBytes() == 0) return;
    // A peer that ended its side may never read again: the end must not wait on it for good.
    protocol_->queue()->after(kDrainLimit, [weak = weak_from_this(), stream = std::weak_ptr<DispatchStream>(draining_)] {
        const auto self = weak.lock();
        // The separate null test matters: a finished drain leaves both pointers null, and they
        // would compare equal.
        if (!self || !self->draining_ || self->draining_ != stream.lock()) return;
        pf::logf(LogLevel::Warning, "%s: the peer left %zu bytes unread after its end; closing",
                 self->description().c_str(), self->draining_->queuedBytes());
        self->endError_ = pf::Error::posix(ETIMEDOUT);
        auto draining = std::move(self->draining_);
        draining->close([self] { self->reportEnd(); });
    });
}

void LKChannel::reportEnd() {
    // Taken out rather than copied, so a channel used again does not report an old error at its
    // next end.
    auto error = std::exchange(endError_, std::nullopt);
    if (auto delegate = delegate_.lock()) delegate->ioFrameChannelDidEndWithError(*this, error);
}

std::string LKChannel::description() const {
    const char* state = "closed";
    if (state_ == State::Connecting) state = "connecting";
    if (state_ == State::Connected) state = "connected";
    if (state_ == State::Listening) state = "listening";
    char text[64];
    std::snprintf(text, sizeof text, "<LKChannel: %p (%s)", static_cast<const void*>(this), state);
    std::string out = text;
    // Added outside the fixed buffer, so a long userInfo_ is not cut.
    if (!userInfo_.empty()) out += " " + userInfo_;
    return out + ">";
}

} // namespace trevlin
