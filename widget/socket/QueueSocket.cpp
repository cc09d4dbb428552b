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

namespace trevlin {

namespace {

enum Flag : std::uint32_t {
    kStarted = 0x1,
    kConnected = 0x2,
    kForbidReadsWrites = 0x4,
    kReadsPaused = 0x8,
    kWritesPaused = 0x10,
    kDisconnectAfterReads = 0x20,
    kDisconnectAfterWrites = 0x40,
    kCanAcceptBytes = 0x80,
    kReadSourceSuspended = 0x100,
    kWriteSourceSuspended = 0x200,
    kHasReadEOF = 0x4000,
    kReadStreamClosed = 0x8000,
    kDealloc = 0x10000,
};

enum Config : std::uint16_t {
    kIPv4Disabled = 0x1,
    kIPv6Disabled = 0x2,
    kPreferIPv6 = 0x4,
    kAllowHalfDuplex = 0x8,
};

constexpr std::size_t kReadChunk = 32768;

pf::Error socketError(int code, const std::string& text) {
    return pf::Error(QueueSocket::kErrorDomain, code, {{pf::Error::kLocalizedDescriptionKey, text}});
}

pf::Error errnoError(int err, const std::string& reason) {
    return pf::Error(pf::Error::kPOSIXDomain, err,
                     {{pf::Error::kLocalizedDescriptionKey, std::strerror(err)}, {"NSLocalizedFailureReason", reason}});
}

pf::Error connectionClosedError() { return socketError(QueueSocket::ClosedByPeer, "Socket closed by remote peer"); }

} // namespace

struct QueueSocket::ReadPacket {
    pf::Data buffer;
    std::size_t bytesDone = 0;
    std::size_t maxLength = 0;
    double timeout = -1;
    std::size_t readLength = 0;
    std::optional<pf::Data> term;
    long tag = 0;

    // How many of the prebuffered bytes a non-terminator read takes, or reads from the socket.
    std::size_t readLengthForNonTermWithHint(std::size_t hint) const {
        if (readLength > 0) return std::min(hint, readLength - bytesDone);
        if (maxLength > 0) return std::min(hint, maxLength - bytesDone);
        return hint;
    }

    std::size_t readLengthForTermWithHint(std::size_t hint) const {
        return maxLength > 0 ? std::min(hint, maxLength - bytesDone) : hint;
    }

    // How many prebuffered bytes to take; `found` when the terminator ends inside them. The
    // terminator may straddle the bytes already taken and the prebuffered ones.
    std::size_t readLengthForTermWithPreBuffer(const QueueSocketPreBuffer& pre, bool& found) const {
        found = false;
        const std::size_t t = term->size();
        const std::size_t p = pre.availableBytes();
        if (bytesDone + p < t) return p;
        const std::size_t limit = (maxLength > 0 && p >= maxLength - bytesDone) ? maxLength - bytesDone : p;
        const std::uint8_t* in = pre.readBuffer();
        for (std::size_t k = std::min(bytesDone, t - 1); k > 0; --k) {
            const std::size_t need = t - k;
            if (need > limit) continue;
            if (std::equal(buffer.begin() + static_cast<long>(bytesDone - k), buffer.begin() + static_cast<long>(bytesDone),
                           term->begin()) &&
                std::equal(in, in + need, term->begin() + static_cast<long>(k))) {
                found = true;
                return need;
            }
        }
        for (std::size_t i = 0; i + t <= limit; ++i) {
            if (std::equal(in + i, in + i + t, term->begin())) {
                found = true;
                return i + t;
            }
        }
        return limit;
    }

