/*
 * Opens and closes the datagram sockets of a QueueUdpSocket, keeps its options and wires its
 * dispatch sources to the send and receive steps. State is touched on the socket queue: queries
 * read through it, setters go through runAsync, and calls that need an answer use runSync.
 * createSockets opens a descriptor per wanted family and setupSources gives each a read and a
 * write source, whose handlers lead to doReceive and doSend. close, closeAfterSending and the
 * destructor end in closeWithError, which clears the flags so that sockets can be made again,
 * while the options in config_ stay.
 */
#include "NWKestrelManager/QueueUdpSocket.h"

#include <cerrno>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "NWKestrelManager/QueueUdpSocketInternal.h"
#include "platform/net/SocketSupport.h"
#include "platform/ui/Application.h"
#include "platform/values/Exception.h"

namespace kestrel {

using namespace udp;

namespace udp {
// Throws, so callers don't return after it; the checks below use it for calls made on the wrong
// queue or in the wrong state.
void invalidLogic(const char* what) { throw pf::Exception("NSInternalInconsistencyException", what); }
} // namespace udp

namespace {
// A null queue answers false, which lets create() accept a missing socket queue.
bool isGlobalQueue(const std::shared_ptr<pf::DispatchQueue>& queue) {
    return queue && queue->kind() == pf::DispatchQueue::Kind::Global;
}
} // namespace

// ---- construction, queue discipline ----------------------------------------------------------

QueueUdpSocketRef QueueUdpSocket::create(std::weak_ptr<QueueUdpSocketDelegate> delegate,
                                         std::shared_ptr<pf::DispatchQueue> delegateQueue,
                                         std::shared_ptr<pf::DispatchQueue> socketQueue) {
    // Checked before anything is built. A concurrent queue would run blocks side by side, and the
    // flags, descriptors and send queue have no lock of their own.
    if (isGlobalQueue(socketQueue)) throw pf::Exception("NSInternalInconsistencyException", "The given socketQueue parameter must not be a concurrent queue.");
    auto socket = std::make_shared<QueueUdpSocket>(Key{}, std::move(delegate), std::move(delegateQueue),
                                                   std::move(socketQueue));
    // Registered here and not in the constructor, because a weak_ptr to the socket exists only
    // once make_shared has returned. The observer is weak, so the registration doesn't keep the
    // socket alive.
    socket->foregroundObserver_ = pf::NotificationCenter::defaultCenter().addObserver(
        std::weak_ptr<QueueUdpSocket>(socket), &QueueUdpSocket::applicationWillEnterForeground,
        pf::kApplicationWillEnterForegroundNotification);
    return socket;
}

QueueUdpSocket::QueueUdpSocket(Key, std::weak_ptr<QueueUdpSocketDelegate> delegate,
                               std::shared_ptr<pf::DispatchQueue> delegateQueue,
                               std::shared_ptr<pf::DispatchQueue> socketQueue)
    : delegate_(std::move(delegate)),
      delegateQueue_(std::move(delegateQueue)),
      socketQueue_(std::move(socketQueue), "QueueUdpSocket") {}

QueueUdpSocket::~QueueUdpSocket() {
    pf::NotificationCenter::defaultCenter().removeObserver(foregroundObserver_);
    // By now weak_from_this() is expired, so a block posted through runAsync would be dropped;
    // close() uses runSync, which still works. The close report can still go out, with a null
    // socket.
    close();
}

bool QueueUdpSocket::onSocketQueue() const { return socketQueue_.isCurrent(); }

void QueueUdpSocket::runSync(const std::function<void()>& block) const { socketQueue_.sync(block); }

// Already on the socket queue, the block runs before this returns; otherwise it is posted and runs
// later. A caller must not count on either order.
void QueueUdpSocket::runAsync(std::function<void()> block) {
    if (onSocketQueue()) block();
    else socketQueue_.queue()->async([weak = weak_from_this(), block = std::move(block)] {
        // Blocks capture a bare `this`. Holding `self` while the block runs keeps that pointer
        // valid, and a block whose socket has gone is dropped.
        if (auto self = weak.lock()) block();
    });
}

void QueueUdpSocket::markSocketQueueTargetQueue(const std::shared_ptr<pf::DispatchQueue>& queue) {
    socketQueue_.markTargetQueue(queue);
}

void QueueUdpSocket::unmarkSocketQueueTargetQueue(const std::shared_ptr<pf::DispatchQueue>& queue) {
    socketQueue_.unmarkTargetQueue(queue);
}

void QueueUdpSocket::performBlock(const std::function<void()>& block) { runSync(block); }

void QueueUdpSocket::applicationWillEnterForeground(const pf::Notification&) {
    // resumeSource passes over a null source and one that isn't suspended, so a socket with no
    // descriptors, or already reading, is left as it is.
    runAsync([this] {
        resumeSource(receive4Source_, kReceive4SourceSuspended);
        resumeSource(receive6Source_, kReceive6SourceSuspended);
    });
}

// ---- delegate, options, state ----------------------------------------------------------------

std::shared_ptr<QueueUdpSocketDelegate> QueueUdpSocket::delegate() const {
    return socketQueue_.read([&] { return delegate_.lock(); });
}

std::shared_ptr<pf::DispatchQueue> QueueUdpSocket::delegateQueue() const {
    return socketQueue_.read([&] { return delegateQueue_; });
}

void QueueUdpSocket::setDelegate(std::weak_ptr<QueueUdpSocketDelegate> delegate, bool synchronously) {
    auto set = [this, delegate] { delegate_ = delegate; };
    synchronously ? runSync(set) : runAsync(set);
}

void QueueUdpSocket::setDelegateQueue(std::shared_ptr<pf::DispatchQueue> queue, bool synchronously) {
    auto set = [this, queue] { delegateQueue_ = queue; };
    synchronously ? runSync(set) : runAsync(set);
}

void QueueUdpSocket::setDelegate(std::weak_ptr<QueueUdpSocketDelegate> delegate,
                                 std::shared_ptr<pf::DispatchQueue> queue, bool synchronously) {
    // Both members change in one block, so nothing on the socket queue can pair the new delegate
    // with the old queue.
    auto set = [this, delegate, queue] {
        delegate_ = delegate;
        delegateQueue_ = queue;
    };
    synchronously ? runSync(set) : runAsync(set);
}

bool QueueUdpSocket::isIPv4Enabled() const {
    return socketQueue_.read([&] { return !(config_ & kIPv4Disabled); });
}

bool QueueUdpSocket::isIPv6Enabled() const {
    return socketQueue_.read([&] { return !(config_ & kIPv6Disabled); });
}

void QueueUdpSocket::setIPv4Enabled(bool enabled) {
    // The stored bit means disabled, so the value is inverted and a config_ of 0 enables both
    // families. With setIPv4Enabled(false) the bit is set, and the next createSockets(error)
    // passes want4 as false; descriptors already open are not touched.
    runAsync([this, enabled] { config_ = pf::withBit<std::uint16_t>(config_, kIPv4Disabled, !enabled); });
}

void QueueUdpSocket::setIPv6Enabled(bool enabled) {
    runAsync([this, enabled] { config_ = pf::withBit<std::uint16_t>(config_, kIPv6Disabled, !enabled); });
}

bool QueueUdpSocket::isIPv4Preferred() const {
    return socketQueue_.read([&] { return config_ & kPreferIPv4; });
}

bool QueueUdpSocket::isIPv6Preferred() const {
    return socketQueue_.read([&] { return config_ & kPreferIPv6; });
}

bool QueueUdpSocket::isIPVersionNeutral() const {
    return socketQueue_.read([&] { return !(config_ & (kPreferIPv4 | kPreferIPv6)); });
}

void QueueUdpSocket::setPreferIPv4() {
    // Setting one preference clears the other, so the two bits are never set together; neutral is
    // neither bit set.
    runAsync([this] { config_ = (config_ | kPreferIPv4) & ~kPreferIPv6; });
}

void QueueUdpSocket::setPreferIPv6() {
    runAsync([this] { config_ = (config_ | kPreferIPv6) & ~kPreferIPv4; });
}

void QueueUdpSocket::setIPVersionNeutral() {
    runAsync([this] { config_ &= ~(kPreferIPv4 | kPreferIPv6); });
}

std::uint16_t QueueUdpSocket::maxReceiveIPv4BufferSize() const {
    return socketQueue_.read([&] { return max4ReceiveSize_; });
}

void QueueUdpSocket::setMaxReceiveIPv4BufferSize(std::uint16_t size) {
    runAsync([this, size] { max4ReceiveSize_ = size; });
}

std::uint32_t QueueUdpSocket::maxReceiveIPv6BufferSize() const {
    return socketQueue_.read([&] { return max6ReceiveSize_; });
}

void QueueUdpSocket::setMaxReceiveIPv6BufferSize(std::uint32_t size) {
    runAsync([this, size] { max6ReceiveSize_ = size; });
}

void QueueUdpSocket::setSendCall(SendCall call) {
    // Capturing `call` by reference works because runSync returns only after the move has been
    // done.
    runSync([&] { sendCall_ = std::move(call); });
}

bool QueueUdpSocket::isConnected() const {
    return socketQueue_.read([&] { return flags_ & kConnected; });
}

bool QueueUdpSocket::isClosed() const {
    return socketQueue_.read([&] { return !(flags_ & kSocketsCreated); });
}

bool QueueUdpSocket::isIPv4() const {
    // Before the sockets exist the answer comes from the option, afterwards from the descriptor.
    // Disabling IPv4 on an open IPv4 socket therefore changes nothing here until it is closed.
    return socketQueue_.read([&] { return (flags_ & kSocketsCreated) ? socket4FD_ != -1 : !(config_ & kIPv4Disabled); });
}

int QueueUdpSocket::socketFD() const {
    if (onSocketQueue()) return -1;
    return socketQueue_.read([&] { return socket4FD_ != -1 ? socket4FD_ : socket6FD_; });
}

int QueueUdpSocket::socket4FD() const {
    if (onSocketQueue()) return -1;
    return socketQueue_.read([&] { return socket4FD_; });
}

int QueueUdpSocket::socket6FD() const {
    if (onSocketQueue()) return -1;
    return socketQueue_.read([&] { return socket6FD_; });
}

std::shared_ptr<void> QueueUdpSocket::userData() const {
    return socketQueue_.read([&] { return userData_; });
}

void QueueUdpSocket::setUserData(std::shared_ptr<void> data) {
    runAsync([this, data = std::move(data)] { userData_ = data; });
}

bool QueueUdpSocket::isIPv6() const {
    return socketQueue_.read([&] { return (flags_ & kSocketsCreated) ? socket6FD_ != -1 : !(config_ & kIPv6Disabled); });
}

// ---- sockets and their sources -----------------------------------------------------------------

bool QueueUdpSocket::preOp(pf::Error& error) const {
    // A wrong queue is a programming error and throws, while a missing delegate or delegate queue
    // is returned through `error`.
    if (!onSocketQueue()) invalidLogic("Must be dispatched on socketQueue");
    if (delegate_.expired()) {
        error = badConfigError("Attempting to use socket without a delegate. Set a delegate first.");
        return false;
    }
    if (!delegateQueue_) {
        error = badConfigError("Attempting to use socket without a delegate queue. Set a delegate queue first.");
        return false;
    }
    return true;
}

bool QueueUdpSocket::createSockets(bool want4, bool want6, pf::Error& error) {
    if (!onSocketQueue()) invalidLogic("Must be dispatched on socketQueue");
    if (flags_ & kSocketsCreated) invalidLogic("Sockets have already been created");
    auto make = [&error](int family) {
        pf::Error ignored;
        // `fd` owns the descriptor until release(), so each early return below closes it.
        pf::SocketFd fd = pf::openSocket(family, SOCK_DGRAM, &ignored);
        if (!fd.valid()) {
            error = errnoError(errno, "Error in socket() function");
            return -1;
        }
        // Must be set before the socket is bound to have an effect on that bind.
        if (!pf::setSocketOption(fd.get(), SOL_SOCKET, SO_REUSEADDR, 1, nullptr)) {
            error = errnoError(errno, "Error enabling address reuse (setsockopt)");
            return -1;
        }
        // Linux lets an IPv6 any-address take the IPv4 port too; the IPv4 socket has its own.
        if (family == AF_INET6 && !pf::setSocketOption(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, 1, nullptr)) {
            error = errnoError(errno, "Error in setsockopt() function");
            return -1;
        }
        return fd.release();
    };
    int fd4 = -1;
    int fd6 = -1;
    if (want4 && (fd4 = make(AF_INET)) < 0) return false;
    if (want6 && (fd6 = make(AF_INET6)) < 0) {
        // Both families or none: the IPv4 descriptor is closed by hand, since release() already
        // gave up its owner. No member has been changed at this point, so a failed call can be
        // repeated.
        if (fd4 >= 0) ::close(fd4);
        return false;
    }
    socket4FD_ = fd4;
    socket6FD_ = fd6;
    if (fd4 >= 0) setupSources(fd4, true);
    if (fd6 >= 0) setupSources(fd6, false);
    flags_ |= kSocketsCreated;
    return true;
}

bool QueueUdpSocket::createSockets(pf::Error& error) {
    return createSockets(!(config_ & kIPv4Disabled), !(config_ & kIPv6Disabled), error);
}

void QueueUdpSocket::setupSources(int fd, bool ipv4) {
    auto send = pf::DispatchSource::makeWriteSource(fd, socketQueue_.queue());
    auto receive = pf::DispatchSource::makeReadSource(fd, socketQueue_.queue());
    const std::uint32_t canAccept = ipv4 ? kSocket4CanAcceptBytes : kSocket6CanAcceptBytes;
    // The handler holds the socket weakly, since the socket owns the source and a strong reference
    // would make a cycle.
    send->setEventHandler([weak = weak_from_this(), ipv4, canAccept] {
        auto self = weak.lock();
        if (!self) return;
        self->flags_ |= canAccept;
        // Null when nothing is being sent and also when the current entry is a special packet,
        // which has no data for doSend.
        const auto* packet = self->currentSend_ ? std::get_if<std::shared_ptr<QueueUdpSendPacket>>(&*self->currentSend_)
                                                : nullptr;
        // A write source keeps firing for as long as the socket has room. With no packet ready to
        // go it is suspended, or it would keep the queue busy for nothing; canAccept remembers
        // that there is room.
        if (!packet || (*packet)->resolveInProgress || (*packet)->filterInProgress) {
            if (ipv4) self->suspendSource(self->send4Source_, kSend4SourceSuspended);
            else self->suspendSource(self->send6Source_, kSend6SourceSuspended);
        } else {
            self->doSend();
        }
    });
    receive->setEventHandler([weak = weak_from_this(), ipv4] {
        auto self = weak.lock();
        if (!self) return;
        auto& source = ipv4 ? self->receive4Source_ : self->receive6Source_;
        // The member is emptied by closeSocket, so an event that arrives after that is ignored.
        if (!source) return;
        // A datagram socket has no end of file: a zero count is an empty datagram waiting,
        // which the receive step reads (and delivers) like any other.
        (ipv4 ? self->socket4FDBytesAvailable_ : self->socket6FDBytesAvailable_) = std::max(source->data(), 1UL);
        self->doReceive();
    });
    // Whichever source is cancelled last closes the descriptor.
    auto remaining = std::make_shared<int>(2);
    // `fd` is captured by value because closeSocket sets the member to -1 before the cancel
    // handlers run. The count goes from 2 to 1 on the first handler and to 0 on the second, which
    // closes. A plain int is enough, as both handlers run on the serial socket queue.
    auto closer = [fd, remaining] {
        if (--*remaining == 0) ::close(fd);
    };
    send->setCancelHandler(closer);
    receive->setCancelHandler(closer);
    (ipv4 ? send4Source_ : send6Source_) = std::move(send);
    (ipv4 ? receive4Source_ : receive6Source_) = std::move(receive);
    (ipv4 ? socket4FDBytesAvailable_ : socket6FDBytesAvailable_) = 0;
    // Both sources are recorded as suspended, so the first resumeSource really starts them. The
    // socket counts as writable from the start, before any write event.
    flags_ |= ipv4 ? (kSend4SourceSuspended | kReceive4SourceSuspended | kSocket4CanAcceptBytes)
                   : (kSend6SourceSuspended | kReceive6SourceSuspended | kSocket6CanAcceptBytes);
}

void QueueUdpSocket::suspendSource(const std::shared_ptr<pf::DispatchSource>& source, std::uint32_t bit) {
    // The flag keeps suspend and resume in pairs: a second suspend in a row returns here, so a
    // single resume is enough to start the source again.
    if (!source || (flags_ & bit)) return;
    source->suspend();
    flags_ |= bit;
}

void QueueUdpSocket::resumeSource(const std::shared_ptr<pf::DispatchSource>& source, std::uint32_t bit) {
    if (!source || !(flags_ & bit)) return;
    source->resume();
    flags_ &= ~bit;
}

void QueueUdpSocket::closeSocket(bool ipv4) {
    int& fd = ipv4 ? socket4FD_ : socket6FD_;
    // Lets closeWithError call this for both families, whether or not each was opened.
    if (fd == -1) return;
    auto& send = ipv4 ? send4Source_ : send6Source_;
    auto& receive = ipv4 ? receive4Source_ : receive6Source_;
    // A cancelled source must not stay suspended, or its cancel handler never runs.
    send->cancel();
    receive->cancel();
    // Must come before the reset below and while the suspended bits are still set, since
    // resumeSource relies on both.
    resumeSource(send, ipv4 ? kSend4SourceSuspended : kSend6SourceSuspended);
    resumeSource(receive, ipv4 ? kReceive4SourceSuspended : kReceive6SourceSuspended);
    send.reset();
    receive.reset();
    fd = -1;
    (ipv4 ? socket4FDBytesAvailable_ : socket6FDBytesAvailable_) = 0;
    flags_ &= ~(ipv4 ? kSocket4CanAcceptBytes : kSocket6CanAcceptBytes);
    (ipv4 ? cachedLocal4_ : cachedLocal6_).reset();
}

void QueueUdpSocket::closeWithError(std::optional<pf::Error> error) {
    // Read before flags_ is cleared; it decides whether the delegate hears of the close, so
    // closing twice reports once.
    const bool hadSockets = flags_ & kSocketsCreated;
    endCurrentSend();
    // Packets still waiting are dropped, and no report is made for them here.
    sendQueue_.clear();
    // The check is needed because removeStreamsFromRunLoop throws when there is no stream. The
    // streams go before the descriptors they were made on.
    if (streams4_.input || streams4_.output || streams6_.input || streams6_.output) {
        removeStreamsFromRunLoop();
        closeReadAndWriteStreams();
    }
    closeSocket(true);
    closeSocket(false);
    // Also clears kConnected, kCloseAfterSends and kSocketsCreated, without which createSockets
    // would throw on the next use.
    flags_ = 0;
    cachedConnected_.reset();
    if (hadSockets) {
        notify([error](QueueUdpSocketDelegate& d, const QueueUdpSocketRef& s) { d.udpSocketDidCloseWithError(s, error); });
    }
}

void QueueUdpSocket::close() {
    runSync([this] { closeWithError(std::nullopt); });
    // The sources' cancel handlers, queued by the close, close the descriptors: once they have
    // run, the port is free again when close() returns.
    if (!onSocketQueue()) socketQueue_.queue()->sync([] {});
}

void QueueUdpSocket::closeAfterSending() {
    runAsync([this] {
        flags_ |= kCloseAfterSends;
        // With nothing current or queued the socket closes at once; otherwise only the flag is set
        // and the waiting packets stay in the queue.
        if (!currentSend_ && sendQueue_.empty()) closeWithError(std::nullopt);
    });
}

} // namespace kestrel
