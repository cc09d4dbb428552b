#pragma once
// The crash context's memory: one anonymous mapping laid out as guard page, writable region,
// guard page, read-only region, guard page, with the system's real page size. Allocation is
// a lock-free bump that hands out 16-byte aligned blocks, so 64-bit and atomic fields in them
// are sound; an exhausted region, a missing allocator or one already protected falls back to
// malloc (zero-filled, as the regions start) and says so on the raw log. protect() makes the
// read-only region PROT_READ; the allocator's own record lives there, so it too is read-only
// afterwards.
// One per process, created during context set-up; allocate() is safe from any thread.

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace faultline {

class FLAllocator final {
public:
    enum Region : int { ReadOnly = 0, Writable = 1 };
    static constexpr std::size_t kAlignment = 16;

    // Nothing when mapping or guarding fails (the raw log says which step).
    static FLAllocator* create(std::size_t writableSize, std::size_t readOnlySize);
    static std::size_t pageSize();

    // `region` other than the two gives nothing; with no allocator (null `self`) memory comes
    // from malloc.
    static void* allocate(FLAllocator* self, std::size_t size, int region);

    // A second call does nothing and succeeds. Called by the thread that sets the context up.
    bool protect();
    bool isProtected() const { return protected_.load(std::memory_order_acquire); }
    // Whether `address` lies inside one of the two regions (blocks from malloc do not).
    bool owns(const void* address) const;

    FLAllocator(const FLAllocator&) = delete;
    FLAllocator& operator=(const FLAllocator&) = delete;

private:
    struct Span {
        std::size_t length = 0;
        std::uintptr_t start = 0;
        std::atomic<std::uintptr_t> next{0};
    };

    FLAllocator() = default;
    void* bump(Span& span, std::size_t size);

    void* base_ = nullptr;
    std::size_t mappedLength_ = 0;
    std::atomic<bool> protected_{false};
    Span writable_;
    Span readOnly_;
};

} // namespace faultline
