/*
 * Runs a TCP socket on a run loop, as a connection or as a listener, and reports to a weakly held
 * delegate. A connection by host name starts with a stream pair, while one by address starts with
 * a plain descriptor that is turned into streams once it is writable; accepted descriptors get
 * their streams in setUpAccepted. The paths meet in doStreamOpen, which waits for both streams,
 * tells the delegate and then starts the queued reads and writes. Failures after that point go
 * through closeWithError, and teardown ends in close(), which resets the shared state so that the
 * object can be used again. `runLoop_` has to be set before sources, streams or timers are
 * attached, and `kDidStartConnect` decides whether the delegate hears of the end.
 */
#include "Classes/connection/socket/LoopSocket.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <utility>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Classes/connection/socket/LoopSocketFlags.h"
#include "platform/net/SocketSupport.h"
#include "platform/values/Exception.h"
#include "platform/values/Log.h"

namespace trevlin {

using namespace loop_socket_flags;

namespace {

pf::Error socketError(std::int64_t code, const std::string& description,
                      std::shared_ptr<const pf::Error> underlying = nullptr) {
    return pf::Error(kLoopSocketErrorDomain, code, {{pf::Error::kLocalizedDescriptionKey, description}},
                     std::move(underlying));
}

pf::Error generalError(std::optional<pf::Error> cause = std::nullopt) {
    return socketError(LoopSocketCFSocketError, "General CFSocket error",
                       cause ? std::make_shared<const pf::Error>(std::move(*cause)) : nullptr);
}

// Returns false so that a caller can store the error and leave in one statement. A null `error`
// means that the caller does not want the details.
bool fail(pf::Error* error, pf::Error value) {
    if (error) *error = std::move(value);
    return false;
}

[[noreturn]] void raise(const char* reason) { throw pf::Exception(kLoopSocketException, reason); }

const char* statusName(const pf::SocketStream* stream) {
    if (!stream) return "not open";
    switch (stream->streamStatus()) {
    case pf::StreamStatus::NotOpen: return "not open";
    case pf::StreamStatus::Opening: return "opening";
    case pf::StreamStatus::Open: return "open";
    case pf::StreamStatus::Reading: return "reading";
    case pf::StreamStatus::Writing: return "writing";
    case pf::StreamStatus::AtEnd: return "at end";
    case pf::StreamStatus::Closed: return "closed";
    case pf::StreamStatus::Error: return "has error";
    }
    return "not open";
}

} // namespace

// Creation

std::shared_ptr<LoopSocket> LoopSocket::init() { return initWithDelegate({}, 0); }

// The object has to be owned by a shared_ptr, because the callbacks take weak_from_this() and
// closeWithError calls shared_from_this().
std::shared_ptr<LoopSocket> LoopSocket::initWithDelegate(DelegatePtr delegate, std::int32_t userData) {
    return std::make_shared<LoopSocket>(Key{}, std::move(delegate), userData);
}

LoopSocket::LoopSocket(Key, DelegatePtr delegate, std::int32_t userData)
    : delegate_(std::move(delegate)), userData_(userData) {
    partialReadBuffer_.reserve(256);
}

LoopSocket::~LoopSocket() {
    // Nobody holds us any more: tear down without telling the delegate.
    flags_ &= ~kDidStartConnect;
    if (runLoop_) runLoop_->cancelPerforms(this);
    // Calls close() and not closeWithError, because shared_from_this() throws once the last owner
    // is gone. With the flag cleared above, close() skips its delegate call.
    close();
}

// A current packet counts as well as a queued one, so the answer is true only when no read or
// write is waiting or under way.
bool LoopSocket::canSafelySetDelegate() const {
    return readQueue_.empty() && writeQueue_.empty() && !currentRead_ && !currentWrite_;
}

// A listening or still connecting descriptor comes first, then the one under the streams. A
// negative result means there is none.
int LoopSocket::getCFSocket() const {
    if (socket4_) return socket4_->fd.get();
    if (socket6_) return socket6_->fd.get();
    return nativeSocket4_ >= 0 ? nativeSocket4_ : nativeSocket6_;
}

// Connecting

void LoopSocket::requireDelegate(const char* action) const {
    // The first letter of `action` picks the message: 'c' for connecting, anything else for
    // accepting. Both checks throw before the caller has changed any state.
    if (delegate_.expired()) {
        raise(action[0] == 'c' ? "Attempting to connect without a delegate. Set a delegate first."
                               : "Attempting to accept without a delegate. Set a delegate first.");
    }
    if (!isDisconnected()) {
        raise(action[0] == 'c'
                  ? "Attempting to connect while connected or accepting connections. Disconnect first."
                  : "Attempting to accept while connected or accepting connections. Disconnect first.");
    }
}

bool LoopSocket::connectToHost(const std::string& host, std::uint16_t port, pf::Error* error) {
    // A negative timeout means no limit, since startConnectTimeout arms a timer only from 0
    // upwards.
    return connectToHost(host, port, -1.0, error);
}

bool LoopSocket::connectToHost(const std::string& host, std::uint16_t port, pf::TimeInterval timeout,
                               pf::Error* error) {
    requireDelegate("connect");
    emptyQueues();
    // Must come before attachStreams, which schedules both streams on `*runLoop_`. The connection
    // is thereby tied to the thread that called connect.
    runLoop_ = &pf::RunLoop::current();
    auto pair = pf::SocketStreamPair::toHost(host, port);
    readStream_ = std::move(pair.input);
    writeStream_ = std::move(pair.output);
    if (!attachStreams(error) || !configureStreams(error) || !openStreams(error)) {
        close();
        return false;
    }
    startConnectTimeout(timeout);
    // Set only after the setup has succeeded. Until then close() does not call the delegate, and
    // the caller learns of the failure from the return value alone.
    flags_ |= kDidStartConnect;
    return true;
}

bool LoopSocket::connectToAddress(const pf::Data& address, pf::Error* error) {
    return connectToAddress(address, pf::Data(), -1.0, error);
}

bool LoopSocket::connectToAddress(const pf::Data& address, pf::TimeInterval timeout, pf::Error* error) {
    return connectToAddress(address, pf::Data(), timeout, error);
}

bool LoopSocket::connectToAddress(const pf::Data& address, const pf::Data& interface, pf::TimeInterval timeout,
                                  pf::Error* error) {
    requireDelegate("connect");
    emptyQueues();
    // The argument is built before close() runs, so an `errno` passed in is read before the
    // teardown can change it.
    const auto failed = [&](pf::Error value) {
        close();
        return fail(error, std::move(value));
    };
    const auto remote = pf::SocketAddress::fromData(address);
    if (!remote) return failed(socketError(LoopSocketCFSocketError, "Remote address is not IPv4 or IPv6"));
    const Family family = remote->isIPv4() ? Family::V4 : Family::V6;

    pf::Error openError;
    pf::SocketFd fd = pf::openSocket(remote->family(), SOCK_STREAM, &openError);
    if (!fd.valid()) return failed(generalError(openError));
    if (!interface.empty()) {
        const auto local = pf::SocketAddress::fromData(interface);
        if (!local) return failed(socketError(LoopSocketCFSocketError, "Interface address is not IPv4 or IPv6"));
        // Binding before the connect fixes the local address. An empty `interface` skips this and
        // leaves the choice to the system.
        if (::bind(fd.get(), local->sockaddrPointer(), local->length()) != 0) return failed(pf::Error::posix(errno));
    }
    runLoop_ = &pf::RunLoop::current();
    auto& slot = family == Family::V4 ? socket4_ : socket6_;
    slot = PlatformSocket{std::move(fd)};
    // The run loop's callback holds a weak pointer, so a pending connect does not keep the socket
    // alive. It looks the slot up again by family and does not capture the reference.
    std::weak_ptr<LoopSocket> weak = weak_from_this();
    slot->source = runLoop_->addSource(slot->fd.get(), pf::RunLoop::FdEvent::Write, [weak, family] {
        if (auto self = weak.lock()) self->doSocketConnected(family);
    });
    // The delegate can refuse here, before any connect is sent. doSocketConnected therefore does
    // not ask it a second time.
    if (!configureStreams(error)) {
        close();
        return false;
    }
    int rc;
    do {
        rc = ::connect(slot->fd.get(), remote->sockaddrPointer(), remote->length());
    } while (rc != 0 && errno == EINTR);
    // EINPROGRESS is the usual answer of a non-blocking connect and no failure. The outcome shows
    // up later as write readiness, which runs doSocketConnected.
    if (rc != 0 && errno != EINPROGRESS) return failed(generalError(pf::Error::posix(errno)));
    startConnectTimeout(timeout);
    flags_ |= kDidStartConnect;
    return true;
}

void LoopSocket::doSocketConnected(Family family) {
    auto& slot = family == Family::V4 ? socket4_ : socket6_;
    // The slot is empty if the socket was closed before this callback ran.
    if (!slot) return;
    // A failed connect makes a descriptor writable too, so readiness alone proves nothing; the
    // pending error tells the two cases apart.
    if (auto pending = pf::takePendingError(slot->fd.get())) {
        closeWithError(generalError(*pending));
        return;
    }
    // The source goes first, while the slot still holds its number. Left in place, it would keep
    // reporting write readiness on a descriptor that now belongs to the streams.
    runLoop_->removeSource(std::exchange(slot->source, 0));
    // Takes the descriptor out of the slot so that it outlives the reset. The native field then
    // keeps the number for the address queries while the streams work on the same descriptor.
    const int fd = slot->fd.release();
    slot.reset();
    (family == Family::V4 ? nativeSocket4_ : nativeSocket6_) = fd;
    auto pair = pf::SocketStreamPair::onSocket(fd, true);
    readStream_ = std::move(pair.input);
    writeStream_ = std::move(pair.output);
    pf::Error error;
    if (!attachStreams(&error) || !openStreams(&error)) closeWithError(error);
}

bool LoopSocket::acceptOnPort(std::uint16_t port, pf::Error* error) { return acceptOnInterface("", port, error); }

bool LoopSocket::acceptOnInterface(const std::string& interface, std::uint16_t port, pf::Error* error) {
    requireDelegate("accept");
    // Queues are emptied before listening starts, so requests left from earlier use are dropped.
    emptyQueues();
    const auto lookup = pf::lookupAddresses(interface, port, pf::AddressPurpose::Bind, SOCK_STREAM);
    if (lookup.addresses.empty()) {
        // The caller's error is filled in only if the lookup supplied one; a lookup that is merely
        // empty returns false and leaves it as it was.
        if (lookup.error) return fail(error, *lookup.error);
        return false;
    }
    const auto address4 = lookup.firstIPv4();
    auto address6 = lookup.firstIPv6();
    if (!address4 && !address6) return false;

    // Drops both listeners, so a failure on the second family does not leave the first one bound.
    // No source has been added yet, as that waits until the binds are done.
    const auto failed = [&](pf::Error value) {
        removePlatformSocket(socket4_);
        removePlatformSocket(socket6_);
        return fail(error, std::move(value));
    };
    pf::Error openError;
    if (address4) {
        pf::SocketFd fd = pf::openSocket(AF_INET, SOCK_STREAM, &openError);
        if (!fd.valid()) return failed(generalError(openError));
        socket4_ = PlatformSocket{std::move(fd)};
    }
    if (address6) {
        // A socket per family, as on the original platform: the IPv6 one takes no IPv4 peers.
        pf::SocketFd fd = pf::openSocket(AF_INET6, SOCK_STREAM, &openError);
        if (fd.valid() && pf::setSocketOption(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, 1, nullptr)) {
            socket6_ = PlatformSocket{std::move(fd)};
        }
    }
    // SO_REUSEADDR has to be set before bind to have an effect. It lets a listener take its port
    // again while old connections on it are still in TIME_WAIT.
    for (auto* slot : {&socket4_, &socket6_}) {
        if (*slot) pf::setSocketOption((*slot)->fd.get(), SOL_SOCKET, SO_REUSEADDR, 1, nullptr);
    }
    const auto bindAndListen = [](PlatformSocket& sock, const pf::SocketAddress& address) -> std::optional<pf::Error> {
        if (::bind(sock.fd.get(), address.sockaddrPointer(), address.length()) != 0 ||
            ::listen(sock.fd.get(), SOMAXCONN) != 0) {
            return pf::Error::posix(errno);
        }
        return std::nullopt;
    };
    if (socket4_) {
        if (auto bindError = bindAndListen(*socket4_, *address4)) return failed(generalError(*bindError));
        // With port 0 the system picks a port for the IPv4 socket, and IPv6 is then asked for the
        // same number: if IPv4 got 50000, IPv6 binds to 50000. This needs IPv4 to be bound first.
        if (port == 0 && socket6_) address6 = address6->withPort(pf::localAddress(socket4_->fd.get())->port());
    }
    if (socket6_) {
        if (auto bindError = bindAndListen(*socket6_, *address6)) return failed(generalError(*bindError));
    }
    runLoop_ = &pf::RunLoop::current();
    std::weak_ptr<LoopSocket> weak = weak_from_this();
    for (const Family family : {Family::V4, Family::V6}) {
        auto& slot = family == Family::V4 ? socket4_ : socket6_;
        if (!slot) continue;
        slot->source = runLoop_->addSource(slot->fd.get(), pf::RunLoop::FdEvent::Read, [weak, family] {
            if (auto self = weak.lock()) self->doAccept(family);
        });
    }
    // Listening counts as started as well, so a later close() reports the end of a listener to the
    // delegate.
    flags_ |= kDidStartConnect;
    return true;
}

void LoopSocket::doAccept(Family family) {
    for (;;) {
        // The slot is looked up afresh on each pass, because the delegate calls below may have
        // closed this socket.
        auto& slot = family == Family::V4 ? socket4_ : socket6_;
        if (!slot) return;
        const int fd = ::accept4(slot->fd.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            // An interrupted call, or a peer that gave up while waiting in the backlog, says
            // nothing about the next connection, so the loop goes on.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;  // EAGAIN: all taken; anything else comes back on the next readiness
        }
        // The new socket starts with the listener's delegate and a user value of 0.
        auto newSocket = std::make_shared<LoopSocket>(Key{}, delegate_, 0);
        // The streams are made on the new socket's own thread (setUpAccepted); until then the
        // descriptor is the socket's alone.
        (family == Family::V4 ? newSocket->nativeSocket4_ : newSocket->nativeSocket6_) = fd;
        const auto delegate = delegate_.lock();
        // The delegate has to keep the shared pointer it gets. The run loop and stream callbacks
        // hold weak ones, so without another owner the new socket is destroyed at the end of this
        // pass and its descriptor closed.
        if (delegate) delegate->onSocketDidAcceptNewSocket(*this, newSocket);
        newSocket->flags_ |= kDidStartConnect;
        pf::RunLoop* loop = delegate ? delegate->onSocketWantsRunLoopForNewSocket(*this, *newSocket) : nullptr;
        // The delegate may name another run loop for the new socket; null means the listener's
        // own. It has to be stored before setUpAccepted, which schedules the streams on it.
        newSocket->runLoop_ = loop ? loop : runLoop_;
        // On the same loop the setup can run at once. On another one it is posted there, and it
        // does nothing if the new socket has gone by then.
        if (newSocket->runLoop_ == runLoop_) {
            newSocket->setUpAccepted();
        } else {
            // The streams belong to the new socket's thread from the start.
            std::weak_ptr<LoopSocket> weak = newSocket;
            newSocket->runLoop_->post([weak] {
                if (auto sock = weak.lock()) sock->setUpAccepted();
            });
        }
    }
}

void LoopSocket::setUpAccepted() {
    auto pair = pf::SocketStreamPair::onSocket(nativeSocket4_ >= 0 ? nativeSocket4_ : nativeSocket6_, true);
    readStream_ = std::move(pair.input);
    writeStream_ = std::move(pair.output);
    pf::Error error;
    // A refusal by the delegate in configureStreams ends up here as well. doAccept has already set
    // `kDidStartConnect`, so close() reports the disconnect.
    if (!attachStreams(&error) || !configureStreams(&error) || !openStreams(&error)) close();
}

bool LoopSocket::attachStreams(pf::Error*) {
    // The socket owns its streams, so a strong pointer in their handlers would form a cycle and
    // keep the socket alive. The handlers are set before scheduling, so no event can arrive
    // without one.
    std::weak_ptr<LoopSocket> weak = weak_from_this();
    readStream_->setEventHandler([weak](pf::SocketStream&, pf::StreamEvent event) {
        if (auto self = weak.lock()) self->onReadStreamEvent(event);
    });
    writeStream_->setEventHandler([weak](pf::SocketStream&, pf::StreamEvent event) {
        if (auto self = weak.lock()) self->onWriteStreamEvent(event);
    });
    readStream_->scheduleInRunLoop(*runLoop_);
    writeStream_->scheduleInRunLoop(*runLoop_);
    return true;
}

// Gives the delegate its chance to refuse the connection through onSocketWillConnect. If the
// delegate has gone, that counts as consent.
bool LoopSocket::configureStreams(pf::Error* error) {
    if (const auto delegate = delegate_.lock(); delegate && !delegate->onSocketWillConnect(*this)) {
        return fail(error, socketError(LoopSocketCanceledError, "Connection canceled"));
    }
    return true;
}

// Returns true in every case, as attachStreams does, so that callers can chain the steps with
// `||`. The result of the opening arrives later as stream events.
bool LoopSocket::openStreams(pf::Error*) {
    readStream_->open();
    writeStream_->open();
    return true;
}

void LoopSocket::startConnectTimeout(pf::TimeInterval timeout) {
    if (timeout >= 0) connectTimer_ = startTimer(timeout, &LoopSocket::doConnectTimeout);
}

void LoopSocket::doConnectTimeout(pf::Timer& timer) {
    // Ignores a timer that is no longer the current one, such as one that fires after the
    // connection was made and `connectTimer_` was cleared.
    if (&timer != connectTimer_.get()) return;
    std::exchange(connectTimer_, nullptr)->invalidate();
    closeWithError(socketError(LoopSocketConnectTimeoutError, "Attempt to connect to host timed out"));
}

void LoopSocket::doStreamOpen() {
    // Both streams report their opening here. The first report finds one of the two bits still
    // unset and returns, so the rest runs with the second, in whichever order they come.
    if ((flags_ & (kDidCompleteOpenForRead | kDidCompleteOpenForWrite)) !=
        (kDidCompleteOpenForRead | kDidCompleteOpenForWrite)) {
        return;
    }
    std::optional<pf::Error> failure;
    const int fd = readStream_->nativeSocket();
    if (fd < 0) {
        failure = streamError() ? *streamError() : generalError();
    } else if (nativeSocket4_ < 0 && nativeSocket6_ < 0) {
        // Reached when the connection was made by host name: no descriptor is recorded yet, and
        // the peer's address tells which family field it belongs in. The other paths filled one of
        // the fields earlier.
        const auto peer = readStream_->peerAddress();
        if (peer && peer->isIPv4()) {
            nativeSocket4_ = fd;
        } else if (peer && peer->isIPv6()) {
            nativeSocket6_ = fd;
        } else {
            pf::logf(pf::LogLevel::Warning, "LoopSocket couldn't determine IP version of socket");
            failure = generalError();
        }
    }
    if (failure) {
        pf::logf(pf::LogLevel::Warning, "LoopSocket %p couldn't get socket from streams, %s. Disconnecting.",
                 static_cast<void*>(this), failure->localizedDescription().c_str());
        closeWithError(failure);
        return;
    }
    // The timer is stopped only now, so the limit covers the opening of both streams and not just
    // the TCP connect. On the failure path above, close() stops it.
    if (connectTimer_) std::exchange(connectTimer_, nullptr)->invalidate();
    if (const auto delegate = delegate_.lock()) delegate->onSocketDidConnectToHostPort(*this, connectedHost(), connectedPort());
    // Reads and writes requested before the connection was up start here, after the delegate has
    // heard of the connection.
    maybeDequeueRead();
    maybeDequeueWrite();
}

// Stream events

void LoopSocket::onReadStreamEvent(pf::StreamEvent event) {
    switch (event) {
    case pf::StreamEvent::OpenCompleted:
        flags_ |= kDidCompleteOpenForRead;
        doStreamOpen();
        break;
    case pf::StreamEvent::HasBytesAvailable:
        // While `kStartingReadTLS` is set, readiness is taken as the end of the handshake and not
        // as data, so no packet is served and the bytes flag stays as it is.
        if (flags_ & kStartingReadTLS) {
            onTLSHandshakeComplete();
        } else {
            flags_ |= kSocketHasBytesAvailable;
            doBytesAvailable();
        }
        break;
    case pf::StreamEvent::ErrorOccurred:
    // The peer's orderly end takes the same path as a failure. If neither stream holds an error,
    // the delegate gets an empty one.
    case pf::StreamEvent::EndEncountered: closeWithError(streamError()); break;
    default:
        pf::logf(pf::LogLevel::Warning, "LoopSocket %p received unexpected CFReadStream callback, CFStreamEventType %i",
                 static_cast<void*>(this), static_cast<int>(event));
    }
}

void LoopSocket::onWriteStreamEvent(pf::StreamEvent event) {
    switch (event) {
    case pf::StreamEvent::OpenCompleted:
        flags_ |= kDidCompleteOpenForWrite;
        doStreamOpen();
        break;
    case pf::StreamEvent::HasSpaceAvailable:
        // The write side has its own handshake flag, so the two directions can report the end of
        // the handshake at different moments.
        if (flags_ & kStartingWriteTLS) {
            onTLSHandshakeComplete();
        } else {
            doSendBytes();
        }
        break;
    case pf::StreamEvent::ErrorOccurred:
    case pf::StreamEvent::EndEncountered: closeWithError(streamError()); break;
    default:
        pf::logf(pf::LogLevel::Warning, "LoopSocket %p received unexpected CFWriteStream callback, CFStreamEventType %i",
                 static_cast<void*>(this), static_cast<int>(event));
    }
}

bool LoopSocket::streamsOpen() const {
    // The platform streams can move bytes before their opening is reported; the queues wait
    // for the report so that the connect callback comes first.
    return readStream_ && writeStream_ &&
           (flags_ & (kDidCompleteOpenForRead | kDidCompleteOpenForWrite)) ==
               (kDidCompleteOpenForRead | kDidCompleteOpenForWrite);
}

// If both streams have an error, the read stream's wins.
std::optional<pf::Error> LoopSocket::streamError() const {
    if (readStream_) {
        if (auto error = readStream_->streamError()) return error;
    }
    if (writeStream_) return writeStream_->streamError();
    return std::nullopt;
}

// Disconnecting

void LoopSocket::emptyQueues() {
    // Current packets are ended through their own methods before the waiting ones are dropped.
    if (currentRead_) endCurrentRead();
    if (currentWrite_) endCurrentWrite();
    readQueue_.clear();
    writeQueue_.clear();
    if (runLoop_) {
        runLoop_->cancelPerforms(this, "maybeDequeueRead");
        runLoop_->cancelPerforms(this, "maybeDequeueWrite");
    }
    // The flags go together with the cancelled calls. One left set would stand for a call that no
    // longer comes.
    flags_ &= ~(kDequeueReadScheduled | kDequeueWriteScheduled);
}

void LoopSocket::removePlatformSocket(std::optional<PlatformSocket>& sock) {
    if (!sock) return;
    // The source is removed before the descriptor goes, so the run loop does not watch a number
    // that the system may hand out again. A source of 0 means none was added.
    if (sock->source && runLoop_) runLoop_->removeSource(sock->source);
    sock.reset();
}

void LoopSocket::closeWithError(std::optional<pf::Error> error) {
    // Keeps the object alive to the end of the method, since the delegate may drop the last
    // reference in one of the callbacks.
    const auto self = shared_from_this();
    flags_ |= kClosingWithError;
    if (flags_ & kDidStartConnect) {
        // recoverUnreadData runs before emptyQueues ends the current read. The delegate is called
        // before close(), while the streams still exist, so it can fetch leftovers with
        // unreadData.
        recoverUnreadData();
        emptyQueues();
        if (const auto delegate = delegate_.lock()) delegate->onSocketWillDisconnectWithError(*this, error);
    }
    close();
}

void LoopSocket::close() {
    // Needs `runLoop_` to cancel the scheduled calls, as do the timer, source and stream steps
    // around it; the pointer is therefore cleared only after them.
    emptyQueues();
    partialReadBuffer_.clear();
    if (runLoop_) runLoop_->cancelPerforms(this, "disconnect");
    if (connectTimer_) std::exchange(connectTimer_, nullptr)->invalidate();
    for (auto* stream : {static_cast<pf::SocketStream*>(readStream_.get()), static_cast<pf::SocketStream*>(writeStream_.get())}) {
        if (!stream) continue;
        // The handler is removed before closing, so the stream cannot call back into a socket that
        // is half torn down.
        stream->setEventHandler({});
        stream->close();
    }
    if (!readStream_) {
        // An accepted descriptor whose streams were never made is still ours to close.
        for (const int fd : {nativeSocket4_, nativeSocket6_}) {
            if (fd >= 0) ::close(fd);
        }
    }
    readStream_.reset();
    writeStream_.reset();
    removePlatformSocket(socket4_);
    removePlatformSocket(socket6_);
    nativeSocket4_ = -1;
    nativeSocket6_ = -1;
    runLoop_ = nullptr;
    // Remembered before the flags are wiped. Just the pre-buffering choice survives, and a second
    // close() finds the bit gone and does not report again.
    const bool started = flags_ & kDidStartConnect;
    flags_ &= kEnablePreBuffering;
    if (started) {
        // Comes last, when isDisconnected() is already true, so the delegate can start a new
        // connection from inside this callback.
        if (const auto delegate = delegate_.lock()) delegate->onSocketDidDisconnect(*this);
    }
}

void LoopSocket::disconnect() {
    // close() ends with a delegate call that may release the last reference, so one is held here
    // until it returns.
    const auto self = weak_from_this().lock();  // null only while being destroyed
    close();
}

void LoopSocket::disconnectAfterReading() {
    // New requests are barred so that the queue can run dry. If no read is pending now,
    // maybeScheduleDisconnect arranges the disconnect straight away.
    flags_ |= kForbidReadsWrites | kDisconnectAfterReads;
    maybeScheduleDisconnect();
}

void LoopSocket::disconnectAfterWriting() {
    flags_ |= kForbidReadsWrites | kDisconnectAfterWrites;
    maybeScheduleDisconnect();
}

void LoopSocket::disconnectAfterReadingAndWriting() {
    flags_ |= kForbidReadsWrites | kDisconnectAfterReads | kDisconnectAfterWrites;
    maybeScheduleDisconnect();
}

void LoopSocket::maybeScheduleDisconnect() {
    const bool readsPending = !readQueue_.empty() || currentRead_;
    const bool writesPending = !writeQueue_.empty() || currentWrite_;
    if (!(flags_ & (kDisconnectAfterReads | kDisconnectAfterWrites))) return;
    // With both flags set, both queues have to be drained: no reads but one write left still means
    // waiting. With one flag set, the other direction's pending packets do not hold up the
    // disconnect.
    if ((flags_ & kDisconnectAfterReads) && readsPending) return;
    if ((flags_ & kDisconnectAfterWrites) && writesPending) return;
    // Goes through the run loop, so the socket is not closed underneath the method that called
    // this one.
    if (runLoop_) performSoon("disconnect", &LoopSocket::disconnect);
}

std::optional<pf::Data> LoopSocket::unreadData() {
    // Gives data only between the start of closeWithError and the release of the read stream,
    // which includes the delegate's onSocketWillDisconnectWithError.
    if (!(flags_ & kClosingWithError) || !readStream_) return std::nullopt;
    while (readStream_->hasBytesAvailable()) {
        const std::size_t used = partialReadBuffer_.size();
        // Grows by a whole chunk, reads into the new part and cuts back to what arrived: 10 bytes
        // held become 266, and a read of 40 leaves 50. On failure or end the size returns to 10.
        // The bytes stay in the buffer, so a second call returns them again.
        partialReadBuffer_.resize(used + LoopReadPacket::kReadChunkSize);
        const ssize_t n = readStream_->read(partialReadBuffer_.data() + used, LoopReadPacket::kReadChunkSize);
        partialReadBuffer_.resize(used + static_cast<std::size_t>(n > 0 ? n : 0));
        if (n <= 0) break;
    }
    return partialReadBuffer_;
}

// Helpers

void LoopSocket::performSoon(const char* name, void (LoopSocket::*method)()) {
    // The name has to match the one given to cancelPerforms, or the call cannot be withdrawn by
    // name. `runLoop_` must not be null here; maybeScheduleDisconnect checks that first.
    runLoop_->performAfter(0.0, weak_from_this(), name, [this, method] { (this->*method)(); });
}

std::shared_ptr<pf::Timer> LoopSocket::startTimer(pf::TimeInterval timeout, void (LoopSocket::*method)(pf::Timer&)) {
    return pf::Timer::scheduled(timeout, weak_from_this(), method, {}, false, *runLoop_);
}

// State and addresses

bool LoopSocket::isDisconnected() const {
    // A listener or a connect in progress holds one of these too, so it must be closed before the
    // object can connect or accept again.
    return nativeSocket4_ < 0 && nativeSocket6_ < 0 && !socket4_ && !socket6_ && !readStream_ && !writeStream_;
}

bool LoopSocket::isConnected() const {
    if (!readStream_ || !writeStream_) return false;
    const auto in = readStream_->streamStatus();
    const auto out = writeStream_->streamStatus();
    // A stream in the error state still counts as connected, while one that is opening, at its end
    // or closed does not.
    return (in == pf::StreamStatus::Open || in == pf::StreamStatus::Reading || in == pf::StreamStatus::Error) &&
           (out == pf::StreamStatus::Open || out == pf::StreamStatus::Writing || out == pf::StreamStatus::Error);
}

bool LoopSocket::isIPv4() const { return nativeSocket4_ >= 0 || socket4_; }

bool LoopSocket::isIPv6() const { return nativeSocket6_ >= 0 || socket6_; }

std::optional<pf::SocketAddress> LoopSocket::address(std::optional<Family> family, bool peer) const {
    // Listening or connecting descriptors come before those under the streams, and IPv4 before
    // IPv6 within each pair. With no family given both conditions hold, so a listener on both
    // families answers with its IPv4 address. The first open descriptor decides, even if its
    // lookup yields nothing.
    std::vector<int> candidates;
    if (family != Family::V6 && socket4_) candidates.push_back(socket4_->fd.get());
    if (family != Family::V4 && socket6_) candidates.push_back(socket6_->fd.get());
    if (family != Family::V6) candidates.push_back(nativeSocket4_);
    if (family != Family::V4) candidates.push_back(nativeSocket6_);
    for (const int fd : candidates) {
        if (fd >= 0) return peer ? pf::peerAddress(fd) : pf::localAddress(fd);
    }
    return std::nullopt;
}

namespace {
// No address turns into an empty host and port 0, which the queries below pass on to their
// callers.
std::string hostOf(const std::optional<pf::SocketAddress>& address) { return address ? address->host() : std::string(); }
std::uint16_t portOf(const std::optional<pf::SocketAddress>& address) { return address ? address->port() : 0; }
} // namespace

std::string LoopSocket::connectedHost() const { return hostOf(address(std::nullopt, true)); }
std::uint16_t LoopSocket::connectedPort() const { return portOf(address(std::nullopt, true)); }
std::string LoopSocket::localHost() const { return hostOf(address(std::nullopt, false)); }
std::uint16_t LoopSocket::localPort() const { return portOf(address(std::nullopt, false)); }
std::string LoopSocket::connectedHost4() const { return hostOf(address(Family::V4, true)); }
std::string LoopSocket::connectedHost6() const { return hostOf(address(Family::V6, true)); }
std::uint16_t LoopSocket::connectedPort4() const { return portOf(address(Family::V4, true)); }
std::uint16_t LoopSocket::connectedPort6() const { return portOf(address(Family::V6, true)); }
std::string LoopSocket::localHost4() const { return hostOf(address(Family::V4, false)); }
std::string LoopSocket::localHost6() const { return hostOf(address(Family::V6, false)); }
std::uint16_t LoopSocket::localPort4() const { return portOf(address(Family::V4, false)); }
std::uint16_t LoopSocket::localPort6() const { return portOf(address(Family::V6, false)); }

std::optional<pf::Data> LoopSocket::connectedAddress() const {
    const auto peer = address(std::nullopt, true);
    return peer ? std::optional(peer->data()) : std::nullopt;
}

std::optional<pf::Data> LoopSocket::localAddress() const {
    const auto local = address(std::nullopt, false);
    return local ? std::optional(local->data()) : std::nullopt;
}

// Each output pointer may be null. Without a current read the result is NAN, so test it with isnan
// and not with ==. A read of 256 bytes with 64 done gives 0.25; a read without a fixed length
// gives 1.0 and a total of 0.
float LoopSocket::progressOfReadReturningTag(std::int32_t* tag, std::uint32_t* done, std::uint32_t* total) const {
    const LoopReadPacket* packet = currentReadPacket();
    if (tag) *tag = packet ? packet->tag : 0;
    if (done) *done = packet ? packet->bytesDone : 0;
    if (total) *total = packet ? packet->readLength : 0;
    if (!packet) return NAN;
    return packet->readLength > 0 ? float(packet->bytesDone) / float(packet->readLength) : 1.0f;
}

// Here the total is the size of the packet's own buffer, so the fraction is known for each write:
// 50 of 200 bytes give 0.25. Without a current write the result is NAN.
float LoopSocket::progressOfWriteReturningTag(std::int32_t* tag, std::uint32_t* done, std::uint32_t* total) const {
    const LoopWritePacket* packet = currentWritePacket();
    if (tag) *tag = packet ? packet->tag : 0;
    if (done) *done = packet ? packet->bytesDone : 0;
    if (total) *total = packet ? static_cast<std::uint32_t>(packet->buffer.size()) : 0;
    if (!packet) return NAN;
    return float(packet->bytesDone) / float(packet->buffer.size());
}

std::string LoopSocket::description() const {
    char text[512];
    std::string out;
    std::snprintf(text, sizeof text, "<LoopSocket %p", static_cast<const void*>(this));
    out += text;
    const auto side = [&](bool peer) {
        const auto a4 = address(Family::V4, peer);
        const auto a6 = address(Family::V6, peer);
        // A listener on both families shows both hosts joined by a slash, followed by the IPv4
        // port.
        if (a4 && a6) return a4->host() + "/" + a6->host() + " " + std::to_string(a4->port());
        if (a4) return a4->host() + " " + std::to_string(a4->port());
        if (a6) return a6->host() + " " + std::to_string(a6->port());
        return std::string("nowhere");
    };
    out += " local " + side(false) + " remote " + side(true) + " ";
    std::snprintf(text, sizeof text, "has queued %u reads %u writes, ", unsigned(readQueue_.size()),
                  unsigned(writeQueue_.size()));
    out += text;
    if (const LoopReadPacket* read = currentReadPacket()) {
        // Multiplying by 100.0 first keeps the division out of integers: 30 of 120 bytes give 25.
        // A read without a fixed length has no known total, so it shows 0 until a byte arrives and
        // 100 afterwards.
        const int percent = read->readLength > 0 ? int(100.0 * read->bytesDone / read->readLength)
                                                 : (read->bytesDone > 0 ? 100 : 0);
        std::snprintf(text, sizeof text, "currently read %u bytes (%d%% done), ", unsigned(read->buffer->size()), percent);
        out += text;
    } else {
        out += "no current read, ";
    }
    if (const LoopWritePacket* write = currentWritePacket()) {
        std::snprintf(text, sizeof text, "currently written %u (%d%%), ", unsigned(write->buffer.size()),
                      int(100.0 * write->bytesDone / write->buffer.size()));
        out += text;
    } else {
        out += "no current write, ";
    }
    std::snprintf(text, sizeof text, "read stream %p %s, write stream %p %s", static_cast<const void*>(readStream_.get()),
                  statusName(readStream_.get()), static_cast<const void*>(writeStream_.get()),
                  statusName(writeStream_.get()));
    out += text;
    // The combined case has to be tested first, because either of the single tests below would
    // match it too.
    if ((flags_ & kDisconnectAfterReads) && (flags_ & kDisconnectAfterWrites)) {
        out += ", will disconnect after reads & writes";
    } else if (flags_ & kDisconnectAfterReads) {
        out += ", will disconnect after reads";
    } else if (flags_ & kDisconnectAfterWrites) {
        out += ", will disconnect after writes";
    }
    if (!isConnected()) out += ", not connected";
    return out + ">";
}

} // namespace trevlin
