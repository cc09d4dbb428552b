/*
 * Defines what a queued read or write carries on its way through the socket, and the bits and
 * errors that the steps along that way exchange. A ReadPacket holds its destination, its limits
 * and its progress: the sizing methods answer how many bytes may be taken next, and take() appends
 * them and advances bytesDone. Sizes depend on bytesDone, so they must be asked again after each
 * take. A TLS start travels through the same queues as a packet whose tls is set. Nothing here
 * locks; flags and packets belong to the socket queue.
 */
#pragma once
// What the QueueSocket source files share: the state and configuration bits, the error
// makers and the packets. For QueueSocket's own files only.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "platform/net/TlsSettings.h"
#include "platform/values/Data.h"
#include "platform/values/Error.h"
#include "platform/values/Value.h"
#include "widget/socket/QueueSocket.h"

namespace trevlin::queue_socket {

enum Flag : std::uint32_t {
    kStarted = 0x1,
    kConnected = 0x2,
    kForbidReadsWrites = 0x4,
    kReadsPaused = 0x8,
    kWritesPaused = 0x10,
    kDisconnectAfterReads = 0x20,
    kDisconnectAfterWrites = 0x40,
    kCanAcceptBytes = 0x80,
    kReadSourceSuspended = 0x100,
    kWriteSourceSuspended = 0x200,
    kStartTLS = 0x400,
    // This bit and the next work as a pair: the stream code treats a handshake as running only
    // while both are set, and ignores a finish or an abort otherwise.
    kTLSWaitsRead = 0x800,
    kTLSWaitsWrite = 0x1000,
    kSecure = 0x2000,
    kHasReadEOF = 0x4000,
    kReadStreamClosed = 0x8000,
    kDealloc = 0x10000,
    // Stands for one use of the shared stream thread, so it must be set and cleared together with
    // QueueSocketStreamThread::start() and stop().
    kStreamsScheduled = 0x20000,
    kTLSByStreams = 0x40000,
    kSecureStreamHasBytes = 0x80000,
};

// Each bit departs from the default, so a config_ of 0 leaves both families enabled and
// half-duplex off.
enum Config : std::uint16_t {
    kIPv4Disabled = 0x1,
    kIPv6Disabled = 0x2,
    kPreferIPv6 = 0x4,
    kAllowHalfDuplex = 0x8,
};

inline pf::Error socketError(int code, const std::string& text) {
    return pf::Error(QueueSocket::kErrorDomain, code, {{pf::Error::kLocalizedDescriptionKey, text}});
}

inline pf::Error otherError(const std::string& text) { return socketError(QueueSocket::Other, text); }

// Takes the errno value as an argument, so the caller can save it before another call overwrites
// it. The system's text becomes the description, and the caller's reason goes under a key of its
// own.
inline pf::Error errnoError(int err, const std::string& reason) {
    return pf::Error(pf::Error::kPOSIXDomain, err,
                     {{pf::Error::kLocalizedDescriptionKey, std::strerror(err)}, {"NSLocalizedFailureReason", reason}});
}

inline pf::Error connectionClosedError() {
    return socketError(QueueSocket::ClosedByPeer, "Socket closed by remote peer");
}

inline pf::Error sslError(int status) {
    return pf::Error(pf::kStreamSSLErrorDomain, status,
                     {{pf::Error::kLocalizedDescriptionKey, "TLS status " + std::to_string(status)},
                      {"NSLocalizedRecoverySuggestion", "Error code definition can be found in Apple's SecureTransport.h"}});
}

// The TLS marker: stands in both queues; its settings are shared by the two entries.
struct TlsMarker {
    pf::Dictionary settings;
};

} // namespace trevlin::queue_socket

