#include "Classes/connection/DispatchStream.h"

#include <cerrno>

#include <sys/socket.h>

#include "platform/net/SocketSupport.h"

namespace trevlin {

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;
// Output the socket has taken is dropped from the front once it outweighs what still waits,
// so a peer that never lets the queue run dry does not have all of it kept.
constexpr std::size_t kCompactAfter = 64 * 1024;

} // namespace

std::shared_ptr<DispatchStream> DispatchStream::create(pf::SocketFd fd, std::shared_ptr<pf::DispatchQueue> queue) {
    return std::make_shared<DispatchStream>(Key{}, std::move(fd), std::move(queue));
}

DispatchStream::DispatchStream(Key, pf::SocketFd fd, std::shared_ptr<pf::DispatchQueue> queue)
    : fd_(std::move(fd)), queue_(std::move(queue)) {}

DispatchStream::~DispatchStream() {
    // Cancelling stops the watching at once, so the descriptor can go with this object.
    stopSources();
}

void DispatchStream::stopSources() {
    if (writeSource_) {
        writeSource_->cancel();
        if (!writeSourceRunning_) writeSource_->resume();  // lets the cancel finish
        writeSource_.reset();
        writeSourceRunning_ = false;  // a flush that ended the stream finds nothing to suspend
    }
    if (readSource_) {
        readSource_->cancel();
        if (ended_) readSource_->resume();
        readSource_.reset();
    }
}

void DispatchStream::startReading(BytesHandler onBytes, EndHandler onEnd) {
    if (readSource_ || !fd_.valid()) return;
    onBytes_ = std::move(onBytes);
    onEnd_ = std::move(onEnd);
    readSource_ = pf::DispatchSource::makeReadSource(fd_.get(), queue_);
    std::weak_ptr<DispatchStream> weak = weak_from_this();
    readSource_->setEventHandler([weak] {
        if (auto self = weak.lock()) self->readAvailable();
    });
    readSource_->resume();
}

void DispatchStream::readAvailable() {
    std::uint8_t buffer[kReadChunk];
    // One socket read per event keeps the queue fair to other work; the source fires again
    // while bytes remain.
    if (closing_ || ended_) return;
    const ssize_t n = ::recv(fd_.get(), buffer, sizeof buffer, 0);
    if (n > 0) {
        auto keep = shared_from_this();  // the handler may let go of this stream
        if (onBytes_) onBytes_({buffer, static_cast<std::size_t>(n)});
        return;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    end(n == 0 ? std::nullopt : std::optional<pf::Error>(pf::Error::posix(errno)));
}

void DispatchStream::end(const std::optional<pf::Error>& error) {
    if (ended_) return;
    ended_ = true;
    // A descriptor at its end stays readable: stop watching it until close.
    if (readSource_) readSource_->suspend();
    auto keep = shared_from_this();
    if (auto handler = std::move(onEnd_)) handler(error);
    onBytes_ = nullptr;
}

std::optional<pf::Error> DispatchStream::write(std::span<const std::uint8_t> bytes) {
    if (!isOpen() || closeWhenFlushed_) return pf::Error::posix(EPERM);
    if (bytes.empty()) return std::nullopt;
    std::size_t sent = 0;
    if (queuedBytes() == 0) {
        const ssize_t n = pf::sendBytes(fd_.get(), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return pf::Error::posix(errno);
        } else {
            sent = static_cast<std::size_t>(n);
        }
        if (sent == bytes.size()) return std::nullopt;
        output_.clear();
        outputSent_ = 0;
    }
    output_.insert(output_.end(), bytes.begin() + static_cast<std::ptrdiff_t>(sent), bytes.end());
    if (!writeSource_) {
        writeSource_ = pf::DispatchSource::makeWriteSource(fd_.get(), queue_);
        std::weak_ptr<DispatchStream> weak = weak_from_this();
        writeSource_->setEventHandler([weak] {
            if (auto self = weak.lock()) self->flush();
        });
    }
    if (!writeSourceRunning_) {
        writeSourceRunning_ = true;
        writeSource_->resume();
    }
    return std::nullopt;
}

void DispatchStream::flush() {
    if (!fd_.valid() || closing_) return;
    while (queuedBytes() > 0) {
        const ssize_t n = pf::sendBytes(fd_.get(), output_.data() + outputSent_, queuedBytes());
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                if (outputSent_ > kCompactAfter && outputSent_ >= queuedBytes()) {
                    output_.erase(output_.begin(), output_.begin() + static_cast<std::ptrdiff_t>(outputSent_));
                    outputSent_ = 0;
                }
                return;
            }
            const auto error = pf::Error::posix(errno);
            output_.clear();
            outputSent_ = 0;
            end(error);
            break;
        }
        outputSent_ += static_cast<std::size_t>(n);
    }
    output_.clear();
    outputSent_ = 0;
    if (writeSourceRunning_) {
        writeSourceRunning_ = false;
        writeSource_->suspend();
    }
    if (closeWhenFlushed_) close(std::move(cleanup_));
}

void DispatchStream::closeAfterWrites(std::function<void()> cleanup) {
    if (closing_ || closeWhenFlushed_) return;
    if (queuedBytes() == 0 || !fd_.valid()) {
        close(std::move(cleanup));
        return;
    }
    closeWhenFlushed_ = true;
    // The owner lets go of the stream now: the pending close holds it until the bytes are out
    // or the socket fails, and close() drops the hold.
    cleanup_ = [self = shared_from_this(), cleanup = std::move(cleanup)] {
        if (cleanup) cleanup();
    };
}

pf::SocketFd DispatchStream::detach() {
    auto keep = shared_from_this();
    closing_ = true;
    closeWhenFlushed_ = false;
    cleanup_ = nullptr;
    onBytes_ = nullptr;
    onEnd_ = nullptr;
    output_.clear();
    outputSent_ = 0;
    stopSources();
    return std::move(fd_);
}

void DispatchStream::close(std::function<void()> cleanup) {
    if (closing_) return;
    closing_ = true;
    closeWhenFlushed_ = false;
    auto keep = shared_from_this();
    cleanup_ = nullptr;
    onBytes_ = nullptr;
    onEnd_ = nullptr;
    output_.clear();
    outputSent_ = 0;
    stopSources();
    fd_.reset();
    // Later, as the platform's own clean-up: never inside the caller's call.
    queue_->async([self = shared_from_this(), cleanup = std::move(cleanup)] {
        if (cleanup) cleanup();
    });
}

} // namespace trevlin
