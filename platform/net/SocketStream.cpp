/*
 * Drives one socket as a pair of event-driven streams: connecting, reading, writing and, on
 * request, TLS. Both streams forward to a shared connection, which keeps one phase for the socket
 * and a status for each side. Opening the first side resolves the name if need be and tries the
 * addresses in turn; once connected, the waiting sides open and arm run-loop sources. A source is
 * removed when it fires and armed again by a later read or short write. Events reach the delegate,
 * then the handler, through deliver. The socket is let go once both sides are closed or gone.
 */
#include "platform/net/SocketStream.h"

#include <array>
#include <cerrno>
#include <utility>

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include "platform/device/BackgroundTask.h"
#include "platform/values/Exception.h"
#include "platform/net/SocketFd.h"
#include "platform/net/SocketSupport.h"
#include "platform/net/TlsSession.h"

namespace pf {

// The socket both streams share: connecting, the run-loop sources and each side's state.
// Lives as long as either stream; every call comes on the pair's loop thread, except the
// background lookup, whose result is posted back to that loop.
class SocketStreamConnection final : public std::enable_shared_from_this<SocketStreamConnection> {
public:
    enum class Side { Input = 0, Output = 1 };

    SocketStreamConnection(std::string host, std::uint16_t port, std::vector<SocketAddress> addresses)
        : host_(std::move(host)), port_(port), addresses_(std::move(addresses)) {}
    // A socket handed in counts as connected, so open() skips resolving and connecting and goes
    // straight to sideOpened.
    SocketStreamConnection(int fd, bool owns)
        : fd_(fd), ownsFd_(owns), datagram_(isDatagramSocket(fd)), phase_(Phase::Connected) {}
    ~SocketStreamConnection() { shutDown(); }

    void attach(Side side, std::weak_ptr<SocketStream> stream) { state(side).stream = std::move(stream); }
    // From the stream's destructor.
    void detach(Side side) { close(side); }

    void setDelegate(Side side, std::weak_ptr<StreamDelegate> d) { state(side).delegate = std::move(d); }
    void setHandler(Side side, SocketStream::EventHandler h) { state(side).handler = std::move(h); }
    void schedule(Side side, RunLoop& loop) {
        // Sources and posted events of both sides share one loop, fixed by the first schedule:
        // unschedule does not clear loop_, so a stream taken off can go back only to the same
        // loop.
        if (loop_ && loop_ != &loop) {
            throw Exception(kInternalInconsistencyException, "both streams of a pair must use the same run loop");
        }
        loop_ = &loop;
        auto& s = state(side);
        s.scheduled = true;
        if (!std::exchange(s.unscheduled, false)) return;
        if (side == Side::Input) {
            armRead();
        } else if (s.status == StreamStatus::Open) {
            armSpace();
        }
    }
    void unschedule(Side side, RunLoop& loop) {
        if (loop_ != &loop) return;
        // Only this side's own source goes. A connect or handshake under way carries on, while
        // `unscheduled` keeps its outcome from arming this side or reaching its delegate.
        disarm(side);
        state(side).scheduled = false;
        state(side).unscheduled = true;
    }

    void open(Side side);
    void close(Side side);

    StreamStatus status(Side side) const { return state(side).status; }
    const std::optional<Error>& error(Side side) const { return state(side).error; }
    // fd_ already holds a descriptor while connecting, so the phase decides, not the descriptor.
    int nativeSocket() const { return phase_ == Phase::Connected ? fd_.get() : -1; }
    std::optional<SocketAddress> peer() const {
        return phase_ == Phase::Connected ? peerAddress(fd_.get()) : std::nullopt;
    }

