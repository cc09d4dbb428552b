/*
 * Runs one TCP connection, or one listening socket, with its flags, packet queues and descriptors
 * worked on the socket queue and its events handed to a delegate. An outgoing connection goes from
 * name lookup to a blocking connect on a global queue and back to didConnect; an accepted one
 * enters through adoptAccepted. From there read and write sources wake doReadData and doWriteData,
 * which serve one current packet per direction and then take the next from its queue. Requests
 * made while connecting wait in those queues until kConnected is set. Timeouts, errors, end of
 * stream and the disconnect methods all end in closeWithError, which resets the object so that it
 * can connect again.
 */
#include "widget/socket/QueueSocket.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/net/SocketSupport.h"
#include "widget/socket/QueueSocketInternal.h"
#include "widget/socket/QueueSocketStreamThread.h"

namespace trevlin {

using namespace queue_socket;

namespace {
// Largest piece handed to the TLS engine in one write, and the usual size of a read through TLS or
// the stream pair. A read grows past it when more bytes are known to wait: an estimate of 40000
// asks for 56384.
constexpr std::size_t kReadChunk = 32768;
} // namespace

// ---- creation, queue discipline, properties -----------------------------------------------

QueueSocketRef QueueSocket::create(std::weak_ptr<QueueSocketDelegate> delegate,
                                   std::shared_ptr<pf::DispatchQueue> delegateQueue,
                                   std::shared_ptr<pf::DispatchQueue> socketQueue) {
    // The object has to be owned by a shared_ptr, because queued blocks call shared_from_this()
    // and timers, source handlers and lookups use weak_from_this().
    return std::make_shared<QueueSocket>(Key{}, std::move(delegate), std::move(delegateQueue), std::move(socketQueue));
}

QueueSocket::QueueSocket(Key, std::weak_ptr<QueueSocketDelegate> delegate,
                         std::shared_ptr<pf::DispatchQueue> delegateQueue,
                         std::shared_ptr<pf::DispatchQueue> socketQueue)
    : delegate_(std::move(delegate)),
      delegateQueue_(std::move(delegateQueue)),
      socketQueue_(std::move(socketQueue), "QueueSocket") {}

// Blocks queued with shared_from_this() keep the socket alive, so none of them can still be
// pending here. Timers, source handlers, the lookup and the connect hold weak references, which
// can no longer be locked, and drop out by themselves.
QueueSocket::~QueueSocket() {
    runSync([this] {
        flags_ |= kDealloc;
        closeWithError(std::nullopt);
    });
}

bool QueueSocket::onSocketQueue() const { return socketQueue_.isCurrent(); }

// The caller waits for the block, which is why blocks passed here may capture locals by reference
// and fill in results.
void QueueSocket::runSync(const std::function<void()>& block) const { socketQueue_.sync(block); }

// The block outlives the call, so it must own what it uses: callers capture a strong self and
// copies of their arguments, never references to locals.
void QueueSocket::runAsync(std::function<void()> block) { socketQueue_.async(std::move(block)); }


std::shared_ptr<QueueSocketDelegate> QueueSocket::delegate() const {
    return socketQueue_.read([&] { return delegate_.lock(); });
}

std::shared_ptr<pf::DispatchQueue> QueueSocket::delegateQueue() const {
    return socketQueue_.read([&] { return delegateQueue_; });
}

// Takes effect in queue order, after work already waiting on the socket queue. Code that needs the
// change done on return has to use a synchronous call, as synchronouslySetDelegateQueue does for
// the delegate queue.
void QueueSocket::setDelegate(std::weak_ptr<QueueSocketDelegate> delegate) {
    runAsync([self = shared_from_this(), delegate] { self->delegate_ = delegate; });
}

void QueueSocket::setDelegateQueue(std::shared_ptr<pf::DispatchQueue> queue) {
    runAsync([self = shared_from_this(), queue] { self->delegateQueue_ = queue; });
}

// When this returns the new queue is in place, so the block can take its argument by reference.
void QueueSocket::synchronouslySetDelegateQueue(std::shared_ptr<pf::DispatchQueue> queue) {
    runSync([&] { delegateQueue_ = queue; });
}

bool QueueSocket::isIPv4Enabled() const {
    return socketQueue_.read([&] { return !(config_ & kIPv4Disabled); });
}

bool QueueSocket::isIPv6Enabled() const {
    return socketQueue_.read([&] { return !(config_ & kIPv6Disabled); });
}

// The bit is stored inverted, so a config_ of zero means both protocols are on; passing false here
// sets kIPv4Disabled. The bits are read when a connect or accept is prepared and again when a
// lookup comes back.
void QueueSocket::setIPv4Enabled(bool enabled) {
    runAsync([self = shared_from_this(), enabled] {
        self->config_ = pf::withBit<std::uint16_t>(self->config_, kIPv4Disabled, !enabled);
    });
}

void QueueSocket::setIPv6Enabled(bool enabled) {
    runAsync([self = shared_from_this(), enabled] {
        self->config_ = pf::withBit<std::uint16_t>(self->config_, kIPv6Disabled, !enabled);
    });
}

bool QueueSocket::isIPv4PreferredOverIPv6() const {
    return socketQueue_.read([&] { return !(config_ & kPreferIPv6); });
}

// Stored inverted as kPreferIPv6. It matters just when both families have an address; with a
// single one, connectWithAddresses uses what there is.
void QueueSocket::setIPv4PreferredOverIPv6(bool preferred) {
    runAsync([self = shared_from_this(), preferred] {
        self->config_ = pf::withBit<std::uint16_t>(self->config_, kPreferIPv6, !preferred);
    });
}

bool QueueSocket::autoDisconnectOnClosedReadStream() const {
    return socketQueue_.read([&] { return !(config_ & kAllowHalfDuplex); });
}

// Turning this off sets kAllowHalfDuplex, which lets doReadEOF keep the connection for writing
// after the peer has finished sending.
void QueueSocket::setAutoDisconnectOnClosedReadStream(bool on) {
    runAsync([self = shared_from_this(), on] {
        self->config_ = pf::withBit<std::uint16_t>(self->config_, kAllowHalfDuplex, !on);
    });
}

// Tests kStarted rather than kConnected: while a connect is under way, or while the socket
// listens, both isDisconnected and isConnected answer false.
bool QueueSocket::isDisconnected() const {
    return socketQueue_.read([&] { return !(flags_ & kStarted); });
}

bool QueueSocket::isConnected() const {
    return socketQueue_.read([&] { return (flags_ & kConnected) != 0; });
}

// Empty unless kConnected is set and the system can still name the peer; connectedPort answers 0
// in the same cases.
std::string QueueSocket::connectedHost() const {
    std::string result;
    runSync([&] {
        if (auto peer = pf::peerAddress(connectedFd()); peer && (flags_ & kConnected)) result = peer->host();
    });
    return result;
}

std::uint16_t QueueSocket::connectedPort() const {
    std::uint16_t result = 0;
    runSync([&] {
        if (auto peer = pf::peerAddress(connectedFd()); peer && (flags_ & kConnected)) result = peer->port();
    });
    return result;
}

// Needs a descriptor but not kConnected, unlike connectedPort, so a socket that is bound and not
// connected can answer too. The result is 0 when there is no descriptor.
std::uint16_t QueueSocket::localPort() const {
    std::uint16_t result = 0;
    runSync([&] {
        if (auto local = pf::localAddress(connectedFd()); local && connectedFd() >= 0) result = local->port();
    });
    return result;
}

void QueueSocket::markSocketQueueTargetQueue(const std::shared_ptr<pf::DispatchQueue>& queue) {
    socketQueue_.markTargetQueue(queue);
}

void QueueSocket::unmarkSocketQueueTargetQueue(const std::shared_ptr<pf::DispatchQueue>& queue) {
    socketQueue_.unmarkTargetQueue(queue);
}

void QueueSocket::performBlock(const std::function<void()>& block) { runSync(block); }

// This and the three terminators below are built once, on first use, and live until the program
// ends, so the returned references may be kept.
const pf::Data& QueueSocket::CRLFData() {
    static const pf::Data data{'\r', '\n'};
    return data;
}
const pf::Data& QueueSocket::CRData() {
    static const pf::Data data{'\r'};
    return data;
}
const pf::Data& QueueSocket::LFData() {
    static const pf::Data data{'\n'};
    return data;
}
const pf::Data& QueueSocket::ZeroData() {
    static const pf::Data data{0};
    return data;
}

// ---- connecting ----------------------------------------------------------------------------

bool QueueSocket::preConnectChecks(const std::string& interface, pf::Error& error) {
    // Runs on the socket queue before an attempt is marked as started. A refusal fills in error
    // and leaves flags_ alone; on success the local addresses for the later bind are stored and
    // both packet queues are empty.
    if (!delegate_.lock()) {
        error = socketError(BadConfig, "Attempting to connect without a delegate. Set a delegate first.");
        return false;
    }
    if (!delegateQueue_) {
        error = socketError(BadConfig, "Attempting to connect without a delegate queue. Set a delegate queue first.");
        return false;
    }
    if (flags_ & kStarted) {
        error = socketError(BadConfig,
                            "Attempting to connect while connected or accepting connections. Disconnect first.");
        return false;
    }
    const bool v4 = !(config_ & kIPv4Disabled), v6 = !(config_ & kIPv6Disabled);
    if (!v4 && !v6) {
        error = socketError(BadConfig,
                            "Both IPv4 and IPv6 have been disabled. Must enable at least one protocol first.");
        return false;
    }
    if (!interface.empty()) {
        pf::Data data4, data6;
        // Asked with port 0, as the caller names an interface and no local port.
        // connectWithAddresses then binds to whichever of the two results matches the family it
        // picks.
        getInterfaceAddress(data4, data6, interface, 0);
        const auto a4 = pf::SocketAddress::fromData(data4), a6 = pf::SocketAddress::fromData(data6);
        if (!a4 && !a6) {
            error = socketError(BadParam,
                                "Unknown interface. Specify valid interface by name (e.g. \"en1\") or IP address.");
            return false;
        }
        // Catches a mismatch before any lookup starts: with IPv4 disabled, an interface that has
        // just an IPv4 address could never be bound for the IPv6 connect.
        if (!v4 && !a6) {
            error = socketError(BadParam, "IPv4 has been disabled and specified interface doesn't support IPv6.");
            return false;
        }
        if (!v6 && !a4) {
            error = socketError(BadParam, "IPv6 has been disabled and specified interface doesn't support IPv4.");
            return false;
        }
        connectInterface4_ = a4;
        connectInterface6_ = a6;
    }
    readQueue_.clear();
    writeQueue_.clear();
    return true;
}

// True means that the attempt has begun, not that it succeeded. The outcome comes later through
// socketDidConnectToHost or socketDidDisconnect, while error is filled in just for refusals found
// before the start.
bool QueueSocket::connectToHost(const std::string& host, std::uint16_t port, double timeout,
                                const std::string& interface, pf::Error* error) {
    pf::Error failure;
    bool ok = false;
    if (host.empty()) {
        failure = socketError(BadParam,
                              "Invalid host parameter (nil or \"\"). Should be a domain name or IP address string.");
    } else {
        runSync([&] {
            if (!preConnectChecks(interface, failure)) return;
            flags_ |= kStarted;
            connectHost_ = host;
            // Remembers which attempt this lookup belongs to. Ending the attempt raises
            // stateIndex_, and lookupDone then ignores the late answer.
            const int index = stateIndex_;
            // The lookup can block for long, so it stays off the socket queue. It holds the socket
            // weakly, so a slow name server does not keep a released socket alive.
            pf::DispatchQueue::getGlobalQueue()->async([weak = weak_from_this(), host, port, index] {
                auto lookup = pf::lookupAddresses(host, port, pf::AddressPurpose::Connect, SOCK_STREAM);
                auto self = weak.lock();
                if (!self) return;
                self->socketQueue_.queue()->async([self, lookup = std::move(lookup), index] {
                    self->lookupDone(index, lookup.addresses, lookup.error);
                });
            });
            // One timer spans the lookup and the connect together: with 5 seconds given and 3
            // spent on the lookup, 2 are left for the connect.
            startConnectTimeout(timeout);
            ok = true;
        });
    }
    if (!ok && error) *error = failure;
    return ok;
}

// Second step of connectToHost. Keeps the first address of each family, removes the disabled
// family and hands the rest to connectWithAddresses. Failures from here on go to the delegate
// through closeWithError, since connectToHost has long returned.
void QueueSocket::lookupDone(int index, const std::vector<pf::SocketAddress>& addresses,
                             const std::optional<pf::Error>& error) {
    if (index != stateIndex_) return;
    std::optional<pf::SocketAddress> a4, a6;
    for (const auto& address : addresses) {
        if (address.isIPv4() && !a4) a4 = address;
        if (address.isIPv6() && !a6) a6 = address;
    }
    if (!a4 && !a6) {
        endConnectTimeout();
        // A lookup without addresses may carry no error of its own. A substitute is put in because
        // closeWithError takes an empty error as an intended disconnect.
        closeWithError(error.value_or(pf::netDBError(4)));
        return;
    }
    // These checks come before the resets below. With one protocol off, the other is then known to
    // be present, and connectWithAddresses has an address to use.
    if ((config_ & kIPv4Disabled) && !a6) {
        closeWithError(socketError(Other, "IPv4 has been disabled and DNS lookup found no IPv6 address."));
        return;
    }
    if ((config_ & kIPv6Disabled) && !a4) {
        closeWithError(socketError(Other, "IPv6 has been disabled and DNS lookup found no IPv4 address."));
        return;
    }
    if (config_ & kIPv4Disabled) a4.reset();
    if (config_ & kIPv6Disabled) a6.reset();
    pf::Error failure;
    if (!connectWithAddresses(a4, a6, failure)) closeWithError(failure);
}

// Skips the lookup, so the address's own family must be enabled. As with connectToHost, true says
// that the connect is under way.
bool QueueSocket::connectToAddress(const pf::Data& address, double timeout, const std::string& interface,
                                   pf::Error* error) {
    pf::Error failure;
    bool ok = false;
    runSync([&] {
        const auto parsed = pf::SocketAddress::fromData(address);
        if (!parsed) {
            failure = socketError(BadParam, "A valid IPv4 or IPv6 address was not given");
            return;
        }
        if (parsed->isIPv4() && (config_ & kIPv4Disabled)) {
            failure = socketError(BadParam, "IPv4 has been disabled and an IPv4 address was passed.");
            return;
        }
        if (parsed->isIPv6() && (config_ & kIPv6Disabled)) {
            failure = socketError(BadParam, "IPv6 has been disabled and an IPv6 address was passed.");
            return;
        }
        if (!preConnectChecks(interface, failure)) return;
        connectHost_ = parsed->host();
        std::optional<pf::SocketAddress> a4, a6;
        (parsed->isIPv4() ? a4 : a6) = parsed;
        if (!connectWithAddresses(a4, a6, failure)) return;
        // The connect may already have finished on the global queue, but its result comes through
        // the socket queue and so waits behind this block; didConnect finds kStarted set.
        flags_ |= kStarted;
        startConnectTimeout(timeout);
        ok = true;
    });
    if (!ok && error) *error = failure;
    return ok;
}

// Needs at least one address and tries exactly one, with no fallback to the other family. With
// both given, IPv4 wins unless kPreferIPv6 is set; with one given, that one is used whatever the
// preference.
bool QueueSocket::connectWithAddresses(std::optional<pf::SocketAddress> address4,
                                       std::optional<pf::SocketAddress> address6, pf::Error& error) {
    const bool use6 = !address4 || (address6 && (config_ & kPreferIPv6));
    const pf::SocketAddress address = use6 ? *address6 : *address4;
    const int fd = ::socket(address.family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = errnoError(errno, "Error in socket() function");
        return false;
    }
    (use6 ? socket6FD_ : socket4FD_) = fd;
    if (const auto& local = use6 ? connectInterface6_ : connectInterface4_) {
        // A fixed local port may still be held by an earlier connection in TIME_WAIT, which would
        // make bind fail. With port 0 the system picks a free one and the option is not needed.
        if (local->port() != 0) pf::setSocketOption(fd, SOL_SOCKET, SO_REUSEADDR, 1, nullptr);
        if (::bind(fd, local->sockaddrPointer(), local->length()) != 0) {
            error = errnoError(errno, "Error in bind() function");
            return false;
        }
    }
    // The blocking connect runs on its own duplicate, so that a close meanwhile cannot hand
    // the number to another socket under it.
    const int connectFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (connectFd < 0) {
        error = errnoError(errno, "Error in connect() function");
        return false;
    }
    const int index = stateIndex_;
    // The connect blocks until the peer answers or the system gives up, so it runs on a global
    // queue. The socket queue stays free for the timeout and for disconnect.
    pf::DispatchQueue::getGlobalQueue()->async([weak = weak_from_this(), connectFd, address, index] {
        const int result = ::connect(connectFd, address.sockaddrPointer(), address.length());
        // Saved at once, because the close that follows may overwrite errno.
        const int err = errno;
        ::close(connectFd);
        auto self = weak.lock();
        if (!self) return;
        self->socketQueue_.queue()->async([self, result, err, index] {
            // The attempt was closed or timed out while connect was blocked. Its descriptor and
            // its message to the delegate were dealt with then, so the late result is dropped.
            if (index != self->stateIndex_) return;
            if (result == 0) self->didConnect(index);
            else self->closeWithError(errnoError(err, "Error in connect() function"));
        });
    });
    return true;
}

// Starts a timer that calls the given method on the socket queue. The handler holds the socket
// weakly, since the socket owns the timer and a strong reference would tie them in a cycle.
std::shared_ptr<pf::DispatchSource> QueueSocket::makeTimer(double timeout, void (QueueSocket::*fire)()) {
    auto timer = pf::DispatchSource::makeTimerSource(socketQueue_.queue());
    timer->setEventHandler([weak = weak_from_this(), fire] {
        if (auto self = weak.lock()) ((*self).*fire)();
    });
    timer->setTimer(timeout);
    timer->resume();
    return timer;
}

// A negative timeout means no limit. Zero does not: it starts a timer that is due at once.
void QueueSocket::startConnectTimeout(double timeout) {
    if (timeout < 0) return;
    connectTimer_ = makeTimer(timeout, &QueueSocket::endConnectTimeoutAndClose);
}

void QueueSocket::endConnectTimeoutAndClose() {
    endConnectTimeout();
    closeWithError(socketError(ConnectTimeout, "Attempt to connect to host timed out"));
}

// Ends the connect phase, whether it succeeded or failed. Raising stateIndex_ is what cancels work
// already in flight: an attempt started at 5 finds 6 here and gives up. This is why it counts up
// even when no timer was running.
void QueueSocket::endConnectTimeout() {
    if (connectTimer_) {
        connectTimer_->cancel();
        connectTimer_.reset();
    }
    ++stateIndex_;
    connectInterface4_.reset();
    connectInterface6_.reset();
}

// The order of these steps matters. kConnected opens the packet queues, the delegate hears of the
// connection before any read is started, and the sources exist before the first packet runs. A
// failure after the connect message is still reported, as a disconnect with an error.
void QueueSocket::didConnect(int index) {
    if (index != stateIndex_) return;
    flags_ |= kConnected;
    endConnectTimeout();
    const auto peer = pf::peerAddress(connectedFd());
    const std::string host = peer ? peer->host() : "";
    const std::uint16_t port = peer ? peer->port() : 0;
    // The pair reports the connection's errors and its end (see streamEvent).
    if (!createReadAndWriteStream()) {
        closeWithError(otherError("Error creating CFStreams"));
        return;
    }
    if (!registerForStreamCallbacks(false)) {
        closeWithError(otherError("Error in CFStreamSetClient"));
        return;
    }
    notify([host, port](QueueSocketDelegate& d, const QueueSocketRef& s) { d.socketDidConnectToHost(s, host, port); });
    if (!addStreamsToRunLoop()) {
        closeWithError(otherError("Error in CFStreamScheduleWithRunLoop"));
        return;
    }
    if (!openStreams()) {
        closeWithError(otherError("Error creating CFStreams"));
        return;
    }
    pf::Error error;
    // Reads and writes run on the socket queue and must not block it. This has to wait until the
    // connect is over, because the connect used a duplicate of the descriptor and duplicates share
    // the non-blocking flag.
    if (!pf::setNonBlocking(connectedFd(), &error)) {
        closeWithError(socketError(Other, "Error enabling non-blocking IO on socket (fcntl)"));
        return;
    }
    setupReadAndWriteSources();
    // Starts what was queued while the connection was still being made.
    maybeDequeueRead();
    maybeDequeueWrite();
}

// Shared by outgoing and accepted connections; it expects the descriptor to be connected and
// non-blocking. From here on the two sources own the descriptor, and closeWithError cancels them
// instead of closing it.
void QueueSocket::setupReadAndWriteSources() {
    const int fd = connectedFd();
    readSource_ = pf::DispatchSource::makeReadSource(fd, socketQueue_.queue());
    writeSource_ = pf::DispatchSource::makeWriteSource(fd, socketQueue_.queue());
    readSource_->setEventHandler([weak = weak_from_this()] {
        auto self = weak.lock();
        // An event may already be queued when closeWithError resets the source, so its presence is
        // checked before it is asked for data.
        if (!self || !self->readSource_) return;
        // The source reports how many bytes wait in the kernel. Being woken with none means that
        // the peer has ended its side.
        self->socketFDBytesAvailable_ = self->readSource_->data();
        if (self->socketFDBytesAvailable_ > 0) self->doReadData();
        else self->doReadEOF();
    });
    writeSource_->setEventHandler([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        self->flags_ |= kCanAcceptBytes;
        self->doWriteData();
    });
    // Whichever source is cancelled last closes the descriptor.
    auto remaining = std::make_shared<int>(2);
    // Captures the number itself, because socket4FD_ and socket6FD_ may already be -1, or belong
    // to a new connection, when the cancel handlers run.
    auto closer = [fd, remaining] {
        if (--*remaining == 0) ::close(fd);
    };
    readSource_->setCancelHandler(closer);
    writeSource_->setCancelHandler(closer);
    socketFDBytesAvailable_ = 0;
    readSource_->resume();
    flags_ &= ~kReadSourceSuspended;
    // The write source stays suspended, since an idle connection is nearly always writable and
    // would wake it without end. Room is assumed instead, so the first write is tried directly and
    // the source is resumed when a write falls short.
    flags_ |= kCanAcceptBytes | kWriteSourceSuspended;
}

// ---- accepting -----------------------------------------------------------------------------

int QueueSocket::listen(const pf::SocketAddress& address, pf::Error& error) {
    // The descriptor is held by an owning wrapper, so the early returns close it; release() passes
    // it to the caller on success. Both options are set before bind because that is when they take
    // effect.
    pf::SocketFd fd = pf::openSocket(address.family(), SOCK_STREAM, &error);
    if (!fd.valid()) {
        error = errnoError(errno, "Error in socket() function");
        return -1;
    }
    if (!pf::setSocketOption(fd.get(), SOL_SOCKET, SO_REUSEADDR, 1, nullptr)) {
        error = errnoError(errno, "Error enabling address reuse (setsockopt)");
        return -1;
    }
    // Linux lets an IPv6 any-address take the IPv4 port too; the IPv4 socket has it.
    if (address.isIPv6()) pf::setSocketOption(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, 1, nullptr);
    if (::bind(fd.get(), address.sockaddrPointer(), address.length()) != 0) {
        error = errnoError(errno, "Error in bind() function");
        return -1;
    }
    if (::listen(fd.get(), 1024) != 0) {
        error = errnoError(errno, "Error in listen() function");
        return -1;
    }
    return fd.release();
}

// Makes up to two listening sockets, one for each enabled family that the interface has. kStarted
// is set without kConnected, so the listener itself never moves data; each connection becomes a
// socket of its own in doAccept.
bool QueueSocket::acceptOnInterface(const std::string& interface, std::uint16_t port, pf::Error* error) {
    pf::Error failure;
    bool ok = false;
    runSync([&] {
        const bool v4 = !(config_ & kIPv4Disabled), v6 = !(config_ & kIPv6Disabled);
        if (!delegate_.lock()) {
            failure = socketError(BadConfig, "Attempting to accept without a delegate. Set a delegate first.");
            return;
        }
        if (!delegateQueue_) {
            failure = socketError(BadConfig,
                                  "Attempting to accept without a delegate queue. Set a delegate queue first.");
            return;
        }
        if (!v4 && !v6) {
            failure = socketError(BadConfig,
                                  "Both IPv4 and IPv6 have been disabled. Must enable at least one protocol first.");
            return;
        }
        if (flags_ & kStarted) {
            failure = socketError(BadConfig,
                                  "Attempting to accept while connected or accepting connections. Disconnect first.");
            return;
        }
        readQueue_.clear();
        writeQueue_.clear();
        pf::Data data4, data6;
        getInterfaceAddress(data4, data6, interface, port);
        const auto a4 = pf::SocketAddress::fromData(data4);
        auto a6 = pf::SocketAddress::fromData(data6);
        if (!a4 && !a6) {
            failure = socketError(BadParam,
                                  "Unknown interface. Specify valid interface by name (e.g. \"en1\") or IP address.");
            return;
        }
        if (!v4 && !a6) {
            failure = socketError(BadParam, "IPv4 has been disabled and specified interface doesn't support IPv6.");
            return;
        }
        if (!v6 && !a4) {
            failure = socketError(BadParam, "IPv6 has been disabled and specified interface doesn't support IPv4.");
            return;
        }
        const bool use4 = v4 && a4, use6 = v6 && a6;
        if (use4) {
            socket4FD_ = listen(*a4, failure);
            if (socket4FD_ < 0) return;
        }
        if (use6) {
            // With port 0 the system chooses a port for the IPv4 socket, and the IPv6 one asks for
            // the same number. If IPv4 got 50123, both families listen on 50123.
            if (use4 && port == 0) {
                if (auto bound = pf::localAddress(socket4FD_)) a6 = a6->withPort(bound->port());
            }
            socket6FD_ = listen(*a6, failure);
            if (socket6FD_ < 0) {
                // No accept source exists yet whose cancel handler would close the IPv4
                // descriptor, so it is closed by hand.
                if (socket4FD_ >= 0) ::close(socket4FD_);
                socket4FD_ = -1;
                return;
            }
        }
        if (use4) addAcceptSource(socket4FD_, true);
        if (use6) addAcceptSource(socket6FD_, false);
        flags_ |= kStarted;
        ok = true;
    });
    if (!ok && error) *error = failure;
    return ok;
}

// Takes over the descriptor: it is closed when the source is cancelled. The handler refers to its
// own source weakly, as a strong reference would keep the source alive through its own handler.
void QueueSocket::addAcceptSource(int fd, bool ipv4) {
    auto source = pf::DispatchSource::makeReadSource(fd, socketQueue_.queue());
    std::weak_ptr<pf::DispatchSource> weakSource = source;
    source->setEventHandler([weak = weak_from_this(), weakSource, fd, ipv4] {
        auto self = weak.lock();
        auto src = weakSource.lock();
        if (!self || !src) return;
        // The count is treated as a hint. At least one accept is tried, a report of 3 allows
        // three, and the loop ends early once doAccept finds no more.
        const unsigned long pending = std::max(1UL, src->data());
        for (unsigned long i = 0; i < pending; ++i) {
            if (!self->doAccept(fd, ipv4)) break;
        }
    });
    source->setCancelHandler([fd] { ::close(fd); });
    source->resume();
    (ipv4 ? accept4Source_ : accept6Source_) = source;
}

// False means that accept4 gave no connection and ends the caller's loop. A connection that was
// taken and then closed for want of a delegate returns true, so those waiting behind it are still
// handled.
bool QueueSocket::doAccept(int listenFd, bool ipv4) {
    sockaddr_storage storage{};
    socklen_t length = ipv4 ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    // An accepted descriptor does not inherit the listener's non-blocking mode on Linux, and
    // adoptAccepted does not set it, so it is asked for here.
    const int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&storage), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return false;
    auto delegate = delegate_.lock();
    if (!delegateQueue_ || !delegate) {
        // Nobody could own the connection: end it instead of leaking it.
        ::close(fd);
        return true;
    }
    const auto address = pf::SocketAddress::fromSockaddr(reinterpret_cast<sockaddr*>(&storage), length);
    const pf::Data addressData = address ? address->data() : pf::Data{};
    // The delegate is asked for the new connection's queue on its own queue. It may have gone by
    // the time the block runs, so it is locked again, and the descriptor is closed if nobody is
    // left to take it.
    delegateQueue_->async([parent = shared_from_this(), weakDelegate = delegate_, delegateQueue = delegateQueue_,
                           fd, ipv4, addressData] {
        auto delegate = weakDelegate.lock();
        if (!delegate) {
            ::close(fd);
            return;
        }
        auto child = create(weakDelegate, delegateQueue, delegate->newSocketQueueForConnection(addressData, parent));
        // Queued before the delegate is told. Reads and writes that the delegate requests inside
        // socketDidAcceptNewSocket line up behind this block and find kStarted set; the other way
        // round they would be dropped. The delegate has to keep the child, or its last reference
        // goes and the destructor closes the connection.
        child->socketQueue_.queue()->async([child, fd, ipv4] { child->adoptAccepted(fd, ipv4); });
        delegate->socketDidAcceptNewSocket(parent, child);
    });
    return true;
}

