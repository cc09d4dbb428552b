#pragma once
// Reads of the process's own memory that cannot fault: the kernel copies through
// process_vm_readv, so an unmapped or unreadable address yields false instead of a signal.
// Async-signal-safe.

#include <cstddef>
#include <cstdint>

namespace pf {

bool safeRead(std::uint64_t address, void* destination, std::size_t length);

// Copies the NUL-terminated text at address into buffer (at most capacity - 1 bytes, always
// terminated); its length, or -1 when nothing could be read.
long safeReadText(std::uint64_t address, char* buffer, std::size_t capacity);

} // namespace pf
