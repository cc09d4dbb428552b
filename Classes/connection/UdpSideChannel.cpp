/*
 * Aims one datagram socket at the port after the server's TCP port, sends records to it and
 * watches for an answer. Socket events reach the channel through Forwarder; a datagram's content
 * is not read, and its arrival from the destination just sets active_. open and close replace or
 * drop the socket but leave that mark alone, so clearActive is what takes it back.
 */
#include "Classes/connection/UdpSideChannel.h"

#include <span>

#include "platform/values/Log.h"

namespace trevlin {

namespace {

using pf::LogLevel;

constexpr pf::TimeInterval kSendTimeout = 5.0;
constexpr pf::TimeInterval kNoTimeout = -1;

} // namespace

// The socket keeps its delegate alive; this one lets the channel go.
class UdpSideChannel::Forwarder final : public LoopUdpSocketDelegate {
public:
    explicit Forwarder(std::weak_ptr<UdpSideChannel> channel) : channel_(std::move(channel)) {}

    bool onUdpSocketDidReceiveDataWithTagFromHostPort(LoopUdpSocket& socket, const pf::Data&, std::int32_t,
                                                      const std::string& host, std::uint16_t port) override {
        // A callback that comes after the channel is gone finds nothing to lock and is dropped.
        if (auto channel = channel_.lock()) channel->datagramArrived(socket, host, port);
        return true;
    }
    bool respondsToDidSendData() const override { return false; }
    void onUdpSocketDidNotSendDataWithTagDueToError(LoopUdpSocket&, std::int32_t, const pf::Error& error) override {
        pf::logf(LogLevel::Debug, "UDP send failed: %s", error.localizedDescription().c_str());
    }
    void onUdpSocketDidNotReceiveDataWithTagDueToError(LoopUdpSocket&, std::int32_t, const pf::Error& error) override {
        // Realtime records keep going over the ordinary link until the next login makes a new socket.
        pf::logf(LogLevel::Warning, "UDP receive failed: %s", error.localizedDescription().c_str());
    }

private:
    const std::weak_ptr<UdpSideChannel> channel_;
};

std::shared_ptr<UdpSideChannel> UdpSideChannel::create(SocketFactory makeSocket) {
    return std::make_shared<UdpSideChannel>(Key{}, std::move(makeSocket));
}

UdpSideChannel::UdpSideChannel(Key, SocketFactory makeSocket)
    : makeSocket_(makeSocket ? std::move(makeSocket) : SocketFactory([](LoopUdpSocket::DelegatePtr delegate) {
          return LoopUdpSocket::initWithDelegate(std::move(delegate));
      })) {}

UdpSideChannel::~UdpSideChannel() { close(); }

bool UdpSideChannel::open(const pf::SocketAddress& server) {
    // The old socket goes first, so a false return leaves the channel closed.
    close();
    if (server.port() == 0xFFFF) {
        // Counted on, the port would wrap to 0.
        pf::logf(LogLevel::Info, "The server's port %u has none above it for UDP; realtime records stay on TCP",
                 static_cast<unsigned>(server.port()));
        return false;
    }
    destination_ = server.withPort(static_cast<std::uint16_t>(server.port() + 1));
    socket_ = makeSocket_(std::make_shared<Forwarder>(weak_from_this()));
    // This is the first receive; datagramArrived asks for the ones after it.
    if (socket_) socket_->receiveWithTimeout(kNoTimeout, 0);
    return socket_ != nullptr;
}

void UdpSideChannel::close() {
    if (socket_) socket_->close();
    socket_.reset();
    destination_.reset();
}

[[gnu::hot]] bool UdpSideChannel::send(const std::string& record) {
    // open sets destination_ before socket_ and close clears both, so having a socket here means
    // the destination is set as well.
    if (!socket_) return false;
    const auto bytes = std::as_bytes(std::span(record));
    return socket_->sendBytes({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, *destination_,
                              kSendTimeout, 0);
}

void UdpSideChannel::datagramArrived(LoopUdpSocket& socket, const std::string& host, std::uint16_t port) {
    // Asked for again before the checks, so that a stray datagram does not end the listening.
    socket.receiveWithTimeout(kNoTimeout, 0);
    // A datagram may still come from a socket that open has replaced, or from another address;
    // neither shows that the present server answers.
    if (&socket != socket_.get() || pf::SocketAddress::fromNumericHost(host, port) != destination_) {
        pf::logf(LogLevel::Debug, "Ignored a datagram from %s port %u", host.c_str(), port);
        return;
    }
    active_ = true;
}

} // namespace trevlin
