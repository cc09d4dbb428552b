// TLS of a QueueSocket: queueing the start behind earlier reads and writes, and the default
// engine, which drives pf::TlsEngine over the socket's own descriptor and read-ahead.

#include <atomic>
#include <cerrno>

#include <unistd.h>

#include "platform/net/SocketSupport.h"
#include "widget/socket/QueueSocket.h"
#include "widget/socket/QueueSocketInternal.h"
#include "widget/socket/QueueSocketTlsSettings.h"

namespace trevlin {

using namespace queue_socket;

namespace {

// A boolean passes too, so settings may give true or 1 for the same option.
bool isNumber(const pf::Value& value) {
    return value.asInteger() || value.asReal() || value.asBool();
}

} // namespace

// The start travels as two packets sharing one marker, one behind the reads already queued and one
// behind the writes. Traffic queued before this call is thus dealt with in plain form first.
void QueueSocket::startTLS(pf::Dictionary settings) {
    auto marker = std::make_shared<const TlsMarker>(TlsMarker{std::move(settings)});
    runAsync([self = shared_from_this(), marker] {
        // Tested on the socket queue, since the state may have changed between the call and this
        // block. A socket that is not started, already has a start queued or forbids further reads
        // and writes ignores the request without an error.
        if (!(self->flags_ & kStarted) || (self->flags_ & (kStartTLS | kForbidReadsWrites))) return;
        auto read = std::make_shared<ReadPacket>();
        read->tls = marker;
        auto write = std::make_shared<WritePacket>();
        write->tls = marker;
        self->readQueue_.push_back(read);
        self->writeQueue_.push_back(write);
        self->flags_ |= kStartTLS;
        self->maybeDequeueRead();
        self->maybeDequeueWrite();
    });
}

// Expects currentRead_ to be the packet carrying the marker, as it is dereferenced unchecked once
// both flags are set. With one side still waiting, say kTLSWaitsRead alone, the masked value
// differs from the pair and nothing starts.
void QueueSocket::maybeStartTLS() {
    if ((flags_ & (kTLSWaitsRead | kTLSWaitsWrite)) != (kTLSWaitsRead | kTLSWaitsWrite)) return;
    const pf::Value settings(currentRead_->tls->settings);
    if (settings[kQueueSocketUseCFStreamForTLS].boolValue()) cf_startTLS();
    else ssl_startTLS();
}

bool QueueSocket::byStreams() const { return (flags_ & kTLSByStreams) != 0; }

// Builds the engine and applies the settings one by one. The first one refused closes the socket
// and returns at once, so handshake() is not reached with half the settings applied.
void QueueSocket::ssl_startTLS() {
    if (!currentRead_ || !currentWrite_) {
        closeWithError(otherError("Logic error"));
        return;
    }
    // This refers into the marker held by currentRead_, so nothing below may use it after a
    // failure has closed the socket.
    const pf::Dictionary& dictionary = currentRead_->tls->settings;
    const pf::Value settings(dictionary);
    const auto has = [&](const char* key) { return dictionary.contains(key); };
    const auto fail = [this](const std::string& text) { closeWithError(otherError(text)); };
    const bool server = settings[kCFStreamSSLIsServer].boolValue();
    // The engine does no socket I/O itself: it calls back into the two methods here, which read
    // and write the length argument in place. The callbacks hold a bare this, so the engine must
    // not run after the socket is gone.
    sslContext_ = pf::TlsEngine::create(
        server, [this](std::uint8_t* buffer, std::size_t& length) { return sslReadWithBuffer(buffer, length); },
        [this](const std::uint8_t* bytes, std::size_t& length) { return sslWriteWithBuffer(bytes, length); });
    if (!sslContext_) return fail("Error in SSLCreateContext");

    // With the break set, handshake() stops at kPeerAuthCompleted, and ssl_continueSSLHandshake
    // then asks the delegate. The option concerns a server's certificate, hence the refusal when
    // this side is the server.
    if (settings[kQueueSocketManuallyEvaluateTrust].boolValue()) {
        if (server) return fail("Manual trust validation is not supported for server sockets");
        if (sslContext_->setBreakOnServerAuth(true) != 0) return fail("Error in SSLSetSessionOption");
    }
    if (has(kCFStreamSSLPeerName)) {
        const auto* name = settings[kCFStreamSSLPeerName].asString();
        if (!name) return fail("Invalid value for kCFStreamSSLPeerName.");
        if (sslContext_->setPeerDomainName(*name) != 0) return fail("Error in SSLSetPeerDomainName");
    } else if (!server) {
        // Without a name the server's certificate would be checked against nothing: take the
        // host this socket connected to (the numeric peer for an accepted socket).
        const std::string host = connectHost_.empty() ? connectedHost() : connectHost_;
        if (sslContext_->setPeerDomainName(host) != 0) return fail("Error in SSLSetPeerDomainName");
    }
    if (has(kCFStreamSSLCertificates)) {
        const auto* files = settings[kCFStreamSSLCertificates].asArray();
        // One or two paths are accepted, each a string: a chain alone, or a chain and its key. An
        // empty array, three entries or a number among them ends the start.
        const bool valid = files && !files->empty() && files->size() <= 2 &&
                           std::all_of(files->begin(), files->end(), [](const pf::Value& v) { return v.asString(); });
        if (!valid) return fail("Invalid value for kCFStreamSSLCertificates.");
        const std::string chain = *files->front().asString();
        const std::string key = files->size() > 1 ? *(*files)[1].asString() : std::string();
        if (sslContext_->setCertificate(chain, key) != 0) return fail("Error in SSLSetCertificate");
    }
    if (has(kQueueSocketSSLAnchorCertificatesFile)) {
        const auto* file = settings[kQueueSocketSSLAnchorCertificatesFile].asString();
        if (!file) return fail("Invalid value for QueueSocketSSLAnchorCertificatesFile.");
        sslContext_->setTrustAnchorsFile(*file);
    }
    // Sessions are not resumed (each engine has a context of its own): the identifier's form
    // is checked and nothing more.
    if (has(kQueueSocketSSLPeerID) && !settings[kQueueSocketSSLPeerID].asData()) {
        return fail("Invalid value for QueueSocketSSLPeerID.");
    }
    // Ties each key to its setter and error name, so both version bounds pass through the same
    // checks.
    struct Bound {
        const char* key;
        int (pf::TlsEngine::*set)(int);
        const char* error;
    };
    for (const Bound& bound :
         {Bound{kQueueSocketSSLProtocolVersionMin, &pf::TlsEngine::setProtocolVersionMin, "SSLSetProtocolVersionMin"},
          Bound{kQueueSocketSSLProtocolVersionMax, &pf::TlsEngine::setProtocolVersionMax, "SSLSetProtocolVersionMax"}}) {
        if (!has(bound.key)) continue;
        const pf::Value& value = settings[bound.key];
        if (!isNumber(value)) return fail(std::string("Invalid value for ") + bound.key + ".");
        const auto protocol = static_cast<int>(value.integerValue());
        // Zero means no bound is set: the setter is skipped and the engine keeps what it had.
        if (protocol != 0 && ((*sslContext_).*bound.set)(protocol) != 0) return fail(std::string("Error in ") + bound.error);
    }
    // OpenSSL offers neither option: false start is not implemented, and it splits CBC records
    // against the attack that one-byte records answer on its own. Only their form is checked.
    for (const char* key : {kQueueSocketSSLSessionOptionFalseStart, kQueueSocketSSLSessionOptionSendOneByteRecord}) {
        if (has(key) && !isNumber(settings[key])) return fail(std::string("Invalid value for ") + key + ".");
    }
    if (has(kQueueSocketSSLCipherSuites)) {
        const auto* suites = settings[kQueueSocketSSLCipherSuites].asArray();
        if (!suites) return fail("Invalid value for QueueSocketSSLCipherSuites.");
        std::vector<std::uint16_t> numbers;
        for (const auto& suite : *suites) numbers.push_back(static_cast<std::uint16_t>(suite.integerValue()));
        if (sslContext_->setEnabledCiphers(numbers) != 0) return fail("Error in SSLSetEnabledCiphers");
    }
    // Must stay ahead of the handshake, so that a refused option ends the connection before
    // negotiation begins.
    if (const std::string refused = refusedTlsOption(dictionary); !refused.empty()) return fail(refused);

    // Bytes already read ahead belong to the handshake.
    sslPreBuffer_.reset();
    sslPreBuffer_.ensureCapacityForWrite(preBuffer_.availableBytes());
    std::memcpy(sslPreBuffer_.writeBuffer(), preBuffer_.readBuffer(), preBuffer_.availableBytes());
    sslPreBuffer_.didWrite(preBuffer_.availableBytes());
    // From here on preBuffer_ receives decrypted bytes from flushSSLBuffers, so the encrypted ones
    // must be out of it, and they are copied before this reset.
    preBuffer_.reset();
    sslErrCode_ = 0;
    ssl_continueSSLHandshake();
}

// Runs one step of the handshake and is called again as the socket makes progress. On kWouldBlock
// it simply returns, the I/O callbacks having resumed the source they wait for.
void QueueSocket::ssl_continueSSLHandshake() {
    if (trustPending_) {
        // The server's certificates wait for the delegate's verdict: nothing may go on meanwhile.
        suspendReadSource();
        return;
    }
    const int status = sslContext_->handshake();
    if (status == pf::TlsEngine::kSuccess) {
        finishHandshake();
    } else if (status == pf::TlsEngine::kPeerAuthCompleted) {
        auto trust = sslContext_->copyPeerTrust();
        if (!trust) {
            closeWithError(sslError(status));
            return;
        }
        auto delegate = delegate_.lock();
        if (!delegateQueue_ || !delegate || !delegate->evaluatesTrust()) {
            closeWithError(otherError("QueueSocketManuallyEvaluateTrust specified in tlsSettings, but delegate doesn't "
                                      "implement socket:shouldTrustPeer:"));
            return;
        }
        trustPending_ = true;
        suspendReadSource();
        // The handler carries the current index; ssl_shouldTrustPeer drops the answer if
        // stateIndex_ has moved on by then.
        const int index = stateIndex_;
        auto answered = std::make_shared<std::atomic<bool>>(false);
        std::function<void(bool)> handler = [queue = socketQueue_.queue(), weak = weak_from_this(), index,
                                             answered](bool trusted) {
            // exchange returns the previous value, so the first answer sees false and goes on,
            // while a second call sees true and is dropped. The atomic makes this hold when two
            // threads answer together.
            if (answered->exchange(true)) return;
            // The delegate may answer from another thread, so the verdict hops to the socket
            // queue. The weak reference lets an unanswered handler outlive the socket without
            // keeping it alive.
            queue->async([weak, trusted, index] {
                if (auto self = weak.lock()) self->ssl_shouldTrustPeer(trusted, index);
            });
        };
        notify([trust, handler](QueueSocketDelegate& d, const QueueSocketRef& s) {
            d.socketDidReceiveTrust(s, trust, handler);
        });
    } else if (status != pf::TlsEngine::kWouldBlock) {
        closeWithError(sslError(status));
    }
}

void QueueSocket::ssl_shouldTrustPeer(bool trusted, int index) {
    if (index != stateIndex_) return;
    ++stateIndex_;
    // Cleared before the handshake continues, or the next step would suspend the read source again
    // and return.
    trustPending_ = false;
    if (!trusted) {
        closeWithError(sslError(pf::TlsEngine::kPeerBadCertificate));
        return;
    }
    sslContext_->setPeerTrusted();
    resumeReadSource();
    ssl_continueSSLHandshake();
}

// Ends the two marker packets before dequeuing, so the requests queued behind them can move up.
// kSecure is set first, so those requests already find the socket secured.
void QueueSocket::finishHandshake() {
    flags_ &= ~(kTLSWaitsRead | kTLSWaitsWrite);
    flags_ |= kSecure;
    notify([](QueueSocketDelegate& d, const QueueSocketRef& s) { d.socketDidSecure(s); });
    endCurrentRead();
    endCurrentWrite();
    maybeDequeueRead();
    maybeDequeueWrite();
}

// On entry length is the number of bytes wanted, on return the number delivered, which may be
// above zero even with kWouldBlock or kClosedAbort. Read-ahead goes first, then the descriptor.
int QueueSocket::sslReadWithBuffer(std::uint8_t* buffer, std::size_t& length) {
    const std::size_t want = length;
    length = 0;
    if (socketFDBytesAvailable_ == 0 && sslPreBuffer_.availableBytes() == 0) {
        resumeReadSource();
        return pf::TlsEngine::kWouldBlock;
    }
    std::size_t total = std::min(want, sslPreBuffer_.availableBytes());
    std::memcpy(buffer, sslPreBuffer_.readBuffer(), total);
    sslPreBuffer_.didRead(total);
    bool failed = false;
    if (total < want && socketFDBytesAvailable_ > 0) {
        const std::size_t remainder = want - total;
        ssize_t result = 0;
        // sslPreBuffer_ is empty here, since the request was larger than its content. Wanting 5
        // bytes with 2 read ahead and 100 announced, 2 are copied, 100 are read, 3 complete the
        // request and 97 stay for the next call.
        if (remainder < socketFDBytesAvailable_) {
            // Take everything the descriptor announced; keep what the engine did not ask for.
            sslPreBuffer_.ensureCapacityForWrite(socketFDBytesAvailable_);
            result = ::read(connectedFd(), sslPreBuffer_.writeBuffer(), socketFDBytesAvailable_);
            if (result > 0) {
                sslPreBuffer_.didWrite(static_cast<std::size_t>(result));
                const std::size_t taken = std::min(remainder, sslPreBuffer_.availableBytes());
                std::memcpy(buffer + total, sslPreBuffer_.readBuffer(), taken);
                sslPreBuffer_.didRead(taken);
                total += taken;
            }
        } else {
            result = ::read(connectedFd(), buffer + total, remainder);
            if (result > 0) total += static_cast<std::size_t>(result);
        }
        if (result <= 0) {
            // A result of zero is the peer's end of stream and counts as failure; EAGAIN or
            // EWOULDBLOCK just means waiting for more.
            failed = result == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
            socketFDBytesAvailable_ = 0;
        } else {
            // More may arrive than was announced: with 120 announced and 200 read, a plain
            // subtraction would wrap the unsigned count, so at most 120 is taken off.
            socketFDBytesAvailable_ -= std::min(static_cast<std::size_t>(result), socketFDBytesAvailable_);
        }
    }
    length = total;
    if (total == want) return pf::TlsEngine::kSuccess;
    if (failed) return pf::TlsEngine::kClosedAbort;
    resumeReadSource();
    return pf::TlsEngine::kWouldBlock;
}

// Uses length as the read callback does. If 600 of 1000 bytes are sent, length becomes 600 and the
// result is kWouldBlock.
int QueueSocket::sslWriteWithBuffer(const std::uint8_t* bytes, std::size_t& length) {
    const std::size_t want = length;
    length = 0;
    if (!(flags_ & kCanAcceptBytes)) {
        resumeWriteSource();
        return pf::TlsEngine::kWouldBlock;
    }
    const ssize_t result = pf::sendBytes(connectedFd(), bytes, want);
    if (result <= 0) {
        const bool wouldBlock = result == 0 || errno == EAGAIN || errno == EWOULDBLOCK;
        // The flag stays down until the descriptor is found writable again, so further calls stop
        // at the test above without trying to send.
        flags_ &= ~kCanAcceptBytes;
        if (!wouldBlock) return pf::TlsEngine::kClosedAbort;
        resumeWriteSource();
        return pf::TlsEngine::kWouldBlock;
    }
    length = static_cast<std::size_t>(result);
    return length == want ? pf::TlsEngine::kSuccess : pf::TlsEngine::kWouldBlock;
}

// Moves decrypted bytes into preBuffer_, from the stream or from the engine. It does nothing while
// earlier bytes there are unread.
void QueueSocket::flushSSLBuffers() {
    if (preBuffer_.availableBytes() > 0) return;
    if (byStreams()) {
        if (!(flags_ & kSecureStreamHasBytes)) return;
        preBuffer_.ensureCapacityForWrite(4096);
        ssize_t result = 0;
        // result is captured by reference and used right after, so this relies on the block having
        // finished when the call returns.
        onStreamThread([&] {
            if (readStream_ && readStream_->hasBytesAvailable()) result = readStream_->read(preBuffer_.writeBuffer(), 4096);
        });
        if (result > 0) preBuffer_.didWrite(static_cast<std::size_t>(result));
        flags_ &= ~kSecureStreamHasBytes;
        return;
    }
    if (!sslContext_) return;
    // Sums what may still yield plaintext: 1000 bytes on the descriptor, 200 read ahead and 50
    // buffered in the engine give room for 1250. Decryption does not lengthen data, so the sum
    // suffices.
    std::size_t estimate = socketFDBytesAvailable_ + sslPreBuffer_.availableBytes() + sslContext_->bufferedReadSize();
    while (estimate > 0) {
        preBuffer_.ensureCapacityForWrite(estimate);
        std::size_t moved = 0;
        const int status = sslContext_->read(preBuffer_.writeBuffer(), estimate, moved);
        // Counted before the status is tested, because a read that ends in kWouldBlock may still
        // have delivered bytes.
        preBuffer_.didWrite(moved);
        if (status != pf::TlsEngine::kSuccess) break;
        estimate = socketFDBytesAvailable_ + sslPreBuffer_.availableBytes() + sslContext_->bufferedReadSize();
    }
}

} // namespace trevlin
