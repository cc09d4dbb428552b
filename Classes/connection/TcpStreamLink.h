#pragma once
// The Client's TCP stream to the server: one stream pair, its socket option (no Nagle delay,
// so each record leaves at once) and the bytes not yet taken by the socket. It opens the
// pair, writes records with their 0x04, reads in chunks of at most 1024 bytes, and tells its
// owner what the streams report; what a failure means for the connection is the owner's.
//
// Ownership: made by create() and held by the Client through shared_ptr; the streams hold it
// weakly as their delegate and it holds its owner weakly. close() (or destruction) closes
// the pair. Sends go through platform writes that never raise SIGPIPE.
//
// A server that accepts and stops reading would have the app keep every record made: once
// the records waiting behind the one going out would pass maxUnsent, the queue is dropped
// whole and the owner hears a failed write, so the next link starts clean.
//
// Threads: main thread only; stream events arrive on the main run loop.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/net/SocketStream.h"
#include "platform/values/Data.h"
#include "platform/values/Error.h"

namespace trevlin {

class TcpStreamLink final : public pf::StreamDelegate, public std::enable_shared_from_this<TcpStreamLink> {
    struct Key {};

public:
    static constexpr std::size_t kReadSize = 1024;
    // Minutes of a person's moves and typing; a server that reads never gets near it.
    static constexpr std::size_t kMaxUnsent = 4 * 1024 * 1024;

    // How a queued record is treated when the link dies before the socket took it.
    enum class RecordKind { Ordinary, Realtime, Login };

    // What the streams report, on the main thread.
    class Owner {
    public:
        virtual ~Owner() = default;
        // Any event of either stream, before the event itself.
        virtual void tcpStreamDidStir() = 0;
        virtual void tcpStreamInputDidOpen() = 0;
        virtual void tcpStreamOutputDidOpen() = 0;
        // One read; `bytes` is empty when nothing could be read.
        virtual void tcpStreamDidRead(std::span<const std::uint8_t> bytes) = 0;
        virtual void tcpStreamInputDidFail(const std::optional<pf::Error>& error) = 0;
        virtual void tcpStreamInputDidEnd() = 0;
        virtual void tcpStreamOutputDidFail(const std::optional<pf::Error>& error) = 0;
        // A write failed: the bytes stay queued, the link is gone. Also when the server
        // stopped reading: the queue is dropped then.
        virtual void tcpStreamWriteDidFail() = 0;
    };

    static std::shared_ptr<TcpStreamLink> create(std::weak_ptr<Owner> owner, std::size_t maxUnsent = kMaxUnsent);
    TcpStreamLink(Key, std::weak_ptr<Owner> owner, std::size_t maxUnsent);
    ~TcpStreamLink() override;
    TcpStreamLink(const TcpStreamLink&) = delete;
    TcpStreamLink& operator=(const TcpStreamLink&) = delete;

    // Closes any earlier pair and opens this one on the main run loop; false (nothing done)
    // when either stream is missing.
    bool open(pf::SocketStreamPair pair);
    // Closes the pair and returns the ordinary records it had not sent, in order; login and
    // realtime records, and a record whose start already went out, are dropped with it.
    std::vector<std::string> close();

    // Both streams reported open: records go to the socket (else nothing is sent).
    bool isOpen() const { return inputStream_ && outputStream_; }
    // Open, and both streams still opening, open, reading or writing.
    bool countsAsConnected() const;
    // The server the output stream reached; nothing before it opened.
    const std::optional<pf::SocketAddress>& peerAddress() const { return peerAddress_; }

    // Queues the record and its 0x04 and writes what the socket takes now, unless earlier
    // bytes are still waiting for room: then the has-space event writes them in order. Only
    // on an open link. Acts on the write's own result: no readiness poll around it. A record
    // that would take the records behind the one going out past maxUnsent fails the link
    // instead (the first behind it is taken, however long); nothing more is queued until the
    // next open().
    void send(const std::string& record, RecordKind kind);
    // Writes what is queued, as the has-space event does.
    void writeQueued();

    void stream(pf::SocketStream& stream, pf::StreamEvent event) override;

private:
    struct Queued {
        std::size_t length;  // bytes still queued, 0x04 included
        RecordKind kind;
    };

    void inputEvent(pf::StreamEvent event);
    void outputEvent(pf::StreamEvent event);
    void dropWritten(std::size_t count);
    void failStalled();

    const std::weak_ptr<Owner> owner_;
    const std::size_t maxUnsent_;
    std::shared_ptr<pf::SocketInputStream> pairInput_;
    std::shared_ptr<pf::SocketOutputStream> pairOutput_;
    // Filled by the open events, emptied by close().
    std::shared_ptr<pf::SocketInputStream> inputStream_;
    std::shared_ptr<pf::SocketOutputStream> outputStream_;
    std::optional<pf::SocketAddress> peerAddress_;
    pf::Data outputData_;
    std::vector<Queued> queued_;  // one per record in outputData_, front first
    bool frontStarted_ = false;   // the front record is partly written
    bool awaitingSpace_ = false;  // the socket held bytes back; its has-space event comes next
    bool stalled_ = false;        // the server stopped reading; this pair takes nothing more
};

} // namespace trevlin
