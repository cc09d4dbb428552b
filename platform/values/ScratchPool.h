#pragma once
// Reusable containers for code that runs on every event and may re-enter itself (touch
// routing calls views and recognizers, which may change gesture states and route
// cancellations while an outer pass still holds its own lists; a record being sent can make
// its link report and send another). Each use leases a container of its own and hands it
// back empty with its capacity kept, so a steady stream of events allocates nothing.
//
// Leases live on the stack, so they end in the reverse order of their start: the pool hands
// out its containers as a stack and never moves them. Single-threaded, like its owner.

#include <cassert>
#include <cstddef>
#include <deque>
#include <vector>

namespace pf {

template <class T, class Container = std::vector<T>>
class ScratchPool final {
public:
    class Lease final {
    public:
        explicit Lease(ScratchPool& pool) : pool_(pool), items_(pool.push()) {}
        ~Lease() {
            items_.clear();
            pool_.pop(items_);
        }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;

        Container& operator*() { return items_; }
        const Container& operator*() const { return items_; }
        Container* operator->() { return &items_; }

    private:
        ScratchPool& pool_;
        Container& items_;
    };

    Lease take() { return Lease(*this); }

private:
    Container& push() {
        if (inUse_ == containers_.size()) containers_.emplace_back();
        return containers_[inUse_++];
    }
    void pop([[maybe_unused]] const Container& items) {
        assert(inUse_ > 0 && &containers_[inUse_ - 1] == &items);
        --inUse_;
    }

    std::deque<Container> containers_;  // a deque: growing keeps the leased ones in place
    std::size_t inUse_ = 0;
};

} // namespace pf