    void take(const std::uint8_t* bytes, std::size_t length) {
        if (buffer.size() < bytesDone + length) buffer.resize(bytesDone + length);
        std::memcpy(buffer.data() + bytesDone, bytes, length);
        bytesDone += length;
    }
};

struct QueueSocket::WritePacket {
    pf::Data buffer;
    std::size_t bytesDone = 0;
    long tag = 0;
    double timeout = -1;
};

// ---- creation, queue discipline, properties -----------------------------------------------

QueueSocketRef QueueSocket::create(std::weak_ptr<QueueSocketDelegate> delegate,
                                   std::shared_ptr<pf::DispatchQueue> delegateQueue,
                                   std::shared_ptr<pf::DispatchQueue> socketQueue) {
    return std::make_shared<QueueSocket>(Key{}, std::move(delegate), std::move(delegateQueue), std::move(socketQueue));
}

QueueSocket::QueueSocket(Key, std::weak_ptr<QueueSocketDelegate> delegate,
                         std::shared_ptr<pf::DispatchQueue> delegateQueue,
                         std::shared_ptr<pf::DispatchQueue> socketQueue)
    : delegate_(std::move(delegate)),
      delegateQueue_(std::move(delegateQueue)),
      socketQueue_(socketQueue ? std::move(socketQueue) : pf::DispatchQueue::create("QueueSocket")) {
    socketQueue_->setSpecific(&queueKey_, this);
}

QueueSocket::~QueueSocket() {
    runSync([this] {
        flags_ |= kDealloc;
        closeWithError(std::nullopt);
    });
    socketQueue_->setSpecific(&queueKey_, nullptr);
}

bool QueueSocket::onSocketQueue() const { return pf::DispatchQueue::getSpecificCurrent(&queueKey_) == this; }

void QueueSocket::runSync(const std::function<void()>& block) const {
    if (onSocketQueue()) block();
    else socketQueue_->sync(block);
}

void QueueSocket::runAsync(std::function<void()> block) {
    if (onSocketQueue()) block();
    else socketQueue_->async(std::move(block));
}

// Posts `call(delegate, socket)` to the delegate queue; the socket is null while destroyed.
template <typename F> void QueueSocket::notify(F call) {
    auto delegate = delegate_.lock();
    if (!delegateQueue_ || !delegate) return;
    delegateQueue_->async([delegate, self = weak_from_this().lock(), call] { call(*delegate, self); });
}

std::shared_ptr<QueueSocketDelegate> QueueSocket::delegate() const {
    std::shared_ptr<QueueSocketDelegate> result;
    runSync([&] { result = delegate_.lock(); });
    return result;
}

std::shared_ptr<pf::DispatchQueue> QueueSocket::delegateQueue() const {
    std::shared_ptr<pf::DispatchQueue> result;
    runSync([&] { result = delegateQueue_; });
    return result;
}

void QueueSocket::setDelegate(std::weak_ptr<QueueSocketDelegate> delegate) {
    runAsync([self = shared_from_this(), delegate] { self->delegate_ = delegate; });
}

void QueueSocket::setDelegateQueue(std::shared_ptr<pf::DispatchQueue> queue) {
    runAsync([self = shared_from_this(), queue] { self->delegateQueue_ = queue; });
}

void QueueSocket::synchronouslySetDelegateQueue(std::shared_ptr<pf::DispatchQueue> queue) {
    runSync([&] { delegateQueue_ = queue; });
}

bool QueueSocket::isIPv4Enabled() const {
    bool result = false;
    runSync([&] { result = !(config_ & kIPv4Disabled); });
    return result;
}

bool QueueSocket::isIPv6Enabled() const {
    bool result = false;
    runSync([&] { result = !(config_ & kIPv6Disabled); });
    return result;
}

void QueueSocket::setIPv4Enabled(bool enabled) {
    runAsync([self = shared_from_this(), enabled] {
        self->config_ = enabled ? (self->config_ & ~kIPv4Disabled) : (self->config_ | kIPv4Disabled);
    });
}

void QueueSocket::setIPv6Enabled(bool enabled) {
    runAsync([self = shared_from_this(), enabled] {
        self->config_ = enabled ? (self->config_ & ~kIPv6Disabled) : (self->config_ | kIPv6Disabled);
    });
}

bool QueueSocket::isIPv4PreferredOverIPv6() const {
    bool result = false;
    runSync([&] { result = !(config_ & kPreferIPv6); });
    return result;
}

void QueueSocket::setIPv4PreferredOverIPv6(bool preferred) {
    runAsync([self = shared_from_this(), preferred] {
        self->config_ = preferred ? (self->config_ & ~kPreferIPv6) : (self->config_ | kPreferIPv6);
    });
}

bool QueueSocket::autoDisconnectOnClosedReadStream() const {
    bool result = false;
    runSync([&] { result = !(config_ & kAllowHalfDuplex); });
    return result;
}

void QueueSocket::setAutoDisconnectOnClosedReadStream(bool on) {
    runAsync([self = shared_from_this(), on] {
        self->config_ = on ? (self->config_ & ~kAllowHalfDuplex) : (self->config_ | kAllowHalfDuplex);
    });
}

bool QueueSocket::isDisconnected() const {
    bool result = false;
    runSync([&] { result = !(flags_ & kStarted); });
    return result;
}

bool QueueSocket::isConnected() const {
    bool result = false;
    runSync([&] { result = (flags_ & kConnected) != 0; });
    return result;
}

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

std::uint16_t QueueSocket::localPort() const {
    std::uint16_t result = 0;
    runSync([&] {
        if (auto local = pf::localAddress(connectedFd()); local && connectedFd() >= 0) result = local->port();
    });
    return result;
}

void QueueSocket::markSocketQueueTargetQueue(const std::shared_ptr<pf::DispatchQueue>& queue) {
    queue->setSpecific(&queueKey_, this);
}

void QueueSocket::unmarkSocketQueueTargetQueue(const std::shared_ptr<pf::DispatchQueue>& queue) {
    queue->setSpecific(&queueKey_, nullptr);
}

void QueueSocket::performBlock(const std::function<void()>& block) { runSync(block); }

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
        const auto found = pf::lookupInterface(interface.substr(0, interface.find(':')), 0);
        const auto a4 = found.firstIPv4(), a6 = found.firstIPv6();
        if (!a4 && !a6) {
            error = socketError(BadParam,
                                "Unknown interface. Specify valid interface by name (e.g. \"en1\") or IP address.");
            return false;
        }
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
            const int index = stateIndex_;
            pf::DispatchQueue::getGlobalQueue()->async([weak = weak_from_this(), host, port, index] {
                auto lookup = pf::lookupAddresses(host, port, pf::AddressPurpose::Connect, SOCK_STREAM);
                auto self = weak.lock();
                if (!self) return;
                self->socketQueue_->async([self, lookup = std::move(lookup), index] {
                    self->lookupDone(index, lookup.addresses, lookup.error);
                });
            });
            startConnectTimeout(timeout);
            ok = true;
        });
    }
    if (!ok && error) *error = failure;
    return ok;
}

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
        closeWithError(error.value_or(pf::netDBError(4)));
        return;
    }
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
        std::optional<pf::SocketAddress> a4, a6;
        (parsed->isIPv4() ? a4 : a6) = parsed;
        if (!connectWithAddresses(a4, a6, failure)) return;
        flags_ |= kStarted;
        startConnectTimeout(timeout);
        ok = true;
    });
    if (!ok && error) *error = failure;
    return ok;
}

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
    pf::DispatchQueue::getGlobalQueue()->async([weak = weak_from_this(), connectFd, address, index] {
        const int result = ::connect(connectFd, address.sockaddrPointer(), address.length());
        const int err = errno;
        ::close(connectFd);
        auto self = weak.lock();
        if (!self) return;
        self->socketQueue_->async([self, result, err, index] {
            if (index != self->stateIndex_) return;
            if (result == 0) self->didConnect(index);
            else self->closeWithError(errnoError(err, "Error in connect() function"));
        });
    });
    return true;
}

