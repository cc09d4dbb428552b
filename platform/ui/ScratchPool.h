#pragma once
// Reusable vectors for code that runs on every event and may re-enter itself (touch routing
// calls views and recognizers, which may change gesture states and route cancellations while
// an outer pass still holds its own lists). Each use leases a vector of its own and hands it
// back empty with its capacity kept, so a steady stream of events allocates nothing.
// Single-threaded, like its owner.

#include <utility>
#include <vector>

namespace pf {

template <class T>
class ScratchPool final {
public:
    class Lease final {
    public:
        explicit Lease(ScratchPool& pool) : pool_(pool) {
            if (!pool_.free_.empty()) {
                items_ = std::move(pool_.free_.back());
                pool_.free_.pop_back();
            }
        }
        ~Lease() {
            items_.clear();
            pool_.free_.push_back(std::move(items_));
        }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;

        std::vector<T>& operator*() { return items_; }
        std::vector<T>* operator->() { return &items_; }

    private:
        ScratchPool& pool_;
        std::vector<T> items_;
    };

    Lease take() { return Lease(*this); }

private:
    std::vector<std::vector<T>> free_;
};

} // namespace pf
