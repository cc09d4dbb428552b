/*
 * Collects small writes in a buffer and passes them to the descriptor in order. The first failure
 * sticks, and later writes are refused.
 */
#include "analytics/Source/TallyKLCrashBufferedFile.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tally {

TallyKLCrashBufferedFile::TallyKLCrashBufferedFile(int fd, std::uint64_t limit) : fd_(fd), limit_(limit) {}

bool TallyKLCrashBufferedFile::write(const void* data, std::size_t length) {
    if (failed_) return false;
    if (limit_ != 0 && accepted_ + length > limit_) {
        flush();  // what was accepted stays: the file is a prefix of what was meant
        failed_ = true;
        return false;
    }
    accepted_ += length;
    // Flushing first keeps the order: with 4000 bytes held, 200 more force a flush and then start
    // at offset 0, while a block of 5000 goes straight to the descriptor.
    if (fill_ + length > sizeof buffer_ && !flush()) return false;
    if (length > sizeof buffer_) return writeAll(data, length);
    std::memcpy(buffer_ + fill_, data, length);
    fill_ += length;
    return true;
}

bool TallyKLCrashBufferedFile::flush() {
    const std::size_t fill = fill_;
    fill_ = 0;
    return writeAll(buffer_, fill);
}

bool TallyKLCrashBufferedFile::close() {
    // After a failure the buffered bytes are left unwritten, but the descriptor is still closed.
    const bool flushed = !failed_ && flush();
    const bool closed = ::close(fd_) == 0;
    return flushed && closed;
}

bool TallyKLCrashBufferedFile::writeAll(const void* data, std::size_t length) {
    const auto* at = static_cast<const std::uint8_t*>(data);
    while (length > 0 && !failed_) {
        const ssize_t n = ::write(fd_, at, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            failed_ = true;
            break;
        }
        at += n;
        length -= static_cast<std::size_t>(n);
    }
    return !failed_;
}

} // namespace tally