std::shared_ptr<pf::DispatchSource> QueueSocket::makeTimer(double timeout, void (QueueSocket::*fire)()) {
    auto timer = pf::DispatchSource::makeTimerSource(socketQueue_);
    timer->setEventHandler([weak = weak_from_this(), fire] {
        if (auto self = weak.lock()) ((*self).*fire)();
    });
    timer->setTimer(timeout);
    timer->resume();
    return timer;
}

void QueueSocket::startConnectTimeout(double timeout) {
    if (timeout < 0) return;
    connectTimer_ = makeTimer(timeout, &QueueSocket::endConnectTimeoutAndClose);
}

void QueueSocket::endConnectTimeoutAndClose() {
    endConnectTimeout();
    closeWithError(socketError(ConnectTimeout, "Attempt to connect to host timed out"));
}

void QueueSocket::endConnectTimeout() {
    if (connectTimer_) {
        connectTimer_->cancel();
        connectTimer_.reset();
    }
    ++stateIndex_;
    connectInterface4_.reset();
    connectInterface6_.reset();
}

void QueueSocket::didConnect(int index) {
    if (index != stateIndex_) return;
    flags_ |= kConnected;
    endConnectTimeout();
    const auto peer = pf::peerAddress(connectedFd());
    const std::string host = peer ? peer->host() : "";
    const std::uint16_t port = peer ? peer->port() : 0;
    notify([host, port](QueueSocketDelegate& d, const QueueSocketRef& s) { d.socketDidConnectToHost(s, host, port); });
    pf::Error error;
    if (!pf::setNonBlocking(connectedFd(), &error)) {
        closeWithError(socketError(Other, "Error enabling non-blocking IO on socket (fcntl)"));
        return;
    }
    setupReadAndWriteSources();
    maybeDequeueRead();
    maybeDequeueWrite();
}