void QueueSocket::adoptAccepted(int fd, bool ipv4) {
    (ipv4 ? socket4FD_ : socket6FD_) = fd;
    // A fresh child has no earlier flags, so they are assigned whole. There is no connect message,
    // as socketDidAcceptNewSocket takes its place.
    flags_ = kStarted | kConnected;
    setupReadAndWriteSources();
    maybeDequeueRead();
    maybeDequeueWrite();
}

// ---- reading -------------------------------------------------------------------------------

void QueueSocket::queueRead(std::shared_ptr<ReadPacket> packet) {
    // Requests made before a connect, or after one of the disconnectAfter calls, are dropped
    // without a message. While connecting, kStarted is enough to have them queued until
    // didConnect.
    runAsync([self = shared_from_this(), packet = std::move(packet)] {
        if (!(self->flags_ & kStarted) || (self->flags_ & kForbidReadsWrites)) return;
        self->readQueue_.push_back(packet);
        self->maybeDequeueRead();
    });
}

namespace {

// A packet reading into the caller's buffer from `offset`, or into one of its own.
template <typename Packet>
std::shared_ptr<Packet> makeReadPacket(const std::shared_ptr<pf::Data>& buffer, std::size_t offset) {
    // For a caller's buffer the original length is noted, so that completeCurrentRead can keep the
    // buffer from coming back shorter than it was given.
    auto packet = std::make_shared<Packet>();
    if (buffer) {
        packet->buffer = buffer;
        packet->startOffset = offset;
        packet->bufferOwner = false;
        packet->originalBufferLength = buffer->size();
    }
    return packet;
}

} // namespace

