/*
 * Moves records between the owner and one socket stream pair. send() appends a record to a byte
 * queue and writes at once; what the socket does not take waits for the has-space event, which
 * resumes through writeQueued(). Two structures describe the same queue, the bytes in outputData_
 * and one length per record in queued_, and they have to change together. Stream events enter at
 * stream(), which sorts them by pair member and passes results to the owner. A pair has to report
 * both sides open before send() accepts anything.
 */
#include "Classes/connection/TcpStreamLink.h"

#include "Classes/connection/Utils.h"
#include "Classes/connection/codec/RecordFormat.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/net/SocketSupport.h"
#include "platform/values/Log.h"

namespace trevlin {

using pf::LogLevel;

std::shared_ptr<TcpStreamLink> TcpStreamLink::create(std::weak_ptr<Owner> owner, std::size_t maxUnsent) {
    return std::make_shared<TcpStreamLink>(Key{}, std::move(owner), maxUnsent);
}

TcpStreamLink::TcpStreamLink(Key, std::weak_ptr<Owner> owner, std::size_t maxUnsent)
    : owner_(std::move(owner)), maxUnsent_(maxUnsent) {}

// The unsent records that close() returns are discarded here; whoever wants them calls close()
// first.
TcpStreamLink::~TcpStreamLink() { close(); }

bool TcpStreamLink::open(pf::SocketStreamPair pair) {
    if (!pair.input || !pair.output) return false;
    // The records still queued for the earlier pair are dropped with this result, so a caller that
    // means to resend them has to call close() itself before open().
    close();
    pairInput_ = std::move(pair.input);
    pairOutput_ = std::move(pair.output);
    for (pf::SocketStream* stream : {static_cast<pf::SocketStream*>(pairInput_.get()),
                                     static_cast<pf::SocketStream*>(pairOutput_.get())}) {
        // Set before the stream opens, so that its first event already finds this link.
        // weak_from_this() works only because create() puts the object in a shared_ptr.
        stream->setDelegate(weak_from_this());
        stream->scheduleInRunLoop(pf::RunLoop::main());
        stream->open();
    }
    return true;
}

std::vector<std::string> TcpStreamLink::close() {
    for (pf::SocketStream* stream : {static_cast<pf::SocketStream*>(pairInput_.get()),
                                     static_cast<pf::SocketStream*>(pairOutput_.get())}) {
        if (!stream) continue;
        // Detached before closing, so the old stream no longer reports to this link.
        stream->setDelegate({});
        stream->close();
    }
    pairInput_.reset();
    pairOutput_.reset();
    inputStream_.reset();
    outputStream_.reset();
    peerAddress_.reset();
    awaitingSpace_ = false;
    stalled_ = false;

    std::vector<std::string> unsent;
    std::size_t at = 0;
    for (std::size_t i = 0; i < queued_.size(); ++i) {
        const auto& q = queued_[i];
        // Its head reached the dead link; the rest alone would be garbage on the next one.
        const bool cut = i == 0 && frontStarted_;
        if (q.kind == RecordKind::Ordinary && !cut) {
            // The last byte is the 0x04, left out because send() adds it again: "ab" is queued as
            // 3 bytes and returned as 2.
            unsent.emplace_back(outputData_.begin() + static_cast<std::ptrdiff_t>(at),
                                outputData_.begin() + static_cast<std::ptrdiff_t>(at + q.length - 1));
        }
        at += q.length;
    }
    if (!queued_.empty()) {
        pf::logf(LogLevel::Info, "Link closed with %zu records unsent; %zu kept for the next login", queued_.size(),
                 unsent.size());
    }
    outputData_.clear();
    queued_.clear();
    frontStarted_ = false;
    return unsent;
}

bool TcpStreamLink::countsAsConnected() const {
    const auto counts = [](const pf::SocketStream* stream) {
        if (!stream) return false;
        switch (stream->streamStatus()) {
            case pf::StreamStatus::Opening:
            case pf::StreamStatus::Open:
            case pf::StreamStatus::Reading:
            case pf::StreamStatus::Writing:
                return true;
            default:
                return false;
        }
    };
    return counts(inputStream_.get()) && counts(outputStream_.get());
}

[[gnu::hot]] void TcpStreamLink::send(const std::string& record, RecordKind kind) {
    if (!isOpen() || stalled_) return;
    // The record going out may be long (a file); what waits behind it is bounded.
    const std::size_t behind = queued_.size() < 2 ? 0 : outputData_.size() - queued_.front().length;
    // Example with maxUnsent_ 100 and records of 500 and 60 bytes queued: behind is 60, so a
    // 39-byte record fits exactly (60 + 39 + 1), while one of 40 bytes fails the link.
    if (behind > 0 && behind + record.size() + 1 > maxUnsent_) {
        failStalled();
        return;
    }
    outputData_.insert(outputData_.end(), record.begin(), record.end());
    outputData_.push_back(static_cast<std::uint8_t>(RecordFormat::kRecordEnd));
    // The lengths in queued_ add up to the size of outputData_; close() and dropWritten() find the
    // record borders by that sum.
    queued_.push_back({record.size() + 1, kind});
    // While the socket holds bytes back, the record only joins the queue; the has-space event
    // sends it after the earlier ones.
    if (!awaitingSpace_) writeQueued();
}

[[gnu::hot]] void TcpStreamLink::writeQueued() {
    if (outputData_.empty() || !outputStream_) return;
    const ssize_t written = outputStream_->write(outputData_.data(), outputData_.size());
    if (written < 0) {
        pf::logf(LogLevel::Warning, "Write failed; %zu bytes stay queued", outputData_.size());
        // The queue is left untouched, so a later close() can still hand back the ordinary
        // records. The owner is called last because it may close the link from inside this call.
        if (auto owner = owner_.lock()) owner->tcpStreamWriteDidFail();
        return;
    }
    dropWritten(static_cast<std::size_t>(written));
    if (written == 0) pf::logf(LogLevel::Debug, "NODATASENT");
    // A short write armed the stream's has-space event, which writes the rest.
    awaitingSpace_ = !outputData_.empty();
}

void TcpStreamLink::failStalled() {
    pf::logf(LogLevel::Warning, "The server stopped reading with %zu bytes waiting; dropping them and the link",
             outputData_.size());
    // Set before the owner is told, so a send() made from inside its callback is refused; close()
    // clears it for the next pair.
    stalled_ = true;
    // Replayed on the next link to the same server, they would stall it again.
    outputData_.clear();
    // Gives the memory back, since the queue may have grown to megabytes; clear() alone would keep
    // it.
    outputData_.shrink_to_fit();
    queued_.clear();
    queued_.shrink_to_fit();
    frontStarted_ = false;
    if (auto owner = owner_.lock()) owner->tcpStreamWriteDidFail();
}

[[gnu::hot]] void TcpStreamLink::dropWritten(std::size_t count) {
    if (count >= outputData_.size()) {
        // The usual case: everything went; the buffers keep their room for the next record.
        outputData_.clear();
        queued_.clear();
        frontStarted_ = false;
        return;
    }
    outputData_.erase(outputData_.begin(), outputData_.begin() + static_cast<std::ptrdiff_t>(count));
    // Example: records of 10, 20 and 30 bytes with 25 written. The first is removed whole, 15
    // bytes remain to count, and the second becomes the front with 5 bytes left and frontStarted_
    // set.
    std::size_t whole = 0;
    while (whole < queued_.size() && count >= queued_[whole].length) count -= queued_[whole++].length;
    queued_.erase(queued_.begin(), queued_.begin() + static_cast<std::ptrdiff_t>(whole));
    // The flag described a record that is now gone. When no record was completed it stays as it
    // was, since the front may have been cut by an earlier write.
    if (whole > 0) frontStarted_ = false;
    if (count > 0) {
        queued_.front().length -= count;
        frontStarted_ = true;
    }
}

void TcpStreamLink::stream(pf::SocketStream& stream, pf::StreamEvent event) {
    const auto self = shared_from_this();  // the owner may close and drop us while we report
    if (auto owner = owner_.lock()) owner->tcpStreamDidStir();
    // Compared only after the owner was told of the event: if it closed the link there, both
    // members are null and the event goes nowhere. An event from a replaced pair matches neither.
    if (&stream == pairInput_.get()) {
        inputEvent(event);
    } else if (&stream == pairOutput_.get()) {
        outputEvent(event);
    }
}

void TcpStreamLink::inputEvent(pf::StreamEvent event) {
    const auto owner = owner_.lock();
    if (!owner) return;
    switch (event) {
        case pf::StreamEvent::OpenCompleted:
            // Set before the owner hears of it, so isOpen() is already true inside whichever of
            // the two open callbacks comes second.
            inputStream_ = pairInput_;
            owner->tcpStreamInputDidOpen();
            break;
        case pf::StreamEvent::HasBytesAvailable: {
            std::uint8_t buffer[kReadSize];
            const ssize_t count = pairInput_->read(buffer, sizeof buffer);
            // A failed read (negative) and an end of data (0) both become an empty span. The bytes
            // lie in the local buffer, so the owner has to copy what it keeps beyond this call.
            owner->tcpStreamDidRead({buffer, count > 0 ? static_cast<std::size_t>(count) : 0});
            break;
        }
        case pf::StreamEvent::ErrorOccurred:
            owner->tcpStreamInputDidFail(pairInput_->streamError());
            break;
        case pf::StreamEvent::EndEncountered:
            owner->tcpStreamInputDidEnd();
            break;
        default:
            break;
    }
}

void TcpStreamLink::outputEvent(pf::StreamEvent event) {
    const auto owner = owner_.lock();
    if (!owner) return;
    switch (event) {
        case pf::StreamEvent::OpenCompleted: {
            outputStream_ = pairOutput_;
            pf::Error error;
            if (pf::setNoDelay(outputStream_->nativeSocket(), true, &error)) {
                pf::logf(LogLevel::Debug, "Disabled nagle...");
            } else {
                // Not fatal: the link stays usable, and small records may just leave later.
                pf::logf(LogLevel::Warning, "Couldn't disable nagle...");
            }
            peerAddress_ = outputStream_->peerAddress();
            owner->tcpStreamOutputDidOpen();
            break;
        }
        case pf::StreamEvent::HasSpaceAvailable:
            // Cleared here because writeQueued() returns early on an empty queue and would leave
            // it set, after which send() would only queue and never write.
            awaitingSpace_ = false;
            writeQueued();
            break;
        case pf::StreamEvent::ErrorOccurred:
            owner->tcpStreamOutputDidFail(pairOutput_->streamError());
            break;
        case pf::StreamEvent::EndEncountered:
            pf::logf(LogLevel::Info, "Output stream ended");
            break;
        default:
            break;
    }
}

} // namespace trevlin
