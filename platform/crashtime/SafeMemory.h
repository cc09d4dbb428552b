#pragma once
// Reads of the process's own memory that cannot fault: the kernel copies through
// process_vm_readv, so an unmapped or unreadable address yields false instead of a signal.
// Async-signal-safe.

#include <cstddef>
#include <cstdint>

namespace pf {

bool safeRead(std::uint64_t address, void* destination, std::size_t length);
// The same, for a caller that has the process's id (one system call less).
bool safeRead(long pid, std::uint64_t address, void* destination, std::size_t length);
// The length of the NUL-terminated text at `address`, reading no further than `room` bytes
// (`room` when no NUL lies within them); 0 when it cannot be read.
std::size_t safeStringLength(std::uint64_t address, std::size_t room);

// Maps the pages of [address, address + length) in now, writable and keeping what they hold,
// so that crash time does not stop for their first touch: one system call where the kernel
// can (a page faulted in by a touch costs ten times as much), else a touch of each page.
// The memory is the caller's, and no other thread uses it yet.
void populate(void* address, std::size_t length);

// A copy of a stack's top, read from its stack pointer up, as far as it is readable, in one
// system call: a walk of the frames there costs that one call. A read above the copy (a
// deeper stack) moves it up to that address; one below the stack pointer, where no frame of
// the stack lies (a stray pointer), is read alone and keeps the copy.
class StackWindow final {
public:
    static constexpr std::size_t kBytes = 16384;

    // Starts on a stack whose lowest live address is `top` (0: unknown, the first read fills
    // the window from where it reads). `pid`: the calling process's id, when the caller has
    // it (0: asked at each read).
    void start(std::uint64_t top, long pid = 0);
    bool read(std::uint64_t address, void* destination, std::size_t length);
    // The system calls made since start().
    std::uint32_t systemCalls() const { return systemCalls_; }
    // Maps the window's memory in, so that a crash does not stop for its page faults.
    void prefault();

private:
    bool fill(std::uint64_t address);
    long pid() const;

    long pid_ = 0;
    std::uint64_t top_ = 0;
    std::uint64_t start_ = 0;
    std::size_t size_ = 0;
    std::uint32_t systemCalls_ = 0;
    alignas(8) std::uint8_t bytes_[kBytes];
};

} // namespace pf
