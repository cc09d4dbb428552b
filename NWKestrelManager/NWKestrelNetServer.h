#pragma once
// NWKestrelNetServer: the pen bridge. A relaying device that holds the pen finds it by DNS-SD
// ("_nwkestrelbridge._udp." in "local."), sends pen events as 12-byte UDP datagrams, and gets
// LED and tip-up commands back at the address it sends from.
//
// Only well-formed datagrams (a 12-byte message or a 16-byte header) count. The sender of a
// connect message becomes the bridge's peer: until it disconnects, datagrams from anyone else
// are ignored, so no other host on the network can inject pen input or take the replies.
// The pin lasts while the server runs on its port: stopping it, or starting on another port,
// lets the next relay connect.
//
// The server follows the application: resigning active pauses it (socket closed, service
// withdrawn), becoming active resumes it on its previous port. A socket closed by an error is
// replaced in the same way.
//
// Ownership: held by shared_ptr; the delegate (the pen engine, which owns the server) is weak.
// Main thread only; the delegate is called on the main queue.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "NWKestrelManager/DNSSDRegistration.h"
#include "NWKestrelManager/NWKestrelNetServerDelegate.h"
#include "NWKestrelManager/QueueUdpSocket.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/values/Data.h"

namespace kestrel {

class NWKestrelNetServer final : public QueueUdpSocketDelegate,
                                 public DNSSDRegistrationDelegate,
                                 public std::enable_shared_from_this<NWKestrelNetServer> {
    struct Key {};

public:
    static constexpr const char* kServiceType = "_nwkestrelbridge._udp.";
    static constexpr const char* kServiceDomain = "local.";
    static constexpr std::size_t kMessageLength = 12;
    static constexpr std::size_t kHeaderLength = 16;

    // Outbound message types.
    enum OutboundType : std::int32_t { TipUpCommand = 2, Red = 9, Green = 10, Blue = 11, FadeTime = 12, Duration = 13 };

    static std::shared_ptr<NWKestrelNetServer> create(std::weak_ptr<NWKestrelNetServerDelegate> delegate);
    explicit NWKestrelNetServer(Key, std::weak_ptr<NWKestrelNetServerDelegate> delegate);
    ~NWKestrelNetServer() override;

    void startServer() { startServerOnPort(0); }
    void startServerOnPort(unsigned port);
    void stopServer();
    void toggleServer();
    void pauseServer();
    void resumeServerIfRunning();

    // The DNS-SD service name; empty (the default) registers under the machine's name. Tests and
    // the demonstration give their own so that several bridges can run on one machine.
    void setServiceName(std::string name) { serviceName_ = std::move(name); }

    bool isRunning() const { return isRunning_; }
    // The bound port; 0 after a bind failure.
    unsigned lastPort() const { return lastPort_; }
    // The sender of the last datagram taken; empty until then, and again once the
    // server stops or moves to another port.
    const pf::Data& lastAddress() const { return lastAddress_; }
    const std::shared_ptr<DNSSDRegistration>& registration() const { return registration_; }

    // To `lastAddress`, no time-out, tag 0.
    void sendData(const pf::Data& data);
    void sendRed(float value) { sendData(outboundMessage(Red, 4, value)); }
    void sendGreen(float value) { sendData(outboundMessage(Green, 4, value)); }
    void sendBlue(float value) { sendData(outboundMessage(Blue, 4, value)); }
    void sendFadeTime(float seconds) { sendData(outboundMessage(FadeTime, 4, seconds)); }
    void sendDuration(float seconds) { sendData(outboundMessage(Duration, 4, seconds)); }
    void sendTipUp() { sendData(outboundMessage(TipUpCommand, 1, 0.0f)); }

    // The 12-byte wire form of an outbound message carrying `value` as a little-endian float.
    static pf::Data outboundMessage(std::int32_t type, std::uint8_t length, float value);
    static nwkestrelbridgeMessage decodeMessage(const pf::Data& bytes);
    static nwkestrelbridgeHeader decodeHeader(const pf::Data& bytes);

    void udpSocketDidReceiveDataFromAddressWithFilterContext(const QueueUdpSocketRef& sock, const pf::Data& data,
                                                             const pf::Data& address, const std::any& context) override;
    void udpSocketDidNotSendDataWithTagDueToError(const QueueUdpSocketRef& sock, long tag,
                                                  const pf::Error& error) override;
    void udpSocketDidCloseWithError(const QueueUdpSocketRef& sock, const std::optional<pf::Error>& error) override;

private:
    void applicationBecameActive(const pf::Notification&) { resumeServerIfRunning(); }
    void applicationWillResignActive(const pf::Notification&) { pauseServer(); }
    QueueUdpSocketRef bindSocket(unsigned port, pf::Error& error);
    bool acceptsSender(const nwkestrelbridgeMessage* message, const pf::Data& address);
    void forgetPeer();

    std::weak_ptr<NWKestrelNetServerDelegate> delegate_;
    QueueUdpSocketRef udpSocket_;
    std::shared_ptr<DNSSDRegistration> registration_;
    pf::Data lastAddress_;
    std::optional<pf::Data> peer_;  // pinned from a connect message to its disconnect
    std::atomic<bool> isRunning_{false};
    unsigned lastPort_ = 0;
    std::string serviceName_;
};

} // namespace kestrel
