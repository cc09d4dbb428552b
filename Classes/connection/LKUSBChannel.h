#pragma once
// One connection to the USB multiplexer daemon over its UNIX socket: requests and replies as
// property-list packets (a 16-byte little-endian header: size, protocol 1, type 8, tag; then
// an XML property list), matched by tag; tag 0 carries broadcasts. After a successful
// "Connect" the socket itself becomes the connection to the device port (release()).
//
// Held by shared_ptr by its hub or a connect in progress. Every call and callback on the
// queue given to open() (the main queue before it). A packet size over 1 MiB, or another protocol or type, ends the
// channel with a "LKUSBHubError" code 0. A request unanswered for kRequestTimeout ends it
// with ETIMEDOUT. However the channel ends, every request still waiting is told, once.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "Classes/connection/DispatchStream.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/net/SocketFd.h"
#include "platform/values/Error.h"
#include "platform/values/Value.h"

namespace trevlin {

class LKUSBChannel final : public std::enable_shared_from_this<LKUSBChannel> {
    struct Key {};

public:
    static constexpr const char* kDefaultSocketPath = "/var/run/usbmuxd";
    static constexpr const char* kErrorDomain = "LKUSBHubError";
    static constexpr std::uint32_t kHeaderSize = 16;
    static constexpr std::uint32_t kMaxPacketSize = (1u << 20) + kHeaderSize;
    static constexpr std::uint32_t kPlistProtocol = 1;
    static constexpr std::uint32_t kPlistType = 8;
    // The daemon answers at once; a device port's connect takes it a moment at most.
    static constexpr double kRequestTimeout = 10.0;

    using ReplyHandler = std::function<void(const std::optional<pf::Error>& error, const pf::Value& reply)>;
    using BroadcastHandler = std::function<void(const pf::Value& packet)>;
    using EndHandler = std::function<void(const std::optional<pf::Error>& error)>;

    static std::shared_ptr<LKUSBChannel> create();
    explicit LKUSBChannel(Key) {}

    // Connects to the daemon's socket at `path`; `onEnd` runs once the connection ends.
    std::optional<pf::Error> openOnQueue(std::shared_ptr<pf::DispatchQueue> queue, const std::string& path,
                                         EndHandler onEnd);
    // "Listen"; then every broadcast goes to `broadcasts`.
    void listenWithBroadcastHandler(BroadcastHandler broadcasts, std::function<void(const std::optional<pf::Error>&)> callback);
    // One request; `callback` gets the reply or the error.
    void sendRequest(pf::Dictionary request, ReplyHandler callback);
    // The socket, and any bytes already read past the last packet; the channel is done, its
    // end handler dropped and requests still waiting told ECANCELED.
    std::pair<pf::SocketFd, pf::Data> release();
    // Close at once / after pending writes; requests still waiting get ECANCELED.
    void stop();
    void cancel();
    bool valid() const { return stream_ && stream_->isOpen(); }
    int fileDescriptor() const { return stream_ ? stream_->fileDescriptor() : -1; }

    // The request with the program's name, as every request carries.
    static pf::Dictionary packetDictionary(const char* messageType);
    // The reply's "Number" as an error (nothing for 0).
    static std::optional<pf::Error> errorFromPlistResponse(const pf::Value& reply);
    static pf::Error hubError(std::int64_t code, const std::string& description);
    std::uint32_t nextPacketTag() { return ++nextPacketTag_; }

private:
    void bytesArrived(std::span<const std::uint8_t> bytes);
    bool handlePacket(std::uint32_t tag, const pf::Data& payload);
    void fail(const pf::Error& error);
    void failPendingRequests(const pf::Error& error);

    std::shared_ptr<pf::DispatchQueue> queue_;
    std::shared_ptr<DispatchStream> stream_;
    EndHandler onEnd_;
    std::uint32_t nextPacketTag_ = 0;
    std::map<std::uint32_t, ReplyHandler> responseQueue_;
    BroadcastHandler broadcasts_;
    pf::Data buffer_;
    // Bytes of buffer_ already taken as packets in the read under way.
    std::size_t consumed_ = 0;
    bool released_ = false;
};

} // namespace trevlin
