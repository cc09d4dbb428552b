#pragma once
// Bounded, read-only access to the memory of the task whose images the crash reporter reads.
// The task's memory is a view of bytes at an address (what the kernel would let us map); a
// memory object is a checked window into it. Nothing here allocates, so it may run at crash
// time; every read that leaves its window answers an error code instead of touching memory.

#include <cstddef>
#include <cstdint>
#include <span>

#include "analytics/Source/TallyKLCrashError.h"

namespace tally {

// 16-, 32- and 64-bit converters from an image's byte order to the host's.
struct TallyKLCrashByteOrder {
    std::uint16_t (*swap16)(std::uint16_t);
    std::uint32_t (*swap32)(std::uint32_t);
    std::uint64_t (*swap64)(std::uint64_t);

    static const TallyKLCrashByteOrder& host();
    static const TallyKLCrashByteOrder& swapped();
};

// The task's readable memory: `bytes` lie at task address `address`.
struct TallyKLCrashTaskMemory {
    std::uint64_t address = 0;
    std::span<const std::uint8_t> bytes;

    // The fault-tolerant read: 0, or 3 when address + offset overflows, 8 when any byte of the
    // range is not in the task's memory.
    int read(std::uint64_t taskAddress, std::uint64_t offset, void* destination, std::size_t length) const;
};

class TallyKLCrashMemoryObject final {
public:
    // Maps [address, address + length) of the task. With requireFull the whole range must be
    // readable; without it the range is cut to what is. 3 when nothing (or not all) is.
    static int map(const TallyKLCrashTaskMemory& task, std::uint64_t address, std::uint64_t length, bool requireFull,
                   TallyKLCrashMemoryObject& out);

    std::uint64_t taskAddress() const { return taskAddress_; }
    const std::uint8_t* localAddress() const { return local_; }
    std::size_t length() const { return length_; }

    // The local pointer for [taskAddress + offset, + length), or nullptr when that range
    // overflows or leaves the object.
    const std::uint8_t* remap(std::uint64_t taskAddress, std::uint64_t offset, std::size_t length) const;
    // Whether [pointer, pointer + length) lies inside the object.
    bool contains(const void* pointer, std::size_t length) const;

private:
    std::uint64_t taskAddress_ = 0;
    const std::uint8_t* local_ = nullptr;
    std::size_t length_ = 0;
};

} // namespace tally