void QueueSocket::readData(double timeout, long tag, std::size_t maxLength) {
    readData(timeout, nullptr, 0, tag, maxLength);
}

// Finishes with whatever bytes arrive first, up to maxLength, where 0 sets no bound. With a buffer
// of 10 bytes an offset of 10 appends, while 11 drops the request without a message.
void QueueSocket::readData(double timeout, const std::shared_ptr<pf::Data>& buffer, std::size_t offset, long tag,
                           std::size_t maxLength) {
    if (buffer && offset > buffer->size()) return;
    auto packet = makeReadPacket<ReadPacket>(buffer, offset);
    packet->timeout = timeout;
    packet->tag = tag;
    packet->maxLength = maxLength;
    queueRead(std::move(packet));
}

void QueueSocket::readDataToLength(std::size_t length, double timeout, long tag) {
    readDataToLength(length, timeout, nullptr, 0, tag);
}

// Finishes when exactly length bytes are there. Zero is refused because a readLength of 0 marks a
// packet as not being a length read.
void QueueSocket::readDataToLength(std::size_t length, double timeout, const std::shared_ptr<pf::Data>& buffer,
                                   std::size_t offset, long tag) {
    if (length == 0 || (buffer && offset > buffer->size())) return;
    auto packet = makeReadPacket<ReadPacket>(buffer, offset);
    packet->timeout = timeout;
    packet->tag = tag;
    packet->readLength = length;
    if (!buffer) packet->buffer->resize(length);
    queueRead(std::move(packet));
}