    ssize_t read(std::uint8_t* buffer, std::size_t max);
    ssize_t write(const std::uint8_t* bytes, std::size_t length);
    bool hasBytes() const;
    bool hasSpace() const;
    bool startTls(const TlsSettings& settings);

private:
    // The progress both sides share. Idle leads to Resolving or straight to Connecting, and from
    // there to Connected or Failed; shutDown leads from any of them to Closed, which is final.
    enum class Phase { Idle, Resolving, Connecting, Connected, Failed, Closed };
    struct SideState {
        std::weak_ptr<SocketStream> stream;
        std::weak_ptr<StreamDelegate> delegate;
        SocketStream::EventHandler handler;
        StreamStatus status = StreamStatus::NotOpen;
        std::optional<Error> error;
        bool scheduled = false;
        bool unscheduled = false;  // taken off its loop: no event until scheduled again
        // 0 while nothing is armed, which the arm functions test so that a side never has two
        // sources.
        RunLoop::SourceId source = 0;  // read source (input) or has-space source (output)
    };

    SideState& state(Side side) { return sides_[static_cast<int>(side)]; }
    const SideState& state(Side side) const { return sides_[static_cast<int>(side)]; }
    bool usable(Side side) const {
        const auto s = state(side).status;
        return s == StreamStatus::Open && phase_ == Phase::Connected;
    }
    bool watched(Side side) const { return usable(side) && !state(side).unscheduled; }
    // Whether a read that brought no bytes (`n` <= 0) met the end. A datagram socket has
    // none but its reading side shut down: a read of 0 bytes there is an empty datagram.
    bool endOfInput(ssize_t n) const {
        if (!datagram_) return n == 0;
        pollfd p{fd_.get(), POLLRDHUP, 0};
        return ::poll(&p, 1, 0) == 1 && (p.revents & POLLRDHUP);
    }
    static bool isDatagramSocket(int fd) {
        int type = 0;
        socklen_t length = sizeof type;
        return ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_DGRAM;
    }
    bool handshaking() const { return tls_ && !tls_->established(); }
    void handshakeStep();
    ssize_t tlsRead(std::uint8_t* buffer, std::size_t max);
    ssize_t tlsWrite(const std::uint8_t* bytes, std::size_t length);
    void tlsReadable();

    void start();
    void resolved(AddressLookup lookup);
    void connectNext();
    void connectFinished();
    void connected();
    void failed(const Error& error);
    void sideOpened(Side side);
    void sideFailed(Side side, const Error& error);
    void armRead();
    void armSpace();
    void disarm(Side side);
    void readable();
    void post(Side side, StreamEvent event);
    void deliver(Side side, StreamEvent event);
    void shutDown();

    std::string host_;
    std::uint16_t port_ = 0;
    std::vector<SocketAddress> addresses_;
    // Index of the next address to try; it only goes up, so a failed address is not tried twice.
    std::size_t nextAddress_ = 0;
    std::optional<Error> lastError_;

