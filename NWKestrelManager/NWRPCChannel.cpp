/*
 * Carries requests to the pen and pairs its untagged replies with them by order. perform() puts a
 * request in waiting_; sendWaiting() releases it to send(), which writes it, files its completion
 * in inFlight_ and starts its deadline. collect() then queues one entry in handlers_ for each pop
 * command, and didReceiveReply() hands each notification to the front entry. complete(),
 * fallShort() and expire() all take the completion through finish(), so it runs once at most.
 * While resyncing_ is set, requests stay in waiting_; reset() must come first, as until then
 * perform() fails each request.
 */
#include "NWKestrelManager/NWRPCChannel.h"

#include <algorithm>

#include "NWKestrelManager/NWDataHelper.h"
#include "platform/values/Log.h"

namespace kestrel {

namespace {

constexpr std::uint32_t kPopOneValue = 1;
constexpr std::uint32_t kPopCount = 4;
constexpr std::size_t kEchoLength = 4;
constexpr const char* kDeviceService = "0000AC50-5FD4-11E1-9651-0002A5D5C51B";

} // namespace

NWRPCChannel::NWRPCChannel(std::shared_ptr<pf::DispatchQueue> engineQueue, Writer writer,
                           pf::TimeInterval replyTimeout)
    : queue_(std::move(engineQueue)), writer_(std::move(writer)), replyTimeout_(replyTimeout) {}

void NWRPCChannel::perform(NWRPCOperation operation, ReplyHandler handler) {
    if (linkDown_) {
        // Nothing reaches the pen, and the next connection would drop the request unanswered.
        if (handler) handler(std::nullopt);
        return;
    }
    if (operation.encrypted()) {
        if (!operation.encryptDataForTransportWithCommand(NWRPCOperation::kEnvelopeCommand)) {
            // Nothing the pen could open goes out; the caller hears it failed, as after a time-out.
            if (handler) queue_->async([handler = std::move(handler)] { handler(std::nullopt); });
            return;
        }
        if (handler) {
            // The envelope is copied here because the operation itself is moved into waiting_
            // below, and the copy is needed to open the reply.
            handler = [envelope = operation, inner = std::move(handler)](const std::optional<pf::Data>& reply) {
                // A reply that cannot be opened fails the request, as a broken plain one does.
                inner(reply ? envelope.decryptResponseData(*reply) : std::nullopt);
            };
        }
    }
    waiting_.push_back({std::move(operation), std::move(handler)});
    sendWaiting();
}

void NWRPCChannel::performAtOnce(const NWRPCOperation& operation) {
    writeData(operation);
    writeCommand(operation, operation.command());
}

void NWRPCChannel::sendWaiting() {
    // One request with a reply at a time: a reply can only belong to the request in flight.
    while (!resyncing_ && !failingAll_ && inFlight_.empty() && !waiting_.empty()) {
        // Taken off the queue before sending: a completion run inside send() may call perform()
        // and so re-enter this loop, which must not find the same request again.
        Held request = std::move(waiting_.front());
        waiting_.pop_front();
        send(request.operation, std::move(request.handler));
    }
}

void NWRPCChannel::complete(std::uint64_t id, const pf::Data& reply) {
    if (auto handler = finish(id)) handler(reply);
    sendWaiting();
}

void NWRPCChannel::send(const NWRPCOperation& operation, ReplyHandler handler) {
    // Arguments go before the command number, because the command works on what is already on the
    // pen's stack.
    writeData(operation);
    writeCommand(operation, operation.command());
    const std::uint32_t size = operation.responseSize();
    if (size == 0) {
        if (handler) handler(pf::Data{});
        return;
    }
    const std::uint64_t id = nextId_++;
    // Stored even when the handler is empty, since the entry itself is what holds back the next
    // request.
    inFlight_[id] = std::move(handler);
    startDeadline(id);
    if (size != NWRPCOperation::kVariableResponseSize) {
        collect(operation, id, size);
        return;
    }
    handlers_.push_back({id, [this, operation, id](const pf::Data& reply) {
                             if (reply.empty()) {
                                 fallShort(id, 0, 1);
                                 return;
                             }
                             collect(operation, id, reply.front(), true);
                         }});
    writeCommand(operation, kPopOneValue);
}

// Asks for the reply in pieces: 45 bytes become pops of 20, 20 and 5, all written without waiting.
// Their three entries share one accumulator, and the last one completes the request. A fixed size
// that comes short is still delivered as it is; only a stated one fails.
void NWRPCChannel::collect(const NWRPCOperation& operation, std::uint64_t id, std::uint32_t size, bool stated) {
    if (size == 0) {
        complete(id, pf::Data{});
        return;
    }
    auto accumulator = std::make_shared<pf::Data>();
    for (std::uint32_t remaining = size; remaining > 0;) {
        const auto chunk = static_cast<std::uint8_t>(std::min<std::uint32_t>(remaining, kMaximumWrite));
        const bool last = remaining <= kMaximumWrite;
        handlers_.push_back({id, [this, accumulator, id, last, size, stated](const pf::Data& reply) {
                                 accumulator->insert(accumulator->end(), reply.begin(), reply.end());
                                 if (!last) return;
                                 if (stated && accumulator->size() < size) {
                                     fallShort(id, accumulator->size(), size);
                                     return;
                                 }
                                 complete(id, *accumulator);
                             }});
        NWRPCOperation pop = operation;
        pop.setCommand(kPopCount);
        pop.setData({chunk});
        writeData(pop);
        writeCommand(pop, kPopCount);
        remaining -= chunk;
    }
}

void NWRPCChannel::fallShort(std::uint64_t id, std::size_t got, std::size_t stated) {
    pf::logf(pf::LogLevel::Warning, "NWKestrelManager: a pen reply came short: %zu of %zu bytes", got, stated);
    if (auto handler = finish(id)) handler(std::nullopt);
    sendWaiting();
}

// Sends the block back to front: of 45 bytes, 44 to 25 go first, then 24 to 5, then 4 to 0, which
// leaves the first argument on top of the stack.
void NWRPCChannel::writeData(const NWRPCOperation& operation) {
    const pf::Data& data = operation.data();
    pf::Data buffer;
    for (auto byte = data.rbegin(); byte != data.rend(); ++byte) {
        buffer.push_back(*byte);
        if (buffer.size() == kMaximumWrite) {
            writer_(buffer, operation.serviceUUIDString(), false, operation.reliableWrite());
            buffer.clear();
        }
    }
    if (!buffer.empty()) writer_(buffer, operation.serviceUUIDString(), false, operation.reliableWrite());
}

void NWRPCChannel::writeCommand(const NWRPCOperation& operation, std::uint32_t command) {
    const pf::Data bytes = command < 256 ? NWDataHelper::dataWith8(static_cast<std::uint8_t>(command))
                                         : NWDataHelper::dataWith16(static_cast<std::uint16_t>(command));
    writer_(bytes, operation.serviceUUIDString(), true, operation.reliableWrite());
}

void NWRPCChannel::startDeadline(std::uint64_t id) {
    // Timers are not cancelled, so expire() also runs for requests long answered. The weak pointer
    // keeps a pending timer from prolonging the channel's life.
    queue_->after(replyTimeout_, [weak = weak_from_this(), id] {
        if (auto self = weak.lock()) self->expire(id);
    });
}

void NWRPCChannel::expire(std::uint64_t id) {
    if (id == echoId_ && resyncing_) {
        // resynchronize() sent the first echo, so with a limit of 3 the first two expiries send
        // another and the third gives up.
        if (++resyncAttempts_ < kResyncAttempts) {
            sendEcho();
        } else {
            pf::logf(pf::LogLevel::Warning, "NWKestrelManager: the pen did not echo after %d attempts", resyncAttempts_);
            endResync(false);
        }
        return;
    }
    auto handler = finish(id);
    if (!handler) return;  // answered in time
    pf::logf(pf::LogLevel::Warning, "NWKestrelManager: no reply to a pen command within %.3f s; resynchronising",
             replyTimeout_);
    // Comes before the handler, so that a request the handler makes waits for the echo.
    resynchronize();
    handler(std::nullopt);
}

NWRPCChannel::ReplyHandler NWRPCChannel::finish(std::uint64_t id) {
    std::erase_if(handlers_, [id](const Pending& p) { return p.operation == id; });
    const auto found = inFlight_.find(id);
    if (found == inFlight_.end()) return nullptr;
    ReplyHandler handler = std::move(found->second);
    inFlight_.erase(found);
    // An answered request without a completion still counts as answered.
    return handler ? handler : ReplyHandler([](const std::optional<pf::Data>&) {});
}

void NWRPCChannel::resynchronize() {
    handlers_.clear();
    // Moved out first, as the completions called below may start new requests.
    auto orphans = std::move(inFlight_);
    inFlight_.clear();
    resyncing_ = true;
    resyncAttempts_ = 0;
    sendEcho();
    for (auto& [id, handler] : orphans) {
        if (handler) handler(std::nullopt);
    }
}

void NWRPCChannel::sendEcho() {
    // Fresh bytes and a fresh id for each attempt keep a late echo or an old timer from passing
    // for the current one.
    echo_ = NWDataHelper::randomDataOfLength(kEchoLength);
    echoId_ = nextId_++;
    // The pen pops the count, then the four bytes, and sends them back.
    pf::Data arguments{static_cast<std::uint8_t>(kEchoLength)};
    arguments.insert(arguments.end(), echo_.begin(), echo_.end());
    const NWRPCOperation clear("clearStack", 0, {}, kDeviceService, 0, false);
    const NWRPCOperation echo("resynchronize", kPopCount, arguments, kDeviceService, 0, false);
    writeCommand(clear, clear.command());
    // Written in reverse, the count of 4 lands on top of the four random bytes, where the pop
    // looks for it.
    writeData(echo);
    writeCommand(echo, kPopCount);
    startDeadline(echoId_);
}

void NWRPCChannel::endResync(bool echoed) {
    resyncing_ = false;
    echoId_ = 0;
    if (!echoed) {
        // The pen is not answering: what waits would only time out one by one.
        auto waiting = std::move(waiting_);
        waiting_.clear();
        for (auto& request : waiting) {
            if (request.handler) request.handler(std::nullopt);
        }
    }
    sendWaiting();
}

void NWRPCChannel::didReceiveReply(const pf::Data& value) {
    if (resyncing_) {
        if (value == echo_) {
            endResync(true);
        } else {
            pf::logf(pf::LogLevel::Debug, "NWKestrelManager: dropped a pen reply of %zu bytes while resynchronising",
                     value.size());
        }
        return;
    }
    if (handlers_.empty()) return;
    // Taken out before the call, because the handler may reach finish(), which erases entries of
    // handlers_.
    auto handler = std::move(handlers_.front().onReply);
    handlers_.pop_front();
    handler(value);
}

void NWRPCChannel::linkLost() {
    auto inFlight = std::move(inFlight_);
    inFlight_.clear();
    handlers_.clear();
    resyncing_ = false;
    echoId_ = 0;
    // In the order requested, those made meanwhile by a completion last: nothing goes out
    // until every one has heard.
    failingAll_ = true;
    for (auto& [id, handler] : inFlight) {
        if (handler) handler(std::nullopt);
    }
    // Loops until empty rather than over a snapshot, so requests added by these completions fail
    // too.
    while (!waiting_.empty()) {
        Held request = std::move(waiting_.front());
        waiting_.pop_front();
        if (request.handler) request.handler(std::nullopt);
    }
    failingAll_ = false;
    // Set only now: earlier, a request made by a completion would fail ahead of older ones still
    // waiting.
    linkDown_ = true;
}

// nextId_ is left alone, so timers from the previous connection match no new request.
void NWRPCChannel::reset() {
    linkDown_ = false;
    handlers_.clear();
    inFlight_.clear();
    waiting_.clear();
    resyncing_ = false;
    echoId_ = 0;
}

} // namespace kestrel
