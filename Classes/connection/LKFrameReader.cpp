/*
 * Rebuilds frames from a byte stream that may be cut anywhere. consume() is a small state machine:
 * it fills the header buffer, asks the sink about the frame, then gathers or skips the payload,
 * keeping its place in members between calls. A failure is kept, so later calls return Failed
 * without reading.
 */
#include "Classes/connection/LKFrameReader.h"

#include <algorithm>
#include <variant>

namespace trevlin {

LKFrameReader::Outcome LKFrameReader::consume(std::span<const std::uint8_t> bytes, Sink& sink) {
    if (error_) return Outcome::Failed;
    while (!bytes.empty()) {
        if (state_ == State::Header) {
            // A header may come in pieces: with 10 bytes held and 20 arriving, 6 are taken here
            // and the other 14 stay in the span.
            const std::size_t take = std::min(bytes.size(), LKProtocol::kHeaderSize - headerFill_);
            std::copy_n(bytes.begin(), take, header_ + headerFill_);
            headerFill_ += take;
            bytes = bytes.subspan(take);
            if (headerFill_ < LKProtocol::kHeaderSize) break;
            headerFill_ = 0;
            auto parsed = LKProtocol::parseHeader(header_);
            if (auto* failure = std::get_if<pf::Error>(&parsed)) {
                error_ = *failure;
                return Outcome::Failed;
            }
            current_ = std::get<LKFrameHeader>(parsed);
            if (current_.type == LKProtocol::kEndOfStreamType) return Outcome::EndOfStream;
            // Checked before the payload's memory is reserved, since the size is whatever the peer
            // wrote.
            if (current_.payloadSize > maxPayloadSize_) {
                error_ = LKProtocol::protocolError("frame payload too large");
                return Outcome::Failed;
            }
            const bool accepted = sink.shouldAcceptFrame(current_);
            // Delivered here, because the loop may have no bytes left and the frame would
            // otherwise wait for the next read.
            if (current_.payloadSize == 0) {
                if (accepted && !sink.didReceiveFrame(current_, nullptr)) return Outcome::Stopped;
                continue;
            }
            remaining_ = current_.payloadSize;
            if (accepted) {
                payload_.clear();
                payload_.reserve(remaining_);
                state_ = State::Payload;
            } else {
                state_ = State::Discard;
            }
            continue;
        }
        const std::size_t take = std::min(bytes.size(), remaining_);
        if (state_ == State::Payload) payload_.insert(payload_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
        bytes = bytes.subspan(take);
        remaining_ -= take;
        if (remaining_ > 0) break;
        const bool deliver = state_ == State::Payload;
        // Set before the sink runs, so that a Stopped return leaves the reader between frames.
        state_ = State::Header;
        if (deliver) {
            const LKData payload(std::move(payload_));
            payload_ = {};
            if (!sink.didReceiveFrame(current_, &payload)) return Outcome::Stopped;
        }
    }
    return Outcome::More;
}

// With 7 header bytes held this is an error; with none the stream ended between frames.
std::optional<pf::Error> LKFrameReader::finish() const {
    if (error_) return error_;
    // Like the end of a payload read, an end inside a payload is the end of the stream.
    if (state_ != State::Header || headerFill_ == 0) return std::nullopt;
    return LKProtocol::protocolError("short frame header");
}

} // namespace trevlin
