/*
 * Gives bounds-checked access to a span of task memory, and supplies the byte-order converters.
 * Reads, mappings and containment tests all rest on offsetWithin, which checks a range without
 * computing its end. A memory object holds a pointer into the task's bytes and copies nothing, so
 * those bytes must outlive it.
 */
#include "analytics/Source/TallyKLCrashMemoryObject.h"

#include <cstring>

namespace tally {

namespace {

// These identity functions let callers convert through the same table whether or not the image
// needs swapping.
std::uint16_t same16(std::uint16_t v) { return v; }
std::uint32_t same32(std::uint32_t v) { return v; }
std::uint64_t same64(std::uint64_t v) { return v; }
std::uint16_t flip16(std::uint16_t v) { return __builtin_bswap16(v); }
std::uint32_t flip32(std::uint32_t v) { return __builtin_bswap32(v); }
std::uint64_t flip64(std::uint64_t v) { return __builtin_bswap64(v); }

// Where [address, address + length) starts inside [base, base + size), or false.
bool offsetWithin(std::uint64_t base, std::uint64_t size, std::uint64_t address, std::uint64_t length,
                  std::uint64_t& offset) {
    if (address < base) return false;
    offset = address - base;
    // With base 0x1000 and size 0x100, address 0x10F0 and length 0x10 leave exactly 0x10 bytes and
    // pass; length 0x11 fails. Testing the offset first keeps the subtraction from wrapping.
    return offset <= size && length <= size - offset;
}

} // namespace

const TallyKLCrashByteOrder& TallyKLCrashByteOrder::host() {
    static constexpr TallyKLCrashByteOrder order{same16, same32, same64};
    return order;
}

const TallyKLCrashByteOrder& TallyKLCrashByteOrder::swapped() {
    static constexpr TallyKLCrashByteOrder order{flip16, flip32, flip64};
    return order;
}

int TallyKLCrashTaskMemory::read(std::uint64_t taskAddress, std::uint64_t offset, void* destination,
                                 std::size_t length) const {
    std::uint64_t start = 0;
    // Without this check a wrapped sum could land on a low address that happens to be readable.
    if (__builtin_add_overflow(taskAddress, offset, &start)) return kKLCrashENoMemory;
    std::uint64_t at = 0;
    if (!offsetWithin(address, bytes.size(), start, length, at)) return kKLCrashENotFound;
    std::memcpy(destination, bytes.data() + at, length);
    return kKLCrashESuccess;
}

int TallyKLCrashMemoryObject::map(const TallyKLCrashTaskMemory& task, std::uint64_t address, std::uint64_t length,
                                  bool requireFull, TallyKLCrashMemoryObject& out) {
    std::uint64_t at = 0;
    // Length 0 asks only where the address falls. One past the last byte passes that test, so it
    // is refused separately.
    if (!offsetWithin(task.address, task.bytes.size(), address, 0, at) || at == task.bytes.size())
        return kKLCrashENoMemory;
    const std::uint64_t available = task.bytes.size() - at;
    if (length > available) {
        if (requireFull) return kKLCrashENoMemory;
        // With 0x40 bytes left, a request for 0x100 is cut to 0x40. Once the address is accepted,
        // a partial mapping holds at least one byte unless length was 0.
        length = available;
    }
    out.taskAddress_ = address;
    out.local_ = task.bytes.data() + at;
    out.length_ = static_cast<std::size_t>(length);
    return kKLCrashESuccess;
}

// Takes a task address, not a local one, and is the way to turn an address found in the image into
// a pointer that can be read.
const std::uint8_t* TallyKLCrashMemoryObject::remap(std::uint64_t taskAddress, std::uint64_t offset,
                                                    std::size_t length) const {
    std::uint64_t start = 0;
    if (__builtin_add_overflow(taskAddress, offset, &start)) return nullptr;
    std::uint64_t at = 0;
    if (!offsetWithin(taskAddress_, length_, start, length, at)) return nullptr;
    return local_ + at;
}

bool TallyKLCrashMemoryObject::contains(const void* pointer, std::size_t length) const {
    // Comparing integers instead of pointers is deliberate, since ordering pointers into unrelated
    // memory is not defined in C++.
    const auto p = reinterpret_cast<std::uintptr_t>(pointer);
    const auto start = reinterpret_cast<std::uintptr_t>(local_);
    std::uint64_t at = 0;
    return offsetWithin(start, length_, p, length, at);
}

} // namespace tally