void QueueSocket::readDataToData(const pf::Data& terminator, double timeout, long tag, std::size_t maxLength) {
    readDataToData(terminator, timeout, nullptr, 0, tag, maxLength);
}

// Finishes at the terminator. A bound shorter than the terminator could never be met, so CRLF with
// a maxLength of 1 is dropped without a message.
void QueueSocket::readDataToData(const pf::Data& terminator, double timeout, const std::shared_ptr<pf::Data>& buffer,
                                 std::size_t offset, long tag, std::size_t maxLength) {
    if (terminator.empty() || (maxLength > 0 && maxLength < terminator.size())) return;
    if (buffer && offset > buffer->size()) return;
    auto packet = makeReadPacket<ReadPacket>(buffer, offset);
    packet->timeout = timeout;
    packet->tag = tag;
    packet->maxLength = maxLength;
    packet->term = terminator;
    queueRead(std::move(packet));
}

// With no read in progress, or with a TLS start in its place, the fraction is NaN. For length
// reads 300 of 1200 bytes gives 0.25; other reads have no known total and give a total of 0 and a
// fraction of 1.0.
QueueSocket::Progress QueueSocket::progressOfRead() const {
    Progress result{0, 0, 0, std::numeric_limits<double>::quiet_NaN()};
    runSync([&] {
        if (!currentRead_ || currentRead_->tls) return;
        result.tag = currentRead_->tag;
        result.bytesDone = currentRead_->bytesDone;
        result.total = currentRead_->readLength;
        result.fraction = result.total > 0 ? double(result.bytesDone) / double(result.total) : 1.0;
    });
    return result;
}

