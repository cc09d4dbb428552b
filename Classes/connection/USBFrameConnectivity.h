#pragma once
// The app's side of the USB link: the desktop server reaches the phone through the USB
// multiplexer, which connects to a loopback port on the device; this object listens there
// with a frame channel (only while the channel is started), carries command records in text
// frames, answers the server's pings, and tells the Client when a server has connected,
// logged in or gone.
//
// Only a peer of this process's own user is accepted (the login record carries the stored
// password): the peer's uid is asked of the kernel (pf::tcpPeerUid) and any other
// connection is closed at once.
//
// Ownership: made by create() and owned by the Client, which is its (unowned) delegate. The
// object owns its current channel (`peerChannel`); a channel being shut down by a stop is
// held by its own delayed close. Main thread only (the channels use the main queue).
//
// A server that stops reading would have every record and pong kept: once the frames waiting
// behind the one going out (which may be long: a file) would pass maxPending, its connection
// is closed and ends as a pulled cable does.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "Classes/connection/LKChannel.h"
#include "Classes/connection/USBConnectivity.h"
#include "platform/dispatch/Clock.h"

namespace trevlin {

class USBFrameConnectivity final : public USBConnectivity,
                                   public LKChannelDelegate,
                                   public std::enable_shared_from_this<USBFrameConnectivity> {
    struct Key {};

public:
    static constexpr std::uint16_t kDevicePort = 2345;
    static constexpr std::uint32_t kLoopbackAddress = 0x7F000001;  // 127.0.0.1, host order
    static constexpr std::uint32_t kTextFrame = 101;
    static constexpr std::uint32_t kPingFrame = 102;
    static constexpr std::uint32_t kPongFrame = 103;
    // Records this long or longer are not looked into (only passed on once logged in).
    static constexpr std::size_t kExaminedLimit = 500;
    // Time for "DISCONNECT" to reach the server before its channel closes.
    static constexpr pf::TimeInterval kStopCloseDelay = 2.0;
    // Minutes of a person's moves and typing; a server that reads never gets near it.
    static constexpr std::size_t kMaxPending = 4 * 1024 * 1024;

    // Whether a freshly accepted connection (its descriptor) may stay.
    using PeerCheck = std::function<bool(int fd)>;

    // Listens on 127.0.0.1:`port` once started; `acceptPeer` defaults to "same user".
    static std::shared_ptr<USBFrameConnectivity> create(std::uint16_t port = kDevicePort, PeerCheck acceptPeer = {},
                                                        std::size_t maxPending = kMaxPending);
    USBFrameConnectivity(Key, std::uint16_t port, PeerCheck acceptPeer, std::size_t maxPending);
    ~USBFrameConnectivity() override;

    // The same-user check: the peer's uid (by the kernel's socket diagnostics) is ours.
    static bool peerIsSameUser(int fd);

    // --- USBConnectivity ---------------------------------------------------------------------
    void setDelegate(std::weak_ptr<USBConnectivityDelegate> delegate) override { delegate_ = std::move(delegate); }
    void startUSBConnectivity() override;
    void stopUSBConnectivity() override;
    void sendUSBMessage(const std::string& record) override;
    bool isConnected() const override { return isConnected_; }
    bool hasConnection() const override { return hasConnection_; }

    // Whether a text frame's record bytes go on to the Client.
    bool preProcessData(std::span<const std::uint8_t> bytes);
    const std::shared_ptr<LKChannel>& peerChannel() const { return peerChannel_; }
    // The port being listened on; 0 when not listening.
    std::uint16_t listeningPort() const;

    // --- LKChannelDelegate ---------------------------------------------------------------------
    void ioFrameChannelDidReceiveFrameOfTypeTagPayload(LKChannel& channel, std::uint32_t type, std::uint32_t tag,
                                                       const LKData* payload) override;
    void ioFrameChannelDidEndWithError(LKChannel& channel, const std::optional<pf::Error>& error) override;
    bool ioFrameChannelDidAcceptConnectionFromAddress(LKChannel& channel, const std::shared_ptr<LKChannel>& connection,
                                                      const LKAddress& address) override;

private:
    void receiveTextFrame(const LKData* payload);
    // False, the link closing, when a frame of this size would pass maxPending behind the one
    // the socket is taking.
    bool roomFor(std::size_t frameSize);
    // The bytes of frames waiting behind the one the socket is taking, on peerChannel_.
    std::size_t bytesBehindFrontFrame();
    void noteFrameSent(std::size_t size);

    const std::uint16_t port_;
    const PeerCheck acceptPeer_;
    const std::size_t maxPending_;
    std::weak_ptr<USBConnectivityDelegate> delegate_;
    std::shared_ptr<LKChannel> peerChannel_;
    // The connection the last stop let go of, until it has ended.
    std::weak_ptr<LKChannel> stoppedChannel_;
    // Sizes of the frames sent on framesChannel_ that its socket has not wholly taken.
    std::deque<std::size_t> unsentFrames_;
    std::size_t unsentFrameBytes_ = 0;
    const LKChannel* framesChannel_ = nullptr;
    bool isConnected_ = false;
    bool hasConnection_ = false;
};

} // namespace trevlin
