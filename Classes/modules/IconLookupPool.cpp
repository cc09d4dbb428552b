#include "Classes/modules/IconLookupPool.h"

namespace trevlin {

void IconLookupPool::add(std::function<void()> lookup) {
    waiting_.push_back(std::move(lookup));
    startWaiting();
}

void IconLookupPool::finished() {
    if (underWay_ > 0) --underWay_;
    startWaiting();
}

void IconLookupPool::startWaiting() {
    while (underWay_ < size_ && !waiting_.empty()) {
        auto lookup = std::move(waiting_.front());
        waiting_.pop_front();
        ++underWay_;
        // A lookup may end inline (an executor that runs at once) and come back here.
        lookup();
    }
}

} // namespace trevlin