// Moves the queue on. It does nothing while a read is current, so it may be called after any
// change. An empty queue is also the moment when a pending disconnectAfterReading is carried out.
void QueueSocket::maybeDequeueRead() {
    if (currentRead_ || !(flags_ & kConnected)) return;
    if (!readQueue_.empty()) {
        currentRead_ = readQueue_.front();
        readQueue_.pop_front();
        // The start of TLS travels through the queue like a read: requests made before it finish
        // first, and those behind it wait while it is current.
        if (currentRead_->tls) {
            flags_ |= kTLSWaitsRead;
            maybeStartTLS();
            return;
        }
        // The time counts from when the read becomes current, not from when it was requested.
        if (currentRead_->timeout >= 0) readTimer_ = makeTimer(currentRead_->timeout, &QueueSocket::doReadTimeout);
        doReadData();
    } else if (flags_ & kDisconnectAfterReads) {
        // When both directions were asked to finish, the close is left to maybeDequeueWrite, which
        // makes the mirrored test once the writes are through.
        if ((flags_ & kDisconnectAfterWrites) && (!writeQueue_.empty() || currentWrite_)) return;
        closeWithError(std::nullopt);
    } else if (flags_ & kSecure) {
        flushSSLBuffers();
        // Decrypted bytes may wait without the descriptor becoming readable: keep draining.
        if (preBuffer_.availableBytes() == 0 && !byStreams()) resumeReadSource();
    }
}

