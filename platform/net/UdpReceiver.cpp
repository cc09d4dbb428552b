/*
 * Ties a bound UDP socket to a run loop source. bind() prepares the socket and builds the
 * receiver, whose constructor registers readable(); each call of that takes one datagram and
 * passes it to the handler. close() undoes the registration and is shared with the destructor.
 */
#include "platform/net/UdpReceiver.h"

#include <cerrno>
#include <utility>

#include <sys/socket.h>

#include "platform/net/SocketSupport.h"

namespace pf {

std::shared_ptr<UdpReceiver> UdpReceiver::bind(const SocketAddress& local, RunLoop& loop, Handler handler,
                                               Error* error) {
    SocketFd fd = openSocket(local.family(), SOCK_DGRAM, error);
    // The option has to be set before bind(), which is the call that consults it.
    if (!fd.valid() || !setSocketOption(fd.get(), SOL_SOCKET, SO_REUSEADDR, 1, error)) return nullptr;
    if (::bind(fd.get(), local.sockaddrPointer(), local.length()) != 0) {
        if (error) *error = Error::posix(errno);
        return nullptr;
    }
    // make_shared needs a public constructor; the private Key type still keeps outside code from
    // calling it, so receivers come from bind().
    return std::make_shared<UdpReceiver>(Key{}, std::move(fd), loop, std::move(handler));
}

UdpReceiver::UdpReceiver(Key, SocketFd fd, RunLoop& loop, Handler handler)
    : fd_(std::move(fd)), loop_(loop), handler_(std::move(handler)) {
    // The source dies with the receiver (close() in the destructor), so `this` stays valid.
    source_ = loop_.addSource(fd_.get(), RunLoop::FdEvent::Read, [this] { readable(); });
}

UdpReceiver::~UdpReceiver() { close(); }

std::optional<SocketAddress> UdpReceiver::localAddress() const { return pf::localAddress(fd_.get()); }

std::optional<Error> UdpReceiver::send(const Data& bytes, const SocketAddress& to) const {
    const ssize_t sent = sendDatagram(fd_.get(), bytes.data(), bytes.size(), to);
    if (sent < 0) return Error::posix(errno);
    if (static_cast<std::size_t>(sent) != bytes.size()) return Error::posix(EMSGSIZE);
    return std::nullopt;
}

// Repeated calls are harmless, since the id is swapped for 0 and 0 means no source. The source
// goes before the descriptor closes, so the loop never watches a number the system may already
// have reused.
void UdpReceiver::close() {
    if (auto id = std::exchange(source_, 0)) loop_.removeSource(id);
    fd_.reset();
}

void UdpReceiver::readable() {
    Data buffer(kMaxDatagramSize);
    sockaddr_storage from{};
    socklen_t fromLength = sizeof from;
    // Readiness can be reported with nothing left to read, and MSG_DONTWAIT keeps that from
    // blocking the loop's thread.
    const ssize_t n = ::recvfrom(fd_.get(), buffer.data(), buffer.size(), MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n < 0) return;  // EAGAIN, or an ICMP error from an earlier send: nothing to hand on
    // An empty datagram is valid UDP: n is 0 and the handler receives empty Data, not an end of
    // stream.
    buffer.resize(static_cast<std::size_t>(n));
    if (auto sender = SocketAddress::fromSockaddr(reinterpret_cast<sockaddr*>(&from), fromLength)) {
        handler_(buffer, *sender);
    }
}

} // namespace pf
