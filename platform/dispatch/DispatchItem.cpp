#include "platform/dispatch/DispatchItem.h"

namespace pf {

std::shared_ptr<DispatchItem> DispatchItem::create(std::function<void()> block) {
    return std::make_shared<DispatchItem>(Key{}, std::move(block));
}

bool DispatchItem::claim() {
    if (pending_.exchange(true, std::memory_order_acq_rel)) return false;
    keepAlive_ = shared_from_this();
    return true;
}

void DispatchItem::run() {
    // Taken before the flag drops: the next claim writes keepAlive_ again.
    const auto self = std::move(keepAlive_);
    // Acquiring the flag from the last post makes what that poster wrote before it visible
    // to the block, even when the post found the item pending and linked nothing.
    pending_.exchange(false, std::memory_order_acq_rel);
    block_();
}

void DispatchItem::discard() {
    const auto self = std::move(keepAlive_);
    pending_.store(false, std::memory_order_release);
}

} // namespace pf
