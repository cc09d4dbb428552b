#pragma once
// The computer's side of the USB link: a client of the USB multiplexer daemon that listens
// for devices being attached and detached (posted as notifications with the hub as object
// and the packet as user info) and opens connections to a port on an attached device. The
// phone app runs the device side, so nothing in it starts a hub; LKChannel can use one
// (connectToPort over a hub).
//
// Held by shared_ptr. Every call and callback on the hub's queue (the main queue unless
// another is given). A listen or connect the daemon leaves unanswered for
// LKUSBChannel::kRequestTimeout fails with POSIX error ETIMEDOUT.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Classes/connection/LKUSBChannel.h"

namespace trevlin {

class LKUSBHub final : public std::enable_shared_from_this<LKUSBHub> {
    struct Key {};

public:
    static constexpr const char* kDidAttachNotification = "LKUSBDeviceDidAttachNotification";
    static constexpr const char* kDidDetachNotification = "LKUSBDeviceDidDetachNotification";

    using StartHandler = std::function<void(const std::optional<pf::Error>& error)>;
    using EndHandler = std::function<void(const std::optional<pf::Error>& error)>;
    // The device connection's socket and the bytes already read from it.
    using ConnectHandler =
        std::function<void(const std::optional<pf::Error>& error, pf::SocketFd fd, const pf::Data& received)>;

    // One hub on the main queue and the daemon's usual socket, listening from its creation.
    static std::shared_ptr<LKUSBHub> sharedHub();
    static std::shared_ptr<LKUSBHub> create(std::string socketPath = LKUSBChannel::kDefaultSocketPath,
                                            std::shared_ptr<pf::DispatchQueue> queue = nullptr);
    LKUSBHub(Key, std::string socketPath, std::shared_ptr<pf::DispatchQueue> queue);

    // Opens the listening channel and sends "Listen". Once the daemon has taken a listen, a
    // second call succeeds at once; one made before is told the daemon's answer, and one after
    // a refusal asks again. Every call that started or joined the channel hears its end.
    void listenOnQueue(StartHandler onStart, EndHandler onEnd);
    // A new channel asking the daemon for `port` (sent in network order) on `deviceID`.
    void connectToDevice(std::int64_t deviceID, std::uint16_t port, ConnectHandler onStart, EndHandler onEnd);

    const std::string& socketPath() const { return socketPath_; }

private:
    void sendListen();
    void handleBroadcastPacket(const pf::Value& packet);

    const std::string socketPath_;
    const std::shared_ptr<pf::DispatchQueue> queue_;
    std::shared_ptr<LKUSBChannel> channel_;
    bool listening_ = false;
    // Waiting for the daemon's answer to the "Listen" on channel_.
    std::vector<StartHandler> pendingStarts_;
    // The end handlers of the listens on channel_, shared with its end callback.
    std::shared_ptr<std::vector<EndHandler>> endHandlers_;
};

} // namespace trevlin