void QueueSocket::doReadData() {
    // With no read wanted, the source is suspended, or it would fire again and again for the same
    // unread bytes. They stay in the kernel, whose full buffer in time slows the sender.
    if (!currentRead_ || (flags_ & kReadsPaused)) {
        if (flags_ & kSecure) flushSSLBuffers();
        if (!byStreams() && socketFDBytesAvailable_ > 0) suspendReadSource();
        return;
    }
    const bool secure = flags_ & kSecure;
    bool hasBytes = false;
    std::size_t estimate = 0;
    if (byStreams()) {
        if (flags_ & kSecureStreamHasBytes) {
            onStreamThread([&] { hasBytes = readStream_ && readStream_->hasBytesAvailable(); });
        }
    } else {
        // Under TLS, bytes may lie already read in the prebuffer or decrypted in the engine while
        // the descriptor is empty. With 0 in the kernel and 500 in the engine there is still
        // something to read, and no event would announce it.
        estimate = socketFDBytesAvailable_;
        if (secure && sslContext_) estimate += sslPreBuffer_.availableBytes() + sslContext_->bufferedReadSize();
        hasBytes = estimate > 0;
    }
    if (!hasBytes && preBuffer_.availableBytes() == 0) {
        if (!byStreams()) resumeReadSource();
        return;
    }
    // While TLS is starting, arriving bytes belong to the handshake and not to a packet. If the
    // write side has not reached its own start yet, they are left unread until it does.
    if (flags_ & kTLSWaitsRead) {
        if ((flags_ & kTLSWaitsWrite) && sslContext_) ssl_continueSSLHandshake();
        else if (!(flags_ & kTLSWaitsWrite) && !byStreams()) suspendReadSource();
        return;
    }

    // Refers into currentRead_, which completeCurrentRead and closeWithError release; nothing
    // below may use it after either call.
    ReadPacket& packet = *currentRead_;
    bool done = false, waiting = false, atEnd = false;
    std::optional<pf::Error> error;
    std::size_t total = 0;
    // Prebuffered bytes first, so that order is kept.
    const auto takeFromPreBuffer = [&] {
        std::size_t length = 0;
        bool found = false;
        if (packet.term) length = packet.readLengthForTermWithPreBuffer(preBuffer_, found);
        else length = packet.readLengthForNonTermWithHint(preBuffer_.availableBytes());
        packet.take(preBuffer_.readBuffer(), length);
        preBuffer_.didRead(length);
        total += length;
        // A length read ends at its exact length, a terminated one when the terminator is found,
        // any other at its bound; an unbounded one is settled further down. With a bound of 100, a
        // hundred bytes without the terminator end in ReadMaxedOut and close the connection.
        if (packet.readLength > 0) done = packet.bytesDone == packet.readLength;
        else if (packet.term) done = found;
        else done = packet.maxLength > 0 && packet.bytesDone >= packet.maxLength;
        if (!done && packet.term && packet.maxLength > 0 && packet.bytesDone >= packet.maxLength)
            error = socketError(ReadMaxedOut, "Read operation reached set maximum length");
    };
    if (preBuffer_.availableBytes() > 0) takeFromPreBuffer();

    if (!done && !error && !(flags_ & kHasReadEOF) && hasBytes) {
        // Length reads land in the packet; the others go through the prebuffer, which keeps
        // whatever lies past the terminator or the bound.
        const bool direct = !packet.term;
        std::size_t length = 0;
        if (byStreams() || secure) {
            const std::size_t chunk = estimate > kReadChunk ? estimate + 16384 : kReadChunk;
            // A length read never asks for more than it still lacks: with 400 of 1000 bytes done,
            // it asks for 600. What follows stays where it is for the next read.
            length = packet.readLength > 0 ? std::min(chunk, packet.readLength - packet.bytesDone)
                                           : packet.readLengthForTermWithHint(chunk);
        } else {
            length = packet.term ? packet.readLengthForTermWithHint(socketFDBytesAvailable_)
                                 : packet.readLengthForNonTermWithHint(socketFDBytesAvailable_);
        }
        std::uint8_t* target = nullptr;
        if (direct) {
            // Making room may move the buffer, so the target pointer is taken afterwards.
            packet.ensureCapacityForAdditionalDataOfLength(length);
            target = packet.end();
        } else {
            preBuffer_.ensureCapacityForWrite(length);
            target = preBuffer_.writeBuffer();
        }
        std::size_t count = 0;
        if (byStreams()) {
            ssize_t result = 0;
            std::optional<pf::Error> streamError;
            bool ended = false;
            // The stream is used on its own thread, and its error and end state are fetched in the
            // same visit, before another event can change them.
            onStreamThread([&] {
                result = readStream_->read(target, length);
                if (result < 0) streamError = readStream_->streamError();
                ended = result == 0 && readStream_->streamStatus() == pf::StreamStatus::AtEnd;
            });
            if (result < 0) error = streamError.value_or(connectionClosedError());
            else if (ended) atEnd = true;
            else count = static_cast<std::size_t>(result);
            waiting = true;
            // One read is made per announcement; the pair is not read again until this flag is set
            // anew.
            flags_ &= ~kSecureStreamHasBytes;
        } else if (secure) {
            int status = pf::TlsEngine::kSuccess;
            // The engine may return less than was asked for, so the loop goes on until the request
            // is filled or the engine stops. Bytes moved before a would-block or a close are kept
            // in count and still delivered.
            while (count < length) {
                std::size_t moved = 0;
                status = sslContext_->read(target + count, length - count, moved);
                count += moved;
                if (status != pf::TlsEngine::kSuccess) break;
            }
            if (status == pf::TlsEngine::kWouldBlock) {
                waiting = true;
            } else if (status == pf::TlsEngine::kClosedGraceful || status == pf::TlsEngine::kClosedAbort) {
                // Remembered for doReadEOF, which reports a graceful TLS close as an ordinary end
                // and an abort as a TLS error.
                sslErrCode_ = status;
                atEnd = true;
            } else if (status != pf::TlsEngine::kSuccess) {
                error = sslError(status);
            }
        } else {
            const ssize_t result = ::read(connectedFd(), target, length);
            if (result < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK) waiting = true;
                else error = errnoError(errno, "Error in read() function");
                socketFDBytesAvailable_ = 0;
            } else if (result == 0) {
                atEnd = true;
                socketFDBytesAvailable_ = 0;
            } else {
                count = static_cast<std::size_t>(result);
                // Fewer bytes than requested means that the kernel had no more: 700 of 1000 leaves
                // 0. A full read of 1000 out of 3000 leaves 2000. The min keeps the unsigned count
                // from wrapping when more arrived than was estimated.
                socketFDBytesAvailable_ =
                    count < length ? 0 : socketFDBytesAvailable_ - std::min(count, socketFDBytesAvailable_);
                if (socketFDBytesAvailable_ == 0) waiting = true;
            }
        }
        // Just noted here, because bytes that came with the end are delivered to the packet before
        // doReadEOF decides about the connection.
        if (atEnd) flags_ |= kHasReadEOF;
        if (count > 0) {
            if (direct) {
                packet.bytesDone += count;
                total += count;
                done = packet.readLength == 0 || packet.bytesDone == packet.readLength;
            } else {
                preBuffer_.didWrite(count);
                takeFromPreBuffer();
            }
        }
    }
    // Covers a plain readData whose bytes came from the prebuffer: any bytes at all complete it,
    // even below its bound.
    if (!done && packet.readLength == 0 && !packet.term && total > 0) done = true;

    if (done) {
        completeCurrentRead();
        // The next read starts if the stream goes on or prebuffered bytes can still feed it.
        // Otherwise it stays queued and doReadEOF decides what follows.
        if (!error && (!(flags_ & kHasReadEOF) || preBuffer_.availableBytes() > 0)) maybeDequeueRead();
    } else if (total > 0) {
        // total holds the bytes gained in this pass, not the packet's sum: a read at 300 that gets
        // 200 more reports 200.
        const long tag = packet.tag;
        notify([total, tag](QueueSocketDelegate& d, const QueueSocketRef& s) { d.socketDidReadPartialData(s, total, tag); });
    }
    // Comes last because closing discards the current packet; whatever was completed or gained
    // above has been reported by then.
    if (error) closeWithError(error);
    else if (flags_ & kHasReadEOF) doReadEOF();
    else if (waiting && !byStreams()) resumeReadSource();
}

void QueueSocket::doReadEOF() {
    // Set here as well, since the read source comes straight to this method when it wakes with no
    // bytes, without passing through doReadData.
    flags_ |= kHasReadEOF;
    if (flags_ & kSecure) flushSSLBuffers();
    bool close = true;
    std::optional<pf::Error> error;
    // An end of stream during the TLS start means that the handshake can never finish, so it is an
    // error whatever the half-duplex setting says.
    if (flags_ & (kTLSWaitsRead | kTLSWaitsWrite)) {
        error = byStreams() ? connectionClosedError() : sslError(pf::TlsEngine::kClosedAbort);
    } else if ((flags_ & kReadStreamClosed) || preBuffer_.availableBytes() > 0) {
        close = false;
    } else if (config_ & kAllowHalfDuplex) {
        // Asks, without waiting, whether the socket can still be written to. Linux may report
        // POLLOUT together with POLLERR or POLLHUP, so these are ruled out separately; with either
        // set, both directions are gone.
        pollfd probe{connectedFd(), POLLOUT, 0};
        if (::poll(&probe, 1, 0) > 0 && (probe.revents & POLLOUT) && !(probe.revents & (POLLERR | POLLHUP))) {
            flags_ |= kReadStreamClosed;
            notify([](QueueSocketDelegate& d, const QueueSocketRef& s) { d.socketDidCloseReadStream(s); });
            close = false;
        }
    }
    if (close) {
        if (!error) {
            error = !byStreams() && sslErrCode_ != 0 && sslErrCode_ != pf::TlsEngine::kClosedGraceful
                        ? sslError(sslErrCode_)
                        : connectionClosedError();
        }
        closeWithError(error);
    } else if (!byStreams()) {
        // A descriptor at its end stays readable, so an active source would wake this method
        // endlessly.
        suspendReadSource();
    }
}

void QueueSocket::completeCurrentRead() {
    // A buffer of the socket's own is cut to the bytes received and moved to the delegate. From a
    // caller's buffer the delegate gets a copy of just this read's bytes, while the data also
    // stays in place behind the offset.
    ReadPacket& packet = *currentRead_;
    pf::Data result;
    if (packet.bufferOwner) {
        packet.buffer->resize(packet.bytesDone);
        result = std::move(*packet.buffer);
    } else {
        // The caller's buffer keeps its own length unless the read went past it.
        packet.buffer->resize(std::max(packet.startOffset + packet.bytesDone, packet.originalBufferLength));
        const auto from = packet.buffer->begin() + static_cast<long>(packet.startOffset);
        result.assign(from, from + static_cast<long>(packet.bytesDone));
    }
    notify([data = std::move(result), tag = packet.tag](QueueSocketDelegate& d, const QueueSocketRef& s) {
        d.socketDidReadData(s, data, tag);
    });
    endCurrentRead();
}

void QueueSocket::endCurrentRead() {
    // The timer does not know which read it was started for. Left running, it would time out the
    // read that becomes current next.
    if (readTimer_) {
        readTimer_->cancel();
        readTimer_.reset();
    }
    currentRead_.reset();
}

