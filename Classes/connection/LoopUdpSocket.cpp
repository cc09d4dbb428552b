/*
 * Runs asynchronous datagram traffic over up to two sockets, one per address family, on one run
 * loop. A send goes out inside the queuing call when nothing is ahead of it, otherwise through
 * sendQueue_ and currentSend_; receives go through receiveQueue_ and currentReceive_, one at a
 * time. Dequeues are posted to the loop, and flags_ records what is posted, what is readable and
 * how far closing has got. Delegate callbacks may close the socket, so the code after them looks
 * at the current packet again. Bind, if wanted, comes before connect; joining a group needs a
 * bound, unconnected socket.
 */
#include "Classes/connection/LoopUdpSocket.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>
#include <utility>

#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include "platform/values/Exception.h"
#include "platform/net/SocketSupport.h"

namespace trevlin {
namespace {

// These bits share the one flags_ word. The first two record what the socket has become and are
// not cleared even by closing, which is why isConnected also tests kDidClose.
constexpr std::uint16_t kDidBind = 0x0001;
constexpr std::uint16_t kDidConnect = 0x0002;
// Set when the loop reports the family readable, cleared by the read that follows. With no receive
// current the bit is kept, so the next receive reads without polling first.
constexpr std::uint16_t kSock4HasBytesAvailable = 0x0010;
constexpr std::uint16_t kSock6HasBytesAvailable = 0x0020;
// Set by the close-after calls: new sends and receives are refused while queued ones finish.
constexpr std::uint16_t kForbidSendReceive = 0x0040;
constexpr std::uint16_t kCloseAfterSends = 0x0080;
constexpr std::uint16_t kCloseAfterReceives = 0x0100;
constexpr std::uint16_t kDidClose = 0x0200;
// Mark a dequeue already posted, so that scheduling again posts no second one. They must be
// cleared whenever the posted call runs or is cancelled, or the queue would stop moving.
constexpr std::uint16_t kDequeueSendScheduled = 0x0400;
constexpr std::uint16_t kDequeueReceiveScheduled = 0x0800;
constexpr std::uint16_t kFlipFlop = 0x1000;

constexpr const char* kPOSIXStreamDomain = "kCFStreamErrorDomainPOSIX";

pf::Error socketError(std::int64_t code, const std::string& description,
                      std::shared_ptr<const pf::Error> underlying = nullptr) {
    return pf::Error(kLoopUdpSocketErrorDomain, code, {{pf::Error::kLocalizedDescriptionKey, description}},
                     std::move(underlying));
}

pf::Error generalError(int err) {
    return socketError(LoopUdpSocketCFSocketError, "General CFSocket error",
                       std::make_shared<const pf::Error>(pf::Error::posix(err)));
}

pf::Error ipv4Unavailable() {
    return socketError(LoopUdpSocketIPv4Unavailable, "IPv4 is unavailable due to binding/connecting using IPv6 only");
}

pf::Error ipv6Unavailable() {
    return socketError(LoopUdpSocketIPv6Unavailable,
                       "IPv6 is unavailable due to binding/connecting using IPv4 only or is not supported on "
                       "this platform");
}

// Lets callers report and return false in one expression; a null error pointer means the caller
// does not want the details.
bool fail(pf::Error* error, pf::Error value) {
    if (error) *error = std::move(value);
    return false;
}

// Misuse of the socket, such as binding twice, throws; failures of the system or of a lookup come
// back as false with an error.
[[noreturn]] void raise(const char* reason) { throw pf::Exception(kLoopUdpSocketException, reason); }
[[noreturn]] void inconsistent(const char* reason) {
    throw pf::Exception(pf::kInternalInconsistencyException, reason);
}

} // namespace

// Creation

std::shared_ptr<LoopUdpSocket> LoopUdpSocket::init() { return initWithDelegate(nullptr, 0, true, true); }

std::shared_ptr<LoopUdpSocket> LoopUdpSocket::initWithDelegate(DelegatePtr delegate) {
    return initWithDelegate(std::move(delegate), 0, true, true);
}

std::shared_ptr<LoopUdpSocket> LoopUdpSocket::initWithDelegate(DelegatePtr delegate, std::int32_t userData) {
    return initWithDelegate(std::move(delegate), userData, true, true);
}

std::shared_ptr<LoopUdpSocket> LoopUdpSocket::initWithDelegate(DelegatePtr delegate, std::int32_t userData,
                                                               bool enableIPv4, bool enableIPv6) {
    auto sock = std::make_shared<LoopUdpSocket>(Key{}, std::move(delegate), userData);
    if (enableIPv4) sock->openSocket(Family::V4);
    if (enableIPv6) sock->openSocket(Family::V6);
    return sock;
}

std::shared_ptr<LoopUdpSocket> LoopUdpSocket::initIPv4() { return initWithDelegate(nullptr, 0, true, false); }

std::shared_ptr<LoopUdpSocket> LoopUdpSocket::initIPv6() { return initWithDelegate(nullptr, 0, false, true); }

LoopUdpSocket::LoopUdpSocket(Key, DelegatePtr delegate, std::int32_t userData)
    : runLoop_(&pf::RunLoop::current()), delegate_(std::move(delegate)), userData_(userData) {}

// close() would not do here: with a delegate set it calls shared_from_this, which throws once the
// last share is gone.
LoopUdpSocket::~LoopUdpSocket() {
    // Nothing can be pending for us here (pending calls hold us), so no report goes out.
    if (!(flags_ & kDidClose)) closeWithoutReport();
}

// A failure leaves the endpoint empty instead of being reported: bind, connect and send later find
// the family missing. That is how a host without IPv6 goes on with IPv4 alone.
void LoopUdpSocket::openSocket(Family family) {
    pf::SocketFd fd = pf::openSocket(family == Family::V4 ? AF_INET : AF_INET6, SOCK_DGRAM, nullptr);
    if (!fd.valid()) return;
    // Linux lets an IPv6 socket take IPv4 traffic too; each socket here serves its own family.
    if (family == Family::V6 && !pf::setSocketOption(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, 1, nullptr)) return;
    endpoint(family) = Endpoint{family, std::move(fd)};
    arm(family);
}

// Sockets and their readiness

void LoopUdpSocket::arm(Family family) {
    // Adds whichever of the two sources is missing, so calling it again is harmless. The callbacks
    // hold a bare this, which is why disarm must run before the object goes away; closeSocket sees
    // to that.
    auto& ep = endpoint(family);
    if (!ep) return;
    if (!ep->readSource) {
        ep->readSource = runLoop_->addSource(ep->fd.get(), pf::RunLoop::FdEvent::Read,
                                             [this, family] { onReadable(family); });
    }
    if (!ep->writeSource) {
        ep->writeSource = runLoop_->addSource(ep->fd.get(), pf::RunLoop::FdEvent::Write,
                                              [this, family] { onWritable(family); });
    }
}

void LoopUdpSocket::disarm(Endpoint& ep) {
    if (ep.readSource) runLoop_->removeSource(std::exchange(ep.readSource, 0));
    if (ep.writeSource) runLoop_->removeSource(std::exchange(ep.writeSource, 0));
}

void LoopUdpSocket::closeSocket(Family family) {
    auto& ep = endpoint(family);
    if (!ep) return;
    // Sources go before the descriptor, so that the loop is not left watching a closed number that
    // the system may hand out again.
    disarm(*ep);
    ep.reset();
}

// Sources fire once per arming: the socket re-arms only when it has to wait, so a socket
// that is always writable does not wake the loop on every pass.
void LoopUdpSocket::onReadable(Family family) {
    const auto self = shared_from_this();  // the delegate may let go of us meanwhile
    auto& ep = endpoint(family);
    if (!ep) return;
    runLoop_->removeSource(std::exchange(ep->readSource, 0));
    flags_ |= family == Family::V4 ? kSock4HasBytesAvailable : kSock6HasBytesAvailable;
    doReceive(family);
}

void LoopUdpSocket::onWritable(Family family) {
    const auto self = shared_from_this();
    auto& ep = endpoint(family);
    if (!ep) return;
    runLoop_->removeSource(std::exchange(ep->writeSource, 0));
    doSend(family);
}

bool LoopUdpSocket::readyFor(const Endpoint& ep, short events) const {
    pollfd p{ep.fd.get(), events, 0};
    int rc;
    do {
        rc = ::poll(&p, 1, 0);
    } while (rc < 0 && errno == EINTR);
    // A pending error counts as ready, so that the next call reports it.
    return rc == 1 && (p.revents & (events | POLLERR | POLLHUP));
}

// Accessors

bool LoopUdpSocket::isConnected() const { return (flags_ & kDidConnect) && !(flags_ & kDidClose); }

bool LoopUdpSocket::isClosed() const { return flags_ & kDidClose; }

void LoopUdpSocket::requireOpen() const {
    if (flags_ & kDidClose) raise("The socket is closed.");
}

// Run loop

bool LoopUdpSocket::moveToRunLoop(pf::RunLoop* loop) {
    // Hands sources, timers and posted calls from the present loop to another. It must run on the
    // present loop, so that none of that loop's callbacks can be running meanwhile.
    if (!runLoop_->isCurrent()) inconsistent("moveToRunLoop must be called from within the current RunLoop!");
    if (!loop) return false;
    if (loop == runLoop_) return true;

    // The posted calls are gone after this, so their flags go too; left set, they would keep
    // scheduleDequeueSend and scheduleDequeueReceive from posting again.
    runLoop_->cancelPerforms(this);
    flags_ &= ~(kDequeueSendScheduled | kDequeueReceiveScheduled);
    // Timers restart with what is left of them: one of 5 s that has run for 2 s gets 3 s on the
    // new loop, and one already overdue gets 0.
    const auto remaining = [](const std::shared_ptr<pf::Timer>& timer) {
        return std::max(0.0, timer->fireDate() - pf::Clock::uptime());
    };
    const std::optional<pf::TimeInterval> sendLeft =
        sendTimer_ ? std::optional(remaining(sendTimer_)) : std::nullopt;
    const std::optional<pf::TimeInterval> receiveLeft =
        receiveTimer_ ? std::optional(remaining(receiveTimer_)) : std::nullopt;
    if (sendTimer_) sendTimer_->invalidate();
    if (receiveTimer_) receiveTimer_->invalidate();
    bool armed[2] = {false, false};
    for (Family family : {Family::V4, Family::V6}) {
        if (auto& ep = endpoint(family)) {
            armed[family == Family::V6] = ep->readSource || ep->writeSource;
            disarm(*ep);
        }
    }

    runLoop_ = loop;
    // A source or timer on the new loop may fire on its thread at once, while this thread
    // still stores it: they are set up on that thread, before anything posted there later.
    loop->post([self = shared_from_this(), sendLeft, receiveLeft, armed] {
        self->resumeOnLoop(sendLeft, receiveLeft, armed[0], armed[1]);
    });
    return true;
}

void LoopUdpSocket::resumeOnLoop(std::optional<pf::TimeInterval> sendLeft, std::optional<pf::TimeInterval> receiveLeft,
                                 bool armed4, bool armed6) {
    // The timer members still point to the invalidated timers of the old loop and are replaced
    // here. The dequeue and close calls posted below may find nothing to do; they check the queues
    // and flags themselves, so posting them unasked does no harm.
    if (sendLeft) sendTimer_ = startTimer(*sendLeft, &LoopUdpSocket::doSendTimeout);
    if (receiveLeft) receiveTimer_ = startTimer(*receiveLeft, &LoopUdpSocket::doReceiveTimeout);
    if (armed4) arm(Family::V4);
    if (armed6) arm(Family::V6);
    if (sendReportPending_) performSoon("reportSentAtOnce", &LoopUdpSocket::reportSentAtOnce);
    performSoon("maybeDequeueSend", &LoopUdpSocket::maybeDequeueSend);
    performSoon("maybeDequeueReceive", &LoopUdpSocket::maybeDequeueReceive);
    performSoon("maybeScheduleClose", &LoopUdpSocket::maybeScheduleClose);
}

// Posts the method for a later pass together with a share of this socket, so that the socket
// outlives the wait. The name is what cancelPerforms later picks the call out by.
void LoopUdpSocket::performSoon(const char* name, void (LoopUdpSocket::*method)()) {
    runLoop_->performAfter(0.0, shared_from_this(), name, [this, method] { (this->*method)(); });
}

std::shared_ptr<pf::Timer> LoopUdpSocket::startTimer(pf::TimeInterval timeout,
                                                     void (LoopUdpSocket::*method)(pf::Timer&)) {
    // Given a weak pointer, so a waiting time-out does not keep an abandoned socket alive.
    return pf::Timer::scheduled(timeout, weak_from_this(), method, {}, false, *runLoop_);
}

// Binding and connecting

bool LoopUdpSocket::bindToPort(std::uint16_t port, pf::Error* error) { return bindToAddress("", port, error); }

// Binds the sockets the address has a family for and closes the socket of a family it lacks: an
// address that resolves to IPv4 alone leaves just socket4_. When both families resolve, a host
// with one socket binds that one.
bool LoopUdpSocket::bindToAddress(const std::string& address, std::uint16_t port, pf::Error* error) {
    requireOpen();
    if (flags_ & kDidBind) raise("Cannot bind a socket more than once.");
    if (flags_ & kDidConnect) raise("Cannot bind after connecting. If needed, bind first, then connect.");

    const auto lookup = pf::lookupAddresses(address, port, pf::AddressPurpose::Bind, SOCK_DGRAM);
    if (lookup.error) return fail(error, *lookup.error);
    const auto address4 = lookup.firstIPv4();
    const auto address6 = lookup.firstIPv6();
    if (!address4 && !address6) inconsistent("address4 and address6 are nil");

    // Has to be set before bind to take effect on it. A refusal is not fatal, so the result is
    // ignored.
    for (auto* ep : {&socket4_, &socket6_}) {
        if (*ep) pf::setSocketOption((*ep)->fd.get(), SOL_SOCKET, SO_REUSEADDR, 1, nullptr);
    }
    if (address4) {
        if (socket4_) {
            if (::bind(socket4_->fd.get(), address4->sockaddrPointer(), address4->length()) != 0) {
                return fail(error, generalError(errno));
            }
            if (!address6) closeSocket(Family::V6);
        } else if (!address6) {
            return fail(error, ipv4Unavailable());
        }
    }
    if (address6) {
        if (socket6_) {
            if (::bind(socket6_->fd.get(), address6->sockaddrPointer(), address6->length()) != 0) {
                return fail(error, generalError(errno));
            }
            if (!address4) closeSocket(Family::V4);
        } else if (!address4) {
            return fail(error, ipv6Unavailable());
        }
    }
    flags_ |= kDidBind;
    return true;
}

// The endpoint must hold a socket, which the callers check. Success settles on one family for good
// by closing the other, so from here on socketFor has one answer.
bool LoopUdpSocket::connectTo(Family family, const pf::SocketAddress& address, pf::Error* error) {
    auto& ep = endpoint(family);
    int rc;
    // Connecting a datagram socket exchanges no packets: it sets the default destination and has
    // the system drop later datagrams from other senders.
    do {
        rc = ::connect(ep->fd.get(), address.sockaddrPointer(), address.length());
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return fail(error, generalError(errno));
    flags_ |= kDidConnect;
    closeSocket(family == Family::V4 ? Family::V6 : Family::V4);
    return true;
}

bool LoopUdpSocket::connectToHost(const std::string& host, std::uint16_t port, pf::Error* error) {
    requireOpen();
    if (flags_ & kDidConnect) raise("Cannot connect a socket more than once.");

    const auto lookup = pf::lookupAddresses(host, port, pf::AddressPurpose::Connect, SOCK_DGRAM);
    if (lookup.error) return fail(error, *lookup.error);
    const auto address4 = lookup.firstIPv4();
    const auto address6 = lookup.firstIPv6();
    if (!address4 && !address6) inconsistent("address4 and address6 are nil");

    if (address4 && socket4_) return connectTo(Family::V4, *address4, error);
    if (address6) return socket6_ ? connectTo(Family::V6, *address6, error) : fail(error, ipv6Unavailable());
    return fail(error, ipv4Unavailable());
}

bool LoopUdpSocket::connectToAddress(const pf::Data& address, pf::Error* error) {
    requireOpen();
    if (flags_ & kDidConnect) raise("Cannot connect a socket more than once.");

    const auto remote = pf::SocketAddress::fromData(address);
    if (!remote) return fail(error, socketError(LoopUdpSocketBadParameter, "remoteAddr parameter is not a valid address"));
    if (remote->isIPv4()) return socket4_ ? connectTo(Family::V4, *remote, error) : fail(error, ipv4Unavailable());
    return socket6_ ? connectTo(Family::V6, *remote, error) : fail(error, ipv6Unavailable());
}

bool LoopUdpSocket::joinMulticastGroup(const std::string& group, pf::Error* error) {
    return joinMulticastGroup(group, "", error);
}

// Joins with the first family that the group, the interface address and an open socket all have,
// IPv4 tried before IPv6, and closes the other family's socket on success.
bool LoopUdpSocket::joinMulticastGroup(const std::string& group, const std::string& address, pf::Error* error) {
    requireOpen();
    if (!(flags_ & kDidBind)) raise("Must bind a socket before joining a multicast group.");
    if (flags_ & kDidConnect) raise("Cannot join a multicast group if connected.");

    const auto parameterError = [](const pf::Error& lookupError, const std::string& name) {
        return pf::Error(lookupError.domain(), lookupError.code(),
                         {{pf::Error::kLocalizedDescriptionKey,
                           "Invalid parameter '" + name + "': " + lookupError.localizedDescription()}});
    };
    const auto interface = pf::lookupAddresses(address, 0, pf::AddressPurpose::Bind, SOCK_DGRAM);
    if (interface.error) return fail(error, parameterError(*interface.error, "address"));
    const auto groups = pf::lookupAddresses(group, 0, pf::AddressPurpose::Bind, SOCK_DGRAM);
    if (groups.error) return fail(error, parameterError(*groups.error, "group"));
    const auto interface4 = interface.firstIPv4();
    const auto interface6 = interface.firstIPv6();
    const auto group4 = groups.firstIPv4();
    const auto group6 = groups.firstIPv6();
    if (!group4 && !group6) inconsistent("group4 and group6 are nil");

    if (group4 && interface4 && socket4_) {
        ip_mreq request{};
        request.imr_multiaddr = reinterpret_cast<const sockaddr_in*>(group4->sockaddrPointer())->sin_addr;
        request.imr_interface = reinterpret_cast<const sockaddr_in*>(interface4->sockaddrPointer())->sin_addr;
        if (::setsockopt(socket4_->fd.get(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) != 0) {
            return fail(error, pf::Error(kPOSIXStreamDomain, -1,
                                         {{pf::Error::kLocalizedDescriptionKey, "Unable to join IPv4 multicast group"}}));
        }
        closeSocket(Family::V6);
        return true;
    }
    if (group6 && interface6 && socket6_) {
        ipv6_mreq request{};
        request.ipv6mr_multiaddr = reinterpret_cast<const sockaddr_in6*>(group6->sockaddrPointer())->sin6_addr;
        // Index 0 leaves the choice of interface to the system.
        request.ipv6mr_interface = 0;
        if (::setsockopt(socket6_->fd.get(), IPPROTO_IPV6, IPV6_JOIN_GROUP, &request, sizeof request) != 0) {
            return fail(error, pf::Error(kPOSIXStreamDomain, -1,
                                         {{pf::Error::kLocalizedDescriptionKey, "Unable to join IPv6 multicast group"}}));
        }
        closeSocket(Family::V4);
        return true;
    }
    return fail(error, socketError(LoopUdpSocketBadParameter,
                                   "Invalid group and/or address, not matching existing socket(s)"));
}

bool LoopUdpSocket::enableBroadcast(bool flag, pf::Error* error) {
    // Broadcast exists in IPv4 alone; with no IPv4 socket there is nothing to set and the call
    // counts as done.
    if (!socket4_) return true;
    const int value = flag ? 1 : 0;
    const int rc = ::setsockopt(socket4_->fd.get(), SOL_SOCKET, SO_BROADCAST, &value, sizeof value);
    if (rc != 0) {
        return fail(error, pf::Error(kPOSIXStreamDomain, rc,
                                     {{pf::Error::kLocalizedDescriptionKey, "Unable to enable broadcast message sending"}}));
    }
    return true;
}

// Sending

bool LoopUdpSocket::sendData(pf::Data data, pf::TimeInterval timeout, std::int32_t tag) {
    // For connected sockets, so the packet carries no address. Here and in the overloads, false
    // means the datagram was refused and the delegate hears nothing of it; true means it was
    // taken, and a later failure goes to the delegate unless the socket is closed first.
    if (data.empty() || (flags_ & (kForbidSendReceive | kDidClose)) || !isConnected()) return false;
    return enqueueSend({std::move(data), std::nullopt, timeout, tag});
}

bool LoopUdpSocket::sendData(pf::Data data, const std::string& host, std::uint16_t port, pf::TimeInterval timeout,
                             std::int32_t tag) {
    // For unconnected sockets. The lookup is made inside the call, so a slow one holds up the
    // calling thread; IPv4 is taken first where both families are possible.
    if (data.empty() || (flags_ & (kForbidSendReceive | kDidClose)) || isConnected()) return false;
    const auto lookup = pf::lookupAddresses(host, port, pf::AddressPurpose::Connect, SOCK_DGRAM);
    const auto address4 = lookup.firstIPv4();
    const auto address6 = lookup.firstIPv6();
    if (address4 && socket4_) return enqueueSend({std::move(data), address4, timeout, tag});
    if (address6 && socket6_) return enqueueSend({std::move(data), address6, timeout, tag});
    return false;
}

bool LoopUdpSocket::sendData(pf::Data data, const pf::Data& address, pf::TimeInterval timeout, std::int32_t tag) {
    const auto remote = pf::SocketAddress::fromData(address);
    return remote && sendData(std::move(data), *remote, timeout, tag);
}

bool LoopUdpSocket::sendData(pf::Data data, const pf::SocketAddress& address, pf::TimeInterval timeout,
                             std::int32_t tag) {
    if (!mayQueueSendTo(data.size(), address)) return false;
    return enqueueSend({std::move(data), address, timeout, tag});
}

[[gnu::hot]] bool LoopUdpSocket::sendBytes(std::span<const std::uint8_t> bytes, const pf::SocketAddress& address,
                              pf::TimeInterval timeout, std::int32_t tag) {
    if (!mayQueueSendTo(bytes.size(), address)) return false;
    // The packet carries no bytes here: they are passed beside it, and are copied into a pf::Data
    // only if the datagram has to be queued.
    const LoopSendPacket packet{{}, address, timeout, tag};
    if (idleForSend() && sentAtOnce(packet, bytes)) return true;
    queueSend({pf::Data(bytes.begin(), bytes.end()), address, timeout, tag});
    return true;
}

[[gnu::hot]] bool LoopUdpSocket::mayQueueSendTo(std::size_t size, const pf::SocketAddress& address) const {
    if (size == 0 || (flags_ & (kForbidSendReceive | kDidClose)) || isConnected()) return false;
    return (address.isIPv4() ? socket4_ : socket6_).has_value();
}

bool LoopUdpSocket::enqueueSend(LoopSendPacket packet) {
    if (idleForSend() && sentAtOnce(packet, packet.buffer)) return true;
    queueSend(std::move(packet));
    return true;
}

// Off the path of a datagram the socket takes at once, as is postSendReport.
[[gnu::noinline]] void LoopUdpSocket::queueSend(LoopSendPacket packet) {
    sendQueue_.push_back(std::move(packet));
    scheduleDequeueSend();
}

// Only an idle socket may jump ahead: a send queued or current, and a dequeue of either kind
// already on its way, keep their place before this datagram (a receive started after it
// could otherwise report the datagram's consequences before the datagram itself).
[[gnu::hot]] bool LoopUdpSocket::idleForSend() const {
    // The last test keeps a call made off the socket's loop from sending directly; its datagram is
    // queued instead.
    return !currentSend_ && sendQueue_.empty() && !(flags_ & (kDequeueSendScheduled | kDequeueReceiveScheduled)) &&
           runLoop_->isCurrent();
}

// True means the datagram has been dealt with, sent or failed, and must not be queued. False means
// the socket was full and nothing has changed, so the caller can still queue it.
[[gnu::hot]] bool LoopUdpSocket::sentAtOnce(const LoopSendPacket& packet, std::span<const std::uint8_t> bytes) {
    const int outcome = transmit(socketFor(packet), packet, bytes);
    if (outcome == EAGAIN) return false;
    if (outcome != 0) {
        // Kept for the report: the tag and time-out, without the bytes.
        currentSend_ = LoopSendPacket{{}, std::nullopt, packet.timeout, packet.tag};
        postSendReport(pf::Error::posix(outcome));
    } else if (delegate_ && delegate_->respondsToDidSendData()) {
        currentSend_ = LoopSendPacket{{}, std::nullopt, packet.timeout, packet.tag};
        postSendReport(std::nullopt);
    }
    // Otherwise nobody is told: the datagram is simply gone, as a queued one would be.
    return true;
}

// The report of a datagram sent inside the queuing call comes on a later pass, as it would
// for a queued one; until then the send stays current, so later sends and a close-after
// wait for it, and close() drops it unreported.
[[gnu::noinline]] void LoopUdpSocket::postSendReport(std::optional<pf::Error> failure) {
    sendReportPending_ = true;
    sentAtOnceFailure_ = std::move(failure);
    performSoon("reportSentAtOnce", &LoopUdpSocket::reportSentAtOnce);
}

void LoopUdpSocket::reportSentAtOnce() {
    // Cleared before the delegate is called, so that the state is settled if it closes the socket.
    // A send made from the callback is queued, as currentSend_ is still set then.
    sendReportPending_ = false;
    const auto failure = std::exchange(sentAtOnceFailure_, std::nullopt);
    if (!currentSend_) return;
    if (failure) {
        failCurrentSend(*failure);
    } else {
        completeCurrentSend();
    }
    scheduleDequeueSendIfNeeded();
}

// Sent bytes: 0; a full socket: EAGAIN; otherwise the errno of the failure.
[[gnu::hot]] int LoopUdpSocket::transmit(Family family, const LoopSendPacket& packet, std::span<const std::uint8_t> bytes) {
    auto& ep = endpoint(family);
    if (!ep) return EBADF;
    const ssize_t sent = packet.address
                             ? pf::sendDatagram(ep->fd.get(), bytes.data(), bytes.size(), *packet.address)
                             : pf::sendBytes(ep->fd.get(), bytes.data(), bytes.size());
    if (sent >= 0) {
        // After this a call to bindToAddress throws, even if the caller has never bound.
        flags_ |= kDidBind;  // the system binds an unbound socket on its first send
        return 0;
    }
    const int err = errno;
    return err == EWOULDBLOCK ? EAGAIN : err;
}

// A dequeue is only worth a pass when something waits in the queue or a close-after waits
// for the queue to run out.
void LoopUdpSocket::scheduleDequeueSendIfNeeded() {
    if (!sendQueue_.empty() || (flags_ & kCloseAfterSends)) scheduleDequeueSend();
}

void LoopUdpSocket::scheduleDequeueSend() {
    if (flags_ & kDequeueSendScheduled) return;
    flags_ |= kDequeueSendScheduled;
    performSoon("maybeDequeueSend", &LoopUdpSocket::maybeDequeueSend);
}

// Starts one send per pass; its end posts the next dequeue if the queue holds more. An empty queue
// is where closeAfterSending takes effect, but when receives are to be waited for too, whichever
// kind runs out last does the closing.
void LoopUdpSocket::maybeDequeueSend() {
    flags_ &= ~kDequeueSendScheduled;
    if (currentSend_) return;
    if (!sendQueue_.empty()) {
        currentSend_ = std::move(sendQueue_.front());
        sendQueue_.pop_front();
        doSend(socketFor(*currentSend_));
        // Only a datagram the socket could not take at once waits, and only for its time-out.
        if (currentSend_ && currentSend_->timeout >= 0 && !sendTimer_) {
            // A time-out of 0 still got its one attempt above; a negative one sets no timer and
            // waits until there is room.
            sendTimer_ = startTimer(currentSend_->timeout, &LoopUdpSocket::doSendTimeout);
        }
    } else if ((flags_ & kCloseAfterSends) && (!(flags_ & kCloseAfterReceives) || !receivesPending())) {
        close();
    }
}

// With both sockets open the address decides. With one left, as after connecting, it is that one
// whatever the address. With neither it names V6, whose empty endpoint transmit and doSend check
// for.
[[gnu::hot]] LoopUdpSocket::Family LoopUdpSocket::socketFor(const LoopSendPacket& packet) const {
    if (socket4_ && socket6_) return packet.address && packet.address->isIPv4() ? Family::V4 : Family::V6;
    return socket4_ ? Family::V4 : Family::V6;
}

void LoopUdpSocket::doSend(Family family) {
    // Both families' write sources end up here, so a wake-up for the family that the current send
    // does not use is turned away.
    if (!currentSend_ || socketFor(*currentSend_) != family) return;
    // With a report pending, currentSend_ is a datagram that has already been tried; transmitting
    // it here would put out an empty one.
    if (!endpoint(family) || sendReportPending_) return;
    // Tried straight away: a full socket says so, and only then is it watched for room.
    const int outcome = transmit(family, *currentSend_, currentSend_->buffer);
    if (outcome == EAGAIN) {
        arm(family);
        return;
    }
    if (outcome != 0) {
        failCurrentSend(pf::Error::posix(outcome));
    } else {
        completeCurrentSend();
    }
    scheduleDequeueSendIfNeeded();
}

void LoopUdpSocket::completeCurrentSend() {
    if (!currentSend_) inconsistent("Trying to complete current send when there is no current send.");
    // A local share keeps the delegate alive through its own callback, even if it calls close(),
    // which drops delegate_.
    const auto delegate = delegate_;
    if (delegate) delegate->onUdpSocketDidSendDataWithTag(*this, currentSend_->tag);
    if (currentSend_) endCurrentSend();  // unless the delegate closed us
}

void LoopUdpSocket::failCurrentSend(const pf::Error& error) {
    if (!currentSend_) inconsistent("Trying to fail current send when there is no current send.");
    const auto delegate = delegate_;
    if (delegate) delegate->onUdpSocketDidNotSendDataWithTagDueToError(*this, currentSend_->tag, error);
    // close() in the callback has ended the send already, and endCurrentSend throws when there is
    // none.
    if (currentSend_) endCurrentSend();
}

void LoopUdpSocket::endCurrentSend() {
    if (!currentSend_) inconsistent("Trying to end current send when there is no current send.");
    // Timer and packet go together, so that a time-out cannot hit the send after this one.
    if (sendTimer_) std::exchange(sendTimer_, nullptr)->invalidate();
    currentSend_.reset();
}

void LoopUdpSocket::doSendTimeout(pf::Timer& timer) {
    // A firing that belongs to an earlier send, or to none, is told apart by its timer and
    // ignored.
    if (&timer != sendTimer_.get() || !currentSend_) return;
    failCurrentSend(socketError(LoopUdpSocketSendTimeoutError, "Send operation timed out"));
    scheduleDequeueSendIfNeeded();
}

// Receiving

void LoopUdpSocket::receiveWithTimeout(pf::TimeInterval timeout, std::int32_t tag) {
    // A refused receive is dropped silently: there is no result and the delegate is not told. An
    // accepted one delivers one datagram at most to keep, so a caller wanting more asks again.
    if (flags_ & (kForbidSendReceive | kDidClose)) return;
    receiveQueue_.push_back({timeout, tag, nullptr, std::nullopt, 0});
    scheduleDequeueReceive();
}

void LoopUdpSocket::scheduleDequeueReceive() {
    if (flags_ & kDequeueReceiveScheduled) return;
    flags_ |= kDequeueReceiveScheduled;
    performSoon("maybeDequeueReceive", &LoopUdpSocket::maybeDequeueReceive);
}

void LoopUdpSocket::maybeDequeueReceive() {
    flags_ &= ~kDequeueReceiveScheduled;
    if (currentReceive_) return;
    if (!receiveQueue_.empty()) {
        currentReceive_ = std::move(receiveQueue_.front());
        receiveQueue_.pop_front();
        // The timer begins before the first attempt and runs on while the delegate turns datagrams
        // down, so it bounds the whole receive, not the wait for one datagram.
        if (currentReceive_->timeout >= 0) {
            receiveTimer_ = startTimer(currentReceive_->timeout, &LoopUdpSocket::doReceiveTimeout);
        }
        // Alternate the first socket tried, so that a busy family cannot starve the other.
        const bool fourFirst = flags_ & kFlipFlop;
        // If the first family completes the receive, currentReceive_ is empty and the second call
        // returns at once. Otherwise the open sockets end up watched, and the one that becomes
        // readable first gets the next try.
        doReceive(fourFirst ? Family::V4 : Family::V6);
        doReceive(fourFirst ? Family::V6 : Family::V4);
        flags_ ^= kFlipFlop;
    } else if ((flags_ & kCloseAfterReceives) && (!(flags_ & kCloseAfterSends) || !sendsPending())) {
        close();
    }
}

// Reads until a datagram is accepted, an error is reported or nothing is left to read. It serves
// both a receive just started and a wake-up from onReadable.
void LoopUdpSocket::doReceive(Family family) {
    const std::uint16_t holds = family == Family::V4 ? kSock4HasBytesAvailable : kSock6HasBytesAvailable;
    const socklen_t addressSize = family == Family::V4 ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    for (;;) {
        if (!currentReceive_) return;
        auto& ep = endpoint(family);
        if (!ep) return;
        // recvfrom is reached after a readiness report or a poll that says ready; otherwise the
        // loop watches the socket and onReadable comes back here.
        if (!(flags_ & holds) && !readyFor(*ep, POLLIN)) {
            arm(family);
            return;
        }
        // A fresh buffer for each read, since the delegate is handed the one that was filled. A
        // datagram longer than maxReceiveBufferSize_ loses its tail: recvfrom drops what does not
        // fit.
        pf::Data buffer(maxReceiveBufferSize_);
        sockaddr_storage from{};
        socklen_t fromLength = addressSize;
        ssize_t received;
        do {
            // recvfrom overwrites the length, so it is set again for a repeat.
            fromLength = addressSize;
            received = ::recvfrom(ep->fd.get(), buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from),
                                  &fromLength);
        } while (received < 0 && errno == EINTR);
        const int err = errno;
        // One report covers one read; a further datagram is found by polling.
        flags_ &= ~holds;
        if (received < 0) {
            // An error ends the current receive, not the socket; receives still queued go on at
            // the next dequeue.
            failCurrentReceive(pf::Error::posix(err));
            scheduleDequeueReceive();
            return;
        }
        const auto sender = pf::SocketAddress::fromSockaddr(reinterpret_cast<sockaddr*>(&from), fromLength);
        if (!sender) inconsistent("Cannot convert address to string.");
        // Datagrams that arrived before connect may still wait in the system's buffer; those from
        // other senders are skipped and the receive goes on.
        if (isConnected() && !isConnectedToHost(sender->host(), sender->port())) continue;
        // A datagram may be empty: received is then 0 and the delegate gets an empty buffer.
        buffer.resize(static_cast<std::size_t>(received));
        currentReceive_->buffer = std::make_shared<const pf::Data>(std::move(buffer));
        currentReceive_->host = sender->host();
        currentReceive_->port = sender->port();
        if (maybeCompleteCurrentReceive()) {
            scheduleDequeueReceive();
            return;
        }
    }
}

// True means doReceive must stop: the datagram was accepted, there was no delegate to judge it, or
// the delegate closed the socket.
bool LoopUdpSocket::maybeCompleteCurrentReceive() {
    if (!currentReceive_) inconsistent("Trying to complete current receive when there is no current receive.");
    bool done = true;
    if (const auto delegate = delegate_) {
        // Locals: the delegate may close us, which drops the packet.
        const auto data = currentReceive_->buffer;
        const std::string host = *currentReceive_->host;
        done = delegate->onUdpSocketDidReceiveDataWithTagFromHostPort(*this, *data, currentReceive_->tag, host,
                                                                     currentReceive_->port);
    }
    if (!currentReceive_) return true;
    if (done) {
        endCurrentReceive();
        return true;
    }
    // Turned down: the packet is emptied but stays current with its tag and timer, so doReceive
    // can try the next datagram for it.
    currentReceive_->buffer.reset();
    currentReceive_->host.reset();
    return false;
}

void LoopUdpSocket::failCurrentReceive(const pf::Error& error) {
    if (!currentReceive_) inconsistent("Trying to fail current receive when there is no current receive.");
    const auto delegate = delegate_;
    if (delegate) delegate->onUdpSocketDidNotReceiveDataWithTagDueToError(*this, currentReceive_->tag, error);
    if (currentReceive_) endCurrentReceive();
}

void LoopUdpSocket::endCurrentReceive() {
    if (!currentReceive_) inconsistent("Trying to end current receive when there is no current receive.");
    if (receiveTimer_) std::exchange(receiveTimer_, nullptr)->invalidate();
    currentReceive_.reset();
}

void LoopUdpSocket::doReceiveTimeout(pf::Timer& timer) {
    if (&timer != receiveTimer_.get() || !currentReceive_) return;
    failCurrentReceive(socketError(LoopUdpSocketReceiveTimeoutError, "Receive operation timed out"));
    scheduleDequeueReceive();
}

// Closing

void LoopUdpSocket::close() {
    if (flags_ & kDidClose) return;
    // Packets still queued or current are dropped without a report. The delegate hears of the
    // close on a later pass, when flags_ already says closed; a second close() does nothing.
    closeWithoutReport();
    // The delegate is let go here, which ends the cycle an owner-delegate would form with us;
    // the report still reaches it.
    if (auto delegate = std::exchange(delegate_, nullptr)) {
        runLoop_->performAfter(0.0, shared_from_this(), "onUdpSocketDidClose",
                               [this, delegate] { delegate->onUdpSocketDidClose(*this); });
    }
}

void LoopUdpSocket::closeWithoutReport() {
    emptyQueues();
    closeSocket(Family::V4);
    closeSocket(Family::V6);
    flags_ |= kDidClose;
}

void LoopUdpSocket::emptyQueues() {
    if (currentSend_) endCurrentSend();
    if (currentReceive_) endCurrentReceive();
    sendQueue_.clear();
    receiveQueue_.clear();
    // Cancelled by name, so that a posted close call is left alone; when it runs late it finds
    // kDidClose and returns.
    runLoop_->cancelPerforms(this, "maybeDequeueSend");
    runLoop_->cancelPerforms(this, "reportSentAtOnce");
    sendReportPending_ = false;
    sentAtOnceFailure_.reset();
    runLoop_->cancelPerforms(this, "maybeDequeueReceive");
    flags_ &= ~(kDequeueSendScheduled | kDequeueReceiveScheduled);
}

// Refuses new work of both kinds but waits for sends alone: receives still waiting when the sends
// run out are dropped by close(). closeAfterReceiving is the reverse.
void LoopUdpSocket::closeAfterSending() {
    if (flags_ & kDidClose) return;
    flags_ |= kForbidSendReceive | kCloseAfterSends;
    maybeScheduleClose();
}

void LoopUdpSocket::closeAfterReceiving() {
    if (flags_ & kDidClose) return;
    flags_ |= kForbidSendReceive | kCloseAfterReceives;
    maybeScheduleClose();
}

void LoopUdpSocket::closeAfterSendingAndReceiving() {
    if (flags_ & kDidClose) return;
    flags_ |= kForbidSendReceive | kCloseAfterSends | kCloseAfterReceives;
    maybeScheduleClose();
}

void LoopUdpSocket::maybeScheduleClose() {
    // Covers the case of nothing pending, when no dequeue would come to notice the empty queue.
    // With work pending, maybeDequeueSend or maybeDequeueReceive closes once it runs out.
    if (!(flags_ & (kCloseAfterSends | kCloseAfterReceives))) return;
    if ((flags_ & kCloseAfterSends) && sendsPending()) return;
    if ((flags_ & kCloseAfterReceives) && receivesPending()) return;
    performSoon("close", &LoopUdpSocket::close);
}

// Addresses

std::optional<pf::SocketAddress> LoopUdpSocket::addressOf(bool peer) {
    const auto& ep = socket4_ ? socket4_ : socket6_;
    if (!ep) return std::nullopt;
    auto address = peer ? pf::peerAddress(ep->fd.get()) : pf::localAddress(ep->fd.get());
    // Before bind or connect the address can still change, so it is returned but not kept.
    if (address && (flags_ & (peer ? kDidConnect : kDidBind))) (peer ? cachedConnected_ : cachedLocal_) = address;
    return address;
}

std::optional<pf::SocketAddress> LoopUdpSocket::cachedOrRead(bool peer) {
    const auto& cached = peer ? cachedConnected_ : cachedLocal_;
    // A cached address with port 0 is read afresh. Closing does not clear the caches, so an
    // address kept earlier can be told even after close().
    if (cached && cached->port() != 0) return cached;
    return addressOf(peer);
}

std::string LoopUdpSocket::localHost() {
    const auto address = cachedOrRead(false);
    return address ? address->host() : std::string();
}

std::uint16_t LoopUdpSocket::localPort() {
    const auto address = cachedOrRead(false);
    return address ? address->port() : 0;
}

std::string LoopUdpSocket::connectedHost() {
    const auto address = cachedOrRead(true);
    return address ? address->host() : std::string();
}

std::uint16_t LoopUdpSocket::connectedPort() {
    const auto address = cachedOrRead(true);
    return address ? address->port() : 0;
}

bool LoopUdpSocket::isConnectedToHost(const std::string& host, std::uint16_t port) {
    // Compares text and looks no name up, so the host must be in the numeric form that
    // SocketAddress gives: "localhost" does not match 127.0.0.1.
    return connectedHost() == host && connectedPort() == port;
}

std::uint32_t LoopUdpSocket::maximumTransmissionUnit() {
    const auto& ep = socket4_ ? socket4_ : socket6_;
    if (!ep) return 0;
    // The interface is found by the socket's own address, compared with the port set to 0. A
    // socket bound to the wildcard address matches no interface and gives 0.
    const auto local = pf::localAddress(ep->fd.get());
    if (!local) return 0;
    for (const auto& candidate : pf::interfaceAddresses()) {
        if (!(candidate.address == local->withPort(0))) continue;
        ifreq request{};
        std::strncpy(request.ifr_name, candidate.name.c_str(), IFNAMSIZ - 1);
        if (::ioctl(ep->fd.get(), SIOCGIFMTU, &request) != 0) return 0;
        return static_cast<std::uint32_t>(request.ifr_mtu);
    }
    return 0;
}

} // namespace trevlin
