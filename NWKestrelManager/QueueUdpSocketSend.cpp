// QueueUdpSocket: the send queue, its filter and time-outs, and connecting (a connect request
// waits in the same queue, so it keeps its place among the sends).

#include <cerrno>

#include <sys/socket.h>

#include "NWKestrelManager/QueueUdpSocket.h"
#include "NWKestrelManager/QueueUdpSocketInternal.h"
#include "platform/net/SocketSupport.h"
#include "platform/values/Exception.h"

namespace kestrel {

using namespace udp;

namespace {
// A null destination means the peer is already fixed by connect, and the bytes go out without an
// address. doSend uses this function unless sendCall_ is set.
ssize_t systemSend(int fd, const pf::Data& bytes, const pf::SocketAddress* to) {
    return to ? pf::sendDatagram(fd, bytes.data(), bytes.size(), *to) : pf::sendBytes(fd, bytes.data(), bytes.size());
}
} // namespace

// ---- public entry points -------------------------------------------------------------------------

void QueueUdpSocket::sendData(const pf::Data& data, double timeout, long tag) {
    // Empty data is ignored silently: nothing is queued and the delegate hears nothing about the
    // tag.
    if (data.empty()) return;
    enqueue(std::make_shared<QueueUdpSendPacket>(data, timeout, tag));
}

void QueueUdpSocket::sendData(const pf::Data& data, const pf::Data& toAddress, double timeout, long tag) {
    if (data.empty()) return;
    auto packet = std::make_shared<QueueUdpSendPacket>(data, timeout, tag);
    packet->addressFamily = familyFromAddress(toAddress);
    // An address without a usable family is left out of the packet. On an unconnected socket
    // doPreSend then fails it for want of a destination, so the caller learns of it through the
    // delegate.
    if (packet->addressFamily != 0) packet->address = toAddress;
    enqueue(std::move(packet));
}

void QueueUdpSocket::sendData(const pf::Data& data, const std::string& toHost, std::uint16_t port, double timeout,
                              long tag) {
    if (data.empty()) return;
    auto packet = std::make_shared<QueueUdpSendPacket>(data, timeout, tag);
    // Set before the lookup starts, so that doPreSend parks the packet if its turn comes before
    // the addresses do.
    packet->resolveInProgress = true;
    asyncResolveHost(toHost, port, [this, packet](ResolveResult result) {
        packet->resolveInProgress = false;
        packet->resolvedAddresses = std::move(result.addresses);
        packet->resolveError = std::move(result.error);
        // If the packet is still waiting in the queue, storing the result is enough, since
        // maybeDequeueSend will reach it later. Just the packet that is already current and parked
        // has to be restarted here.
        if (currentSend_ && std::get_if<std::shared_ptr<QueueUdpSendPacket>>(&*currentSend_) &&
            std::get<std::shared_ptr<QueueUdpSendPacket>>(*currentSend_) == packet) {
            doPreSend();
        }
    });
    enqueue(std::move(packet));
}

void QueueUdpSocket::setSendFilter(SendFilter filter, std::shared_ptr<pf::DispatchQueue> queue, bool isAsynchronous) {
    if (filter && !queue) throw pf::Exception("NSInternalInconsistencyException", "Must provide a dispatch_queue in which to run the filter block.");
    if (!filter) queue.reset();
    // The change takes its turn on the socket queue. A packet already with an asynchronous filter
    // keeps that filter, because doPreSend works on its own copy.
    runAsync([this, filter = std::move(filter), queue = std::move(queue), isAsynchronous] {
        sendFilterBlock_ = filter;
        sendFilterQueue_ = queue;
        sendFilterAsync_ = isAsynchronous;
    });
}

void QueueUdpSocket::enqueue(Packet packet) {
    runAsync([this, packet = std::move(packet)] {
        sendQueue_.push_back(packet);
        maybeDequeueSend();
    });
}

// ---- the send steps ----------------------------------------------------------------------------

void QueueUdpSocket::maybeDequeueSend() {
    // currentSend_ marks the queue as busy: one packet is handled at a time, which keeps the
    // order. The steps that end a packet call this again.
    if (currentSend_) return;
    // Sending without an earlier bind is allowed, so the sockets are made on demand. If that
    // fails, the whole socket is closed with the error.
    if (!(flags_ & kSocketsCreated)) {
        pf::Error error;
        if (!createSockets(error)) {
            closeWithError(error);
            return;
        }
    }
    // The loop goes round again just for packets whose lookup has already failed: each is reported
    // and skipped until one can be started.
    while (!sendQueue_.empty()) {
        currentSend_ = sendQueue_.front();
        sendQueue_.pop_front();
        if (std::holds_alternative<std::shared_ptr<QueueUdpSpecialPacket>>(*currentSend_)) {
            // If the host is still being looked up, this returns with the request left current,
            // and the sends behind it wait until the connect is settled.
            maybeConnect();
            return;
        }
        auto packet = std::get<std::shared_ptr<QueueUdpSendPacket>>(*currentSend_);
        if (packet->resolveError) {
            notify([tag = packet->tag, error = *packet->resolveError](QueueUdpSocketDelegate& d, const QueueUdpSocketRef& s) {
                d.udpSocketDidNotSendDataWithTagDueToError(s, tag, error);
            });
            currentSend_.reset();
            continue;
        }
        doPreSend();
        break;
    }
    // A close that was asked to wait for the sends happens here, once no packet is current and the
    // queue has run dry.
    if (!currentSend_ && (flags_ & kCloseAfterSends)) closeWithError(std::nullopt);
}

// Settles the destination, turns away packets that cannot go out, then passes the rest through the
// filter to doSend. It can run twice for one packet: when its turn comes, and again when its
// lookup ends.
void QueueUdpSocket::doPreSend() {
    auto packet = std::get<std::shared_ptr<QueueUdpSendPacket>>(*currentSend_);
    std::optional<pf::Error> failure;
    if (flags_ & kConnected) {
        maybeUpdateCachedConnectedAddressInfo();
        // The peer is fixed once connected, so a packet that named a host is failed, whether its
        // lookup is pending, done or failed.
        if (packet->resolveInProgress || !packet->resolvedAddresses.empty() || packet->resolveError) {
            failure = badConfigError("Cannot specify destination of packet for connected socket");
        } else if (cachedConnected_) {
            // The connected peer is written into the packet, replacing an address given with it,
            // so the filter sees the peer and doSend picks the matching descriptor.
            packet->address = cachedConnected_->data();
            packet->addressFamily = cachedConnected_->family();
        }
    } else if (packet->resolveInProgress) {
        // The resolution's completion runs this step again.
        if (flags_ & kSocket4CanAcceptBytes) suspendSource(send4Source_, kSend4SourceSuspended);
        if (flags_ & kSocket6CanAcceptBytes) suspendSource(send6Source_, kSend6SourceSuspended);
        // The packet stays current while its host is looked up, so later sends cannot overtake it.
        return;
    } else if (packet->resolveError) {
        failure = packet->resolveError;
    } else if (packet->address.empty()) {
        if (packet->resolvedAddresses.empty()) {
            failure = badConfigError("You must specify destination of packet for a non-connected socket");
        } else {
            pf::Error error;
            // Picks one of the looked-up addresses and writes it into the packet. A family of 0
            // means none could be used, with the reason in the error.
            packet->addressFamily = getAddress(packet->address, error, packet->resolvedAddresses);
            if (packet->addressFamily == 0) failure = error;
        }
    }
    if (!failure && !(flags_ & kConnected)) {
        // Sending on the closed descriptor would fail as if the whole socket were broken.
        const bool ipv4 = packet->addressFamily == AF_INET;
        // For example, an IPv4 packet on a socket whose IPv4 descriptor is gone fails here alone,
        // and the socket stays open for the packets after it.
        const bool off = ipv4 ? (socket4FD_ < 0 || (flags_ & kIPv4Deactivated))
                              : (socket6FD_ < 0 || (flags_ & kIPv6Deactivated));
        if (off)
            failure = otherError(ipv4 ? "IPv4 has been deactivated due to bind/connect, or disabled."
                                      : "IPv6 has been deactivated due to bind/connect, or disabled.");
    }
    if (failure) {
        failCurrentSend(*failure);
        return;
    }
    if (!sendFilterBlock_ || !sendFilterQueue_) {
        doSend();
        return;
    }
    auto filter = sendFilterBlock_;
    if (!sendFilterAsync_) {
        bool allowed = true;
        sendFilterQueue_->sync([&] { allowed = filter(packet->buffer, packet->address, packet->tag); });
        // A refused packet ends the same way as a sent one: the delegate is told that its tag was
        // sent, and the next packet starts.
        allowed ? doSend() : finishCurrentSend();
        return;
    }
    packet->filterInProgress = true;
    sendFilterQueue_->async([weak = weak_from_this(), queue = socketQueue_.queue(), filter, packet] {
        const bool allowed = filter(packet->buffer, packet->address, packet->tag);
        queue->async([weak, packet, allowed] {
            auto self = weak.lock();
            if (!self) return;
            packet->filterInProgress = false;
            const auto* current = self->currentSend_ ? std::get_if<std::shared_ptr<QueueUdpSendPacket>>(&*self->currentSend_)
                                                     : nullptr;
            // The current send may have changed while the filter ran, for instance because the
            // socket was closed. A late answer is then dropped, as acting on it would send or
            // finish a different packet.
            if (!current || *current != packet) return;
            allowed ? self->doSend() : self->finishCurrentSend();
        });
    });
}

// Makes one attempt at the current packet. It either ends the packet or leaves it current, to be
// tried again when the descriptor can take more.
void QueueUdpSocket::doSend() {
    const auto* current = currentSend_ ? std::get_if<std::shared_ptr<QueueUdpSendPacket>>(&*currentSend_) : nullptr;
    if (!current) invalidLogic("Invalid logic");
    auto packet = *current;
    const bool ipv4 = packet->addressFamily == AF_INET;
    const int fd = ipv4 ? socket4FD_ : socket6FD_;
    const auto to = pf::SocketAddress::fromData(packet->address);
    const ssize_t result = (sendCall_ ? sendCall_ : systemSend)(fd, packet->buffer,
                                                               (flags_ & kConnected) || !to ? nullptr : &*to);
    const int err = errno;
    // The system gives an unbound datagram socket a local port when it first sends, so from here
    // on the socket counts as bound. The error was saved above, before anything could change it.
    flags_ |= kBound;
    if (result > 0) {
        finishCurrentSend();
        return;
    }
    if (result < 0 && err != EAGAIN && err != EWOULDBLOCK) {
        // An error that passes costs this packet alone and the queue moves on. Any other is taken
        // to concern the socket, which closes.
        if (isPassingError(err)) failCurrentSend(errnoError(err, "Error in send() function."));
        else closeWithError(errnoError(err, "Error in send() function."));
        return;
    }
    // The socket is full: wait for its write readiness, whose handler sends again.
    const std::uint32_t canAccept = ipv4 ? kSocket4CanAcceptBytes : kSocket6CanAcceptBytes;
    flags_ &= ~canAccept;
    if (ipv4) resumeSource(send4Source_, kSend4SourceSuspended);
    else resumeSource(send6Source_, kSend6SourceSuspended);
    // The timer starts when the descriptor first refuses the packet, so time spent in the queue,
    // the lookup or the filter is not counted: with a timeout of 5, a lookup of 3 seconds still
    // leaves the full 5. Later refusals keep the running timer, and a negative timeout means no
    // limit.
    if (!sendTimer_ && packet->timeout >= 0) setupSendTimerWithTimeout(packet->timeout);
}

// The current item must be a send packet, not a connect request. Its tag is copied first, because
// endCurrentSend lets go of the packet, and maybeDequeueSend comes last because it does nothing
// while a send is current.
void QueueUdpSocket::failCurrentSend(const pf::Error& error) {
    const long tag = std::get<std::shared_ptr<QueueUdpSendPacket>>(*currentSend_)->tag;
    notify([tag, error](QueueUdpSocketDelegate& d, const QueueUdpSocketRef& s) {
        d.udpSocketDidNotSendDataWithTagDueToError(s, tag, error);
    });
    endCurrentSend();
    maybeDequeueSend();
}

void QueueUdpSocket::finishCurrentSend() {
    const long tag = std::get<std::shared_ptr<QueueUdpSendPacket>>(*currentSend_)->tag;
    notify([tag](QueueUdpSocketDelegate& d, const QueueUdpSocketRef& s) { d.udpSocketDidSendDataWithTag(s, tag); });
    endCurrentSend();
    maybeDequeueSend();
}

// Serves both sends and connect requests. The timer goes together with the packet, since its
// handler fails whatever is current and would otherwise hit the next one.
void QueueUdpSocket::endCurrentSend() {
    if (sendTimer_) {
        sendTimer_->cancel();
        sendTimer_.reset();
    }
    currentSend_.reset();
}

void QueueUdpSocket::setupSendTimerWithTimeout(double timeout) {
    // At most one timer exists per current send; doSend checks both conditions before calling.
    if (sendTimer_ || timeout < 0) invalidLogic("Invalid logic");
    sendTimer_ = pf::DispatchSource::makeTimerSource(socketQueue_.queue());
    sendTimer_->setEventHandler([weak = weak_from_this()] {
        auto self = weak.lock();
        // A firing that was already on its way when endCurrentSend dropped the timer ends here.
        if (!self || !self->sendTimer_) return;
        self->failCurrentSend(sendTimeoutError());
    });
    sendTimer_->setTimer(timeout);
    sendTimer_->resume();
}

// ---- connecting --------------------------------------------------------------------------------

bool QueueUdpSocket::preConnect(pf::Error& error) const {
    if (!preOp(error)) return false;
    // kConnecting is set as soon as a request is queued, so a second connect is refused even while
    // the first still waits behind earlier sends.
    if (flags_ & (kConnecting | kConnected)) error = badConfigError("Cannot connect a socket more than once.");
    else if ((config_ & kIPv4Disabled) && (config_ & kIPv6Disabled)) error = badConfigError(kBothDisabled);
    else return true;
    return false;
}

// The sockets are made before kConnecting is set, so a failure here leaves the socket free for
// another try. With nothing ahead in the queue, maybeDequeueSend takes up the request at once.
bool QueueUdpSocket::startConnect(std::shared_ptr<QueueUdpSpecialPacket> request, pf::Error& error) {
    if (!(flags_ & kSocketsCreated) && !createSockets(error)) return false;
    flags_ |= kConnecting;
    sendQueue_.push_back(std::move(request));
    maybeDequeueSend();
    return true;
}

// A result of true means that the request was queued. Whether the connect worked is told later
// through the delegate.
bool QueueUdpSocket::connectToHost(const std::string& host, std::uint16_t port, pf::Error* error) {
    bool ok = false;
    pf::Error failure;
    runSync([&] {
        if (!preConnect(failure)) return;
        if (host.empty()) {
            failure = badParamError(kNilHost);
            return;
        }
        auto request = std::make_shared<QueueUdpSpecialPacket>();
        // Must be set before startConnect, which may reach maybeConnect at once. Without it the
        // request would be handled there with no addresses.
        request->resolveInProgress = true;
        ok = startConnect(request, failure);
        if (!ok) return;
        asyncResolveHost(host, port, [this, request](ResolveResult result) {
            request->resolveInProgress = false;
            request->addresses = std::move(result.addresses);
            request->error = std::move(result.error);
            // Does nothing if the request has not reached the front yet; maybeDequeueSend then
            // finds the stored result when its turn comes.
            maybeConnect();
        });
    });
    if (!ok && error) *error = failure;
    return ok;
}

bool QueueUdpSocket::connectToAddress(const pf::Data& address, pf::Error* error) {
    bool ok = false;
    pf::Error failure;
    runSync([&] {
        if (!preConnect(failure)) return;
        if (familyFromAddress(address) == 0) {
            failure = badParamError("The address param is nil. Should be a valid address.");
            return;
        }
        auto request = std::make_shared<QueueUdpSpecialPacket>();
        request->addresses = {address};
        ok = startConnect(request, failure);
    });
    if (!ok && error) *error = failure;
    return ok;
}

// Called both when the request reaches the front and when its lookup ends. The first of the two
// calls returns here, and the later one, with both conditions met, connects.
void QueueUdpSocket::maybeConnect() {
    const auto* current = currentSend_ ? std::get_if<std::shared_ptr<QueueUdpSpecialPacket>>(&*currentSend_) : nullptr;
    if (!current || (*current)->resolveInProgress) return;
    auto request = *current;
    std::optional<pf::Error> failure = request->error;
    if (!failure) {
        pf::Data address;
        pf::Error error;
        const int family = getAddress(address, error, request->addresses);
        const auto peer = pf::SocketAddress::fromData(address);
        if (family == 0 || !peer) {
            failure = error;
        } else if (::connect(family == AF_INET ? socket4FD_ : socket6FD_, peer->sockaddrPointer(), peer->length()) != 0) {
            failure = errnoError(errno, "Error in connect() function");
        } else {
            // The family not used for the peer is shut down: for an AF_INET peer kIPv6Deactivated
            // is set. Receiving relies on this, as chooseIPv4ForReceive tells the families apart
            // by the descriptor that is left.
            closeSocket(family != AF_INET);
            flags_ |= (family == AF_INET ? kIPv6Deactivated : kIPv4Deactivated) | kBound | kConnected;
            cachedConnected_ = peer;
            notify([address](QueueUdpSocketDelegate& d, const QueueUdpSocketRef& s) { d.udpSocketDidConnectToAddress(s, address); });
        }
    }
    if (failure) {
        notify([error = *failure](QueueUdpSocketDelegate& d, const QueueUdpSocketRef& s) { d.udpSocketDidNotConnect(s, error); });
    }
    // Cleared on success and failure alike, so another connect can be tried after a failed one.
    // The sends that waited behind the request are then let through.
    flags_ &= ~kConnecting;
    endCurrentSend();
    maybeDequeueSend();
}

} // namespace kestrel