void QueueSocket::doReadTimeout() {
    // Holds the read still while the delegate decides on its own queue, so the byte count it is
    // given stays true. Without a delegate to ask, the read fails at once.
    flags_ |= kReadsPaused;
    auto delegate = delegate_.lock();
    if (!currentRead_ || !delegateQueue_ || !delegate) {
        doReadTimeoutWithExtension(0);
        return;
    }
    delegateQueue_->async([self = shared_from_this(), delegate, tag = currentRead_->tag,
                           elapsed = currentRead_->timeout, done = currentRead_->bytesDone] {
        const double extension = delegate->socketShouldTimeoutRead(self, tag, elapsed, done);
        self->socketQueue_.queue()->async([self, extension] { self->doReadTimeoutWithExtension(extension); });
    });
}

// A positive answer adds to the packet's timeout, so a read given 10 seconds and then 5 reports 15
// the next time, while the timer runs just the 5 more. Zero or less closes the whole connection,
// not just this read.
void QueueSocket::doReadTimeoutWithExtension(double extension) {
    if (!currentRead_) return;
    if (extension > 0) {
        currentRead_->timeout += extension;
        readTimer_->setTimer(extension);
        flags_ &= ~kReadsPaused;
        // Picks up bytes that arrived during the pause, when doReadData left them unread and
        // suspended the source.
        doReadData();
    } else {
        closeWithError(socketError(ReadTimeout, "Read operation timed out"));
    }
}

// The flag pairs each suspend with one resume, so repeated calls do nothing. closeWithError relies
// on it to tell whether the source must be resumed for its cancel handler to run.
void QueueSocket::suspendReadSource() {
    if (readSource_ && !(flags_ & kReadSourceSuspended)) {
        readSource_->suspend();
        flags_ |= kReadSourceSuspended;
    }
}

void QueueSocket::resumeReadSource() {
    if (readSource_ && (flags_ & kReadSourceSuspended)) {
        readSource_->resume();
        flags_ &= ~kReadSourceSuspended;
    }
}

// ---- writing -------------------------------------------------------------------------------

void QueueSocket::writeData(pf::Data data, double timeout, long tag) {
    // Empty data is dropped without a message. This also keeps the division in progressOfWrite
    // from meeting a total of zero.
    if (data.empty()) return;
    auto packet = std::make_shared<WritePacket>();
    packet->buffer = std::move(data);
    packet->tag = tag;
    packet->timeout = timeout;
    runAsync([self = shared_from_this(), packet] {
        // The same rule as for reads: before a connect or after a disconnectAfter call the data is
        // dropped without a message, while during a connect it waits.
        if (!(self->flags_ & kStarted) || (self->flags_ & kForbidReadsWrites)) return;
        self->writeQueue_.push_back(packet);
        self->maybeDequeueWrite();
    });
}

QueueSocket::Progress QueueSocket::progressOfWrite() const {
    Progress result{0, 0, 0, std::numeric_limits<double>::quiet_NaN()};
    runSync([&] {
        if (!currentWrite_ || currentWrite_->tls) return;
        result.tag = currentWrite_->tag;
        result.bytesDone = currentWrite_->bytesDone;
        result.total = currentWrite_->buffer.size();
        result.fraction = double(result.bytesDone) / double(result.total);
    });
    return result;
}

void QueueSocket::maybeDequeueWrite() {
    // The mirror of maybeDequeueRead: one write at a time, the TLS start takes its turn in the
    // queue, and an empty queue carries out a pending disconnectAfterWriting.
    if (currentWrite_ || !(flags_ & kConnected)) return;
    if (!writeQueue_.empty()) {
        currentWrite_ = writeQueue_.front();
        writeQueue_.pop_front();
        if (currentWrite_->tls) {
            flags_ |= kTLSWaitsWrite;
            maybeStartTLS();
            return;
        }
        if (currentWrite_->timeout >= 0)
            writeTimer_ = makeTimer(currentWrite_->timeout, &QueueSocket::doWriteTimeout);
        doWriteData();
    } else if (flags_ & kDisconnectAfterWrites) {
        if ((flags_ & kDisconnectAfterReads) && (!readQueue_.empty() || currentRead_)) return;
        closeWithError(std::nullopt);
    }
}

void QueueSocket::doWriteData() {
    // With nothing to send, the write source is put to sleep, as a writable socket would wake it
    // continually. kCanAcceptBytes stays set, so the next packet is sent without waiting for an
    // event.
    if (!currentWrite_ || (flags_ & kWritesPaused)) {
        if (!byStreams() && (flags_ & kCanAcceptBytes)) suspendWriteSource();
        return;
    }
    // The last write filled the send buffer. The source's handler sets the flag again when there
    // is room and then comes back here.
    if (!(flags_ & kCanAcceptBytes)) {
        if (!byStreams()) resumeWriteSource();
        return;
    }
    if (flags_ & kTLSWaitsWrite) {
        if ((flags_ & kTLSWaitsRead) && sslContext_) {
            ssl_continueSSLHandshake();
            // Writable again: until a handshake write blocks, the source would only spin.
            if ((flags_ & kTLSWaitsWrite) && (flags_ & kCanAcceptBytes)) suspendWriteSource();
        } else if (!(flags_ & kTLSWaitsRead) && !byStreams()) {
            suspendWriteSource();
        }
        return;
    }
    WritePacket& packet = *currentWrite_;
    bool waiting = false;
    std::optional<pf::Error> error;
    std::size_t written = 0;
    const std::uint8_t* rest = packet.buffer.data() + packet.bytesDone;
    const std::size_t restLength = packet.buffer.size() - packet.bytesDone;
    if (byStreams()) {
        ssize_t result = 0;
        std::optional<pf::Error> streamError;
        onStreamThread([&] {
            result = writeStream_->write(rest, restLength);
            if (result < 0) streamError = writeStream_->streamError();
        });
        if (result < 0) {
            error = streamError.value_or(connectionClosedError());
        } else {
            written = static_cast<std::size_t>(result);
            // The stream announces room again only after a write it could not take whole.
            waiting = written < restLength;
        }
    } else if (flags_ & kSecure) {
        bool skipNew = false;
        // A blocked TLS write left its chunk inside the engine without counting it in bytesDone.
        // An empty write pushes it out, and its length is counted then. With 50000 bytes whose
        // second chunk blocks, bytesDone is 32768 and 17232 are cached; once flushed, they
        // complete the packet and nothing may be sent twice.
        if (sslWriteCachedLength_ > 0) {
            std::size_t moved = 0;
            const int status = sslContext_->write(nullptr, 0, moved);
            if (status == pf::TlsEngine::kSuccess) {
                written = sslWriteCachedLength_;
                sslWriteCachedLength_ = 0;
                skipNew = written == restLength;
            } else if (status == pf::TlsEngine::kWouldBlock) {
                waiting = true;
                skipNew = true;
            } else {
                error = sslError(status);
                skipNew = true;
            }
        }
        while (!skipNew && !waiting && !error && written < restLength) {
            const std::size_t chunk = std::min(restLength - written, kReadChunk);
            std::size_t moved = 0;
            const int status = sslContext_->write(rest + written, chunk, moved);
            if (status == pf::TlsEngine::kSuccess) {
                written += moved;
            } else if (status == pf::TlsEngine::kWouldBlock) {
                sslWriteCachedLength_ = chunk;  // the engine keeps those bytes for the next write
                waiting = true;
            } else {
                error = sslError(status);
            }
        }
    } else {
        const ssize_t result = pf::sendBytes(connectedFd(), rest, restLength);
        if (result < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) waiting = true;
            else error = errnoError(errno, "Error in write() function");
        } else {
            written = static_cast<std::size_t>(result);
        }
    }
    if (waiting) {
        // Nothing more is tried until the descriptor or the stream announces room, which avoids a
        // loop of failing writes.
        flags_ &= ~kCanAcceptBytes;
        if (!byStreams()) resumeWriteSource();
    }
    packet.bytesDone += written;
    if (packet.bytesDone == packet.buffer.size()) {
        notify([tag = packet.tag](QueueSocketDelegate& d, const QueueSocketRef& s) { d.socketDidWriteData(s, tag); });
        endCurrentWrite();
        // Started from a new block instead of a direct call, so a long queue of small writes does
        // not nest one doWriteData inside another, and other work on the queue gets its turn in
        // between.
        if (!error) socketQueue_.queue()->async([self = shared_from_this()] { self->maybeDequeueWrite(); });
    } else {
        if (!waiting && !error) {
            // A short write: the send buffer is full until the write source says otherwise.
            flags_ &= ~kCanAcceptBytes;
            if (!byStreams()) resumeWriteSource();
        }
        if (written > 0) {
            // Like the partial read, this reports the bytes of this pass and not the running sum.
            notify([written, tag = packet.tag](QueueSocketDelegate& d, const QueueSocketRef& s) {
                d.socketDidWritePartialData(s, written, tag);
            });
        }
    }
    if (error) closeWithError(error);
}

