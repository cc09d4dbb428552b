#include "NWKestrelManager/NWKestrelEvent.h"

#include <cstddef>
#include <mutex>
#include <new>

namespace kestrel {
namespace {

// Freed event blocks, kept for the next events: one size (the shared pointer's block with
// its event), a bounded number, so that a burst does not hold its peak for ever.
class RecycledBlocks final {
public:
    static constexpr std::size_t kKept = 256;

    void* take(std::size_t size) {
        {
            std::lock_guard lock(mutex_);
            if (size == size_ && free_) {
                FreeBlock* block = free_;
                free_ = block->next;
                --count_;
                return block;
            }
            if (size_ == 0) size_ = size;
        }
        return ::operator new(size);
    }

    void give(void* p, std::size_t size) {
        {
            std::lock_guard lock(mutex_);
            if (size == size_ && count_ < kKept && size >= sizeof(FreeBlock)) {
                free_ = new (p) FreeBlock{free_};
                ++count_;
                return;
            }
        }
        ::operator delete(p);
    }

private:
    struct FreeBlock {
        FreeBlock* next;
    };
    std::mutex mutex_;
    FreeBlock* free_ = nullptr;
    std::size_t count_ = 0;
    std::size_t size_ = 0;
};

// Never destroyed: events may be released by other threads while the process exits.
RecycledBlocks& recycledBlocks() {
    static auto* blocks = new RecycledBlocks;
    return *blocks;
}

template <class T>
struct RecyclingAllocator {
    using value_type = T;
    RecyclingAllocator() = default;
    template <class U>
    RecyclingAllocator(const RecyclingAllocator<U>&) {}
    T* allocate(std::size_t n) { return static_cast<T*>(recycledBlocks().take(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) { recycledBlocks().give(p, n * sizeof(T)); }
    template <class U>
    bool operator==(const RecyclingAllocator<U>&) const { return true; }
};

}  // namespace

std::shared_ptr<NWKestrelEvent> NWKestrelEvent::create() {
    return std::allocate_shared<NWKestrelEvent>(RecyclingAllocator<NWKestrelEvent>());
}

}  // namespace kestrel
