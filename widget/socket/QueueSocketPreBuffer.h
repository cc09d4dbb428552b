#pragma once
// Bytes read from a socket beyond what the current read took, kept in order for the next
// read. A linear buffer that only grows; emptying it returns both ends to the start.
// Not thread-safe: its socket touches it on the socket queue only.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace trevlin {

class QueueSocketPreBuffer final {
public:
    explicit QueueSocketPreBuffer(std::size_t capacity) : bytes_(capacity) {}

    // Grows so that `length` bytes fit after the write end.
    void ensureCapacityForWrite(std::size_t length) {
        if (availableSpace() < length) bytes_.resize(bytes_.size() + (length - availableSpace()));
    }
    std::size_t availableBytes() const { return write_ - read_; }
    const std::uint8_t* readBuffer() const { return bytes_.data() + read_; }
    void didRead(std::size_t length) {
        read_ += length;
        if (read_ == write_) reset();
    }
    std::size_t availableSpace() const { return bytes_.size() - write_; }
    std::uint8_t* writeBuffer() { return bytes_.data() + write_; }
    void didWrite(std::size_t length) { write_ += length; }
    void reset() { read_ = write_ = 0; }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t read_ = 0;
    std::size_t write_ = 0;
};

} // namespace trevlin