void QueueSocket::endCurrentWrite() {
    if (writeTimer_) {
        writeTimer_->cancel();
        writeTimer_.reset();
    }
    currentWrite_.reset();
}

void QueueSocket::doWriteTimeout() {
    // Works as doReadTimeout does: the write is paused so that the delegate judges a fixed byte
    // count, and having no delegate counts as a refusal.
    flags_ |= kWritesPaused;
    auto delegate = delegate_.lock();
    if (!currentWrite_ || !delegateQueue_ || !delegate) {
        doWriteTimeoutWithExtension(0);
        return;
    }
    delegateQueue_->async([self = shared_from_this(), delegate, tag = currentWrite_->tag,
                           elapsed = currentWrite_->timeout, done = currentWrite_->bytesDone] {
        const double extension = delegate->socketShouldTimeoutWrite(self, tag, elapsed, done);
        self->socketQueue_.queue()->async([self, extension] { self->doWriteTimeoutWithExtension(extension); });
    });
}

void QueueSocket::doWriteTimeoutWithExtension(double extension) {
    if (!currentWrite_) return;
    // Adds to the packet's total and runs the timer for the extra time alone, as on the read side;
    // doWriteData then goes on from bytesDone.
    if (extension > 0) {
        currentWrite_->timeout += extension;
        writeTimer_->setTimer(extension);
        flags_ &= ~kWritesPaused;
        doWriteData();
    } else {
        closeWithError(socketError(WriteTimeout, "Write operation timed out"));
    }
}

void QueueSocket::suspendWriteSource() {
    if (writeSource_ && !(flags_ & kWriteSourceSuspended)) {
        writeSource_->suspend();
        flags_ |= kWriteSourceSuspended;
    }
}

void QueueSocket::resumeWriteSource() {
    if (writeSource_ && (flags_ & kWriteSourceSuspended)) {
        writeSource_->resume();
        flags_ &= ~kWriteSourceSuspended;
    }
}

// ---- closing -------------------------------------------------------------------------------

void QueueSocket::disconnect() {
    // Returns with the connection closed. Queued reads and writes are discarded, and the delegate
    // gets a disconnect without an error; a socket that was never started sends none.
    runSync([this] {
        if (flags_ & kStarted) closeWithError(std::nullopt);
    });
}

void QueueSocket::disconnectAfterReading() {
    runAsync([self = shared_from_this()] {
        if (!(self->flags_ & kStarted)) return;
        // Requests already queued still run, while new ones are refused. If nothing is left,
        // maybeClose ends the connection now; otherwise maybeDequeueRead does so when the queue
        // runs empty.
        self->flags_ |= kForbidReadsWrites | kDisconnectAfterReads;
        self->maybeClose();
    });
}

void QueueSocket::disconnectAfterWriting() {
    runAsync([self = shared_from_this()] {
        if (!(self->flags_ & kStarted)) return;
        // The last write is complete once the system has taken its bytes, which does not mean that
        // the peer has received them.
        self->flags_ |= kForbidReadsWrites | kDisconnectAfterWrites;
        self->maybeClose();
    });
}

void QueueSocket::disconnectAfterReadingAndWriting() {
    runAsync([self = shared_from_this()] {
        if (!(self->flags_ & kStarted)) return;
        self->flags_ |= kForbidReadsWrites | kDisconnectAfterReads | kDisconnectAfterWrites;
        self->maybeClose();
    });
}

void QueueSocket::maybeClose() {
    // Each direction that was asked to finish must have neither a queued nor a current packet.
    // With both flags set, an idle read side still waits for a write in progress.
    if (flags_ & kDisconnectAfterReads) {
        if (!readQueue_.empty() || currentRead_) return;
    }
    if (flags_ & kDisconnectAfterWrites) {
        if (!writeQueue_.empty() || currentWrite_) return;
    }
    closeWithError(std::nullopt);
}

// The one way in which a connection, an attempt or a listener ends. An empty error stands for an
// intended disconnect. It releases both current packets, so callers must not touch a packet
// afterwards.
void QueueSocket::closeWithError(std::optional<pf::Error> error) {
    endConnectTimeout();
    endCurrentRead();
    endCurrentWrite();
    readQueue_.clear();
    writeQueue_.clear();
    preBuffer_.reset();
    if (readStream_ || writeStream_) {
        // The streams are closed on their own thread, with their handlers removed first, so that
        // closing them cannot bring further events to this socket. The loop is let go after they
        // are gone.
        onStreamThread([this] {
            for (pf::SocketStream* stream : {static_cast<pf::SocketStream*>(readStream_.get()),
                                             static_cast<pf::SocketStream*>(writeStream_.get())}) {
                if (!stream) continue;
                stream->setEventHandler(nullptr);
                stream->close();
            }
            readStream_.reset();
            writeStream_.reset();
        });
        removeStreamsFromRunLoop();
        streamLoop_.reset();
    }
    sslPreBuffer_.reset();
    sslErrCode_ = 0;
    sslWriteCachedLength_ = 0;
    trustPending_ = false;
    if (sslContext_) {
        sslContext_->close();
        sslContext_.reset();
    }
    // Without sources the descriptors belong to an attempt that has not finished, and nothing else
    // would close them.
    if (!accept4Source_ && !accept6Source_ && !readSource_ && !writeSource_) {
        // Shutting down first also ends a connect still blocked on the descriptor's duplicate.
        for (int fd : {socket4FD_, socket6FD_}) {
            if (fd < 0) continue;
            ::shutdown(fd, SHUT_RDWR);
            ::close(fd);
        }
    } else {
        // The sources' cancel handlers close the descriptors; a suspended one runs it once resumed.
        for (auto* source : {&accept4Source_, &accept6Source_}) {
            if (*source) (*source)->cancel();
            source->reset();
        }
        if (readSource_) {
            // Cancelled before it is resumed, so that the resume lets the cancel handler run and
            // does not deliver another event.
            readSource_->cancel();
            if (flags_ & kReadSourceSuspended) readSource_->resume();
            readSource_.reset();
        }
        if (writeSource_) {
            writeSource_->cancel();
            if (flags_ & kWriteSourceSuspended) writeSource_->resume();
            writeSource_.reset();
        }
    }
    // The members are reset while the sources still hold the old number, so a new connection can
    // begin before their cancel handlers have closed it.
    socket4FD_ = socket6FD_ = -1;
    socketFDBytesAvailable_ = 0;
    // Read before the flags are cleared, as it decides whether there is a disconnect to report.
    // Clearing them before the message means that a delegate reacting to it finds the socket ready
    // for a new connect.
    const bool wasStarted = flags_ & kStarted;
    flags_ = 0;
    if (wasStarted) {
        notify([error](QueueSocketDelegate& d, const QueueSocketRef& s) { d.socketDidDisconnect(s, error); });
    }
}

} // namespace trevlin