namespace trevlin {

struct QueueSocket::ReadPacket {
    std::shared_ptr<pf::Data> buffer = std::make_shared<pf::Data>();
    // Bytes of the buffer before this offset are the caller's: they count neither towards the
    // limits nor in a terminator match.
    std::size_t startOffset = 0;
    std::size_t bytesDone = 0;
    std::size_t maxLength = 0;
    double timeout = -1;
    std::size_t readLength = 0;
    std::optional<pf::Data> term;
    bool bufferOwner = true;
    std::size_t originalBufferLength = 0;
    long tag = 0;
    std::shared_ptr<const queue_socket::TlsMarker> tls;  // set: this is the TLS marker

    std::uint8_t* end() { return buffer->data() + startOffset + bytesDone; }
    // Room for `length` more bytes after those read.
    void ensureCapacityForAdditionalDataOfLength(std::size_t length) {
        // Grows only, to the exact need: offset 10 with 5 bytes done and 20 more gives 35. The
        // buffer may be larger than what was read, so bytesDone, not its size, tells how much is
        // valid.
        if (buffer->size() < startOffset + bytesDone + length) buffer->resize(startOffset + bytesDone + length);
    }
    std::size_t readLengthForNonTermWithHint(std::size_t hint) const {
        // A fixed length takes precedence over a bound: with readLength 100, 60 done and a hint of
        // 4096 the answer is 40. bytesDone must not exceed the limit, or the unsigned subtraction
        // would wrap.
        if (readLength > 0) return std::min(hint, readLength - bytesDone);
        if (maxLength > 0) return std::min(hint, maxLength - bytesDone);
        return hint;
    }
    std::size_t readLengthForTermWithHint(std::size_t hint) const {
        return maxLength > 0 ? std::min(hint, maxLength - bytesDone) : hint;
    }
    // How many prebuffered bytes to take; `found` when the terminator ends inside them. The
    // terminator may straddle the bytes already taken and the prebuffered ones.
    std::size_t readLengthForTermWithPreBuffer(const QueueSocketPreBuffer& pre, bool& found) const {
        found = false;
        const std::size_t t = term->size();
        const std::size_t p = pre.availableBytes();
        // Too few bytes in total to hold the terminator, so all can be taken. This cannot pass
        // maxLength, which is never below the terminator's length.
        if (bytesDone + p < t) return p;
        const std::size_t limit = (maxLength > 0 && p >= maxLength - bytesDone) ? maxLength - bytesDone : p;
        const std::uint8_t* in = pre.readBuffer();
        const std::uint8_t* done = buffer->data() + startOffset + bytesDone;
        // Tries the longest overlap first, which finds the earliest end. For CR LF CR LF with CR
        // LF CR already taken, k is 3 and need is 1, so a leading LF completes it and 1 is
        // returned. The terminator must not be empty, as t - 1 would wrap.
        for (std::size_t k = std::min(bytesDone, t - 1); k > 0; --k) {
            const std::size_t need = t - k;
            if (need > limit) continue;
            if (std::equal(done - k, done, term->begin()) &&
                std::equal(in, in + need, term->begin() + static_cast<long>(k))) {
                found = true;
                return need;
            }
        }
        for (std::size_t i = 0; i + t <= limit; ++i) {
            if (std::equal(in + i, in + i + t, term->begin())) {
                found = true;
                return i + t;
            }
        }
        // A terminator cut off at the end is not lost: its first part is taken now, and the
        // overlap loop matches it on the next call.
        return limit;
    }
    void take(const std::uint8_t* bytes, std::size_t length) {
        if (length == 0) return;
        ensureCapacityForAdditionalDataOfLength(length);
        // end() must be computed after the growth above, since resizing can move the buffer's
        // storage.
        std::memcpy(end(), bytes, length);
        bytesDone += length;
    }
};

struct QueueSocket::WritePacket {
    pf::Data buffer;
    std::size_t bytesDone = 0;
    long tag = 0;
    double timeout = -1;
    std::shared_ptr<const queue_socket::TlsMarker> tls;
};

} // namespace trevlin
