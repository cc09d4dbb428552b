#pragma once
// The pen's command channel for one peripheral: writes an operation's argument block to the
// service's data characteristic (last byte first, at most 20 bytes a write: the pen keeps it
// as a stack) and its number to the command characteristic, then collects the reply with pop
// commands, matching notifications to requests in the order sent.
//
// Requests go out in order, and one with a reply only once the one before it is answered:
// the pen's notifications carry no tag, so order is all that ties a reply to its request.
// Every request with a reply has a deadline. When it passes, the request's handlers are
// dropped, its completion gets no reply, and the channel resynchronises: it clears the pen's
// stack and asks the pen to echo four random bytes, dropping every notification until the
// echo arrives, so a late reply can never reach a later request. Requests made meanwhile
// wait and go out afterwards.
//
// Owned by NWPeripheral; every call, handler and timer runs on the engine's serial queue.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "NWKestrelManager/NWRPCOperation.h"
#include "platform/dispatch/DispatchQueue.h"

namespace kestrel {

class NWRPCChannel final : public std::enable_shared_from_this<NWRPCChannel> {
public:
    // nullopt: no reply in time (or the channel was resynchronised under it), fewer bytes
    // than the pen stated its reply would hold, or an envelope that could not be opened.
    using ReplyHandler = std::function<void(const std::optional<pf::Data>&)>;
    // Writes bytes to the data (command == false) or command characteristic of the service.
    using Writer = std::function<void(const pf::Data& bytes, const std::string& serviceUUIDString, bool command,
                                      bool reliableWrite)>;

    static constexpr std::size_t kMaximumWrite = 20;
    static constexpr int kResyncAttempts = 3;

    NWRPCChannel(std::shared_ptr<pf::DispatchQueue> engineQueue, Writer writer, pf::TimeInterval replyTimeout);

    // A zero reply size completes with empty data as soon as it is sent (before the call
    // returns when nothing waits).
    void perform(NWRPCOperation operation, ReplyHandler handler = nullptr);
    // A command without a reply written now, ahead of the requests waiting for the one in
    // flight: for what must reach the pen before the link goes. Its writes cannot split
    // another request's, as the queue writes each request whole within one turn.
    void performAtOnce(const NWRPCOperation& operation);
    // A notification of the data characteristic (AC61 or AC8B).
    void didReceiveReply(const pf::Data& value);
    // Drops every queued handler (their completions get no reply) and resynchronises.
    void resynchronize();
    // The pen's link is gone and no reply can come: every request in flight or waiting fails
    // now (its completion gets no reply), as does any its completions make, and the channel
    // starts clean. Until reset(), every request fails as it is made and nothing is written.
    void linkLost();
    // A new connection: forgets everything without telling anyone. A channel starts as after
    // linkLost(): nothing reaches the pen before its first connection.
    void reset();

    std::size_t queuedHandlerCount() const { return handlers_.size(); }
    bool isResynchronizing() const { return resyncing_; }

private:
    struct Pending {
        std::uint64_t operation;
        std::function<void(const pf::Data&)> onReply;
    };
    struct Held {
        NWRPCOperation operation;
        ReplyHandler handler;
    };

    void send(const NWRPCOperation& operation, ReplyHandler handler);
    void sendWaiting();
    void complete(std::uint64_t id, const pf::Data& reply);
    void writeData(const NWRPCOperation& operation);
    void writeCommand(const NWRPCOperation& operation, std::uint32_t command);
    // `stated`: the pen gave the size itself, so a shorter reply is a broken one.
    void collect(const NWRPCOperation& operation, std::uint64_t id, std::uint32_t size, bool stated = false);
    // The reply the pen stated came short: its request gets no reply.
    void fallShort(std::uint64_t id, std::size_t got, std::size_t stated);
    void startDeadline(std::uint64_t id);
    void expire(std::uint64_t id);
    // Takes the operation's completion (once) and drops its handlers.
    ReplyHandler finish(std::uint64_t id);
    void sendEcho();
    void endResync(bool echoed);

    std::shared_ptr<pf::DispatchQueue> queue_;
    Writer writer_;
    pf::TimeInterval replyTimeout_;
    std::deque<Pending> handlers_;
    std::map<std::uint64_t, ReplyHandler> inFlight_;
    std::deque<Held> waiting_;
    std::uint64_t nextId_ = 1;
    bool resyncing_ = false;
    bool failingAll_ = false;  // linkLost() is telling the requests
    bool linkDown_ = true;     // until the first reset(), and from linkLost() to the next
    int resyncAttempts_ = 0;
    std::uint64_t echoId_ = 0;
    pf::Data echo_;
};

} // namespace kestrel