    SocketFd fd_;
    bool ownsFd_ = true;
    bool datagram_ = false;
    Phase phase_ = Phase::Idle;
    RunLoop* loop_ = nullptr;
    RunLoop::SourceId connectSource_ = 0;
    std::array<SideState, 2> sides_;
    std::unique_ptr<TlsSession> tls_;
    RunLoop::SourceId handshakeSource_ = 0;
};

void SocketStreamConnection::open(Side side) {
    auto& s = state(side);
    if (s.status != StreamStatus::NotOpen) return;
    // A stream opened without being scheduled runs on the loop of the thread that opens it.
    if (!loop_) schedule(side, RunLoop::current());
    s.status = StreamStatus::Opening;
    switch (phase_) {
    case Phase::Idle: start(); break;
    case Phase::Connected: sideOpened(side); break;
    case Phase::Failed: sideFailed(side, *lastError_); break;
    // The other side has already started the connect; the status Opening set above makes connected
    // or failed pick this side up too.
    case Phase::Resolving:
    case Phase::Connecting:
    case Phase::Closed: break;
    }
}

void SocketStreamConnection::start() {
    // With neither host nor addresses, connectNext finds nothing to try and fails with EAI_NONAME,
    // so even this failure arrives as an event.
    if (!addresses_.empty() || host_.empty()) {
        phase_ = Phase::Connecting;
        connectNext();
        return;
    }
    phase_ = Phase::Resolving;
    // The lookup may outlast the pair: the weak reference lets the connection go meanwhile, and
    // the background block works on its own copies of host and port.
    std::weak_ptr<SocketStreamConnection> weak = weak_from_this();
    BackgroundTask::run(
        [host = host_, port = port_] { return lookupAddresses(host, port, AddressPurpose::Connect, SOCK_STREAM); },
        [weak](AddressLookup lookup) {
            if (auto self = weak.lock()) self->resolved(std::move(lookup));
        },
        *loop_);
}

void SocketStreamConnection::resolved(AddressLookup lookup) {
    if (phase_ != Phase::Resolving) return;  // closed meanwhile
    if (lookup.addresses.empty()) {
        failed(lookup.error ? *lookup.error : netDBError(EAI_NONAME));
        return;
    }
    addresses_ = std::move(lookup.addresses);
    phase_ = Phase::Connecting;
    connectNext();
}

// Goes through the addresses until one connects at once or is in progress. With three addresses,
// the first refused at once and the second in progress, it returns with nextAddress_ at 2, so a
// later failure of the second goes on with the third.
void SocketStreamConnection::connectNext() {
    while (nextAddress_ < addresses_.size()) {
        const SocketAddress& address = addresses_[nextAddress_++];
        Error error;
        SocketFd fd = openSocket(address.family(), SOCK_STREAM, &error);
        if (!fd.valid()) {
            lastError_ = error;
            continue;
        }
        int rc;
        do {
            rc = ::connect(fd.get(), address.sockaddrPointer(), address.length());
        } while (rc != 0 && errno == EINTR);
        if (rc == 0) {
            fd_ = std::move(fd);
            connected();
            return;
        }
        if (errno == EINPROGRESS) {
            // fd_ takes the descriptor before the wait, so that shutDown can close it while the
            // connect is pending.
            fd_ = std::move(fd);
            std::weak_ptr<SocketStreamConnection> weak = weak_from_this();
            connectSource_ = loop_->addSource(fd_.get(), RunLoop::FdEvent::Write, [weak] {
                if (auto self = weak.lock()) self->connectFinished();
            });
            return;
        }
        // Read before `fd` goes out of scope, since closing the descriptor may change errno.
        lastError_ = Error::posix(errno);
    }
    failed(lastError_ ? *lastError_ : netDBError(EAI_NONAME));
}

void SocketStreamConnection::connectFinished() {
    loop_->removeSource(std::exchange(connectSource_, 0));
    // The socket turns writable when the connect ends, well or badly; the pending error tells
    // which.
    if (auto error = takePendingError(fd_.get())) {
        lastError_ = *error;
        fd_.reset();
        connectNext();
        return;
    }
    connected();
}

void SocketStreamConnection::connected() {
    phase_ = Phase::Connected;
    for (Side side : {Side::Input, Side::Output}) {
        // A side closed meanwhile is passed over, and so is one not opened yet: its open() will
        // find the phase Connected and go to sideOpened itself.
        if (state(side).status == StreamStatus::Opening) sideOpened(side);
    }
}

void SocketStreamConnection::failed(const Error& error) {
    phase_ = Phase::Failed;
    lastError_ = error;
    for (Side side : {Side::Input, Side::Output}) {
        if (state(side).status == StreamStatus::Opening) sideFailed(side, error);
    }
}

void SocketStreamConnection::sideOpened(Side side) {
    state(side).status = StreamStatus::Open;
    post(side, StreamEvent::OpenCompleted);
    if (side == Side::Input) {
        armRead();
    } else {
        armSpace();
    }
}

// The status changes before the event is posted, so a read or write that comes in between already
// answers -1.
void SocketStreamConnection::sideFailed(Side side, const Error& error) {
    disarm(side);
    state(side).status = StreamStatus::Error;
    state(side).error = error;
    post(side, StreamEvent::ErrorOccurred);
}

void SocketStreamConnection::armRead() {
    auto& s = state(Side::Input);
    // Does nothing when a source is armed, so callers need not check. During a handshake the
    // socket's readiness belongs to handshakeStep, which calls this once it is done.
    if (s.source || !watched(Side::Input) || handshaking()) return;
    std::weak_ptr<SocketStreamConnection> weak = weak_from_this();
    s.source = loop_->addSource(fd_.get(), RunLoop::FdEvent::Read, [weak] {
        if (auto self = weak.lock()) self->readable();
    });
}

void SocketStreamConnection::armSpace() {
    auto& s = state(Side::Output);
    if (s.source || !watched(Side::Output) || handshaking()) return;
    std::weak_ptr<SocketStreamConnection> weak = weak_from_this();
    s.source = loop_->addSource(fd_.get(), RunLoop::FdEvent::Write, [weak] {
        if (auto self = weak.lock()) {
            // A socket with room stays writable, so a source left in place would fire on every
            // turn of the loop.
            self->disarm(Side::Output);
            self->deliver(Side::Output, StreamEvent::HasSpaceAvailable);
        }
    });
}

void SocketStreamConnection::disarm(Side side) {
    if (auto id = std::exchange(state(side).source, 0)) loop_->removeSource(id);
}

void SocketStreamConnection::readable() {
    // Unread bytes keep the socket readable, so after announcing them the source stays off until
    // read() arms it again.
    disarm(Side::Input);
    if (tls_) {
        tlsReadable();
        return;
    }
    std::uint8_t byte;
    // Looks without taking: the byte stays for read(), while the result tells data, end and error
    // apart.
    const ssize_t n = ::recv(fd_.get(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    const int err = errno;
    if (n > 0) {
        deliver(Side::Input, StreamEvent::HasBytesAvailable);
    } else if (endOfInput(n)) {
        state(Side::Input).status = StreamStatus::AtEnd;
        deliver(Side::Input, StreamEvent::EndEncountered);
    } else if (n == 0) {
        deliver(Side::Input, StreamEvent::HasBytesAvailable);  // an empty datagram
    } else if (err == EAGAIN || err == EINTR) {
        armRead();
    } else {
        sideFailed(Side::Input, Error::posix(err));
    }
}

ssize_t SocketStreamConnection::read(std::uint8_t* buffer, std::size_t max) {
    auto& s = state(Side::Input);
    // After the end the answer stays 0; a side not yet open, failed or closed gets -1.
    if (s.status == StreamStatus::AtEnd) return 0;
    if (!usable(Side::Input)) return -1;
    if (max == 0) {
        // recv of nothing answers 0, which would read as the peer's end.
        if (tls_ && tls_->hasPending()) {
            post(Side::Input, StreamEvent::HasBytesAvailable);
        } else {
            armRead();
        }
        return 0;
    }
    if (tls_) return tlsRead(buffer, max);
    ssize_t n;
    do {
        n = ::recv(fd_.get(), buffer, max, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    // Saved because endOfInput may call poll, which can change errno.
    const int err = errno;
    const bool ended = n <= 0 && endOfInput(n);
    // An answer of 0 has several meanings, and the status tells them apart. On a quiet TCP socket
    // recv gives -1 with EAGAIN: the answer is 0 and the status stays Open. At the peer's end recv
    // gives 0: the answer is 0 and the status becomes AtEnd. An empty datagram answers 0 and stays
    // Open.
    if (n > 0 || (!ended && (n == 0 || err == EAGAIN))) {
        armRead();
        return n > 0 ? n : 0;
    }
    if (ended) {
        s.status = StreamStatus::AtEnd;
        post(Side::Input, StreamEvent::EndEncountered);
        // A read made without waiting for an event may find the source still armed; an ended
        // socket stays readable, so it would announce the end a second time.
        disarm(Side::Input);
        return 0;
    }
    sideFailed(Side::Input, Error::posix(err));
    return -1;
}

[[gnu::hot]] ssize_t SocketStreamConnection::write(const std::uint8_t* bytes, std::size_t length) {
    if (!usable(Side::Output)) return -1;
    if (tls_) return tlsWrite(bytes, length);
    const ssize_t n = sendBytes(fd_.get(), bytes, length);
    // A full send buffer (EAGAIN) is no error and counts as 0 bytes written. When 600 of 1000
    // bytes are taken, the answer is 600 and the space source is armed, so an event tells the
    // caller when to offer the other 400.
    if (n >= 0 || errno == EAGAIN) {
        const ssize_t written = n > 0 ? n : 0;
        if (static_cast<std::size_t>(written) < length) armSpace();
        return written;
    }
    sideFailed(Side::Output, Error::posix(errno));
    return -1;
}

bool SocketStreamConnection::hasBytes() const {
    if (!usable(Side::Input) || handshaking()) return false;
    // Under TLS the socket cannot answer: its bytes may be an incomplete record, and bytes already
    // decrypted no longer show on it. So the session is asked.
    if (tls_) return tls_->peek().count > 0;
    std::uint8_t byte;
    const ssize_t n = ::recv(fd_.get(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n > 0 || (n == 0 && !endOfInput(n));
}

bool SocketStreamConnection::hasSpace() const {
    if (!usable(Side::Output) || handshaking()) return false;
    pollfd p{fd_.get(), POLLOUT, 0};
    // An error or hang-up can be reported together with POLLOUT; such a socket does not count as
    // having space.
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLOUT) && !(p.revents & (POLLERR | POLLHUP));
}

// --- TLS -----------------------------------------------------------------------------------

bool SocketStreamConnection::startTls(const TlsSettings& settings) {
    if (tls_) return true;
    if (phase_ != Phase::Connected) return false;
    std::string peerName = host_;
    // Pairs made from addresses or from a given socket have no host name; the peer's numeric
    // address is passed to the session instead.
    if (peerName.empty()) {
        if (auto address = peer()) peerName = address->host();
    }
    tls_ = TlsSession::create(fd_.get(), settings, peerName, nullptr);
    if (!tls_) return false;
    // Sources armed for plain traffic would fire on handshake bytes and announce data or space too
    // early.
    disarm(Side::Input);
    disarm(Side::Output);
    handshakeStep();
    return true;
}

void SocketStreamConnection::handshakeStep() {
    // The source is made anew at each step, because one step may wait for reading and the next for
    // writing.
    if (handshakeSource_) loop_->removeSource(std::exchange(handshakeSource_, 0));
    const auto result = tls_->handshake();
    if (result.count > 0) {
        // Writes during the handshake answered 0 without arming anything, so the output side is
        // told of space now.
        if (usable(Side::Output)) post(Side::Output, StreamEvent::HasSpaceAvailable);
        armRead();
        return;
    }
    if (!result.error) {
        std::weak_ptr<SocketStreamConnection> weak = weak_from_this();
        const auto event = result.want == TlsSession::Want::Write ? RunLoop::FdEvent::Write : RunLoop::FdEvent::Read;
        handshakeSource_ = loop_->addSource(fd_.get(), event, [weak] {
            if (auto self = weak.lock()) self->handshakeStep();
        });
        return;
    }
    for (Side side : {Side::Input, Side::Output}) {
        if (usable(side)) sideFailed(side, *result.error);
    }
}

void SocketStreamConnection::tlsReadable() {
    const auto result = tls_->peek();
    if (result.count > 0) {
        deliver(Side::Input, StreamEvent::HasBytesAvailable);
    } else if (result.end) {
        state(Side::Input).status = StreamStatus::AtEnd;
        deliver(Side::Input, StreamEvent::EndEncountered);
    } else if (result.error) {
        sideFailed(Side::Input, *result.error);
    } else {
        armRead();  // a record still incomplete, or a session message without data
    }
}

ssize_t SocketStreamConnection::tlsRead(std::uint8_t* buffer, std::size_t max) {
    // Here 0 means "not yet": the status stays Open, and handshakeStep arms reading when it is
    // done.
    if (handshaking()) return 0;
    const auto result = tls_->read(buffer, max);
    if (result.count > 0) {
        // Bytes already decrypted make the socket no more readable: announce them ourselves.
        if (tls_->hasPending()) {
            post(Side::Input, StreamEvent::HasBytesAvailable);
        } else {
            armRead();
        }
        return result.count;
    }
    if (result.end) {
        state(Side::Input).status = StreamStatus::AtEnd;
        post(Side::Input, StreamEvent::EndEncountered);
        disarm(Side::Input);
        return 0;
    }
    if (result.error) {
        sideFailed(Side::Input, *result.error);
        return -1;
    }
    armRead();
    return 0;
}

ssize_t SocketStreamConnection::tlsWrite(const std::uint8_t* bytes, std::size_t length) {
    if (handshaking()) return 0;
    const auto result = tls_->write(bytes, length);
    if (result.error) {
        sideFailed(Side::Output, *result.error);
        return -1;
    }
    if (static_cast<std::size_t>(result.count) < length) armSpace();
    return result.count;
}

// Used for events that arise inside a call such as open, read or write, so that the call returns
// before the callback runs; deliver is called directly only from loop callbacks. An event whose
// connection has gone meanwhile is dropped.
void SocketStreamConnection::post(Side side, StreamEvent event) {
    std::weak_ptr<SocketStreamConnection> weak = weak_from_this();
    loop_->post([weak, side, event] {
        if (auto self = weak.lock()) self->deliver(side, event);
    });
}

void SocketStreamConnection::deliver(Side side, StreamEvent event) {
    // Strong references and copies: the callee may drop the stream, close it or replace
    // its delegate.
    if (state(side).unscheduled) return;  // posted before it left its loop
    auto stream = state(side).stream.lock();
    if (!stream || state(side).status == StreamStatus::Closed) return;
    if (auto delegate = state(side).delegate.lock()) {
        delegate->stream(*stream, event);
        // When the delegate has closed the stream, the handler must not hear of this event any
        // more.
        if (state(side).status == StreamStatus::Closed) return;
    }
    if (auto handler = state(side).handler) handler(*stream, event);
}

void SocketStreamConnection::close(Side side) {
    auto& s = state(side);
    if (s.status == StreamStatus::Closed) return;
    if (loop_) disarm(side);
    s.status = StreamStatus::Closed;
    const auto& other = state(side == Side::Input ? Side::Output : Side::Input);
    // Closing the input leaves the socket working for the output; closing or destroying the output
    // then shuts it down. A side not opened yet still holds the socket while its stream lives.
    if (other.status == StreamStatus::Closed || other.stream.expired()) shutDown();
}

// The order matters: sources go while the descriptor is still open, then the TLS session, which
// works on that socket, and the descriptor last. The phase makes a second call, as from the
// destructor, do nothing.
void SocketStreamConnection::shutDown() {
    if (phase_ == Phase::Closed) return;
    if (loop_) {
        for (Side side : {Side::Input, Side::Output}) disarm(side);
        if (connectSource_) loop_->removeSource(std::exchange(connectSource_, 0));
        if (handshakeSource_) loop_->removeSource(std::exchange(handshakeSource_, 0));
    }
    if (tls_) {
        tls_->shutdown();
        tls_.reset();
    }
    // release leaves fd_ at -1, so the reset after it closes nothing and a borrowed socket stays
    // open for its owner.
    if (!ownsFd_) fd_.release();
    fd_.reset();
    phase_ = Phase::Closed;
}

// --- SocketStream ------------------------------------------------------------------------

namespace {
using Side = SocketStreamConnection::Side;
Side sideOf(bool input) { return input ? Side::Input : Side::Output; }
} // namespace

SocketStream::~SocketStream() { connection_->detach(sideOf(input_)); }

void SocketStream::setDelegate(std::weak_ptr<StreamDelegate> delegate) {
    connection_->setDelegate(sideOf(input_), std::move(delegate));
}
void SocketStream::setEventHandler(EventHandler handler) {
    connection_->setHandler(sideOf(input_), std::move(handler));
}
void SocketStream::scheduleInRunLoop(RunLoop& loop) { connection_->schedule(sideOf(input_), loop); }
void SocketStream::removeFromRunLoop(RunLoop& loop) { connection_->unschedule(sideOf(input_), loop); }
void SocketStream::open() { connection_->open(sideOf(input_)); }
void SocketStream::close() { connection_->close(sideOf(input_)); }
StreamStatus SocketStream::streamStatus() const { return connection_->status(sideOf(input_)); }
std::optional<Error> SocketStream::streamError() const { return connection_->error(sideOf(input_)); }
int SocketStream::nativeSocket() const {
    // A closed side answers -1 even while the other side keeps the socket open.
    return streamStatus() == StreamStatus::Closed ? -1 : connection_->nativeSocket();
}
std::optional<SocketAddress> SocketStream::peerAddress() const { return connection_->peer(); }
bool SocketStream::setTLSSettings(const TlsSettings& settings) { return connection_->startTls(settings); }

ssize_t SocketInputStream::read(std::uint8_t* buffer, std::size_t max) { return connection_->read(buffer, max); }
bool SocketInputStream::hasBytesAvailable() const { return connection_->hasBytes(); }
[[gnu::hot]] ssize_t SocketOutputStream::write(const std::uint8_t* bytes, std::size_t length) {
    return connection_->write(bytes, length);
}
bool SocketOutputStream::hasSpaceAvailable() const { return connection_->hasSpace(); }

// --- SocketStreamPair ----------------------------------------------------------------------

namespace {
SocketStreamPair makePair(const std::shared_ptr<SocketStreamConnection>& connection) {
    SocketStreamPair pair{std::make_shared<SocketInputStream>(connection),
                          std::make_shared<SocketOutputStream>(connection)};
    // The streams are built on the connection, so its weak references to them can be filled in
    // only now; without them deliver would drop every event.
    connection->attach(Side::Input, pair.input);
    connection->attach(Side::Output, pair.output);
    return pair;
}
} // namespace

SocketStreamPair SocketStreamPair::toHost(const std::string& host, std::uint16_t port) {
    // Loopback names and numeric text become addresses here, so the pair skips the Resolving
    // phase; other names wait for the background lookup that open() starts.
    if (host == "localhost" || host == "loopback" || SocketAddress::fromNumericHost(host, port)) {
        return toAddresses(lookupAddresses(host, port, AddressPurpose::Connect, SOCK_STREAM).addresses);
    }
    return makePair(std::make_shared<SocketStreamConnection>(host, port, std::vector<SocketAddress>{}));
}

SocketStreamPair SocketStreamPair::toAddresses(const std::vector<SocketAddress>& addresses) {
    return makePair(std::make_shared<SocketStreamConnection>(std::string(), 0, addresses));
}

SocketStreamPair SocketStreamPair::toService(const DnsSdResolvedService& service) {
    if (service.addresses.empty()) return toHost(service.hostName, service.port);
    std::vector<SocketAddress> addresses;
    // The service's port replaces whatever port the address carries.
    for (const auto& a : service.addresses) addresses.push_back(a.withPort(service.port));
    return toAddresses(addresses);
}

SocketStreamPair SocketStreamPair::onSocket(int fd, bool closeWhenDone) {
    setNonBlocking(fd, nullptr);
    return makePair(std::make_shared<SocketStreamConnection>(fd, closeWhenDone));
}

} // namespace pf
