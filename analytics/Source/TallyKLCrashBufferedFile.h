#pragma once
// A write buffer over a file descriptor for crash time: a 4 KiB buffer on the stack (a
// crash handler's alternate stack holds 64 KiB), direct write() calls (retried on EINTR),
// and an optional limit on the bytes accepted. A
// write that would cross the limit is refused whole and reported; nothing after a failure
// is written either, so a file is a prefix of what was meant, never a patchwork.
// Async-signal-safe.

#include <cstddef>
#include <cstdint>

namespace tally {

class TallyKLCrashBufferedFile final {
public:
    static constexpr std::uint64_t kReportLimit = 65536;

    // limit 0: no limit. The descriptor stays the caller's until close().
    TallyKLCrashBufferedFile(int fd, std::uint64_t limit);

    bool write(const void* data, std::size_t length);
    bool flush();
    // Flushes and closes the descriptor; false when either failed or an earlier write did.
    bool close();

    std::uint64_t limit() const { return limit_; }
    bool failed() const { return failed_; }

private:
    bool writeAll(const void* data, std::size_t length);

    int fd_;
    std::uint64_t limit_;
    std::uint64_t accepted_ = 0;
    std::size_t fill_ = 0;
    bool failed_ = false;
    std::uint8_t buffer_[4096];
};

} // namespace tally
