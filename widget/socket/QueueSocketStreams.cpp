// The stream pair of a QueueSocket on its connected descriptor, served by the stream thread:
// the pair's error and end reports, and the TLS engine in which the streams encrypt.
// Every call on a stream runs on the stream thread while the socket queue waits for it.

#include "platform/net/SocketSupport.h"
#include "widget/socket/QueueSocket.h"
#include "widget/socket/QueueSocketInternal.h"
#include "widget/socket/QueueSocketStreamThread.h"
#include "widget/socket/QueueSocketTlsSettings.h"

namespace trevlin {

using namespace queue_socket;

// Returns only once the work has run, so callers may capture locals by reference and read the
// results straight afterwards. Work that runs on the stream thread must not wait for the socket
// queue, which is blocked here.
void QueueSocket::onStreamThread(const std::function<void()>& work) {
    // A pair not yet scheduled belongs to no thread; the socket queue may touch it.
    if (streamLoop_) QueueSocketStreamThread::performAndWait(*streamLoop_, work);
    else work();
}

// Creation may fail, for instance before the socket is connected; the member is then still null
// and that is what the caller gets.
std::shared_ptr<pf::SocketInputStream> QueueSocket::readStream() {
    if (!onSocketQueue()) return nullptr;
    createReadAndWriteStream();
    return readStream_;
}

std::shared_ptr<pf::SocketOutputStream> QueueSocket::writeStream() {
    if (!onSocketQueue()) return nullptr;
    createReadAndWriteStream();
    return writeStream_;
}

bool QueueSocket::createReadAndWriteStream() {
    if (readStream_ || writeStream_) return true;
    const int fd = socket6FD_ >= 0 ? socket6FD_ : socket4FD_;
    if (fd < 0 || !(flags_ & kConnected)) return false;
    auto pair = pf::SocketStreamPair::onSocket(fd, false);
    // The members are set only from a complete pair, so after a failure both stay null and a later
    // call tries again.
    if (!pair.input || !pair.output) return false;
    readStream_ = std::move(pair.input);
    writeStream_ = std::move(pair.output);
    return true;
}

bool QueueSocket::registerForStreamCallbacks(bool includingReadWrite) {
    if (!readStream_ || !writeStream_) return false;
    // The handler runs on the stream thread and holds socket and stream weakly, because the socket
    // owns the stream and the stream owns the handler; strong references would form a cycle. It
    // posts to the socket queue without waiting, since that queue may itself be waiting for the
    // stream thread.
    const auto handlerFor = [this](const std::shared_ptr<pf::SocketStream>& stream, unsigned mask) {
        return [weak = weak_from_this(), target = std::weak_ptr<pf::SocketStream>(stream),
                mask](pf::SocketStream&, pf::StreamEvent event) {
            if (!(static_cast<unsigned>(event) & mask)) return;
            auto self = weak.lock();
            if (!self) return;
            self->socketQueue_.queue()->async([self, target, event] {
                // Dropped when the socket has meanwhile closed or replaced this stream.
                if (auto stream = target.lock()) self->streamEvent(stream, event);
            });
        };
    };
    // Errors and ends are reported in either mode. Readiness is asked for only when the streams
    // carry the data, as cf_startTLS() does; otherwise the dispatch sources report it.
    const unsigned ends =
        static_cast<unsigned>(pf::StreamEvent::ErrorOccurred) | static_cast<unsigned>(pf::StreamEvent::EndEncountered);
    const unsigned readMask = ends | (includingReadWrite ? static_cast<unsigned>(pf::StreamEvent::HasBytesAvailable) : 0);
    const unsigned writeMask =
        ends | (includingReadWrite ? static_cast<unsigned>(pf::StreamEvent::HasSpaceAvailable) : 0);
    onStreamThread([&] {
        readStream_->setEventHandler(handlerFor(readStream_, readMask));
        writeStream_->setEventHandler(handlerFor(writeStream_, writeMask));
    });
    return true;
}

bool QueueSocket::addStreamsToRunLoop() {
    if (flags_ & kStreamsScheduled) return true;
    if (!readStream_ || !writeStream_) return false;
    // The loop must be stored before the next step, because onStreamThread() would otherwise run
    // the scheduling inline on the socket queue. When start() gives nothing, no use was taken and
    // the flag stays clear, so there is nothing to give back.
    streamLoop_ = QueueSocketStreamThread::start();
    if (!streamLoop_) return false;
    onStreamThread([this] {
        readStream_->scheduleInRunLoop(*streamLoop_);
        writeStream_->scheduleInRunLoop(*streamLoop_);
    });
    flags_ |= kStreamsScheduled;
    return true;
}

// The flag makes a second call harmless to the use count: stop() is called once for each
// successful start(). The thread itself lingers for a while after that.
void QueueSocket::removeStreamsFromRunLoop() {
    if (!(flags_ & kStreamsScheduled)) return;
    QueueSocketStreamThread::stop();
    flags_ &= ~kStreamsScheduled;
}

bool QueueSocket::openStreams() {
    if (!readStream_ || !writeStream_) return false;
    bool ok = true;
    onStreamThread([&] {
        for (pf::SocketStream* stream : {static_cast<pf::SocketStream*>(readStream_.get()),
                                         static_cast<pf::SocketStream*>(writeStream_.get())}) {
            // Only a stream not yet open is opened, so the call can be repeated. Both streams are
            // tried even when the first one fails.
            if (stream->streamStatus() == pf::StreamStatus::NotOpen) stream->open();
            ok = ok && stream->streamStatus() != pf::StreamStatus::Error;
        }
    });
    return ok;
}

void QueueSocket::streamEvent(const std::shared_ptr<pf::SocketStream>& stream, pf::StreamEvent event) {
    // An event can wait on the socket queue while the pair is replaced; one from a former stream
    // must not touch the current state.
    if (stream != readStream_ && stream != writeStream_) return;
    const bool handshaking = (flags_ & (kTLSWaitsRead | kTLSWaitsWrite)) == (kTLSWaitsRead | kTLSWaitsWrite);
    switch (event) {
    case pf::StreamEvent::HasBytesAvailable:
        // Set before the branch, so that bytes announced by the event that ends the handshake are
        // remembered for the reads that follow.
        flags_ |= kSecureStreamHasBytes;
        if (handshaking) cf_finishSSLHandshake();
        else doReadData();
        return;
    case pf::StreamEvent::HasSpaceAvailable:
        flags_ |= kCanAcceptBytes;
        if (handshaking) cf_finishSSLHandshake();
        else doWriteData();
        return;
    default: break;
    }
    // The event masks let only errors and ends get this far. An end without an error counts as
    // closed by the peer, except on a connection not run by the streams, where doReadEOF()
    // decides.
    std::optional<pf::Error> error;
    onStreamThread([&] { error = stream->streamError(); });
    if (handshaking && byStreams()) {
        cf_abortSSLHandshake(error.value_or(connectionClosedError()));
    } else if (!error && !byStreams()) {
        // The peer's end on a plain connection: the end-of-file step keeps what was read
        // ahead for queued reads and honours half-duplex sockets.
        doReadEOF();
    } else {
        closeWithError(error.value_or(connectionClosedError()));
    }
}

// Hands the descriptor over to the stream pair and starts its handshake; the current read must be
// the TLS marker, whose settings are used. Returning without a close means only that the handshake
// has begun. Its outcome arrives through streamEvent(): the first readiness event finishes it, an
// error or end aborts it.
void QueueSocket::cf_startTLS() {
    // Bytes already read ahead cannot be put back on the descriptor, where the streams would look
    // for them, so the handshake would miss its beginning.
    if (preBuffer_.availableBytes() > 0) {
        closeWithError(otherError("Invalid TLS transition. Handshake has already been read from socket."));
        return;
    }
    // From here the streams alone read and write the descriptor; a source still running would take
    // encrypted bytes away from them. The counts and readiness noted for the bare descriptor are
    // dropped too, and stream events set them anew.
    suspendReadSource();
    suspendWriteSource();
    socketFDBytesAvailable_ = 0;
    flags_ &= ~(kCanAcceptBytes | kSecureStreamHasBytes);
    flags_ |= kTLSByStreams;
    if (!createReadAndWriteStream()) {
        closeWithError(otherError("Error in CFStreamCreatePairWithSocket"));
        return;
    }
    if (!registerForStreamCallbacks(true)) {
        closeWithError(otherError("Error in CFStreamSetClient"));
        return;
    }
    if (!addStreamsToRunLoop()) {
        closeWithError(otherError("Error in CFStreamScheduleWithRunLoop"));
        return;
    }
    const pf::Dictionary& dictionary = currentRead_->tls->settings;
    // The streams take the whole dictionary: the check-disabling keys are refused here too.
    if (const std::string refused = refusedTlsOption(dictionary); !refused.empty()) {
        closeWithError(otherError(refused));
        return;
    }
    // The peer name falls back to the connected address when no host name was given to connect.
    const pf::TlsSettings settings =
        streamTlsSettings(dictionary, connectHost_.empty() ? connectedHost() : connectHost_);
    bool opened = true, readSet = false, writeSet = false;
    onStreamThread([&] {
        // Opened before securing: a pair secured while not open would report nothing.
        for (pf::SocketStream* stream : {static_cast<pf::SocketStream*>(readStream_.get()),
                                         static_cast<pf::SocketStream*>(writeStream_.get())}) {
            if (stream->streamStatus() == pf::StreamStatus::NotOpen) stream->open();
            opened = opened && stream->streamStatus() != pf::StreamStatus::Error;
        }
        readSet = readStream_->setTLSSettings(settings);
        writeSet = writeStream_->setTLSSettings(settings);
    });
    if (!opened) {
        closeWithError(otherError("Error in CFStreamOpen"));
        return;
    }
    // One stream accepting the settings is enough to go on; only a refusal by both closes the
    // socket.
    if (!readSet && !writeSet) closeWithError(otherError("Error in CFStreamSetProperty"));
}

void QueueSocket::cf_finishSSLHandshake() {
    // Readiness events may keep coming, so a call outside a running handshake must do nothing.
    if ((flags_ & (kTLSWaitsRead | kTLSWaitsWrite)) != (kTLSWaitsRead | kTLSWaitsWrite)) return;
    finishHandshake();
}

void QueueSocket::cf_abortSSLHandshake(const pf::Error& error) {
    if ((flags_ & (kTLSWaitsRead | kTLSWaitsWrite)) != (kTLSWaitsRead | kTLSWaitsWrite)) return;
    // Cleared before closing, so a further abort finds no handshake and cannot close a second
    // time.
    flags_ &= ~(kTLSWaitsRead | kTLSWaitsWrite);
    closeWithError(error);
}

} // namespace trevlin
