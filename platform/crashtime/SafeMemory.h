#pragma once
// Reads of the process's own memory that cannot fault: the kernel copies through
// process_vm_readv, so an unmapped or unreadable address yields false instead of a signal.
// Async-signal-safe.

#include <cstddef>
#include <cstdint>

namespace pf {

bool safeRead(std::uint64_t address, void* destination, std::size_t length);

// A window onto a stack: a read outside the window refills it from that address upwards in
// one system call, so walking a stack's records costs a call per window, not per record.
class StackWindow final {
public:
    static constexpr std::size_t kBytes = 4096;

    // `pid`: the calling process's id, when the caller has it (0: asked at each refill).
    explicit StackWindow(long pid = 0) : pid_(pid) {}

    bool read(std::uint64_t address, void* destination, std::size_t length);

private:
    long pid_;
    std::uint64_t start_ = 0;
    std::size_t size_ = 0;
    alignas(8) std::uint8_t bytes_[kBytes];
};

} // namespace pf
