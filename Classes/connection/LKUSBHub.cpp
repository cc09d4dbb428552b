/*
 * Turns calls on the hub into requests to the USB daemon and hands its answers back through
 * callbacks. Listening uses one long-lived channel shared by the callers, with its state in
 * channel_, listening_, pendingStarts_ and endHandlers_; the broadcasts that arrive on it become
 * notifications. A device connection gets a channel of its own instead, which gives up its socket
 * once the daemon agrees.
 */
#include "Classes/connection/LKUSBHub.h"

#include <utility>

#include "platform/dispatch/NotificationCenter.h"
#include "platform/values/Log.h"

namespace trevlin {

namespace {

using pf::LogLevel;

} // namespace

std::shared_ptr<LKUSBHub> LKUSBHub::sharedHub() {
    // Built on first use, once even if threads race for it. A failed listen is logged and the hub
    // still returned, so a later listenOnQueue can try again.
    static const std::shared_ptr<LKUSBHub> hub = [] {
        auto made = create();
        made->listenOnQueue(
            [](const std::optional<pf::Error>& error) {
                if (error) {
                    pf::logf(LogLevel::Warning, "LKUSBHub failed to initialize: %s", error->localizedDescription().c_str());
                }
            },
            {});
        return made;
    }();
    return hub;
}

std::shared_ptr<LKUSBHub> LKUSBHub::create(std::string socketPath, std::shared_ptr<pf::DispatchQueue> queue) {
    return std::make_shared<LKUSBHub>(Key{}, std::move(socketPath), queue ? std::move(queue) : pf::DispatchQueue::main());
}

LKUSBHub::LKUSBHub(Key, std::string socketPath, std::shared_ptr<pf::DispatchQueue> queue)
    : socketPath_(std::move(socketPath)), queue_(std::move(queue)) {}

void LKUSBHub::listenOnQueue(StartHandler onStart, EndHandler onEnd) {
    if (channel_ && channel_->valid()) {
        if (onEnd) endHandlers_->push_back(std::move(onEnd));
        if (listening_) {
            if (onStart) onStart(std::nullopt);
            return;
        }
        const bool asked = !pendingStarts_.empty();
        // Pushed even when empty: a non-empty pendingStarts_ is what marks a Listen as under way,
        // so a second caller joins it instead of sending another.
        pendingStarts_.push_back(std::move(onStart));
        if (!asked) sendListen();
        return;
    }
    listening_ = false;
    channel_ = LKUSBChannel::create();
    // Each listen's end handler hears this channel end, once; a channel opened later has its own.
    auto ends = std::make_shared<std::vector<EndHandler>>();
    if (onEnd) ends->push_back(std::move(onEnd));
    const auto ended = [ends](const std::optional<pf::Error>& error) {
        // The list is emptied before the calls, so no handler runs twice and one that listens
        // again cannot alter the vector being walked.
        for (auto& onEnd : std::exchange(*ends, {})) onEnd(error);
    };
    if (auto error = channel_->openOnQueue(queue_, socketPath_, ended)) {
        channel_.reset();
        if (onStart) onStart(error);
        return;
    }
    endHandlers_ = std::move(ends);
    pendingStarts_.push_back(std::move(onStart));
    sendListen();
}

void LKUSBHub::sendListen() {
    // Weak, since the hub owns the channel that is given these callbacks; a share in them could
    // keep the hub alive through its own channel.
    std::weak_ptr<LKUSBHub> weak = weak_from_this();
    channel_->listenWithBroadcastHandler(
        [weak](const pf::Value& packet) {
            if (auto self = weak.lock()) self->handleBroadcastPacket(packet);
        },
        [weak](const std::optional<pf::Error>& error) {
            auto self = weak.lock();
            if (!self) return;
            // Set before the handlers run, with pendingStarts_ emptied first, so a handler that
            // calls listenOnQueue sees the answer: success at once, or a fresh Listen after a
            // refusal.
            self->listening_ = !error;
            for (auto& onStart : std::exchange(self->pendingStarts_, {})) {
                if (onStart) onStart(error);
            }
        });
}

// onStart is invoked unchecked, so it must be callable. Swapping the port's bytes turns 2345
// (0x0929) into 0x2909, sent as 10505; the cast to 16 bits drops what the left shift pushes above
// them.
void LKUSBHub::connectToDevice(std::int64_t deviceID, std::uint16_t port, ConnectHandler onStart, EndHandler onEnd) {
    auto channel = LKUSBChannel::create();
    if (auto error = channel->openOnQueue(queue_, socketPath_, std::move(onEnd))) {
        onStart(error, {}, {});
        return;
    }
    auto request = LKUSBChannel::packetDictionary("Connect");
    request["DeviceID"] = pf::Value(static_cast<long long>(deviceID));
    // The daemon takes the port as a number holding its two bytes in network order.
    request["PortNumber"] = pf::Value(static_cast<long long>(static_cast<std::uint16_t>(port << 8 | port >> 8)));
    // The reply's callback holds the channel until the daemon has answered.
    channel->sendRequest(std::move(request), [channel, onStart = std::move(onStart)](const std::optional<pf::Error>& error,
                                                                                     const pf::Value& reply) {
        // Even an exchange that worked may carry the daemon's refusal in its reply.
        const auto failure = error ? error : LKUSBChannel::errorFromPlistResponse(reply);
        if (failure) {
            channel->stop();
            onStart(failure, {}, {});
            return;
        }
        auto [fd, received] = channel->release();
        onStart(std::nullopt, std::move(fd), received);
    });
}

void LKUSBHub::handleBroadcastPacket(const pf::Value& packet) {
    const auto* type = packet["MessageType"].asString();
    if (type && *type == "Attached") {
        pf::NotificationCenter::defaultCenter().post(kDidAttachNotification, this, packet);
    } else if (type && *type == "Detached") {
        pf::NotificationCenter::defaultCenter().post(kDidDetachNotification, this, packet);
    } else {
        pf::logf(LogLevel::Warning, "Warning: Unhandled broadcast message: %s", type ? type->c_str() : "(no type)");
    }
}

} // namespace trevlin
