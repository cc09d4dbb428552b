// The read side of LoopSocket: queuing reads, the engine that fills them from the pre-buffer
// and the read stream, completion, time-outs and recovery of unread bytes.

#include <algorithm>
#include <cstring>
#include <utility>

#include "Classes/connection/socket/LoopSocket.h"
#include "Classes/connection/socket/LoopSocketFlags.h"
#include "platform/values/Exception.h"

namespace trevlin {

using namespace loop_socket_flags;

namespace {
// Without a caller's buffer only offset 0 fits. With one, the offset may equal its size, which
// appends: a 10-byte buffer takes 0 to 10 and refuses 11.
bool offsetFits(const std::shared_ptr<pf::Data>& buffer, std::uint32_t offset) {
    return offset <= (buffer ? buffer->size() : 0);
}
} // namespace

// Null when nothing is being read, but also when the current item is a TLS packet, so null does
// not mean that the read side is idle.
LoopReadPacket* LoopSocket::currentReadPacket() {
    return currentRead_ ? std::get_if<LoopReadPacket>(&*currentRead_) : nullptr;
}

const LoopReadPacket* LoopSocket::currentReadPacket() const {
    return currentRead_ ? std::get_if<LoopReadPacket>(&*currentRead_) : nullptr;
}

// Queuing

void LoopSocket::readDataWithTimeout(pf::TimeInterval timeout, std::int32_t tag) {
    readDataWithTimeout(timeout, nullptr, 0, 0, tag);
}

void LoopSocket::readDataWithTimeout(pf::TimeInterval timeout, std::shared_ptr<pf::Data> buffer, std::uint32_t offset,
                                     std::int32_t tag) {
    readDataWithTimeout(timeout, std::move(buffer), offset, 0, tag);
}

void LoopSocket::readDataWithTimeout(pf::TimeInterval timeout, std::shared_ptr<pf::Data> buffer, std::uint32_t offset,
                                     std::uint32_t maxLength, std::int32_t tag) {
    if (!offsetFits(buffer, offset) || (flags_ & kForbidReadsWrites)) return;
    // Read length 0 with no terminator marks a read of whatever is there; doBytesAvailable ends it
    // as soon as it holds a byte.
    queueRead(LoopReadPacket(std::move(buffer), offset, maxLength, timeout, 0, std::nullopt, tag));
}

void LoopSocket::readDataToLength(std::uint32_t length, pf::TimeInterval timeout, std::int32_t tag) {
    readDataToLength(length, timeout, nullptr, 0, tag);
}

void LoopSocket::readDataToLength(std::uint32_t length, pf::TimeInterval timeout, std::shared_ptr<pf::Data> buffer,
                                  std::uint32_t offset, std::int32_t tag) {
    // Length 0 has to be refused: in the packet it means no fixed length, so the request would
    // turn into a read of whatever arrives.
    if (length == 0 || !offsetFits(buffer, offset) || (flags_ & kForbidReadsWrites)) return;
    queueRead(LoopReadPacket(std::move(buffer), offset, 0, timeout, length, std::nullopt, tag));
}

void LoopSocket::readDataToData(const pf::Data& term, pf::TimeInterval timeout, std::int32_t tag) {
    readDataToData(term, timeout, nullptr, 0, 0, tag);
}

void LoopSocket::readDataToData(const pf::Data& term, pf::TimeInterval timeout, std::uint32_t maxLength,
                                std::int32_t tag) {
    readDataToData(term, timeout, nullptr, 0, maxLength, tag);
}

void LoopSocket::readDataToData(const pf::Data& term, pf::TimeInterval timeout, std::shared_ptr<pf::Data> buffer,
                                std::uint32_t offset, std::int32_t tag) {
    readDataToData(term, timeout, std::move(buffer), offset, 0, tag);
}

void LoopSocket::readDataToData(const pf::Data& term, pf::TimeInterval timeout, std::shared_ptr<pf::Data> buffer,
                                std::uint32_t offset, std::uint32_t maxLength, std::int32_t tag) {
    // A limit shorter than the terminator could never be met: for a two-byte terminator, maxLength
    // 1 is refused, 2 is accepted and 0 sets no limit.
    if (term.empty() || !offsetFits(buffer, offset) || (maxLength > 0 && maxLength < term.size()) ||
        (flags_ & kForbidReadsWrites)) {
        return;
    }
    queueRead(LoopReadPacket(std::move(buffer), offset, maxLength, timeout, 0, term, tag));
}

void LoopSocket::queueRead(LoopReadPacket packet) {
    readQueue_.emplace_back(std::move(packet));
    scheduleDequeueRead();
}

// Dequeuing

void LoopSocket::scheduleDequeueRead() {
    // One pending pass serves however many reads are queued meanwhile. With no run loop nothing is
    // scheduled and the item just stays in the queue.
    if ((flags_ & kDequeueReadScheduled) || !runLoop_) return;
    flags_ |= kDequeueReadScheduled;
    performSoon("maybeDequeueRead", &LoopSocket::maybeDequeueRead);
}

void LoopSocket::maybeDequeueRead() {
    // Cleared before any work, so that a read queued from a callback during this pass can schedule
    // the next one.
    flags_ &= ~kDequeueReadScheduled;
    if (currentRead_ || !streamsOpen()) return;
    if (!readQueue_.empty()) {
        currentRead_ = std::move(readQueue_.front());
        readQueue_.pop_front();
        ++readSerial_;
        if (std::holds_alternative<TlsPacket>(*currentRead_)) {
            // The TLS packet stays current, which holds back later reads until the write side
            // reaches the same packet and the handshake is over.
            flags_ |= kStartingReadTLS;
            maybeStartTLS();
            return;
        }
        const auto& packet = std::get<LoopReadPacket>(*currentRead_);
        // Armed before the first attempt, because doBytesAvailable may finish the read at once and
        // must then find the timer to stop it. A time-out of 0 still arms one.
        if (packet.timeout >= 0) readTimer_ = startTimer(packet.timeout, &LoopSocket::doReadTimeout);
        doBytesAvailable();
    } else if ((flags_ & kDisconnectAfterReads) &&
               (!(flags_ & kDisconnectAfterWrites) || (writeQueue_.empty() && !currentWrite_))) {
        // Reached with no read queued or current. If writes must finish as well and some remain,
        // the condition fails and maybeDequeueWrite makes the matching check later.
        disconnect();
    }
}

// The engine

void LoopSocket::doBytesAvailable() {
    // Each round asks the packet how much it wants, takes that from the pre-buffer or, when it is
    // empty, from the stream, then tests whether the read has ended. The pre-buffer goes first
    // because its bytes arrived earlier.
    LoopReadPacket* packet = currentReadPacket();
    if (!packet || !readStream_) return;
    // The delegate may drop the last outside reference during a callback; this one keeps the
    // socket alive until the method returns.
    const auto self = shared_from_this();

    std::uint32_t totalBytesRead = 0;
    bool done = false;
    bool streamFailed = false;
    bool maxedOut = false;
    while (!done && !streamFailed && !maxedOut &&
           ((flags_ & kSocketHasBytesAvailable) || !partialReadBuffer_.empty() || readStream_->hasBytesAvailable())) {
        bool didPreBuffer = false;
        std::uint32_t bytesToRead;
        if (packet->term) {
            if (!partialReadBuffer_.empty()) {
                // This call must also settle done, since the search further down covers only
                // chunks that came straight from the stream.
                bytesToRead = packet->readLengthForTermWithPreBuffer(partialReadBuffer_, done);
            } else {
                // Pre-buffering is always on (nothing turns it off): read a chunk, keep the rest.
                bytesToRead = packet->prebufferReadLengthForTerm();
                // Such a chunk may run past the terminator, so it has to be searched once it is
                // in.
                didPreBuffer = true;
            }
        } else {
            bytesToRead = packet->readLengthForNonTerm();
        }

        // Index of the next byte to fill. With startOffset 4 and 6 bytes done it is 10, and a
        // request for 20 grows a shorter buffer to 30.
        const std::size_t used = std::size_t(packet->startOffset) + packet->bytesDone;
        if (packet->buffer->size() < used + bytesToRead) packet->buffer->resize(used + bytesToRead);

        std::uint32_t bytesRead = 0;
        if (!partialReadBuffer_.empty()) {
            bytesRead = std::min<std::uint32_t>(bytesToRead, static_cast<std::uint32_t>(partialReadBuffer_.size()));
            std::memcpy(packet->buffer->data() + used, partialReadBuffer_.data(), bytesRead);
            partialReadBuffer_.erase(partialReadBuffer_.begin(), partialReadBuffer_.begin() + bytesRead);
        } else {
            // One announcement is good for one read; after that the stream's own hasBytesAvailable
            // decides whether there is another round.
            flags_ &= ~kSocketHasBytesAvailable;
            const ssize_t result = readStream_->read(packet->buffer->data() + used, bytesToRead);
            if (result < 0) {
                // Only noted here, because bytes from earlier rounds may still complete a read of
                // whatever is available before the socket closes.
                streamFailed = true;
            } else {
                bytesRead = static_cast<std::uint32_t>(result);
            }
        }
        packet->bytesDone += bytesRead;
        totalBytesRead += bytesRead;

        if (packet->readLength > 0) {
            done = packet->bytesDone == packet->readLength;
        } else if (packet->term) {
            if (didPreBuffer) {
                // The result counts the bytes past the terminator. If 6 bytes came in and the
                // terminator ends after the fourth, it is 2: those two move to the pre-buffer and
                // bytesDone drops from 6 to 4.
                const ssize_t after = packet->searchForTermAfterPreBuffering(bytesRead);
                if (after >= 0) {
                    // What came after the terminator waits for the next read.
                    const std::uint8_t* tail = packet->bytes() + packet->bytesDone - after;
                    partialReadBuffer_.insert(partialReadBuffer_.end(), tail, tail + after);
                    packet->bytesDone -= static_cast<std::uint32_t>(after);
                    done = true;
                }
            }
            // Tested after the search, so a terminator that ends exactly at the limit still
            // completes the read.
            if (!done && packet->maxLength > 0 && packet->bytesDone >= packet->maxLength) maxedOut = true;
        } else if (packet->maxLength > 0 && packet->bytesDone >= packet->maxLength) {
            done = true;
        }
    }

    // The loop has run out of bytes, and any amount satisfies this kind of read: with maxLength
    // 100 and 30 bytes at hand, 30 are delivered.
    if (packet->readLength == 0 && !packet->term && packet->bytesDone > 0) done = true;

    if (done) {
        completeCurrentRead();
        if (!streamFailed) scheduleDequeueRead();
    } else if (totalBytesRead > 0) {
        if (const auto delegate = delegate_.lock()) {
            // Reports what this pass added, not the running total in bytesDone.
            delegate->onSocketDidReadPartialDataOfLengthTag(*this, totalBytesRead, packet->tag);
        }
    }
    if (streamFailed) {
        closeWithError(streamError());
    } else if (maxedOut) {
        closeWithError(pf::Error(kLoopSocketErrorDomain, LoopSocketReadMaxedOutError,
                                 {{pf::Error::kLocalizedDescriptionKey, "Read operation reached set maximum length"}}));
    }
}

void LoopSocket::completeCurrentRead() {
    const LoopReadPacket* packet = currentReadPacket();
    if (!packet) {
        throw pf::Exception(pf::kInternalInconsistencyException,
                            "Trying to complete current read when there is no current read.");
    }
    // Our own reference keeps the bytes alive through the callback, whatever the delegate does.
    const std::shared_ptr<pf::Data> buffer = packet->buffer;
    std::span<const std::uint8_t> data;
    if (packet->bufferOwner) {
        // Cuts off room that was made for a request but not filled.
        buffer->resize(packet->bytesDone);
        data = std::span<const std::uint8_t>(buffer->data(), packet->bytesDone);
    } else {
        const std::size_t end = std::size_t(packet->startOffset) + packet->bytesDone;
        if (buffer->size() != packet->originalBufferLength) {
            // A caller's buffer that grew is cut back, but never below its first size. From 10
            // bytes with offset 8, reading 5 leaves 13 and reading 1 leaves 10.
            buffer->resize(std::max<std::size_t>(end, packet->originalBufferLength));
        }
        data = std::span<const std::uint8_t>(buffer->data() + packet->startOffset, packet->bytesDone);
    }
    const std::uint64_t serial = readSerial_;
    if (const auto delegate = delegate_.lock()) delegate->onSocketDidReadDataWithTag(*this, data, packet->tag);
    // The callback may have removed this read. Ending it regardless would throw, or would cut
    // short a newer read that had taken its place.
    if (currentRead_ && readSerial_ == serial) endCurrentRead();
}

void LoopSocket::endCurrentRead() {
    if (!currentRead_) throw pf::Exception(pf::kInternalInconsistencyException, "Trying to end current read when there is no current read.");
    // The member is emptied as the timer is stopped, so a late firing fails the identity test in
    // doReadTimeout.
    if (readTimer_) std::exchange(readTimer_, nullptr)->invalidate();
    currentRead_.reset();
}

void LoopSocket::doReadTimeout(pf::Timer& timer) {
    LoopReadPacket* packet = currentReadPacket();
    // Ignores a timer that no longer belongs to the current read.
    if (&timer != readTimer_.get() || !packet) return;
    readTimer_.reset();
    double extension = 0.0;
    if (const auto delegate = delegate_.lock()) {
        extension = delegate->onSocketShouldTimeoutReadWithTagElapsedBytesDone(*this, packet->tag, packet->timeout,
                                                                              packet->bytesDone);
    }
    packet = currentReadPacket();  // the delegate may have disconnected
    if (!packet) return;
    if (extension > 0.0) {
        // The sum is what the delegate next sees as elapsed: a 10-second read extended by 5
        // reports 15, while the new timer runs for just the 5.
        packet->timeout += extension;
        readTimer_ = startTimer(extension, &LoopSocket::doReadTimeout);
        return;
    }
    closeWithError(pf::Error(kLoopSocketErrorDomain, LoopSocketReadTimeoutError,
                             {{pf::Error::kLocalizedDescriptionKey, "Read operation timed out"}}));
}

void LoopSocket::recoverUnreadData() {
    const LoopReadPacket* packet = currentReadPacket();
    if (!packet || packet->bytesDone == 0) return;
    // These bytes arrived before those waiting in the pre-buffer, so they go in front. bytesDone
    // stays as it is, so a second call for the same read would insert them twice.
    partialReadBuffer_.insert(partialReadBuffer_.begin(), packet->bytes(), packet->bytes() + packet->bytesDone);
}

} // namespace trevlin
