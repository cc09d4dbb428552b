#include "NWKestrelManager/NWKestrelNetServer.h"

#include <cstring>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/Application.h"
#include "platform/values/Log.h"

namespace kestrel {

namespace {
std::int32_t readInt32(const std::uint8_t* bytes) {
    const std::uint32_t value = std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16 |
                                std::uint32_t(bytes[3]) << 24;
    return static_cast<std::int32_t>(value);
}

void writeUInt32(std::uint8_t* bytes, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
}
} // namespace

std::shared_ptr<NWKestrelNetServer> NWKestrelNetServer::create(std::weak_ptr<NWKestrelNetServerDelegate> delegate) {
    auto server = std::make_shared<NWKestrelNetServer>(Key{}, std::move(delegate));
    auto& center = pf::NotificationCenter::defaultCenter();
    std::weak_ptr<NWKestrelNetServer> weak = server;
    center.addObserver(weak, &NWKestrelNetServer::applicationBecameActive, pf::kApplicationDidBecomeActiveNotification);
    center.addObserver(weak, &NWKestrelNetServer::applicationWillResignActive,
                       pf::kApplicationWillResignActiveNotification);
    // The kit's shared manager outlives the app's run loop: the socket and its queue go while
    // the app still runs, not from a static destructor at exit.
    center.addObserver(weak, &NWKestrelNetServer::applicationWillResignActive, pf::kApplicationWillTerminateNotification);
    return server;
}

NWKestrelNetServer::NWKestrelNetServer(Key, std::weak_ptr<NWKestrelNetServerDelegate> delegate)
    : delegate_(std::move(delegate)) {}

NWKestrelNetServer::~NWKestrelNetServer() {
    pf::NotificationCenter::defaultCenter().removeObserver(static_cast<const void*>(this));
    if (registration_) registration_->stop();
}

// Any port picks one per family, but the service advertises one: a relay that resolves the
// bridge to its IPv6 address must find it there too. IPv6 moves to IPv4's port, a few tries
// in case another socket takes it first; after that the bridge stays reachable over IPv4.
QueueUdpSocketRef NWKestrelNetServer::bindSocket(unsigned port, pf::Error& error) {
    constexpr int kSamePortTries = 4;
    for (int tries = 1;; ++tries) {
        auto sock = QueueUdpSocket::create(weak_from_this(), pf::DispatchQueue::main());
        if (!sock->bindToPort(static_cast<std::uint16_t>(port), &error)) return nullptr;
        const std::uint16_t port4 = sock->localPort_IPv4();
        const std::uint16_t port6 = sock->localPort_IPv6();
        if (port != 0 || port4 == 0 || port6 == 0 || port4 == port6) return sock;
        if (tries == kSamePortTries) {
            pf::logf(pf::LogLevel::Error, "Server listens on port %u over IPv4 but %u over IPv6", port4, port6);
            return sock;
        }
        sock->close();
        auto same = QueueUdpSocket::create(weak_from_this(), pf::DispatchQueue::main());
        if (same->bindToPort(port4)) return same;
    }
}

void NWKestrelNetServer::startServerOnPort(unsigned port) {
    if (isRunning_) return;
    pf::Error error;
    udpSocket_ = bindSocket(port, error);
    if (!udpSocket_) {
        pf::logf(pf::LogLevel::Error, "Error starting server (bind to port %u): %s", port,
                 error.localizedDescription().c_str());
        lastPort_ = 0;
        if (port != 0) startServerOnPort(0);
        return;
    }
    if (!udpSocket_->beginReceiving(&error)) {
        udpSocket_->close();
        pf::logf(pf::LogLevel::Error, "Error starting server (recv): %s", error.localizedDescription().c_str());
    }
    const std::uint16_t bound = udpSocket_->localPort();
    // A relay pinned to another port has lost this bridge: whoever finds it now may connect.
    if (bound != lastPort_) forgetPeer();
    registration_ = DNSSDRegistration::create(kServiceDomain, kServiceType, serviceName_, bound);
    if (registration_) {
        registration_->setDelegate(weak_from_this());
        registration_->start();
    }
    isRunning_ = true;
    lastPort_ = bound;
}

void NWKestrelNetServer::stopServer() {
    if (!isRunning_) return;
    pauseServer();
    isRunning_ = false;
    forgetPeer();
}

void NWKestrelNetServer::forgetPeer() {
    peer_.reset();
    lastAddress_ = pf::Data();
}

void NWKestrelNetServer::toggleServer() {
    if (isRunning_) stopServer();
    else startServer();
}

// The socket goes with its descriptors: starting again makes a new one.
void NWKestrelNetServer::pauseServer() {
    if (registration_) registration_->stop();
    if (udpSocket_) udpSocket_->close();
    udpSocket_.reset();
}

void NWKestrelNetServer::resumeServerIfRunning() {
    if (!isRunning_) return;
    if (!udpSocket_ || udpSocket_->isClosed()) {
        isRunning_ = false;
        startServerOnPort(lastPort_);
        return;
    }
    if (registration_) {
        registration_->stop();
        registration_->start();
    }
}

void NWKestrelNetServer::sendData(const pf::Data& data) {
    if (udpSocket_) udpSocket_->sendData(data, lastAddress_, -1, 0);
}

pf::Data NWKestrelNetServer::outboundMessage(std::int32_t type, std::uint8_t length, float value) {
    pf::Data bytes(kMessageLength, 0);
    writeUInt32(bytes.data(), static_cast<std::uint32_t>(type));
    bytes[4] = length;
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    writeUInt32(bytes.data() + 5, bits);
    return bytes;
}

nwkestrelbridgeMessage NWKestrelNetServer::decodeMessage(const pf::Data& bytes) {
    nwkestrelbridgeMessage message;
    message.type = readInt32(bytes.data());
    message.length = bytes[4];
    std::memcpy(message.data.data(), bytes.data() + 5, message.data.size());
    return message;
}

nwkestrelbridgeHeader NWKestrelNetServer::decodeHeader(const pf::Data& bytes) {
    nwkestrelbridgeHeader header;
    header.word = readInt32(bytes.data());
    std::memcpy(header.bytes.data(), bytes.data() + 4, header.bytes.size());
    std::memcpy(header.flags.data(), bytes.data() + 12, header.flags.size());
    return header;
}

bool NWKestrelNetServer::acceptsSender(const nwkestrelbridgeMessage* message, const pf::Data& address) {
    if (peer_ && *peer_ != address) return false;
    if (message && message->type == NWKestrelNetServerDelegate::Connect) peer_ = address;
    else if (message && message->type == NWKestrelNetServerDelegate::Disconnect) peer_.reset();
    lastAddress_ = address;
    return true;
}

void NWKestrelNetServer::udpSocketDidReceiveDataFromAddressWithFilterContext(const QueueUdpSocketRef& sock,
                                                                             const pf::Data& data,
                                                                             const pf::Data& address,
                                                                             const std::any&) {
    // Read before a stop or pause but handed over after it: taken now, it would re-pin a relay
    // once network input is off.
    if (!sock || sock != udpSocket_ || !isRunning_) return;
    // No reply can reach port 0, and a failed reply would close the socket.
    if (QueueUdpSocket::portFromAddress(address) == 0) return;
    if (data.size() == kMessageLength) {
        const nwkestrelbridgeMessage message = decodeMessage(data);
        if (!acceptsSender(&message, address)) return;
        if (auto delegate = delegate_.lock()) delegate->netServerDidReceiveMessage(message);
    } else if (data.size() == kHeaderLength) {
        if (!acceptsSender(nullptr, address)) return;
        if (auto delegate = delegate_.lock()) delegate->netServerDidReceiveHeader(decodeHeader(data));
    }
}

void NWKestrelNetServer::udpSocketDidNotSendDataWithTagDueToError(const QueueUdpSocketRef&, long,
                                                                  const pf::Error& error) {
    pf::logf(pf::LogLevel::Error, "didNotSendData: %s", error.localizedDescription().c_str());
}

// A socket closed by an error would leave the service advertising a port nobody reads. Each
// close restarts once, from the main queue, after this report has returned.
void NWKestrelNetServer::udpSocketDidCloseWithError(const QueueUdpSocketRef& sock,
                                                    const std::optional<pf::Error>& error) {
    if (!error || !sock || sock != udpSocket_ || !isRunning_) return;
    pf::logf(pf::LogLevel::Error, "Server socket closed: %s", error->localizedDescription().c_str());
    pf::DispatchQueue::main()->async([weak = weak_from_this(), sock] {
        auto self = weak.lock();
        if (!self || self->udpSocket_ != sock || !self->isRunning_) return;
        self->pauseServer();
        self->resumeServerIfRunning();
    });
}

} // namespace kestrel
