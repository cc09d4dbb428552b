#pragma once
// The dock's icon lookups to the maker's web service, at most `size` under way at once: a
// computer with thousands of applications without icons would otherwise open as many
// requests together. Lookups start in the order added; each holds its place until its
// owner calls finished() for it. Main thread only.

#include <cstddef>
#include <deque>
#include <functional>

namespace trevlin {

class IconLookupPool final {
public:
    static constexpr std::size_t kDefaultSize = 4;

    explicit IconLookupPool(std::size_t size = kDefaultSize) : size_(size ? size : 1) {}

    // Starts `lookup` now when a place is free, else when one is.
    void add(std::function<void()> lookup);
    // A lookup has ended: its place goes to the next one waiting.
    void finished();
    // Forgets the lookups not yet started; those under way still end through finished().
    void dropWaiting() { waiting_.clear(); }

    std::size_t size() const { return size_; }
    std::size_t underWay() const { return underWay_; }
    std::size_t waiting() const { return waiting_.size(); }

private:
    void startWaiting();

    const std::size_t size_;
    std::size_t underWay_ = 0;
    std::deque<std::function<void()>> waiting_;
};

} // namespace trevlin
