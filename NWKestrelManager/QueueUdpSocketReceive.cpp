// QueueUdpSocket: receiving, continuously or one datagram at a time, through an optional filter.

#include <algorithm>
#include <cerrno>

#include <sys/socket.h>

#include "NWKestrelManager/QueueUdpSocket.h"
#include "NWKestrelManager/QueueUdpSocketInternal.h"
#include "platform/values/Exception.h"

namespace kestrel {

using namespace udp;

bool QueueUdpSocket::receiveOnce(pf::Error* error) { return startReceiving(kReceiveOnce, error); }

bool QueueUdpSocket::beginReceiving(pf::Error* error) { return startReceiving(kReceiveContinuous, error); }

// The work runs through runSync, so the result and the error are settled before this returns.
// Asking for the mode that is already on succeeds without starting another pass, and the error is
// written only when the sockets have not been created yet.
bool QueueUdpSocket::startReceiving(std::uint32_t mode, pf::Error* error) {
    bool ok = false;
    runSync([&] {
        if (flags_ & mode) {
            ok = true;
            return;
        }
        if (!(flags_ & kSocketsCreated)) {
            if (error) {
                *error = badConfigError("Must bind socket before you can receive data. You can do this explicitly via "
                                        "bind, or implicitly via connect or by sending data.");
            }
            return;
        }
        // Both bits are cleared before one is set, so the two modes exclude each other:
        // receiveOnce during continuous receiving leaves just the one-shot bit, and beginReceiving
        // does the reverse.
        flags_ = (flags_ & ~(kReceiveOnce | kReceiveContinuous)) | mode;
        // Posted instead of called, so the caller gets its answer before the first read. The weak
        // pointer lets the socket go away while the block is still waiting.
        socketQueue_.queue()->async([weak = weak_from_this()] {
            if (auto self = weak.lock()) self->doReceive();
        });
        ok = true;
    });
    return ok;
}

// Clearing the bits ends doReceive at its next pass. A datagram already handed to an asynchronous
// filter is still delivered if the filter allows it, because that path does not look at the mode
// again before delivering.
void QueueUdpSocket::pauseReceiving() {
    runAsync([this] {
        flags_ &= ~(kReceiveOnce | kReceiveContinuous);
        if (socket4FDBytesAvailable_ > 0) suspendSource(receive4Source_, kReceive4SourceSuspended);
        if (socket6FDBytesAvailable_ > 0) suspendSource(receive6Source_, kReceive6SourceSuspended);
    });
}

void QueueUdpSocket::setReceiveFilter(ReceiveFilter filter, std::shared_ptr<pf::DispatchQueue> queue,
                                      bool isAsynchronous) {
    // Thrown on the caller's thread before anything changes. With no filter the queue is dropped
    // too, and doReceive then delivers directly.
    if (filter && !queue) throw pf::Exception("NSInternalInconsistencyException", "Must provide a dispatch_queue in which to run the filter block.");
    if (!filter) queue.reset();
    runAsync([this, filter = std::move(filter), queue = std::move(queue), isAsynchronous] {
        receiveFilterBlock_ = filter;
        receiveFilterQueue_ = queue;
        receiveFilterAsync_ = isAsynchronous;
    });
}

// With data on both families kFlipFlop alternates them: if the bit is clear, the first call
// returns false (IPv6) and sets it, and the next returns true (IPv4) and clears it. With data on
// one family the bit is left alone. A connected socket has kept one descriptor, so whether the
// IPv4 one exists decides.
bool udp::chooseIPv4ForReceive(std::uint32_t& flags, bool hasIPv4Socket, unsigned long available4,
                               unsigned long available6) {
    if (flags & kConnected) return hasIPv4Socket;
    if (available4 > 0 && available6 > 0) {
        const bool ipv4 = flags & kFlipFlop;
        flags ^= kFlipFlop;
        return ipv4;
    }
    return available4 > 0;
}

void QueueUdpSocket::doReceive() {
    // One datagram per pass; a burst is drained until the counts reach 0 and the sources resume.
    for (;;) {
        // In one-shot mode no second datagram is read while a filter still holds the first, or two
        // could be delivered for a single request.
        if (!(flags_ & (kReceiveOnce | kReceiveContinuous)) || ((flags_ & kReceiveOnce) && pendingFilterOperations_ > 0)) {
            if (socket4FDBytesAvailable_ > 0) suspendSource(receive4Source_, kReceive4SourceSuspended);
            if (socket6FDBytesAvailable_ > 0) suspendSource(receive6Source_, kReceive6SourceSuspended);
            return;
        }
        // Nothing is left to read, so the sources are turned on again to notice the next arrival.
        if (socket4FDBytesAvailable_ == 0 && socket6FDBytesAvailable_ == 0) {
            resumeSource(receive4Source_, kReceive4SourceSuspended);
            resumeSource(receive6Source_, kReceive6SourceSuspended);
            return;
        }
        // The delegate is behind: sources with unread data are held back, and receiveTaken posts a
        // new pass once enough has been taken.
        if (receivesBacklogged()) {
            if (socket4FDBytesAvailable_ > 0) suspendSource(receive4Source_, kReceive4SourceSuspended);
            if (socket6FDBytesAvailable_ > 0) suspendSource(receive6Source_, kReceive6SourceSuspended);
            return;
        }
        const bool ipv4 = chooseIPv4ForReceive(flags_, socket4FD_ >= 0, socket4FDBytesAvailable_, socket6FDBytesAvailable_);
        // A reference, so spending the count below updates the member of the chosen family.
        unsigned long& available = ipv4 ? socket4FDBytesAvailable_ : socket6FDBytesAvailable_;
        if (available == 0) invalidLogic("Invalid logic");
        const std::size_t maximum = ipv4 ? max4ReceiveSize_ : max6ReceiveSize_;
        pf::Data data(std::min<std::size_t>(maximum, available));
        sockaddr_storage from{};
        socklen_t fromLength = ipv4 ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        // MSG_TRUNC: the datagram's whole length, so that a cut one spends all of its count
        // and the one behind it is read up to the maximum.
        const ssize_t result = ::recvfrom(ipv4 ? socket4FD_ : socket6FD_, data.data(), data.size(), MSG_TRUNC,
                                          reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (result < 0) {
            // Copied at once, since the calls that follow may overwrite errno.
            const int err = errno;
            available = 0;
            // A passing error was the report itself: whatever waits behind it is read next.
            if (err == EAGAIN || err == EWOULDBLOCK || isPassingError(err)) {
                if (socket4FDBytesAvailable_ == 0) resumeSource(receive4Source_, kReceive4SourceSuspended);
                if (socket6FDBytesAvailable_ == 0) resumeSource(receive6Source_, kReceive6SourceSuspended);
                return;
            }
            closeWithError(errnoError(err, "Error in recvfrom() function"));
            return;
        }
        // A result of 0 is an empty datagram (a datagram socket has no end of file): it is
        // delivered like any other and the count it stood for is spent.
        const auto length = static_cast<std::size_t>(result);
        // With 300 bytes counted and a datagram of 100, 200 remain and the loop goes on. A length
        // equal to or above the count gives 0, which keeps the unsigned subtraction from wrapping.
        available = (length == 0 || length >= available) ? 0 : available - length;
        // With MSG_TRUNC the length may exceed the buffer: a 100-byte datagram read into 60 bytes
        // reports 100, and the data stays at the 60 bytes that arrived.
        data.resize(std::min(length, data.size()));
        const auto sender = pf::SocketAddress::fromSockaddr(reinterpret_cast<sockaddr*>(&from), fromLength);
        pf::Data address = sender ? sender->data() : pf::Data();
        bool delivered = false;
        // A connected socket discards datagrams from other senders, and those whose sender cannot
        // be read. They do not count as delivered, so a one-shot receive goes on to the next.
        if ((flags_ & kConnected) && (!sender || !isConnectedToAddress(*sender))) {
            delivered = false;
        } else if (!receiveFilterBlock_ || !receiveFilterQueue_) {
            deliver(std::move(data), std::move(address), {});
            delivered = true;
        } else if (!receiveFilterAsync_) {
            std::any context;
            // The socket queue waits here for the filter's answer. Whatever the filter puts in the
            // context travels on to the delegate.
            receiveFilterQueue_->sync([&] { delivered = receiveFilterBlock_(data, address, context); });
            if (delivered) deliver(std::move(data), std::move(address), std::move(context));
        } else {
            ++pendingFilterOperations_;
            // A datagram waiting in the filter counts towards the backlog just like one waiting
            // for the delegate, so a slow filter also holds back reading.
            ++receivesInFlight_;
            receiveFilterQueue_->async([weak = weak_from_this(), queue = socketQueue_.queue(), filter = receiveFilterBlock_,
                                        data, address] {
                std::any context;
                const bool allowed = filter(data, address, context);
                queue->async([weak, allowed, data, address, context] {
                    auto self = weak.lock();
                    if (!self) return;
                    --self->pendingFilterOperations_;
                    if (allowed) self->deliver(data, address, context);
                    // Gives up the filter's share of the count. This comes after deliver, which
                    // takes a share of its own, so the count does not dip between the two.
                    self->receiveTaken();
                    // In one-shot mode an allowed datagram completes the request. A refused one
                    // starts another pass, once no other filter answer is pending.
                    if (!(self->flags_ & kReceiveOnce)) return;
                    if (allowed) self->flags_ &= ~kReceiveOnce;
                    else if (self->pendingFilterOperations_ == 0) self->doReceive();
                });
            });
            // Still in the filter: a one-shot receive waits for its answer.
            if (flags_ & kReceiveOnce) return;
            continue;
        }
        // A refused datagram leaves the bit set and the loop tries the next one. One passed to
        // deliver completes the request even if there is no delegate to take it.
        if ((flags_ & kReceiveOnce) && delivered) {
            flags_ &= ~kReceiveOnce;
            return;
        }
    }
}

void QueueUdpSocket::deliver(pf::Data data, pf::Data address, std::any context) {
    // With nobody to tell, the datagram is dropped before it is counted, so no receiveTaken is
    // owed for it.
    if (!delegateQueue_ || delegate_.expired()) return;
    ++receivesInFlight_;
    // As notify(): the datagram on its way keeps neither the socket nor its delegate alive.
    delegateQueue_->async([delegate = delegate_, weak = weak_from_this(), data = std::move(data),
                           address = std::move(address), context = std::move(context)] {
        const auto self = weak.lock();
        if (auto d = delegate.lock()) d->udpSocketDidReceiveDataFromAddressWithFilterContext(self, data, address, context);
        if (self) self->receiveTaken();
    });
}

// Two limits keep reading from stopping and starting at every datagram. Were they 100 and 50,
// reading would stop at 100 in flight and start again once the delegate had brought the count down
// to 50.
bool QueueUdpSocket::receivesBacklogged() {
    if (receivesInFlight_ < kMaxReceivesInFlight) return false;
    receivesStopped_ = true;
    // The delegate may have taken enough before the flag was up, and then no one wakes this.
    if (receivesInFlight_ > kResumeReceivesAt) return true;
    receivesStopped_ = false;
    return false;
}

void QueueUdpSocket::receiveTaken() {
    if (--receivesInFlight_ > kResumeReceivesAt) return;
    // The plain look spares the exchange in the usual case. The exchange gives true to a single
    // caller, so several finishing together post one doReceive between them.
    if (!receivesStopped_ || !receivesStopped_.exchange(false)) return;
    socketQueue_.queue()->async([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->doReceive();
    });
}

} // namespace kestrel
