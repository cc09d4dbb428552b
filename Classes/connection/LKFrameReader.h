#pragma once
// Cuts a byte stream into frames, whatever the pieces the bytes arrive in. Each header is
// offered to the sink, which may refuse the frame (its payload is then skipped); accepted
// frames reach the sink whole. A payload size over the limit, a short final header or
// another version than 1 is a "LKProtocolError" code 0; a frame of type 0 ends the stream,
// and so does the stream ending inside a payload.
// Not thread-safe: one reader per connection, used on that connection's queue.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "Classes/connection/LKData.h"
#include "Classes/connection/LKProtocol.h"
#include "platform/values/Error.h"

namespace trevlin {

class LKFrameReader final {
public:
    class Sink {
    public:
        virtual ~Sink() = default;
        virtual bool shouldAcceptFrame(const LKFrameHeader& /*header*/) { return true; }
        // `payload` is null for a frame without one. False stops reading (the channel ended).
        virtual bool didReceiveFrame(const LKFrameHeader& header, const LKData* payload) = 0;
    };

    enum class Outcome {
        More,         // every byte used; waiting for more
        Stopped,      // the sink stopped reading
        EndOfStream,  // a frame of type 0 came
        Failed,       // error() tells why
    };

    explicit LKFrameReader(std::uint32_t maxPayloadSize = LKProtocol::kMaxPayloadSize)
        : maxPayloadSize_(maxPayloadSize) {}

    Outcome consume(std::span<const std::uint8_t> bytes, Sink& sink);
    // The stream ended: the error that is, if any (only a part of a header left).
    std::optional<pf::Error> finish() const;
    const std::optional<pf::Error>& error() const { return error_; }

private:
    enum class State { Header, Payload, Discard };

    std::uint32_t maxPayloadSize_;
    State state_ = State::Header;
    std::uint8_t header_[LKProtocol::kHeaderSize] = {};
    std::size_t headerFill_ = 0;
    LKFrameHeader current_;
    pf::Data payload_;
    std::size_t remaining_ = 0;
    std::optional<pf::Error> error_;
};

} // namespace trevlin
