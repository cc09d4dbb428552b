/*
 * Hands out memory from two regions fenced by inaccessible pages, and from malloc when they cannot
 * serve. create() maps everything once and builds the allocator's own record at the start of the
 * read-only region; allocate() then advances a region's next free address by compare and swap.
 * protect() has to come after the allocations meant for the regions, since later valid requests,
 * for either region, go to malloc.
 */
#include "Faultline/FLAllocator.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "Faultline/FLRawLog.h"

namespace faultline {
namespace {

// Works for a unit that is no power of two as well: 17 in units of 16 gives 32 / 16 * 16 = 32, and
// 16 stays 16.
constexpr std::size_t roundUp(std::size_t value, std::size_t unit) { return (value + unit - 1) / unit * unit; }

// At least one page more than a whole multiple, as the regions have always been sized.
std::size_t regionLength(std::size_t requested, std::size_t page) { return page * (requested / page + 1); }

// A size of 0 counts as 1 and takes 16 bytes, so that even empty requests get separate blocks.
std::size_t blockLength(std::size_t size) { return roundUp(size == 0 ? 1 : size, FLAllocator::kAlignment); }

// Zeroed, as the regions' fresh pages are: the context placed in a block takes its buffers
// and published-copy indices as zero without writing them.
void* fromMalloc(std::size_t size) {
    // The rounded length is a multiple of the alignment, as aligned_alloc expects.
    void* block = std::aligned_alloc(FLAllocator::kAlignment, blockLength(size));
    if (block != nullptr) std::memset(block, 0, blockLength(size));
    return block;
}

} // namespace

std::size_t FLAllocator::pageSize() {
    const long page = ::sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<std::size_t>(page) : 4096;
}

FLAllocator* FLAllocator::create(std::size_t writableSize, std::size_t readOnlySize) {
    const std::size_t page = pageSize();
    const std::size_t record = roundUp(sizeof(FLAllocator), kAlignment);
    // With 4096-byte pages, 100 bytes give a region of 4096, and 4096 bytes give one of 8192.
    const std::size_t writable = regionLength(writableSize, page);
    const std::size_t readOnly = regionLength(readOnlySize + record, page);
    // With 4096-byte pages, 8192 writable and 4096 read-only bytes, the total is 24576: guards at
    // 0, 12288 and 20480, the writable region at 4096 and the read-only one at 16384.
    const std::size_t total = 3 * page + writable + readOnly;
    void* mapped = ::mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_ANONYMOUS | MAP_PRIVATE, -1, 0);
    if (mapped == MAP_FAILED) {
        flRawLog("[Allocator] Mapping failed %d\n", {errno});
        return nullptr;
    }
    auto* bytes = static_cast<char*>(mapped);
    const struct {
        char* at;
        const char* failure;
    } guards[] = {{bytes, "[Allocator] First guard protection failed %d\n"},
                  {bytes + page + writable, "[Allocator] Middle guard protection failed %d\n"},
                  {bytes + 2 * page + writable + readOnly, "[Allocator] Last guard protection failed %d\n"}};
    for (const auto& guard : guards) {
        if (::mprotect(guard.at, page, PROT_NONE) != 0) {
            // Logged before the unmapping, which could change errno. Unmapping the whole length
            // also drops guards already set.
            flRawLog(guard.failure, {errno});
            ::munmap(mapped, total);
            return nullptr;
        }
    }
    char* readOnlyStart = bytes + 2 * page + writable;
    auto* self = new (readOnlyStart) FLAllocator();
    self->base_ = mapped;
    self->mappedLength_ = total;
    self->writable_.length = writable;
    self->writable_.start = reinterpret_cast<std::uintptr_t>(bytes + page);
    self->writable_.next.store(self->writable_.start);
    self->readOnly_.length = readOnly;
    self->readOnly_.start = reinterpret_cast<std::uintptr_t>(readOnlyStart);
    // Starts past the record; from the region's start, the first block would overwrite the
    // allocator's own fields.
    self->readOnly_.next.store(self->readOnly_.start + record);
    return self;
}

void* FLAllocator::bump(Span& span, std::size_t size) {
    const std::size_t want = blockLength(size);
    const std::uintptr_t end = span.start + span.length;
    std::uintptr_t current = span.next.load(std::memory_order_relaxed);
    // The next address never passes the end, so this difference cannot wrap.
    while (end - current >= want) {
        // A failed exchange puts the address now stored into current, and the loop checks the room
        // again from there.
        if (span.next.compare_exchange_weak(current, current + want, std::memory_order_acq_rel)) {
            return reinterpret_cast<void*>(current);
        }
    }
    flRawLog("[Allocator] Unable to allocate sufficient memory, falling back to malloc\n");
    return nullptr;
}

void* FLAllocator::allocate(FLAllocator* self, std::size_t size, int region) {
    if (region != ReadOnly && region != Writable) return nullptr;
    if (self == nullptr) {
        flRawLog("[Allocator] Allocator invalid, falling back to malloc\n");
        return fromMalloc(size);
    }
    // The writable region is closed as well, because its next address lies in the record that is
    // now read-only: advancing it would fault.
    if (self->isProtected()) {
        flRawLog("[Allocator] Allocator already protected, falling back to malloc\n");
        return fromMalloc(size);
    }
    void* block = self->bump(region == Writable ? self->writable_ : self->readOnly_, size);
    return block != nullptr ? block : fromMalloc(size);
}

bool FLAllocator::protect() {
    // The flag itself lies in the region: once protected it can only be read.
    if (isProtected()) return true;
    // Set before mprotect, as this store would fault afterwards. When the call fails, the flag is
    // taken back so that allocation goes on.
    protected_.store(true, std::memory_order_release);
    if (::mprotect(reinterpret_cast<void*>(readOnly_.start), readOnly_.length, PROT_READ) != 0) {
        protected_.store(false, std::memory_order_release);
        return false;
    }
    return true;
}

bool FLAllocator::owns(const void* address) const {
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    const auto inside = [at](const Span& span) { return at >= span.start && at < span.start + span.length; };
    return inside(writable_) || inside(readOnly_);
}

} // namespace faultline