void QueueSocket::setupReadAndWriteSources() {
    const int fd = connectedFd();
    readSource_ = pf::DispatchSource::makeReadSource(fd, socketQueue_);
    writeSource_ = pf::DispatchSource::makeWriteSource(fd, socketQueue_);
    readSource_->setEventHandler([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self || !self->readSource_) return;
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
    auto closer = [fd, remaining] {
        if (--*remaining == 0) ::close(fd);
    };
    readSource_->setCancelHandler(closer);
    writeSource_->setCancelHandler(closer);
    socketFDBytesAvailable_ = 0;
    readSource_->resume();
    flags_ &= ~kReadSourceSuspended;
    flags_ |= kCanAcceptBytes | kWriteSourceSuspended;
}

// ---- accepting -----------------------------------------------------------------------------

int QueueSocket::listen(const pf::SocketAddress& address, pf::Error& error) {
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
        const auto found = pf::lookupInterface(interface.substr(0, interface.find(':')), port);
        const auto a4 = found.firstIPv4();
        auto a6 = found.firstIPv6();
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
            if (use4 && port == 0) {
                if (auto bound = pf::localAddress(socket4FD_)) a6 = a6->withPort(bound->port());
            }
            socket6FD_ = listen(*a6, failure);
            if (socket6FD_ < 0) {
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

void QueueSocket::addAcceptSource(int fd, bool ipv4) {
    auto source = pf::DispatchSource::makeReadSource(fd, socketQueue_);
    std::weak_ptr<pf::DispatchSource> weakSource = source;
    source->setEventHandler([weak = weak_from_this(), weakSource, fd, ipv4] {
        auto self = weak.lock();
        auto src = weakSource.lock();
        if (!self || !src) return;
        const unsigned long pending = std::max(1UL, src->data());
        for (unsigned long i = 0; i < pending; ++i) {
            if (!self->doAccept(fd, ipv4)) break;
        }
    });
    source->setCancelHandler([fd] { ::close(fd); });
    source->resume();
    (ipv4 ? accept4Source_ : accept6Source_) = source;
}

bool QueueSocket::doAccept(int listenFd, bool ipv4) {
    sockaddr_storage storage{};
    socklen_t length = ipv4 ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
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
    delegateQueue_->async([parent = shared_from_this(), weakDelegate = delegate_, delegateQueue = delegateQueue_,
                           fd, ipv4, addressData] {
        auto delegate = weakDelegate.lock();
        if (!delegate) {
            ::close(fd);
            return;
        }
        auto child = create(weakDelegate, delegateQueue, delegate->newSocketQueueForConnection(addressData, parent));
        child->socketQueue_->async([child, fd, ipv4] { child->adoptAccepted(fd, ipv4); });
        delegate->socketDidAcceptNewSocket(parent, child);
    });
    return true;
}

void QueueSocket::adoptAccepted(int fd, bool ipv4) {
    (ipv4 ? socket4FD_ : socket6FD_) = fd;
    flags_ = kStarted | kConnected;
    setupReadAndWriteSources();
    maybeDequeueRead();
    maybeDequeueWrite();
}

// ---- reading -------------------------------------------------------------------------------

void QueueSocket::readData(double timeout, long tag, std::size_t maxLength) {
    auto packet = std::make_shared<ReadPacket>();
    packet->timeout = timeout;
    packet->tag = tag;
    packet->maxLength = maxLength;
    runAsync([self = shared_from_this(), packet] {
        if (!(self->flags_ & kStarted) || (self->flags_ & kForbidReadsWrites)) return;
        self->readQueue_.push_back(packet);
        self->maybeDequeueRead();
    });
}

void QueueSocket::readDataToLength(std::size_t length, double timeout, long tag) {
    if (length == 0) return;
    auto packet = std::make_shared<ReadPacket>();
    packet->timeout = timeout;
    packet->tag = tag;
    packet->readLength = length;
    packet->buffer.resize(length);
    runAsync([self = shared_from_this(), packet] {
        if (!(self->flags_ & kStarted) || (self->flags_ & kForbidReadsWrites)) return;
        self->readQueue_.push_back(packet);
        self->maybeDequeueRead();
    });
}

void QueueSocket::readDataToData(const pf::Data& terminator, double timeout, long tag, std::size_t maxLength) {
    if (terminator.empty() || (maxLength > 0 && maxLength < terminator.size())) return;
    auto packet = std::make_shared<ReadPacket>();
    packet->timeout = timeout;
    packet->tag = tag;
    packet->maxLength = maxLength;
    packet->term = terminator;
    runAsync([self = shared_from_this(), packet] {
        if (!(self->flags_ & kStarted) || (self->flags_ & kForbidReadsWrites)) return;
        self->readQueue_.push_back(packet);
        self->maybeDequeueRead();
    });
}

QueueSocket::Progress QueueSocket::progressOfRead() const {
    Progress result{0, 0, 0, std::numeric_limits<double>::quiet_NaN()};
    runSync([&] {
        if (!currentRead_) return;
        result.tag = currentRead_->tag;
        result.bytesDone = currentRead_->bytesDone;
        result.total = currentRead_->readLength;
        result.fraction = result.total > 0 ? double(result.bytesDone) / double(result.total) : 1.0;
    });
    return result;
}

void QueueSocket::maybeDequeueRead() {
    if (currentRead_ || !(flags_ & kConnected)) return;
    if (!readQueue_.empty()) {
        currentRead_ = readQueue_.front();
        readQueue_.pop_front();
        if (currentRead_->timeout >= 0) readTimer_ = makeTimer(currentRead_->timeout, &QueueSocket::doReadTimeout);
        doReadData();
    } else if (flags_ & kDisconnectAfterReads) {
        if ((flags_ & kDisconnectAfterWrites) && (!writeQueue_.empty() || currentWrite_)) return;
        closeWithError(std::nullopt);
    }
}

void QueueSocket::doReadData() {
    if (!currentRead_ || (flags_ & kReadsPaused)) {
        if (socketFDBytesAvailable_ > 0) suspendReadSource();
        return;
    }
    const bool hasBytes = socketFDBytesAvailable_ > 0;
    if (!hasBytes && preBuffer_.availableBytes() == 0) {
        resumeReadSource();
        return;
    }
    ReadPacket& packet = *currentRead_;
    bool done = false, waiting = false;
    std::optional<pf::Error> error;
    std::size_t total = 0;
    const auto maxedOut = [&] {
        if (!done && packet.term && packet.maxLength > 0 && packet.bytesDone >= packet.maxLength)
            error = socketError(ReadMaxedOut, "Read operation reached set maximum length");
    };
    // Prebuffered bytes first, so that order is kept.
    const auto takeFromPreBuffer = [&] {
        std::size_t length = 0;
        if (packet.term) length = packet.readLengthForTermWithPreBuffer(preBuffer_, done);
        else length = packet.readLengthForNonTermWithHint(preBuffer_.availableBytes());
        packet.take(preBuffer_.readBuffer(), length);
        preBuffer_.didRead(length);
        total += length;
        if (packet.readLength > 0) done = packet.bytesDone == packet.readLength;
        else if (!packet.term) done = packet.maxLength > 0 && packet.bytesDone >= packet.maxLength;
        maxedOut();
    };
    if (preBuffer_.availableBytes() > 0) takeFromPreBuffer();

    if (!done && !error && !(flags_ & kHasReadEOF) && hasBytes) {
        // Terminator reads go through the prebuffer, which keeps what lies past the terminator.
        const std::size_t length = packet.term ? packet.readLengthForTermWithHint(socketFDBytesAvailable_)
                                               : packet.readLengthForNonTermWithHint(socketFDBytesAvailable_);
        std::uint8_t* target = nullptr;
        if (packet.term) {
            preBuffer_.ensureCapacityForWrite(length);
            target = preBuffer_.writeBuffer();
        } else {
            if (packet.buffer.size() < packet.bytesDone + length) packet.buffer.resize(packet.bytesDone + length);
            target = packet.buffer.data() + packet.bytesDone;
        }
        const ssize_t result = ::read(connectedFd(), target, length);
        if (result < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) waiting = true;
            else error = errnoError(errno, "Error in read() function");
            socketFDBytesAvailable_ = 0;
        } else if (result == 0) {
            flags_ |= kHasReadEOF;
            socketFDBytesAvailable_ = 0;
        } else {
            const auto count = static_cast<std::size_t>(result);
            socketFDBytesAvailable_ = count < length ? 0 : socketFDBytesAvailable_ - std::min(count, socketFDBytesAvailable_);
            if (socketFDBytesAvailable_ == 0) waiting = true;
            if (packet.term) {
                preBuffer_.didWrite(count);
                takeFromPreBuffer();
            } else {
                packet.bytesDone += count;
                total += count;
                done = packet.readLength == 0 || packet.bytesDone == packet.readLength;
            }
        }
    }
    if (!done && packet.readLength == 0 && !packet.term && total > 0) done = true;
    if (!packet.term && packet.readLength == 0) packet.buffer.resize(packet.bytesDone);

    if (done) {
        completeCurrentRead();
        if (!error && (!(flags_ & kHasReadEOF) || preBuffer_.availableBytes() > 0)) maybeDequeueRead();
    } else if (total > 0) {
        const long tag = packet.tag;
        notify([total, tag](QueueSocketDelegate& d, const QueueSocketRef& s) { d.socketDidReadPartialData(s, total, tag); });
    }
    if (error) closeWithError(error);
    else if (flags_ & kHasReadEOF) doReadEOF();
    else if (waiting) resumeReadSource();
}

void QueueSocket::doReadEOF() {
    flags_ |= kHasReadEOF;
    bool close = true;
    if ((flags_ & kReadStreamClosed) || preBuffer_.availableBytes() > 0) {
        close = false;
    } else if (config_ & kAllowHalfDuplex) {
        pollfd probe{connectedFd(), POLLOUT, 0};
        if (::poll(&probe, 1, 0) > 0 && (probe.revents & POLLOUT)) {
            flags_ |= kReadStreamClosed;
            notify([](QueueSocketDelegate& d, const QueueSocketRef& s) { d.socketDidCloseReadStream(s); });
            close = false;
        }
    }
    if (close) closeWithError(connectionClosedError());
    else suspendReadSource();
}

void QueueSocket::completeCurrentRead() {
    ReadPacket& packet = *currentRead_;
    packet.buffer.resize(packet.bytesDone);
    notify([data = std::move(packet.buffer), tag = packet.tag](QueueSocketDelegate& d, const QueueSocketRef& s) {
        d.socketDidReadData(s, data, tag);
    });
    endCurrentRead();
}

void QueueSocket::endCurrentRead() {
    if (readTimer_) {
        readTimer_->cancel();
        readTimer_.reset();
    }
    currentRead_.reset();
}

void QueueSocket::doReadTimeout() {
    flags_ |= kReadsPaused;
    auto delegate = delegate_.lock();
    if (!currentRead_ || !delegateQueue_ || !delegate) {
        doReadTimeoutWithExtension(0);
        return;
    }
    delegateQueue_->async([self = shared_from_this(), delegate, tag = currentRead_->tag,
                           elapsed = currentRead_->timeout, done = currentRead_->bytesDone] {
        const double extension = delegate->socketShouldTimeoutRead(self, tag, elapsed, done);
        self->socketQueue_->async([self, extension] { self->doReadTimeoutWithExtension(extension); });
    });
}

void QueueSocket::doReadTimeoutWithExtension(double extension) {
    if (!currentRead_) return;
    if (extension > 0) {
        currentRead_->timeout += extension;
        readTimer_->setTimer(extension);
        flags_ &= ~kReadsPaused;
        doReadData();
    } else {
        closeWithError(socketError(ReadTimeout, "Read operation timed out"));
    }
}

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
    if (data.empty()) return;
    auto packet = std::make_shared<WritePacket>();
    packet->buffer = std::move(data);
    packet->tag = tag;
    packet->timeout = timeout;
    runAsync([self = shared_from_this(), packet] {
        if (!(self->flags_ & kStarted) || (self->flags_ & kForbidReadsWrites)) return;
        self->writeQueue_.push_back(packet);
        self->maybeDequeueWrite();
    });
}

QueueSocket::Progress QueueSocket::progressOfWrite() const {
    Progress result{0, 0, 0, std::numeric_limits<double>::quiet_NaN()};
    runSync([&] {
        if (!currentWrite_) return;
        result.tag = currentWrite_->tag;
        result.bytesDone = currentWrite_->bytesDone;
        result.total = currentWrite_->buffer.size();
        result.fraction = double(result.bytesDone) / double(result.total);
    });
    return result;
}

void QueueSocket::maybeDequeueWrite() {
    if (currentWrite_ || !(flags_ & kConnected)) return;
    if (!writeQueue_.empty()) {
        currentWrite_ = writeQueue_.front();
        writeQueue_.pop_front();
        if (currentWrite_->timeout >= 0)
            writeTimer_ = makeTimer(currentWrite_->timeout, &QueueSocket::doWriteTimeout);
        doWriteData();
    } else if (flags_ & kDisconnectAfterWrites) {
        if ((flags_ & kDisconnectAfterReads) && (!readQueue_.empty() || currentRead_)) return;
        closeWithError(std::nullopt);
    }
}

void QueueSocket::doWriteData() {
    if (!currentWrite_ || (flags_ & kWritesPaused)) {
        if (flags_ & kCanAcceptBytes) suspendWriteSource();
        return;
    }
    if (!(flags_ & kCanAcceptBytes)) {
        resumeWriteSource();
        return;
    }
    WritePacket& packet = *currentWrite_;
    bool waiting = false;
    std::optional<pf::Error> error;
    std::size_t written = 0;
    const ssize_t result =
        pf::sendBytes(connectedFd(), packet.buffer.data() + packet.bytesDone, packet.buffer.size() - packet.bytesDone);
    if (result < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) waiting = true;
        else error = errnoError(errno, "Error in write() function");
    } else {
        written = static_cast<std::size_t>(result);
    }
    if (waiting) {
        flags_ &= ~kCanAcceptBytes;
        resumeWriteSource();
    }
    packet.bytesDone += written;
    if (packet.bytesDone == packet.buffer.size()) {
        notify([tag = packet.tag](QueueSocketDelegate& d, const QueueSocketRef& s) { d.socketDidWriteData(s, tag); });
        endCurrentWrite();
        if (!error) socketQueue_->async([self = shared_from_this()] { self->maybeDequeueWrite(); });
    } else {
        if (!waiting && !error) {
            // A short write: the send buffer is full until the write source says otherwise.
            flags_ &= ~kCanAcceptBytes;
            resumeWriteSource();
        }
        if (written > 0) {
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
    flags_ |= kWritesPaused;
    auto delegate = delegate_.lock();
    if (!currentWrite_ || !delegateQueue_ || !delegate) {
        doWriteTimeoutWithExtension(0);
        return;
    }
    delegateQueue_->async([self = shared_from_this(), delegate, tag = currentWrite_->tag,
                           elapsed = currentWrite_->timeout, done = currentWrite_->bytesDone] {
        const double extension = delegate->socketShouldTimeoutWrite(self, tag, elapsed, done);
        self->socketQueue_->async([self, extension] { self->doWriteTimeoutWithExtension(extension); });
    });
}

void QueueSocket::doWriteTimeoutWithExtension(double extension) {
    if (!currentWrite_) return;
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
    runSync([this] {
        if (flags_ & kStarted) closeWithError(std::nullopt);
    });
}

void QueueSocket::disconnectAfterReading() {
    runAsync([self = shared_from_this()] {
        if (!(self->flags_ & kStarted)) return;
        self->flags_ |= kForbidReadsWrites | kDisconnectAfterReads;
        self->maybeClose();
    });
}

void QueueSocket::disconnectAfterWriting() {
    runAsync([self = shared_from_this()] {
        if (!(self->flags_ & kStarted)) return;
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
    if (flags_ & kDisconnectAfterReads) {
        if (!readQueue_.empty() || currentRead_) return;
    }
    if (flags_ & kDisconnectAfterWrites) {
        if (!writeQueue_.empty() || currentWrite_) return;
    }
    closeWithError(std::nullopt);
}

void QueueSocket::closeWithError(std::optional<pf::Error> error) {
    endConnectTimeout();
    endCurrentRead();
    endCurrentWrite();
    readQueue_.clear();
    writeQueue_.clear();
    preBuffer_.reset();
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
    socket4FD_ = socket6FD_ = -1;
    socketFDBytesAvailable_ = 0;
    const bool wasStarted = flags_ & kStarted;
    flags_ = 0;
    if (wasStarted) {
        notify([error](QueueSocketDelegate& d, const QueueSocketRef& s) { d.socketDidDisconnect(s, error); });
    }
}

} // namespace trevlin
