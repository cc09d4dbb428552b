// The write side of LoopSocket and the start of TLS, which waits at the head of both queues.

#include <algorithm>
#include <utility>

#include "Classes/connection/socket/LoopSocket.h"
#include "Classes/connection/socket/LoopSocketFlags.h"
#include "platform/values/Exception.h"

namespace trevlin {

using namespace loop_socket_flags;

namespace {
// Writes go out in calls of at most this many bytes, so a large one never holds the loop.
constexpr std::size_t kWriteChunkSize = 4096;
} // namespace

// Null for a current TLS packet too, which keeps doSendBytes and doWriteTimeout from acting while
// TLS is starting.
LoopWritePacket* LoopSocket::currentWritePacket() {
    return currentWrite_ ? std::get_if<LoopWritePacket>(&*currentWrite_) : nullptr;
}

const LoopWritePacket* LoopSocket::currentWritePacket() const {
    return currentWrite_ ? std::get_if<LoopWritePacket>(&*currentWrite_) : nullptr;
}

void LoopSocket::writeData(pf::Data data, pf::TimeInterval timeout, std::int32_t tag) {
    // With empty data refused, doSendBytes can count on at least one byte to send. No callback
    // reports the refused tag.
    if (data.empty() || (flags_ & kForbidReadsWrites)) return;
    writeQueue_.emplace_back(LoopWritePacket{std::move(data), 0, tag, timeout});
    scheduleDequeueWrite();
}

void LoopSocket::scheduleDequeueWrite() {
    // Keeps a single pass pending at a time; without a run loop the write only waits in the queue.
    if ((flags_ & kDequeueWriteScheduled) || !runLoop_) return;
    flags_ |= kDequeueWriteScheduled;
    performSoon("maybeDequeueWrite", &LoopSocket::maybeDequeueWrite);
}

void LoopSocket::maybeDequeueWrite() {
    flags_ &= ~kDequeueWriteScheduled;
    if (currentWrite_ || !streamsOpen()) return;
    if (!writeQueue_.empty()) {
        currentWrite_ = std::move(writeQueue_.front());
        writeQueue_.pop_front();
        ++writeSerial_;
        if (std::holds_alternative<TlsPacket>(*currentWrite_)) {
            // Later writes now wait behind this packet. Whichever side reaches it second gets past
            // the test in maybeStartTLS.
            flags_ |= kStartingWriteTLS;
            maybeStartTLS();
            return;
        }
        const auto& packet = std::get<LoopWritePacket>(*currentWrite_);
        // Armed before sending, since doSendBytes may complete the write straight away and
        // endCurrentWrite must find the timer to stop it.
        if (packet.timeout >= 0) writeTimer_ = startTimer(packet.timeout, &LoopSocket::doWriteTimeout);
        doSendBytes();
    } else if ((flags_ & kDisconnectAfterWrites) &&
               (!(flags_ & kDisconnectAfterReads) || (readQueue_.empty() && !currentRead_))) {
        // Nothing is left to write. When reads must finish too, their queue and current read have
        // to be empty as well; otherwise maybeDequeueRead disconnects later.
        disconnect();
    }
}

void LoopSocket::doSendBytes() {
    LoopWritePacket* packet = currentWritePacket();
    if (!packet || !writeStream_) return;
    // Holds the socket through the callbacks below, in which the delegate may let go of it.
    const auto self = shared_from_this();
    std::uint32_t totalWritten = 0;
    // The platform stream announces space again only after a write it could not take whole,
    // so writing on until one falls short is what keeps the next event coming.
    for (;;) {
        // Takes what is left, up to the chunk size: 10000 bytes go out as 4096, 4096 and 1808 if
        // the stream takes each whole.
        const std::size_t chunk = std::min(packet->buffer.size() - packet->bytesDone, kWriteChunkSize);
        const ssize_t written = writeStream_->write(packet->buffer.data() + packet->bytesDone, chunk);
        if (written < 0) {
            closeWithError(streamError());
            return;
        }
        packet->bytesDone += static_cast<std::uint32_t>(written);
        totalWritten += static_cast<std::uint32_t>(written);
        if (packet->bytesDone == packet->buffer.size()) {
            completeCurrentWrite();
            // The next write starts on a later pass of the loop. The packet must not be touched
            // here, as completing the write has ended it.
            scheduleDequeueWrite();
            return;
        }
        // Zero bytes taken also counts as short, so a full stream ends the loop instead of
        // spinning it.
        if (static_cast<std::size_t>(written) < chunk) break;
    }
    if (totalWritten > 0) {
        if (const auto delegate = delegate_.lock()) {
            // Only an unfinished write gets here, with the bytes of this pass; a finished one is
            // reported by completeCurrentWrite alone.
            delegate->onSocketDidWritePartialDataOfLengthTag(*this, totalWritten, packet->tag);
        }
    }
}

void LoopSocket::completeCurrentWrite() {
    const LoopWritePacket* packet = currentWritePacket();
    if (!packet) {
        throw pf::Exception(pf::kInternalInconsistencyException,
                            "Trying to complete current write when there is no current write.");
    }
    const std::uint64_t serial = writeSerial_;
    if (const auto delegate = delegate_.lock()) delegate->onSocketDidWriteDataWithTag(*this, packet->tag);
    // The serial shows whether the write is still the one just reported; after a disconnect in the
    // callback there may be none to end, or a different one.
    if (currentWrite_ && writeSerial_ == serial) endCurrentWrite();
}

void LoopSocket::endCurrentWrite() {
    if (!currentWrite_) {
        throw pf::Exception(pf::kInternalInconsistencyException,
                            "Trying to end current write when there is no current write.");
    }
    if (writeTimer_) std::exchange(writeTimer_, nullptr)->invalidate();
    currentWrite_.reset();
}

void LoopSocket::doWriteTimeout(pf::Timer& timer) {
    LoopWritePacket* packet = currentWritePacket();
    if (&timer != writeTimer_.get() || !packet) return;
    // The timer has fired, so it is let go before the delegate is asked; an extension needs a new
    // one.
    writeTimer_.reset();
    double extension = 0.0;
    if (const auto delegate = delegate_.lock()) {
        extension = delegate->onSocketShouldTimeoutWriteWithTagElapsedBytesDone(*this, packet->tag, packet->timeout,
                                                                               packet->bytesDone);
    }
    // Fetched again because the delegate may have disconnected, which leaves the old pointer
    // dangling.
    packet = currentWritePacket();
    if (!packet) return;
    if (extension > 0.0) {
        // Adds up, so that the next time-out reports the whole time allowed so far.
        packet->timeout += extension;
        writeTimer_ = startTimer(extension, &LoopSocket::doWriteTimeout);
        return;
    }
    closeWithError(pf::Error(kLoopSocketErrorDomain, LoopSocketWriteTimeoutError,
                             {{pf::Error::kLocalizedDescriptionKey, "Write operation timed out"}}));
}

// TLS

void LoopSocket::startTLS(const pf::TlsSettings& settings) {
    // One packet is shared by both queues, so each side first works through what was queued before
    // it and both then use the same settings.
    const auto packet = std::make_shared<const LoopSpecialPacket>(LoopSpecialPacket{settings});
    readQueue_.emplace_back(packet);
    scheduleDequeueRead();
    writeQueue_.emplace_back(packet);
    scheduleDequeueWrite();
}

void LoopSocket::maybeStartTLS() {
    // Both dequeue methods call this. The first caller finds one bit set and returns; the second
    // goes on.
    if ((flags_ & (kStartingReadTLS | kStartingWriteTLS)) != (kStartingReadTLS | kStartingWriteTLS)) return;
    // The read bit goes up only with a TLS packet current, so this get relies on the flags and
    // currentRead_ staying in step.
    const auto& packet = std::get<TlsPacket>(*currentRead_);
    if (!readStream_->setTLSSettings(packet->tlsSettings) || !writeStream_->setTLSSettings(packet->tlsSettings)) {
        closeWithError(pf::Error(kLoopSocketErrorDomain, LoopSocketCFSocketError,
                                 {{pf::Error::kLocalizedDescriptionKey, "General CFSocket error"}}));
    }
}

void LoopSocket::onTLSHandshakeComplete() {
    // Lets a completion through only while both sides are starting; a repeat for the same
    // handshake finds the bits cleared.
    if ((flags_ & (kStartingReadTLS | kStartingWriteTLS)) != (kStartingReadTLS | kStartingWriteTLS)) return;
    flags_ &= ~(kStartingReadTLS | kStartingWriteTLS);
    if (const auto delegate = delegate_.lock()) delegate->onSocketDidSecure(*this);
    // The packets stay current through the callback. Each side is checked first because the
    // delegate may have disconnected, and ending them lets both queues move again.
    if (currentRead_ && std::holds_alternative<TlsPacket>(*currentRead_)) endCurrentRead();
    if (currentWrite_ && std::holds_alternative<TlsPacket>(*currentWrite_)) endCurrentWrite();
    scheduleDequeueRead();
    scheduleDequeueWrite();
}

} // namespace trevlin
