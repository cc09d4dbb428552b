#pragma once
// The dispatch machinery's pending-work queue; not meant for other callers.

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace pf::dispatch_internal {

// A first-in, first-out queue in one ring of slots that doubles when full and never shrinks,
// so that in steady state pushing and popping allocate nothing. Not thread-safe.
template <class T>
class RingQueue final {
public:
    bool empty() const { return count_ == 0; }
    std::size_t size() const { return count_; }
    T& front() { return slots_[head_]; }
    void push_back(T value) {
        if (count_ == slots_.size()) grow();
        slots_[(head_ + count_) % slots_.size()] = std::move(value);
        ++count_;
    }
    T pop_front() {
        T value = std::move(slots_[head_]);
        slots_[head_] = T{};  // what the slot captured goes now, not when it is next written
        head_ = (head_ + 1) % slots_.size();
        --count_;
        return value;
    }

private:
    void grow() {
        std::vector<T> bigger(std::max<std::size_t>(8, slots_.size() * 2));
        for (std::size_t i = 0; i < count_; ++i) bigger[i] = std::move(slots_[(head_ + i) % slots_.size()]);
        slots_ = std::move(bigger);
        head_ = 0;
    }

    std::vector<T> slots_;
    std::size_t head_ = 0;
    std::size_t count_ = 0;
};

} // namespace pf::dispatch_internal
