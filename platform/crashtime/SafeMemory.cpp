#include "platform/crashtime/SafeMemory.h"

#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

namespace pf {

bool safeRead(std::uint64_t address, void* destination, std::size_t length) {
    if (length == 0) return true;
    if (address == 0 || address + length < address) return false;
    iovec local{destination, length};
    iovec remote{reinterpret_cast<void*>(address), length};
    const long pid = ::syscall(SYS_getpid);
    return ::syscall(SYS_process_vm_readv, pid, &local, 1ul, &remote, 1ul, 0ul) == static_cast<long>(length);
}

long safeReadText(std::uint64_t address, char* buffer, std::size_t capacity) {
    if (capacity == 0) return -1;
    std::size_t length = 0;
    // In small steps, so that text ending just before an unmapped page is still read.
    constexpr std::size_t kStep = 32;
    while (length + 1 < capacity) {
        std::size_t chunk = capacity - 1 - length;
        if (chunk > kStep) chunk = kStep;
        if (!safeRead(address + length, buffer + length, chunk)) {
            if (!safeRead(address + length, buffer + length, 1)) break;
            chunk = 1;
        }
        for (std::size_t i = 0; i < chunk; ++i) {
            if (buffer[length + i] == '\0') return static_cast<long>(length + i);
        }
        length += chunk;
    }
    if (length == 0) return -1;
    buffer[length] = '\0';
    return static_cast<long>(length);
}

} // namespace pf
