#pragma once
// Reusable containers for code that runs on every event and may re-enter itself (touch
// routing calls views and recognizers, which may change gesture states and route
// cancellations while an outer pass still holds its own lists; a record being sent can make
// its link report and send another). Each use leases a container of its own and hands it
// back empty with its capacity kept, so a steady stream of events allocates nothing.
// Single-threaded, like its owner.

#include <utility>
#include <vector>

namespace pf {

template <class T, class Container = std::vector<T>>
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

        Container& operator*() { return items_; }
        const Container& operator*() const { return items_; }
        Container* operator->() { return &items_; }

    private:
        ScratchPool& pool_;
        Container items_;
    };

    Lease take() { return Lease(*this); }

private:
    std::vector<Container> free_;
};

} // namespace pf
