/*
 * Speaks the packet protocol of the multiplexer daemon on one stream. sendRequest() files a
 * callback under a fresh tag and writes the packet; bytesArrived() cuts the incoming bytes into
 * packets, and handlePacket() passes each to the broadcast handler or to the callback filed under
 * its tag. A channel ends through fail(), stop(), cancel() or release(), which all empty stream_
 * before telling the waiting requests, so a null stream_ marks a channel that is not open.
 * Callbacks may call back into the channel, and the order of steps below allows for that.
 */
#include "Classes/connection/LKUSBChannel.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>

#include "platform/net/SocketSupport.h"
#include "platform/values/Log.h"
#include "platform/values/Plist.h"

namespace trevlin {

namespace {

using pf::LogLevel;

// Lowest byte first: 258 becomes 02 01 00 00.
void putLittleEndian(pf::Data& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

std::uint32_t littleEndianAt(const pf::Data& bytes, std::size_t offset) {
    return static_cast<std::uint32_t>(bytes[offset]) | static_cast<std::uint32_t>(bytes[offset + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[offset + 2]) << 16 | static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
}

// Unlisted codes share one text; the number itself still reaches the caller as the error's code.
const char* resultText(std::int64_t code) {
    switch (code) {
        case 1: return "illegal command";
        case 2: return "unknown device";
        case 3: return "connection refused";
        case 6: return "invalid version";
        default: return "Unspecified error";
    }
}

} // namespace

std::shared_ptr<LKUSBChannel> LKUSBChannel::create() { return std::make_shared<LKUSBChannel>(Key{}); }

pf::Error LKUSBChannel::hubError(std::int64_t code, const std::string& description) {
    return pf::Error(kErrorDomain, code, {{pf::Error::kLocalizedDescriptionKey, description}});
}

// Failures here are returned and `onEnd` is not called for them, since it is stored only once the
// connect has been accepted. The queue is kept even then, so a later sendRequest() reports its
// error there.
std::optional<pf::Error> LKUSBChannel::openOnQueue(std::shared_ptr<pf::DispatchQueue> queue, const std::string& path,
                                                   EndHandler onEnd) {
    queue_ = std::move(queue);
    pf::Error error;
    pf::SocketFd fd = pf::openSocket(AF_UNIX, SOCK_STREAM, &error);
    if (!fd.valid()) return error;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path as long as the array is refused too, because the copy below adds the terminating
    // zero.
    if (path.size() >= sizeof address.sun_path) return pf::Error::posix(ENAMETOOLONG);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // The daemon's socket is local: the connect completes or fails at once.
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS) {
        return pf::Error::posix(errno);
    }
    onEnd_ = std::move(onEnd);
    stream_ = DispatchStream::create(std::move(fd), queue_);
    // The channel owns the stream, so a strong capture in the stream's handlers would keep both
    // alive in a cycle.
    std::weak_ptr<LKUSBChannel> weak = weak_from_this();
    stream_->startReading(
        [weak](std::span<const std::uint8_t> bytes) {
            if (auto self = weak.lock()) self->bytesArrived(bytes);
        },
        [weak](const std::optional<pf::Error>& end) {
            // An end without an error is still unexpected here and gets one, so `onEnd` receives
            // nullopt only from stop() and cancel().
            if (auto self = weak.lock()) self->fail(end.value_or(hubError(0, "The multiplexer closed the connection")));
        });
    return std::nullopt;
}

pf::Dictionary LKUSBChannel::packetDictionary(const char* messageType) { return {{"MessageType", messageType}}; }

std::optional<pf::Error> LKUSBChannel::errorFromPlistResponse(const pf::Value& reply) {
    const auto* number = reply["Number"].asInteger();
    // A reply lacking the number must not pass for success, which is an explicit 0.
    if (!number) return hubError(0, "Unexpected reply without a result");
    if (*number == 0) return std::nullopt;
    return hubError(*number, resultText(*number));
}

void LKUSBChannel::listenWithBroadcastHandler(BroadcastHandler broadcasts,
                                              std::function<void(const std::optional<pf::Error>&)> callback) {
    // Set before the request goes out, so a broadcast that follows the reply closely finds its
    // handler.
    broadcasts_ = std::move(broadcasts);
    sendRequest(packetDictionary("Listen"), [callback = std::move(callback)](const std::optional<pf::Error>& error,
                                                                              const pf::Value& reply) {
        callback(error ? error : errorFromPlistResponse(reply));
    });
}

void LKUSBChannel::sendRequest(pf::Dictionary request, ReplyHandler callback) {
    pf::Error error;
    const auto payload = pf::Plist::dataWithPropertyList(pf::Value(std::move(request)), pf::Plist::Format::XML, &error);
    // Both failures are posted to the queue instead of being called from inside this function.
    if (!payload || !valid()) {
        const pf::Error failure = payload ? pf::Error::posix(EPERM) : error;
        // A channel never opened has no queue yet: it answers on the main queue.
        const auto& queue = queue_ ? queue_ : pf::DispatchQueue::main();
        queue->async([callback = std::move(callback), failure] { callback(failure, {}); });
        return;
    }
    const std::uint32_t tag = nextPacketTag();
    pf::Data packet;
    // The size counts the header as well: a 300-byte payload gives 316.
    putLittleEndian(packet, static_cast<std::uint32_t>(kHeaderSize + payload->size()));
    putLittleEndian(packet, kPlistProtocol);
    putLittleEndian(packet, kPlistType);
    putLittleEndian(packet, tag);
    packet.insert(packet.end(), payload->begin(), payload->end());
    responseQueue_[tag] = std::move(callback);
    if (auto failure = stream_->write(packet)) {
        // Taken out of the map before it is posted, so that a fail() in between cannot call it a
        // second time.
        auto handler = std::move(responseQueue_[tag]);
        responseQueue_.erase(tag);
        queue_->async([handler = std::move(handler), failure] { handler(failure, {}); });
        return;
    }
    // A daemon that never answers would leave the caller waiting for good.
    std::weak_ptr<LKUSBChannel> weak = weak_from_this();
    // The timer is not cancelled by a reply; it finds the tag gone and does nothing. If the tag is
    // still there the whole channel ends, so other waiting requests get ETIMEDOUT too.
    queue_->after(kRequestTimeout, [weak, tag] {
        auto self = weak.lock();
        if (self && self->responseQueue_.count(tag) != 0) self->fail(pf::Error::posix(ETIMEDOUT));
    });
}

void LKUSBChannel::bytesArrived(std::span<const std::uint8_t> bytes) {
    // A callback below may drop the last outside reference while this loop still uses the members.
    auto keep = shared_from_this();
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    // Packets are taken from an offset and the buffer compacted once per read: taking each
    // off the front would move the rest of a read's bytes once per packet.
    while (!released_ && buffer_.size() - consumed_ >= 4) {
        const std::uint32_t size = littleEndianAt(buffer_, consumed_);
        // The lower bound keeps the payload range from running backwards and makes the loop
        // advance; the upper one limits how much is buffered for a single packet.
        if (size < kHeaderSize || size > kMaxPacketSize) {
            fail(hubError(0, "Unexpected package size"));
            return;
        }
        // The rest is still on its way. With 40 bytes held and a first packet of 30, the second
        // round sees 10 bytes and stops here if its size says 24.
        if (buffer_.size() - consumed_ < size) break;
        if (littleEndianAt(buffer_, consumed_ + 4) != kPlistProtocol) {
            fail(hubError(0, "Unexpected package protocol"));
            return;
        }
        if (littleEndianAt(buffer_, consumed_ + 8) != kPlistType) {
            fail(hubError(0, "Unexpected package type"));
            return;
        }
        const std::uint32_t tag = littleEndianAt(buffer_, consumed_ + 12);
        const auto start = buffer_.begin() + static_cast<std::ptrdiff_t>(consumed_);
        const pf::Data payload(start + kHeaderSize, start + size);
        // Moved on before the handler runs, because a handler may call release(), which hands over
        // the bytes from this offset. The payload is a copy, so it outlives the buffer being
        // cleared there.
        consumed_ += size;
        if (!handlePacket(tag, payload)) break;
    }
    // After a release() inside the loop both buffer and offset are already zero, and this erases
    // nothing.
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(consumed_));
    consumed_ = 0;
}

bool LKUSBChannel::handlePacket(std::uint32_t tag, const pf::Data& payload) {
    pf::Value packet;
    // An empty payload is not an error: the handler gets a default value.
    if (!payload.empty()) {
        pf::Error error;
        auto parsed = pf::Plist::propertyListWithData(payload, nullptr, &error);
        if (!parsed) {
            fail(hubError(0, "Unreadable packet: " + error.localizedDescription()));
            return false;
        }
        packet = std::move(*parsed);
    }
    if (tag == 0) {
        if (broadcasts_) broadcasts_(packet);
        // The broadcast handler may have ended the channel, and then no further packet may be
        // taken.
        return stream_ != nullptr;
    }
    const auto found = responseQueue_.find(tag);
    if (found == responseQueue_.end()) {
        pf::logf(LogLevel::Warning, "Warning: Ignoring reply packet for which there is no registered callback. Packet => tag %u",
                 tag);
        return true;
    }
    // Removed before the call: the handler may send new requests, which change the map, or end the
    // channel, which would otherwise call it again.
    auto handler = std::move(found->second);
    responseQueue_.erase(found);
    handler(std::nullopt, packet);
    return !released_ && stream_ != nullptr;
}

// Does nothing once the channel has ended by any route, so the first cause is the one reported.
// Waiting requests hear of it before the end handler does.
void LKUSBChannel::fail(const pf::Error& error) {
    if (!stream_) return;
    auto keep = shared_from_this();
    stream_->close({});
    stream_.reset();
    failPendingRequests(error);
    if (auto onEnd = std::move(onEnd_)) onEnd(error);
}

// Works on a map moved aside, so a handler that sends another request does not disturb the loop.
void LKUSBChannel::failPendingRequests(const pf::Error& error) {
    auto pending = std::move(responseQueue_);
    responseQueue_.clear();
    for (auto& [tag, handler] : pending) handler(error, {});
}

std::pair<pf::SocketFd, pf::Data> LKUSBChannel::release() {
    auto keep = shared_from_this();
    // Stops the packet loop in bytesArrived() when this is called from a reply handler.
    released_ = true;
    onEnd_ = nullptr;
    std::pair<pf::SocketFd, pf::Data> taken;
    if (stream_) {
        taken.first = stream_->detach();
        stream_.reset();
        // What follows the last packet belongs to the new connection. If a 316-byte reply was read
        // together with 20 more bytes, those 20 are returned.
        taken.second.assign(buffer_.begin() + static_cast<std::ptrdiff_t>(consumed_), buffer_.end());
        buffer_.clear();
        consumed_ = 0;
    }
    // The socket is no longer the daemon's to answer on.
    failPendingRequests(pf::Error::posix(ECANCELED));
    return taken;
}

void LKUSBChannel::stop() {
    if (!stream_) return;
    auto keep = shared_from_this();
    // Emptied first, so a callback that calls stop() or cancel() again returns at once.
    auto stream = std::move(stream_);
    auto onEnd = std::move(onEnd_);
    stream->close([onEnd] {
        if (onEnd) onEnd(std::nullopt);
    });
    failPendingRequests(pf::Error::posix(ECANCELED));
}

void LKUSBChannel::cancel() {
    if (!stream_) return;
    auto keep = shared_from_this();
    auto stream = std::move(stream_);
    auto onEnd = std::move(onEnd_);
    // Differs from stop() only in letting queued writes go out first. Waiting requests are still
    // told right away, not when the writes are done.
    stream->closeAfterWrites([onEnd] {
        if (onEnd) onEnd(std::nullopt);
    });
    failPendingRequests(pf::Error::posix(ECANCELED));
}

} // namespace trevlin
