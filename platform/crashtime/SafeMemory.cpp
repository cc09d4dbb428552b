/*
 * Copies memory through process_vm_readv, so that a bad address becomes a failed call and not a
 * fault. readWhole() is all or nothing and serves the single reads and the string scan;
 * readPrefix() accepts a short result and fills StackWindow's buffer. StackWindow::read() answers
 * from that buffer where it can, and otherwise moves it or reads past it. start() comes first, as
 * it sets the stack's top and empties the window.
 */
#include "platform/crashtime/SafeMemory.h"

#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstring>

namespace pf {

namespace {

// Refuses null and a range whose end wraps past 2^64, so callers can compare against address +
// length.
bool spans(std::uint64_t address, std::size_t length) { return address != 0 && address + length >= address; }

bool readWhole(long pid, std::uint64_t address, void* destination, std::size_t length) {
    if (length == 0) return true;
    if (!spans(address, length)) return false;
    iovec local{destination, length};
    iovec remote{reinterpret_cast<void*>(address), length};
    // A short count fails just as -1 does; after false, the destination's contents must not be
    // used.
    return ::syscall(SYS_process_vm_readv, pid, &local, 1ul, &remote, 1ul, 0ul) == static_cast<long>(length);
}

// Reads as much of [address, address + length) as is readable from its start, in one system
// call; the bytes read.
std::size_t readPrefix(long pid, std::uint64_t address, void* destination, std::size_t length) {
    if (!spans(address, length)) return 0;
    // One remote piece per page: the kernel stops at the first piece it cannot read whole.
    constexpr std::uint64_t kPage = 4096;
    // An unaligned window touches one page more than it fills: 16384 bytes from 0x1ff8 make five
    // pieces, of 8, 4096, 4096, 4096 and 4088 bytes.
    constexpr std::size_t kPieces = StackWindow::kBytes / kPage + 1;
    iovec remote[kPieces];
    std::size_t pieces = 0;
    for (std::uint64_t at = address, end = address + length; at < end && pieces < kPieces; ++pieces) {
        const std::uint64_t next = (at | (kPage - 1)) + 1;
        const std::uint64_t stop = next < end ? next : end;
        remote[pieces] = {reinterpret_cast<void*>(at), stop - at};
        at = stop;
    }
    iovec local{destination, length};
    const long n = ::syscall(SYS_process_vm_readv, pid, &local, 1ul, remote, pieces, 0ul);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

} // namespace

bool safeRead(std::uint64_t address, void* destination, std::size_t length) {
    return readWhole(::syscall(SYS_getpid), address, destination, length);
}

bool safeRead(long pid, std::uint64_t address, void* destination, std::size_t length) {
    return readWhole(pid, address, destination, length);
}

std::size_t safeStringLength(std::uint64_t address, std::size_t room) {
    const long pid = ::syscall(SYS_getpid);
    char piece[64];
    for (std::size_t length = 0; length < room;) {
        // The last piece shrinks to what is left of the room: room 100 is read as 64 and then 36
        // bytes.
        const std::size_t n = room - length < sizeof piece ? room - length : sizeof piece;
        if (!readWhole(pid, address + length, piece, n)) return 0;
        if (const void* end = std::memchr(piece, '\0', n)) return length + static_cast<std::size_t>(static_cast<const char*>(end) - piece);
        length += n;
    }
    return room;
}

void populate(void* address, std::size_t length) {
    if (length == 0) return;
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto first = reinterpret_cast<std::uintptr_t>(address) & ~(page - 1);
    const auto end = reinterpret_cast<std::uintptr_t>(address) + length;
    // madvise needs a page-aligned start, hence `first`; a kernel that does not know this advice
    // fails the call, and the loop below does the work.
    if (::madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE) == 0) return;
    // The first touch is at the address itself, the later ones at page starts, so no byte outside
    // the range is written. Volatile keeps the compiler from dropping a store of the same value.
    for (std::uintptr_t at = reinterpret_cast<std::uintptr_t>(address); at < end; at = (at & ~(page - 1)) + page) {
        auto* byte = reinterpret_cast<volatile char*>(at);
        *byte = *byte;
    }
}

void StackWindow::start(std::uint64_t top, long pid) {
    pid_ = pid;
    top_ = top;
    start_ = 0;
    size_ = 0;
    systemCalls_ = 0;
    if (top != 0) fill(top);
}

void StackWindow::prefault() { populate(bytes_, sizeof bytes_); }

long StackWindow::pid() const { return pid_ != 0 ? pid_ : ::syscall(SYS_getpid); }

bool StackWindow::fill(std::uint64_t address) {
    ++systemCalls_;
    // Set even if the read fails: size_ is then 0, and the window holds nothing.
    start_ = address;
    size_ = readPrefix(pid(), address, bytes_, kBytes);
    return size_ != 0;
}

bool StackWindow::read(std::uint64_t address, void* destination, std::size_t length) {
    if (!spans(address, length)) return false;
    if (address < start_ || address + length > start_ + size_) {
        // Neither case may move the window: a longer read cannot fit in it, and an address below
        // the top would replace the useful copy.
        if (length > kBytes || address < top_) {
            ++systemCalls_;
            return readWhole(pid(), address, destination, length);
        }
        // The window now begins at the address wanted. With 0x7000 to 0xb000 held, 8 bytes at
        // 0xaffc cross the end and move the start to 0xaffc.
        fill(address);
        if (length > size_) return false;
    }
    std::memcpy(destination, bytes_ + (address - start_), length);
    return true;
}

} // namespace pf
