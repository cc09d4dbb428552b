#pragma once
// A pair of byte streams (input and output) over one TCP socket, as a connection manager
// uses them: create the pair to a host and port, to a resolved DNS-SD service or on an
// existing descriptor; schedule each stream on a run loop; open each; then react to events.
//
// Events (delivered on the run loop the stream is scheduled on, never inside the call that
// caused them, to the delegate and then the event handler, whichever is set):
//   - OpenCompleted: once per stream, when the socket is connected and that stream is open;
//   - HasBytesAvailable (input): bytes wait; the next one comes only after a read();
//   - HasSpaceAvailable (output): once after opening, then only after a write() could not
//     take everything and the socket has room again;
//   - ErrorOccurred: streamError() holds the cause: the POSIX domain with the errno (e.g.
//     ECONNREFUSED), or kNetDBErrorDomain when the host name did not resolve; a failed
//     connection reports to every opened stream of the pair;
//   - EndEncountered (input): the peer closed its side. On a datagram socket only shutting
//     down its reading side is an end: an empty datagram is HasBytesAvailable, and reading
//     it answers 0 with the stream still open.
// TLS: setTLSSettings() on a connected pair runs the handshake; meanwhile reads and writes
// move nothing, and once it is done the output stream gets HasSpaceAvailable. A failed
// handshake is ErrorOccurred on both open streams, in kStreamSSLErrorDomain (a certificate
// that fails the checks carries OpenSSL's X509 verification code). From then on the streams
// carry the session's plain text; closing sends the peer a close notice.
// After close() a stream delivers nothing more. Name resolution runs on a background thread
// and connecting is non-blocking; the addresses are tried in turn, the last failure counts.
//
// Threads: every call, and the pair's creation to open, belongs to one thread, that of the
// run loop both streams are scheduled on (scheduling them on two loops throws). The loop must
// outlive the streams. Ownership: each stream keeps the shared socket; the socket is closed
// (when the pair owns it) once both streams are closed or destroyed.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "platform/dnssd/DnsSdService.h"
#include "platform/values/Error.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/net/SocketAddress.h"
#include "platform/net/TlsSettings.h"

namespace pf {

enum class StreamStatus { NotOpen = 0, Opening, Open, Reading, Writing, AtEnd, Closed, Error };

enum class StreamEvent : unsigned {
    None = 0,
    OpenCompleted = 1,
    HasBytesAvailable = 2,
    HasSpaceAvailable = 4,
    ErrorOccurred = 8,
    EndEncountered = 16,
};

class SocketStream;

class StreamDelegate {
public:
    virtual ~StreamDelegate() = default;
    virtual void stream(SocketStream& stream, StreamEvent event) = 0;
};

class SocketStreamConnection;

class SocketStream {
public:
    using EventHandler = std::function<void(SocketStream&, StreamEvent)>;

    virtual ~SocketStream();
    SocketStream(const SocketStream&) = delete;
    SocketStream& operator=(const SocketStream&) = delete;

    void setDelegate(std::weak_ptr<StreamDelegate> delegate);
    void setEventHandler(EventHandler handler);
    // Where events are delivered; RunLoop::current() when open() comes first.
    void scheduleInRunLoop(RunLoop& loop);
    // Called on `loop`'s thread: from then on the stream watches nothing and delivers no
    // event, also none already on its way, until it is scheduled on that loop again (the
    // pair keeps its loop). Another loop is ignored.
    void removeFromRunLoop(RunLoop& loop);

    // NotOpen -> Opening; OpenCompleted or ErrorOccurred follows. Ignored after the first call.
    void open();
    // Idempotent. No event is delivered after it returns.
    void close();

    // Never Reading or Writing: no call blocks.
    StreamStatus streamStatus() const;
    // Set once the status is Error.
    std::optional<Error> streamError() const;
    // The connected socket (e.g. for TCP_NODELAY); -1 before connecting and after closing.
    int nativeSocket() const;
    // The connected peer; null before connecting.
    std::optional<SocketAddress> peerAddress() const;
    // Secures the pair (for both streams): the first call on a connected pair starts the
    // handshake; later calls answer true and change nothing. False when the pair is not
    // connected or the settings cannot be used (bad files; a client that checks certificates
    // but has no peer name, given or known).
    bool setTLSSettings(const TlsSettings& settings);

    bool isInput() const { return input_; }

protected:
    SocketStream(std::shared_ptr<SocketStreamConnection> connection, bool input)
        : connection_(std::move(connection)), input_(input) {}

    const std::shared_ptr<SocketStreamConnection> connection_;
    const bool input_;
};

class SocketInputStream final : public SocketStream {
public:
    SocketInputStream(std::shared_ptr<SocketStreamConnection> connection)
        : SocketStream(std::move(connection), true) {}
    // Up to `max` bytes: the count read; 0 at the end, or when nothing waits yet (the status
    // then stays Open); -1 on an error (status Error) or when not open.
    ssize_t read(std::uint8_t* buffer, std::size_t max);
    bool hasBytesAvailable() const;
};

class SocketOutputStream final : public SocketStream {
public:
    SocketOutputStream(std::shared_ptr<SocketStreamConnection> connection)
        : SocketStream(std::move(connection), false) {}
    // Takes what the socket can take now: the count written (possibly 0, then
    // HasSpaceAvailable follows), or -1 on an error (status Error) or when not open.
    // Never blocks, never raises SIGPIPE.
    ssize_t write(const std::uint8_t* bytes, std::size_t length);
    bool hasSpaceAvailable() const;
};

struct SocketStreamPair {
    std::shared_ptr<SocketInputStream> input;
    std::shared_ptr<SocketOutputStream> output;

    // Names are looked up in the background when the first stream opens ("localhost" and
    // numeric text need no lookup).
    static SocketStreamPair toHost(const std::string& host, std::uint16_t port);
    // Tried in order; none given fails with EAI_NONAME.
    static SocketStreamPair toAddresses(const std::vector<SocketAddress>& addresses);
    // Its addresses, or when it has none its host name, with its port.
    static SocketStreamPair toService(const DnsSdResolvedService& service);
    // An already connected socket; made non-blocking. `closeWhenDone` closes it at the end.
    static SocketStreamPair onSocket(int fd, bool closeWhenDone);
};

} // namespace pf
