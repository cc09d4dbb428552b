#pragma once
// One connected, non-blocking stream socket driven by dispatch sources on one queue: bytes
// are handed on as they arrive, writes go out in order (what the socket cannot take at once
// waits for room), and closing tears the sources down before the descriptor is closed.
// The frame channel and the multiplexer channel stand on it.
//
// Owns the descriptor. Every call, and every handler, on the queue given at creation (a
// serial queue or the main queue). The owner holds the stream; destroyed without close(),
// it stops at once and calls nothing. After close() or closeAfterWrites() the stream keeps
// itself alive until its cleanup handler has run.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchSource.h"
#include "platform/net/SocketFd.h"
#include "platform/values/Data.h"
#include "platform/values/Error.h"

namespace trevlin {

class DispatchStream final : public std::enable_shared_from_this<DispatchStream> {
    struct Key {};

public:
    using BytesHandler = std::function<void(std::span<const std::uint8_t> bytes)>;
    // Nothing at the end of the stream, else the read or write error.
    using EndHandler = std::function<void(const std::optional<pf::Error>& error)>;

    static std::shared_ptr<DispatchStream> create(pf::SocketFd fd, std::shared_ptr<pf::DispatchQueue> queue);
    DispatchStream(Key, pf::SocketFd fd, std::shared_ptr<pf::DispatchQueue> queue);
    ~DispatchStream();
    DispatchStream(const DispatchStream&) = delete;
    DispatchStream& operator=(const DispatchStream&) = delete;

    // Once. `onEnd` is called at most once; reading stops there.
    void startReading(BytesHandler onBytes, EndHandler onEnd);
    // Sends at once what the socket takes and queues the rest. An error now is returned (and
    // the bytes dropped); a later one ends the stream through the end handler.
    std::optional<pf::Error> write(std::span<const std::uint8_t> bytes);
    // Stops at once, dropping queued bytes; `cleanup` runs on the queue once the descriptor
    // is closed. Later calls do nothing.
    void close(std::function<void()> cleanup);
    // Closes once the queued bytes are out.
    void closeAfterWrites(std::function<void()> cleanup);

    // Stops watching and hands the descriptor over (as a multiplexer connection becomes the
    // device's stream); the stream is closed afterwards and calls nothing more.
    pf::SocketFd detach();

    bool isOpen() const { return fd_.valid() && !closing_; }
    int fileDescriptor() const { return fd_.get(); }
    std::size_t queuedBytes() const { return output_.size() - outputSent_; }
    // What the output buffer holds, bytes already sent among them.
    std::size_t bufferedBytes() const { return output_.size(); }

private:
    void readAvailable();
    void flush();
    void end(const std::optional<pf::Error>& error);
    void stopSources();

    pf::SocketFd fd_;
    const std::shared_ptr<pf::DispatchQueue> queue_;
    std::shared_ptr<pf::DispatchSource> readSource_;
    std::shared_ptr<pf::DispatchSource> writeSource_;
    bool writeSourceRunning_ = false;
    BytesHandler onBytes_;
    EndHandler onEnd_;
    bool ended_ = false;
    bool closing_ = false;
    bool closeWhenFlushed_ = false;
    std::function<void()> cleanup_;
    pf::Data output_;
    std::size_t outputSent_ = 0;
};

} // namespace trevlin
